#pragma once
// The phone assistant as the running program makes it, for tests on a scripted or a real
// channel: its services with the assistant's own operations, and those operations with the
// taps that reach them kept.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "tests/VevivaCore/Remote/Chat/ScriptedChannel.h"
#include "tests/VevivaCore/Remote/Model/ModelFakes.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace remotetest {

using namespace veviva;

// The assistant's services, its secrets and files in `folder`; the test adds the channel it
// makes and whatever else it watches.
inline RazuvuVuzi::Services assistantServices(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock,
                                              std::shared_ptr<MainQueue> queue, const std::filesystem::path& folder) {
    RazuvuVuzi::Services s = modelServices(std::move(defaults), std::move(clock), std::move(queue), folder);
    s.makeOperations = AssistantOperations::forModel;
    return s;
}

// The running assistant's operations, with the taps that reach them kept.
class TapsKept final : public AssistantOperations {
public:
    using AssistantOperations::AssistantOperations;
    void tapped(const Mate::Tap& tap) override { taps.push_back(tap); }
    std::vector<Mate::Tap> taps;
};

// Services that give the model TapsKept operations, reached through `kept` once made.
inline void keepTaps(RazuvuVuzi::Services& services, TapsKept*& kept) {
    services.makeOperations = [&kept, queue = services.queue, defaults = services.defaults](RazuvuVuzi& model) {
        auto made = std::make_unique<TapsKept>(model, AssistantOperations::Services{queue, defaults});
        kept = made.get();
        return std::unique_ptr<RemoteOperations>(std::move(made));
    };
}

}  // namespace remotetest
