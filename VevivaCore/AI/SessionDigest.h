#pragma once
// What a session said, read from the end of its transcript (a Claude Code transcript or a
// Codex rollout): the raw last lines, a compact role-labelled digest for a prompt, and the
// agent's last reply. No state: every call reads the file again, from any thread.
#include "VevivaCore/Support/Json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::SessionDigest {

// The non-empty lines of the last `maxBytes` bytes of the file, in file order. When the
// window starts past the beginning, its first piece counts as partial and is dropped.
// Nothing for a file that cannot be read.
std::vector<std::string> tailLines(const std::string& path, std::size_t maxBytes);

// Whole entries ("用户：…", "助手：…", "工具：…"), each with a line feed, newest last,
// as many as fit under `maxChars` characters; empty when even the last does not fit.
std::string digest(const std::vector<std::string>& lines, std::size_t maxChars);

std::string recent(const std::string& path, std::size_t maxBytes, std::size_t maxChars);

// The conversation's first user entry ("用户：…"), read from the first `maxBytes` bytes of
// the file (a piece cut at the window's end is left out); nothing when there is none there.
std::optional<std::string> opening(const std::string& path, std::size_t maxBytes);

// The trimmed text of the newest assistant record that has text, within the window.
std::optional<std::string> lastAssistantMessage(const std::string& path, std::size_t maxBytes);

// The rules behind a digest, for tests.
std::vector<std::string> claudeEntries(const Json& record);
std::vector<std::string> codexEntries(const Json& record);
std::vector<std::string> entry(std::string_view label, std::string_view text);
std::string compact(const Json* value);

}  // namespace veviva::SessionDigest
