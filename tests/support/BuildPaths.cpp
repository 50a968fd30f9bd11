#include "support/BuildPaths.h"

namespace drelk::test {
const char* BuiltProgramPath() { return DRELK_BUILT_PROGRAM; }
const char* TestFixturesPath() { return DRELK_FIXTURES_FOLDER; }
const char* GitRequestPath() { return DRELK_GIT_REQUEST_PROGRAM; }
const char* HttpProbePath() { return DRELK_HTTP_PROBE_PROGRAM; }
const char* FxLibraryPath() { return DRELK_FX_LIBRARY_FILE; }
const char* FxUserLibraryPath() { return DRELK_FXUSER_LIBRARY_FILE; }
const char* FxLostLibraryPath() { return DRELK_FXLOST_LIBRARY_FILE; }
const char* BrowserStubPath() { return DRELK_BROWSER_STUB_PROGRAM; }
}  // namespace drelk::test
