/*
 * Keeps the assertion handler in one atomic pointer that starts at the printing default and is
 * never set to null, so a failed assertion calls through it unchecked.
 */
#include "ui/ImGuiConfig.h"

#include <atomic>
#include <cstdio>

namespace drelk {
namespace {

void PrintAssert(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "ImGui assertion failed: %s (%s:%d)\n", expression, file, line);
}

std::atomic<ImGuiAssertHandler> g_handler{&PrintAssert};

}  // namespace

void ImGuiAssertFailed(const char* expression, const char* file, int line) { g_handler.load()(expression, file, line); }

void SetImGuiAssertHandler(ImGuiAssertHandler handler) { g_handler.store(handler ? handler : &PrintAssert); }

}  // namespace drelk
