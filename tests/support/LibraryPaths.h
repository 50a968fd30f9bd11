// Where the build put the native libraries and the tools their tests run. Kept apart from
// BuildPaths.h, which every test source includes, so that a new entry here rebuilds only the
// tests that use it.
#pragma once

namespace drelk::test {
const char* AlmanacLibraryPath();
const char* BrowserHelperPath();  // browser/browser with its engine library beside it
const char* AlmanacTermTablePath();
const char* FolioLibraryPath();
const char* BrowserStubPath();
const char* RootSleeperPath();  // tools/RootSleeper.c
const char* GaugeLibraryPath();
const char* GaugeDriverPath();
const char* SeekerLibraryPath();
const char* NvmlStubsFolder();  // one folder per stand-in variant, each with libnvidia-ml.so.1
const char* SshteePath();
const char* SshteeProbePath();
const char* SpecimenLibraryPath();
const char* TensorLibraryPath();
const char* VigilLibraryPath();
const char* ParleyLibraryPath();
const char* VtermSourceFolder();  // the libvterm source tree the build compiles
}  // namespace drelk::test
