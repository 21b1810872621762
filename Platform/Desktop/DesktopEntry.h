#pragma once
// Reading freedesktop desktop entries (applications, autostart items): the keys of the
// "[Desktop Entry]" group and the program an Exec line starts.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva::desktopentry {

// The keys of the "[Desktop Entry]" group (the first value of a repeated key; localized
// keys such as "Name[de]" stay apart); nothing when the file cannot be read.
std::optional<std::map<std::string, std::string>> read(const std::filesystem::path& file);

// A value with the format's string escapes undone (\s \n \t \r \\).
std::string unescapeValue(const std::string& value);

// The program an Exec value starts: its first word after the escapes are undone, double
// quotes grouping a word and a backslash escaping inside them, "%%" read as "%"; nothing
// for an empty or malformed line.
std::optional<std::string> execProgram(const std::string& value);

// The arguments an Exec value gives its program: the words after the first, field codes
// ("%U") left out and "%%" read as "%"; nothing for a malformed line.
std::vector<std::string> execArguments(const std::string& value);

// Whether an Exec value starts its program with nothing after it but field codes ("%U"),
// so that a process running that program is this application ("sh -c …" or "env A=1 app"
// would make every shell or env one).
bool startsProgramAlone(const std::string& value);

}  // namespace veviva::desktopentry
