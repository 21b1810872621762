/*
 * Adds the lobby assistant to the command operations and builds the whole set for a running model.
 * The base class is made first, then the assistant from the delivery, handlers and services that
 * base already holds, and last install puts the assistant's callbacks into those same handlers.
 */
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

namespace veviva {

AssistantOperations::AssistantOperations(RazuvuVuzi& model, Services services)
    : CommandOperations(model, std::move(services)) {
    // After the router: the lobby fills entries of its own, which the router reads when called.
    assistant_ =
        std::make_unique<LobbyAssistant>(model_, delivery(), handlers(),
                                         LobbyAssistant::Services{.chat = model_.services().chat,
                                                                  .executor = model_.services().executor,
                                                                  .queue = this->services().queue,
                                                                  .defaults = this->services().defaults,
                                                                  .store = model_.services().store,
                                                                  .timeZone = {}},
                                         LobbyAssistant::Hooks{.code = [this](const std::string& key) { return code(key); },
                                                               .liveCodes = [this] { return letters().triples(); }});
    // From here on the handlers hold callbacks into the assistant, so they must not be called once
    // it is destroyed.
    assistant_->install(handlers());
}

AssistantOperations::~AssistantOperations() = default;

std::unique_ptr<RemoteOperations> AssistantOperations::forModel(RazuvuVuzi& model) {
    const auto& s = model.services();
    // Filled by position, so this list must follow the order in which Services declares its
    // members.
    return std::make_unique<AssistantOperations>(model, Services{s.queue, s.defaults, s.keepAwake, s.notice, s.roads,
                                                                 s.executor, s.shorten, s.reports, s.interfaceSound});
}

}  // namespace veviva
