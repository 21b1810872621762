#pragma once
// Where the program's own files lie, told from its executable. Installed: bin/Zadadizu,
// lib/zadadizu/ (its libraries), share/zadadizu/ (sounds, the editor extension),
// share/applications/ and share/icons/hicolor/ under one prefix. The build tree lays out the
// same share/zadadizu/ beside bin/, which holds the executable and the libraries.
#include <filesystem>

namespace veviva {

namespace installedlayout {

// The application entry's and the icon's name, and the login item's.
inline constexpr const char* desktopIdentifier = "zadadizu";

// <prefix>/share/zadadizu for <prefix>/bin/<executable>.
std::filesystem::path resources(const std::filesystem::path& executable);

// Whether the executable came from the Debian package: it lies at <root>/usr/bin/<name> and
// <root>'s package database lists /usr/bin/<name> among the package's files. A copy built
// from source (a build tree, or installed to a prefix by hand) has no such record.
bool fromDebianPackage(const std::filesystem::path& executable);

}  // namespace installedlayout

}  // namespace veviva
