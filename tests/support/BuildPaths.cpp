/*
 * Gives the tests paths that the build fixes through preprocessor macros, one plain function per
 * path. The functions look nothing up and check nothing at run time, so a program or library that
 * has moved shows up only when a test tries to use it. Apart from the browser helper's macro,
 * which is optional, an undefined macro stops this source from compiling.
 */
#include "support/BuildPaths.h"
#include "support/LibraryPaths.h"

namespace drelk::test {
const char* BuiltProgramPath() { return DRELK_BUILT_PROGRAM; }
const char* TestFixturesPath() { return DRELK_FIXTURES_FOLDER; }
const char* GitRequestPath() { return DRELK_GIT_REQUEST_PROGRAM; }
const char* HttpProbePath() { return DRELK_HTTP_PROBE_PROGRAM; }
const char* FxLibraryPath() { return DRELK_FX_LIBRARY_FILE; }
const char* FxUserLibraryPath() { return DRELK_FXUSER_LIBRARY_FILE; }
const char* FxLostLibraryPath() { return DRELK_FXLOST_LIBRARY_FILE; }
#ifdef DRELK_BROWSER_HELPER_PROGRAM
const char* BrowserHelperPath() { return DRELK_BROWSER_HELPER_PROGRAM; }
#else
// The function is defined in both builds, so its callers link whether or not the macro was
// supplied.
const char* BrowserHelperPath() { return ""; }
#endif
const char* AlmanacLibraryPath() { return DRELK_ALMANAC_LIBRARY_FILE; }
const char* AlmanacTermTablePath() { return DRELK_ALMANAC_TERM_TABLE_PROGRAM; }
const char* GaugeLibraryPath() { return DRELK_GAUGE_LIBRARY_FILE; }
const char* GaugeDriverPath() { return DRELK_GAUGE_DRIVER_PROGRAM; }
const char* SeekerLibraryPath() { return DRELK_SEEKER_LIBRARY_FILE; }
const char* NvmlStubsFolder() { return DRELK_NVML_STUBS_FOLDER; }
// The launcher tests hand this to execv, which does no PATH search, so a bare program name would
// not do.
const char* SshteePath() { return DRELK_SSHTEE_PROGRAM; }
const char* SshteeProbePath() { return DRELK_SSHTEE_PROBE_PROGRAM; }
const char* SpecimenLibraryPath() { return DRELK_SPECIMEN_LIBRARY_FILE; }
const char* TensorLibraryPath() { return DRELK_TENSOR_LIBRARY_FILE; }
const char* VigilLibraryPath() { return DRELK_VIGIL_LIBRARY_FILE; }
const char* FolioLibraryPath() { return DRELK_FOLIO_LIBRARY_FILE; }
const char* BrowserStubPath() { return DRELK_BROWSER_STUB_PROGRAM; }
const char* RootSleeperPath() { return DRELK_ROOT_SLEEPER_PROGRAM; }
const char* ParleyLibraryPath() { return DRELK_PARLEY_LIBRARY_FILE; }
const char* VtermSourceFolder() { return DRELK_VTERM_SOURCE_FOLDER; }
}  // namespace drelk::test
