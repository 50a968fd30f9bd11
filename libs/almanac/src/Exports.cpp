// The library's three C exports. Replies are copied onto the C heap so that the caller can
// hand them back to almanac_calendar_free whatever runtime it uses itself.
#include <cstdlib>
#include <cstring>
#include <string>

#include "almanac/CalendarCall.h"

extern "C" {

const char* almanac_calendar_version() { return almanac_core::kCalendarVersion; }

char* almanac_calendar_call(const char* operation, const char* parameters) {
  try {
    std::string text = almanac_core::CallCalendar(operation, parameters);
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  } catch (...) {
    return nullptr;
  }
}

void almanac_calendar_free(char* text) { std::free(text); }

}  // extern "C"
