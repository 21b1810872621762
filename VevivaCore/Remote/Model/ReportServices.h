#pragma once
// What the phone bot's reports, board, top cards and group help need beyond the bot itself:
// where blocking reads run, the model that retells long replies, short titles, and the
// blocking probes of whether a session's turn can be stopped from the phone and whether its
// agent sits in a verified terminal. The application fills them; tests give fakes.
#include "Platform/BackgroundExecutor.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Remote/Model/RemoteReplies.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

struct ReportServices {
    // Transcript reads, git and the probes; none: they run on the calling thread.
    std::shared_ptr<BackgroundExecutor> executor;
    // Digests of long replies; none: replies go out paged or quoted.
    std::shared_ptr<ChatService> chat;
    // The folder of ai.json; none: no digests.
    std::optional<ConfigStore> store;
    // A title of at most `limit` characters (main thread); none: cut with "…".
    std::function<std::string(std::string_view text, int limit)> shortTitle;
    // Blocking: the phone can interrupt the session's running turn.
    std::function<bool(const CodingSession&)> canStop;
    // Blocking: the session's agent runs in a terminal the process table confirms.
    std::function<bool(const CodingSession&)> inTerminal;
    // How git is run for the uncommitted-changes line.
    RemoteReplies::GitRun git;
};

}  // namespace veviva
