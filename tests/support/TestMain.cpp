// The entry of every test program: the children a test starts through the process service
// run under a guard, which is this same program started again in guard mode.
#include <gtest/gtest.h>

#include "platform/ProcessGuard.h"

int main(int argc, char** argv) {
  drelk::platform::RunProcessGuardIfAsked(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
