#pragma once
// A chat service that records every request and answers only when the test says so.
#include "VevivaCore/AI/ChatClient.h"

#include <deque>
#include <string>
#include <vector>

namespace testsupport {

class FakeChat final : public veviva::ChatService {
public:
    struct Call {
        veviva::ChatRequest request;
        veviva::AISummaryConfig config;
        Completion completion;
        bool answered = false;
    };

    void chat(const veviva::ChatRequest& request, const veviva::AISummaryConfig& config, Completion completion) override {
        calls.push_back({request, config, std::move(completion), false});
    }

    std::size_t pending() const {
        std::size_t count = 0;
        for (const auto& call : calls) count += call.answered ? 0 : 1;
        return count;
    }

    // Answers the oldest open call.
    void answer(const std::string& text) { finish(veviva::ChatOutcome::answer(text)); }
    void fail(const std::string& message) { finish(veviva::ChatOutcome::failure(veviva::ChatError::reply(message, 500))); }

    void finish(veviva::ChatOutcome outcome) {
        for (auto& call : calls) {
            if (call.answered) continue;
            call.answered = true;
            auto completion = call.completion;  // the call list may grow inside
            completion(std::move(outcome));
            return;
        }
        throw std::logic_error("no open chat call");
    }

    std::deque<Call> calls;
};

}  // namespace testsupport
