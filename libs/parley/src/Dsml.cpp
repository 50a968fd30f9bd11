#include "Dsml.h"

#include "Error.h"

namespace parley {

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool IsReplyWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void SkipReplyWhiteSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && IsReplyWhiteSpace(text[at])) ++at;
}

std::string TrimDsmlText(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string ParseDsmlToolBlock(const std::string& text, std::size_t& cursor, std::string_view marker) {
  const std::string_view view(text);
  std::size_t at = std::min(cursor, view.size());
  SkipReplyWhiteSpace(view, at);
  const bool closing = view.substr(at, 2) == "</";
  const std::size_t prefix = closing ? 2 : 1;
  if (view.substr(at, 1) != "<" || view.substr(at + prefix, marker.size()) != marker)
    throw Error("Malformed provider DSML tool block");
  const std::size_t body = at + prefix + marker.size();
  const std::size_t end = view.find('>', body);
  if (body >= view.size() || end == std::string_view::npos) throw Error("Incomplete provider DSML tool block");
  const std::string tag = TrimDsmlText(view.substr(body, end - body));
  cursor = end + 1;
  return closing ? "/" + tag : tag;
}

nlohmann::json ParseDsmlAttributes(std::string_view tag_text, std::string_view tag_name) {
  if (tag_text.size() <= tag_name.size() || tag_text.substr(0, tag_name.size()) != tag_name ||
      !IsReplyWhiteSpace(tag_text[tag_name.size()]))
    throw Error("Malformed provider DSML tool tag");
  nlohmann::json attributes = nlohmann::json::object();
  std::size_t at = tag_name.size();
  for (;;) {
    SkipReplyWhiteSpace(tag_text, at);
    if (at >= tag_text.size()) return attributes;
    const std::size_t name_start = at;
    while (at < tag_text.size() && IsNameByte(tag_text[at])) ++at;
    const std::string name(tag_text.substr(name_start, at - name_start));
    SkipReplyWhiteSpace(tag_text, at);
    if (name.empty() || at >= tag_text.size() || tag_text[at] != '=') throw Error("Malformed provider DSML attributes");
    ++at;
    SkipReplyWhiteSpace(tag_text, at);
    if (at >= tag_text.size() || (tag_text[at] != '"' && tag_text[at] != '\''))
      throw Error("Malformed provider DSML attributes");
    const char quote = tag_text[at++];
    const std::size_t close = tag_text.find(quote, at);
    if (close == std::string_view::npos || attributes.contains(name)) throw Error("Malformed provider DSML attributes");
    attributes[name] = std::string(tag_text.substr(at, close - at));
    at = close + 1;
  }
}

}  // namespace parley
