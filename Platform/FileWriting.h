#pragma once
#include <filesystem>
#include <string_view>

namespace veviva::fileio {

// Creates `folder` and any missing parents; only the folders it creates get `mode`.
void createFolders(const std::filesystem::path& folder, unsigned mode = 0700);

// Writes `bytes` to `target` through a temporary file in the same folder (created
// with mode 0600, so a secret never sits readable) that then replaces the target.
// Throws std::system_error on failure; the target is left as it was.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0600);

// Whole file into memory; throws std::system_error.
std::string readFile(const std::filesystem::path& file);

}  // namespace veviva::fileio
