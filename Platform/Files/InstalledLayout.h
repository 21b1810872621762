#pragma once
// Where the program's own files lie, told from its executable. Installed: bin/zadadizu,
// lib/zadadizu/ (its libraries), share/zadadizu/ (sounds, the editor extension),
// share/applications/ and share/icons/hicolor/ under one prefix. The build tree lays out the
// same share/zadadizu/ and share/icons/hicolor/ beside bin/, which holds the executable and
// the libraries.
#include <filesystem>

namespace veviva {

namespace installedlayout {

// The application entry's and the icon's name, and the login item's.
inline constexpr const char* desktopIdentifier = "zadadizu";

// The executable's name, and the name earlier versions installed it under: entries that still
// name the earlier one are this program's.
inline constexpr const char* executableName = "zadadizu";
inline constexpr const char* formerExecutableName = "Zadadizu";

// <prefix>/share/zadadizu for <prefix>/bin/<executable>.
std::filesystem::path resources(const std::filesystem::path& executable);
// <prefix>/share/icons/hicolor, the program's icon at each size.
std::filesystem::path icons(const std::filesystem::path& executable);

// Whether `executable` is the one the Debian package installed: dpkg's list of the package's
// files (in `dpkgInfo`, dpkg's info folder) names it.
bool installedByPackage(const std::filesystem::path& executable,
                        const std::filesystem::path& dpkgInfo = "/var/lib/dpkg/info");

// Whether the executable came from the Debian package: it lies at <root>/usr/bin/<name> and
// <root>'s package database lists /usr/bin/<name> among the package's files. A copy built
// from source (a build tree, or installed to a prefix by hand) has no such record.
bool fromDebianPackage(const std::filesystem::path& executable);

}  // namespace installedlayout

}  // namespace veviva
