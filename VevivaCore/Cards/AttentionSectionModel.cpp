/*
 * Builds the head of the attention section from a snapshot, a row key and the caller's inputs.
 * make() first looks for the session behind the row, then settles the provider, and last fills
 * title, tag and age from that session, or generic texts when there is none. The provider has to
 * be settled before the texts, because the generic title and tag are derived from it.
 */
#include "VevivaCore/Cards/AttentionSectionModel.h"

#include <chrono>

namespace veviva {

// The request on screen is not counted: with queueCount 3 the text says 2. Use it while
// showsNext() holds, since a count of 0 would read -1.
std::string AttentionSectionModel::nextCountText() const { return "还有 " + std::to_string(queueCount - 1) + " 个"; }

std::string AttentionSectionModel::nextAccessibilityLabel() const {
    return "还有 " + std::to_string(queueCount - 1) + " 个待处理，查看下一个";
}

std::string AttentionSectionModel::ageLabel(Date since, Date now) {
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    if (seconds < 0) seconds = 0;
    // Integer division rounds down: 59 s gives 0m, 3599 s gives 59m and 86400 s gives 1d.
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

AttentionSectionModel AttentionSectionModel::make(const AttentionSnapshot& snapshot, const std::string& rowID,
                                                  const Inputs& inputs) {
    AttentionSectionModel model;
    model.queueCount = inputs.queueCount;
    auto codexSession = [&](const std::string& threadID) -> std::optional<CodingSession> {
        for (const CodingSession& s : snapshot.sessions)
            if (s.provider == CodingProvider::codex && s.sessionID == threadID) return s;
        return std::nullopt;
    };
    if (const CodingSession* found = snapshot.session(rowID)) {
        model.session = *found;
    } else if (const auto desktop = snapshot.pendingDesktopApprovals.find(rowID);
               desktop != snapshot.pendingDesktopApprovals.end()) {
        // Stays empty when no Codex session has that thread; the row then gets the generic title
        // and no age.
        model.session = codexSession(desktop->second.threadID);
    } else if (const auto server = snapshot.pendingAppServerRequests.find(rowID);
               server != snapshot.pendingAppServerRequests.end()) {
        model.session = codexSession(server->second.threadID);
    }

    if (model.session) {
        model.provider = model.session->provider;
    } else if (const auto hook = snapshot.pendingApprovals.find(rowID); hook != snapshot.pendingApprovals.end()) {
        model.provider = hook->second.provider;
    } else {
        // rfind from position 0 can match only at the start, so this is a prefix test; a key
        // without the prefix counts as Codex.
        model.provider = rowID.rfind("claude:", 0) == 0 ? CodingProvider::claude : CodingProvider::codex;
    }

    if (model.session) {
        const CodingSession& s = *model.session;
        const std::string title = s.title.empty() ? "未命名任务" : s.title;
        const std::string shortTitle = inputs.shortTitle ? inputs.shortTitle(title, 12) : title;
        std::string joined;
        for (const std::string& part : {snapshot.projectName(s), shortTitle}) {
            // Skipping an empty project name keeps the title from starting with a separator.
            if (part.empty()) continue;
            if (!joined.empty()) joined += " · ";
            joined += part;
        }
        model.title = joined;
        if (s.terminalProcessID) {
            std::optional<std::string> host;
            if (inputs.hostApplication) host = inputs.hostApplication(*s.terminalProcessID);
            model.tag = host && !host->empty() ? *host : "终端";
        } else {
            model.tag = std::string(shortLabel(s.provider));
        }
        model.age = ageLabel(s.lastActivityAt, inputs.now);
    } else {
        model.title = std::string(label(model.provider)) + " 任务";
        model.tag = std::string(shortLabel(model.provider));
    }
    return model;
}

}  // namespace veviva
