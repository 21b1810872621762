/*
 * Tries the ways of delivering a message in a fixed order and moves to the next only on the one
 * error kind that rules the present way out. Any other starter error leaves at once, so a message
 * whose fate is uncertain is not sent again by a later step. The receipt keeps the requested mode
 * beside the delivery that happened, since an interject can end as a new turn or in the queue.
 */
#include "VevivaCore/CodexAppServer/CodexConversationSender.h"

namespace veviva {

using StarterError = CodexAppThreadStarterError;

// The queue sender takes copies and the starter then moves from the same parameters, so
// queueSender must stay declared before starter.
CodexConversationSender::CodexConversationSender(std::filesystem::path codexHome,
                                                 std::optional<std::filesystem::path> executable, double timeout,
                                                 CodexAppServerServices services, ConfigStore configStore)
    : queueSender(codexHome, executable, timeout),
      starter(std::move(codexHome), std::move(executable), timeout, std::move(configStore), std::move(services)) {}

CodexConversationReceipt CodexConversationSender::send(const std::string& threadID, const std::string& message,
                                                       CodexConversationSendMode mode) const {
    if (mode == CodexConversationSendMode::interject) {
        if (auto turnID = starter.activeTurnID(threadID)) {
            try {
                auto steered = starter.steerActive(threadID, *turnID, message);
                return {.threadID = steered.threadID,
                        .queuedMessageID = std::nullopt,
                        .turnID = steered.turnID,
                        .requestedMode = mode,
                        .delivery = CodexConversationDelivery::steeredActiveTurn};
            } catch (const StarterError& error) {
                // The turn ended or the connection went away since the look-up: start a new one.
                if (error.kind() != StarterError::Kind::activeTurnUnavailable) throw;
            }
        }
    }

    try {
        auto started = starter.continueThread(threadID, message);
        return {.threadID = started.threadID,
                .queuedMessageID = std::nullopt,
                .turnID = started.turnID,
                .requestedMode = mode,
                .delivery = CodexConversationDelivery::startedNewTurn};
    } catch (const StarterError& error) {
        // An uncertain start must not fall through: the message may already be in the thread, and
        // queueing it could deliver it twice.
        if (error.kind() != StarterError::Kind::threadBusy) throw;
    }

    auto queued = queueSender.enqueue(threadID, message);
    return {.threadID = queued.threadID,
            .queuedMessageID = queued.queuedMessageID,
            .turnID = std::nullopt,
            .requestedMode = mode,
            .delivery = CodexConversationDelivery::queuedForNextTurn};
}

}  // namespace veviva
