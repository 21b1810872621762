/*
 * Connects the island to terminals, global hot keys, Codex and transcripts through small adapters.
 * Most pass a call on or answer with a fixed failure; the card chords carry state. Their path runs
 * from `update`, optionally put off through `later_`, to `apply`, which registers the keys and
 * fills a table from registration number to card id; a key press looks its card up there. `stop`
 * is final: later updates are ignored.
 */
#include "VevivaCore/Island/IslandServices.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/Log.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Support/WaitLimits.h"
#include "VevivaCore/Terminals/TerminalFocus.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <cmath>
#include <cstdlib>

namespace veviva {

TerminalFocusCheck::TerminalFocusCheck(std::shared_ptr<const TerminalServices> services,
                                       std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> queue)
    : services_(std::move(services)), executor_(std::move(executor)), queue_(std::move(queue)) {}

void TerminalFocusCheck::check(std::int32_t agentPID, std::function<void(bool)> answer) {
    // Without the means to check, the answer is false, and it is still posted rather than called
    // here, so the caller does not get it before this call returns. With no queue there is no
    // answer at all.
    if (!services_ || !executor_ || !queue_) {
        if (queue_) queue_->post([answer = std::move(answer)] { answer(false); });
        return;
    }
    // The services travel with the check: it may outlive the call that started it.
    auto services = services_;
    TerminalFocus::check(agentPID, *services, *executor_, queue_,
                         [services, answer = std::move(answer)](bool inFront) { answer(inFront); });
}

double AgentTerminalFocus::limit() {
    // Worked out on the first call and kept for the life of the process.
    static const double chosen = limits::lengthenedBy("ZADADIZU_TERMINAL_CHECK_LIMIT", answerLimit);
    return chosen;
}

// Asks for the same three parts `check` needs, and then for at least one way to find the front
// terminal.
bool TerminalFocusCheck::canTell() const {
    // A scriptable terminal's front tab, or the window in front (X11) against the agent's terminal.
    return services_ && executor_ && queue_ &&
           ((services_->scripts && services_->scripts->isAvailable()) || (services_->applications && services_->processes));
}

RegistrarCardChords::RegistrarCardChords(std::unique_ptr<desktop::HotKeyRegistrar> registrar,
                                         std::function<void(const std::string&)> onPress, std::string signature, Later later)
    : registrar_(std::move(registrar)),
      ids_(std::make_shared<std::map<std::uint32_t, std::string>>()),
      onPress_(std::move(onPress)),
      heldLog_(std::move(signature)),
      later_(std::move(later)) {
    if (!registrar_) return;
    // The handler holds the table weakly and its own copy of `onPress`, not `this`, so a press
    // arriving after destruction finds no table and does nothing.
    std::weak_ptr<std::map<std::uint32_t, std::string>> ids = ids_;
    registrar_->setHandler([ids, press = onPress_](std::uint32_t registrationID, bool pressed) {
        if (!pressed || !press) return;
        // Holding the table through the call keeps it alive even if `press` destroys this object.
        auto live = ids.lock();
        if (!live) return;
        const auto it = live->find(registrationID);
        if (it == live->end()) {
            Log::write(Log::Level::debug, "hotkeys",
                       "card chord press for a grab let go since (" + std::to_string(registrationID) + ")");
            return;
        }
        // A copy: the handler may update the chords, which clears the table.
        const std::string id = it->second;
        press(id);
    });
}

RegistrarCardChords::~RegistrarCardChords() {
    // Ended before anything else, so an update still waiting in `later_` returns without touching
    // the destroyed object.
    alive_.end();
    stop();
}

// Calls made before the delayed work runs collapse into one: after three quick updates only the
// third list is registered. Without `later_` each update applies at once.
void RegistrarCardChords::update(const std::vector<CardChordBinding>& bindings) {
    if (stopped_ || !registrar_) return;
    if (!later_) {
        apply(bindings);
        return;
    }
    // Must be read before the new list is stored, since a stored list is the sign that work is
    // already scheduled.
    const bool scheduled = pending_.has_value();
    pending_ = bindings;
    if (scheduled) return;
    later_([this, alive = alive_.watch()] {
        if (!alive || !pending_) return;
        // The list is taken out and cleared before it is applied, so an update made during `apply`
        // schedules its own run.
        auto bindings = std::move(*pending_);
        pending_.reset();
        if (!stopped_) apply(bindings);
    });
}

// Rebuilds everything: the old keys are let go first, so a chord that moves to another card does
// not collide with its own earlier registration.
void RegistrarCardChords::apply(const std::vector<CardChordBinding>& bindings) {
    registrar_->unregisterAll();
    ids_->clear();
    std::uint32_t next = 1;
    for (const auto& binding : bindings) {
        // The number is used up even when a binding has no key, so it follows the position in the
        // list: with the second of three keyless, the others get 1 and 3.
        const std::uint32_t registrationID = next++;
        if (!binding.hotKey) continue;
        const auto result = registrar_->registerChord(registrationID, binding.hotKey->keyCode, binding.hotKey->modifiers);
        // A chord that could not be registered stays out of the table and the other bindings go
        // on.
        if (result.status == desktop::HotKeyRegistration::Status::registered) (*ids_)[registrationID] = binding.id;
    }
    heldLog_.note(*ids_);
}

// Can be called repeatedly; the destructor calls it too. The table is emptied before the keys are
// released, so a press arriving in between finds no card.
void RegistrarCardChords::stop() {
    if (stopped_) return;
    stopped_ = true;
    pending_.reset();
    ids_->clear();
    if (!registrar_) return;
    registrar_->unregisterAll();
    registrar_->setHandler(nullptr);
}

// The returned function shares ownership of the service, so it can be called after the caller has
// let go of it. Without a service it yields no manager, which callers must expect.
CardChordManagerFactory RegistrarCardChords::factory(std::shared_ptr<desktop::HotKeyService> service, Later later) {
    return [service, later](const std::string& signature,
                            std::function<void(const std::string&)> onPress) -> std::unique_ptr<CardChordManager> {
        if (!service) return nullptr;
        return std::make_unique<RegistrarCardChords>(service->makeRegistrar(), std::move(onPress), signature, later);
    };
}

// Stands in where there is no connection to Codex: each of the three calls ignores its arguments
// and fails at once with a text for the user.
CodexAnswerClients::Delivery UnavailableCodexAnswerClients::replyThroughControlSocket(const std::filesystem::path&,
                                                                                      const std::string&,
                                                                                      const CodexAnswerDraft&, double) {
    return Failure{false, "Codex 控制连接不可用，请在原客户端处理。"};
}

CodexAnswerClients::Delivery UnavailableCodexAnswerClients::replyThroughDesktop(const std::string&, const CodexAnswerDraft&,
                                                                                double) {
    return Failure{false, "Codex 桌面连接不可用，请在原客户端处理。"};
}

CodexAnswerClients::PanelOutcome UnavailableCodexAnswerClients::dismissAnsweredPanel(const std::string&,
                                                                                     const CodexAnswerDraft&) {
    return {false, "Codex 桌面应用不可用"};
}

std::optional<std::string> TranscriptDigests::lastAssistantMessage(const std::filesystem::path& transcript,
                                                                   std::size_t maxBytes) const {
    return SessionDigest::lastAssistantMessage(transcript.string(), maxBytes);
}

}  // namespace veviva
