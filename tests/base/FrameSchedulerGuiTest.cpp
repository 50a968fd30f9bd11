// A wake from a worker thread ends a real event wait of the window system.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/FrameScheduler.h"

namespace drelk {
namespace {

TEST(FrameSchedulerWindow, WorkerWakeEndsTheEventWait) {
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "wake", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  FrameScheduler scheduler;
  scheduler.SetWakeCallback([] { glfwPostEmptyEvent(); });
  glfwPollEvents();

  for (int round = 0; round < 3; ++round) {
    scheduler.ClearWakePending();
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      scheduler.RequestWake();
    });
    const int64_t start = MonotonicNowNs();
    glfwWaitEventsTimeout(20.0);
    const int64_t waited = MonotonicNowNs() - start;
    worker.join();
    EXPECT_LT(waited, 5'000'000'000) << "round " << round;  // far below the 20 s time-out
  }
  scheduler.SetWakeCallback(nullptr);
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace
}  // namespace drelk
