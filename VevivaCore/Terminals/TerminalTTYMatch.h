#pragma once
// Reading the one line `ps -o tty= -o lstart=` prints for a process, so that a process
// id the system has since given to another process never leads to the wrong terminal.
#include "Platform/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace veviva {

namespace TerminalTTYMatch {

struct Observation {
    std::string tty;  // the device path, "/dev/ttys003" or "/dev/pts/3"
    Date start;       // when the process started
    bool operator==(const Observation&) const = default;
};

// The part of a `ps` line after the process id (terminal name, then the start time as
// `lstart` prints it under LC_ALL=C), read in `timeZone` (an IANA name, "UTC" …).
std::optional<Observation> observation(std::string_view output, std::string_view timeZone);
// The same in the current time zone.
std::optional<Observation> observation(std::string_view output);

// The device path of the observation when the process started within 120 s (inclusive)
// of `expectedStart`: a process id the system has reused never matches.
std::optional<std::string> tty(std::string_view output, Date expectedStart, std::string_view timeZone);
// The same in the current time zone.
std::optional<std::string> tty(std::string_view output, Date expectedStart);

// A pseudo-terminal device path: /dev/ttys followed by 1 to 16 ASCII letters or digits,
// or /dev/pts/ followed by decimal digits only.
bool isTTYPath(std::string_view path);

}  // namespace TerminalTTYMatch

}  // namespace veviva
