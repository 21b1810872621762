#pragma once
// Keeping the computer from idle sleep while something runs that the user reaches from
// afar. A hold is a token: the computer may sleep again once every token is gone.
#include <memory>
#include <string>

namespace veviva {

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // A token that keeps the computer awake while held; nothing when this system offers no such hold.
    virtual std::shared_ptr<void> hold(const std::string& reason) = 0;
};

// Counts what is held, for tests.
class SimulatedKeepAwake final : public KeepAwake {
public:
    std::shared_ptr<void> hold(const std::string& reason) override;
    // Holds in force now, and every reason given so far.
    int held() const { return *held_; }
    int taken = 0;
    std::string lastReason;
    bool available = true;

private:
    std::shared_ptr<int> held_ = std::make_shared<int>(0);
};

}  // namespace veviva
