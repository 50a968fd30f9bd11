#pragma once
// The agent's files: the one JSON reader for sessions and provider settings, and the session a
// turn with a state file continues and saves.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Options.h"

namespace parley {

inline constexpr std::size_t kJsonFileLimit = 4194304;
inline constexpr std::size_t kSessionLimit = 4194304;
inline constexpr std::size_t kJsonReadChunk = 8192;
inline constexpr int kSessionVersion = 1;

// The strict parse of a regular file of at most kJsonFileLimit bytes. Throws parley::Error
// when it cannot be read (FIFOs and devices included) or is too large, and the JSON library's
// parse error as it comes.
nlohmann::json ReadJsonFile(const std::string& path);

// The conversation of a session document: "version" must read as 1 and "messages" be an
// array, else "Unsupported agent session" (or the JSON library's error for other kinds).
nlohmann::json SessionMessages(const nlohmann::json& document);

// The stored conversation of `state_file`; none when the option is empty or the file absent.
std::optional<nlohmann::json> ReadAgentSession(const std::string& state_file);

// Replaces the options' state file with {"messages": conversation, "version": 1}; does nothing
// without a state file. A new file is readable by its owner only. Throws parley::Error, or the
// file system's error when the folders cannot be made.
void SaveAgentSession(const Options& options, const nlohmann::json& conversation);

}  // namespace parley
