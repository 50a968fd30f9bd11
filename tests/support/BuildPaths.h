// Where the build put the program and the test peers. The paths are compiled into one source
// of the support library only, so every other test object is the same in any build folder.
#pragma once

namespace drelk::test {
const char* BuiltProgramPath();
const char* TestFixturesPath();
const char* GitRequestPath();
const char* HttpProbePath();
const char* FxLibraryPath();
const char* FxUserLibraryPath();
const char* FxLostLibraryPath();
const char* GaugeLibraryPath();
const char* GaugeDriverPath();
const char* NvmlStubsFolder();  // one folder per stand-in variant, each with libnvidia-ml.so.1
const char* SshteePath();
const char* SshteeProbePath();
}  // namespace drelk::test
