#pragma once
// A peer program of the test's (a Python `websockets` server, say) started with pipes to its
// standard input and output: the test reads what it prints line by line as it happens and
// may tell it what to do next. Stopped and reaped when the object goes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class PeerProcess {
public:
    PeerProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line it prints (without "\n"); nothing when it ended or `timeoutSeconds` passed.
    std::optional<std::string> readLine(double timeoutSeconds = 30);
    // Writes one line to its standard input.
    bool writeLine(const std::string& line);
    // Everything it still prints until it exits (at most `timeoutSeconds`, then it is stopped).
    std::string finish(double timeoutSeconds = 30);

private:
    int pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string buffer_;
};

}  // namespace testsupport
