#pragma once
// Facts fixed when the program was built, carried by every diagnostic trace line.

namespace drelk {

struct BuildIdentity {
  const char* sourceSha256;  // digest over the source files
  const char* sourceDir;
  const char* buildDir;
  const char* compiler;
  const char* config;
};

const BuildIdentity& GetBuildIdentity();

}  // namespace drelk
