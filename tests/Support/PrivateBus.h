#pragma once
// A session bus of a test's own (dbus-daemon), listening in `folder`, stopped with the test.
#include <filesystem>
#include <string>

namespace testsupport {

class PrivateBus {
public:
    static bool installed();
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool started() const { return pid_ > 0; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = -1;
};

}  // namespace testsupport
