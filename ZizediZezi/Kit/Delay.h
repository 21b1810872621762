#pragma once
#include "ZizediZezi/Kit/Animation.h"

#include <functional>

namespace veviva::kit {

// A wait before a motion, on the clock's time line: `done` runs on the first frame once
// `seconds` have passed. While animations are off there is no motion to wait for: it runs at
// once (also when they are switched off during the wait). A new wait replaces one under way;
// nothing runs once the delay is gone.
class Delay : public AnimationClock::Client {
public:
    Delay() = default;
    ~Delay() override;
    void start(double seconds, std::function<void()> done);
    void cancel();
    bool waiting() const { return active(); }

protected:
    void step(double now) override;
    void finish() override;

private:
    void run();

    double end_ = 0;
    std::function<void()> done_;
};

}  // namespace veviva::kit
