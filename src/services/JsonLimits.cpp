#include "services/JsonLimits.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace drelk {

std::string TooDeeplyNestedText() {
  return "too deeply nested (more than " + std::to_string(kMaxJsonDepth) + " levels)";
}

std::size_t JsonDepth(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [current, level] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) {
      deepest = std::max(deepest, level);
      continue;
    }
    deepest = std::max(deepest, level + 1);
    for (const nlohmann::json& child : *current) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return deepest;
}

std::size_t JsonTextTooDeepAt(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

std::string JsonLineColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

bool ParseJsonWithinLimit(std::string_view text, nlohmann::json& value, std::string& error) {
  if (std::size_t deep = JsonTextTooDeepAt(text); deep != std::string_view::npos) {
    error = JsonLineColumn(text, deep) + ": " + TooDeeplyNestedText();
    return false;
  }
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& ex) {
    error = ex.what();
    return false;
  }
  return true;
}

}  // namespace drelk
