/*
 * Keeps one callback and its end time. Reaching the end on the clock and having animations off
 * both lead to run(), which leaves the clock before it calls the callback.
 */
#include "ZizediZezi/Kit/Delay.h"

#include <algorithm>
#include <utility>

namespace veviva::kit {

Delay::~Delay() { deactivate(); }

void Delay::start(double seconds, std::function<void()> done) {
    done_ = std::move(done);
    end_ = now() + std::max(0.0, seconds);
    if (animationsOff()) return finish();
    activate();
}

void Delay::cancel() {
    deactivate();
    done_ = nullptr;
}

void Delay::step(double time) {
    if (time >= end_) run();
}

void Delay::finish() { run(); }

void Delay::run() {
    deactivate();
    // Taken first: `done` may start another wait.
    if (auto done = std::exchange(done_, nullptr)) done();
}

}  // namespace veviva::kit
