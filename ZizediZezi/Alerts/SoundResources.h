#pragma once
// Where the recorded sounds are: installed under share/zadadizu/sounds beside the program,
// else the source tree the build came from.
#include <filesystem>

namespace veviva {

std::filesystem::path soundResourceFolder();

}  // namespace veviva
