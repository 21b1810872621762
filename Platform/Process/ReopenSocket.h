#pragma once
// Opening the program again while it runs: the new process finds the run lock held, asks
// the running one over a Unix socket in the configuration folder to show its window, and
// ends. The socket is the user's alone (mode 0600) and the running program answers only
// processes of the same user.
#include <filesystem>

namespace veviva::reopensocket {

inline constexpr const char* fileName = "reopen.sock";

// Listens on `path` (replacing what a program that ended left there), non-blocking and
// close-on-exec; the descriptor, or -1 when it cannot.
int listen(const std::filesystem::path& path);
// Takes one waiting request: true when it came from a process of this user and asked to show
// (it is answered then). Never blocks for long: a silent peer is dropped after 0.5 s.
bool accept(int listener);
// Asks the program listening on `path` to show its window; whether it answered within 2 s.
bool ask(const std::filesystem::path& path);

}  // namespace veviva::reopensocket
