#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace veviva::paths {

// The current user's home folder: $HOME when absolute, else the password database.
std::filesystem::path userHome();
// The home folder the password database gives (not $HOME); "/" when it gives no absolute one.
std::filesystem::path accountHome();

// "." and ".." resolved lexically, no trailing slash; symbolic links are not followed.
std::filesystem::path standardized(const std::filesystem::path& path);

// The lower-cased text after the last "." of a name's last path component; empty without one.
std::string extension(std::string_view name);

}  // namespace veviva::paths
