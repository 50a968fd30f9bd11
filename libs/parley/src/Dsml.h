#pragma once
// The lexical layer of the tag markup some providers write into their reply text in place of
// structured tool calls: one tag at a cursor, a tag's attributes, and trimming.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace parley {

// U+FF5C (fullwidth vertical line) around the four letters, once or twice.
inline constexpr std::string_view kDsmlMarker = "\xEF\xBD\x9C" "DSML" "\xEF\xBD\x9C";
inline constexpr std::string_view kDsmlDoubleMarker = "\xEF\xBD\x9C\xEF\xBD\x9C" "DSML" "\xEF\xBD\x9C\xEF\xBD\x9C";

// Reads the tag at `cursor` (after white space) written with `marker`; returns its trimmed
// text, with "/" in front for a closing tag, and moves the cursor past its ">".
std::string ParseDsmlToolBlock(const std::string& text, std::size_t& cursor, std::string_view marker);

// The attributes of a tag text that begins with `tag_name` and white space, as an object of
// texts. Values are quoted with " or ' and hold no escapes.
nlohmann::json ParseDsmlAttributes(std::string_view tag_text, std::string_view tag_name);

// White space of tag markup and reply text: space, tab, LF, VT, FF and CR.
bool IsReplyWhiteSpace(char c);
// Moves `at` past the white space there.
void SkipReplyWhiteSpace(std::string_view text, std::size_t& at);

// Without leading and trailing spaces, tabs, CR and LF.
std::string TrimDsmlText(std::string_view text);

}  // namespace parley
