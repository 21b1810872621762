#pragma once
// Delivers one follow-up message into an existing Codex thread: steer the running turn
// this program holds (interject only), else start a new turn, else queue the message for
// the next turn when the thread is busy elsewhere; reports which way it went.
#include "VevivaCore/Codex/CodexQueueSender.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veviva {

enum class CodexConversationSendMode { continueConversation, interject };
enum class CodexConversationDelivery { steeredActiveTurn, startedNewTurn, queuedForNextTurn };

struct CodexConversationReceipt {
    std::string threadID;
    std::optional<std::string> queuedMessageID;  // queuedForNextTurn only
    std::optional<std::string> turnID;           // steeredActiveTurn and startedNewTurn only
    CodexConversationSendMode requestedMode = CodexConversationSendMode::continueConversation;
    CodexConversationDelivery delivery = CodexConversationDelivery::startedNewTurn;
    bool operator==(const CodexConversationReceipt&) const = default;
};

struct CodexConversationSender {
    CodexQueueSender queueSender;
    CodexAppThreadStarter starter;

    // Both parts get the same home, executable and time limit. The configuration folder is
    // the program's default one unless given.
    CodexConversationSender(std::filesystem::path codexHome, std::optional<std::filesystem::path> executable, double timeout,
                            CodexAppServerServices services, ConfigStore configStore = ConfigStore());

    // Blocks while each step runs; call it off the main thread. Throws the
    // CodexAppThreadStarterError or CodexQueueSenderError of the step that failed.
    CodexConversationReceipt send(const std::string& threadID, const std::string& message,
                                  CodexConversationSendMode mode) const;
};

}  // namespace veviva
