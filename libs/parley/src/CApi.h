#pragma once
// What the C exports are made of, apart from the exports themselves.
#include <nlohmann/json.hpp>
#include <string>

#include "Options.h"

namespace parley {

struct TurnOptions {
  Options options;
  std::string proxy;
  bool direct = false;
};

// Reads the options text of a start; returns the refusal text, empty when `out` is filled.
std::string ParseTurnOptions(const char* text, TurnOptions& out);

// Compact JSON in a malloc block the caller frees; invalid UTF-8 as U+FFFD. Null when the
// block cannot be had.
char* JsonToHostText(const nlohmann::json& value);

}  // namespace parley
