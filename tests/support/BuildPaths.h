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
}  // namespace drelk::test
