/*
 * Asks a chat model for a recap of the day's sessions and publishes the answer through observable
 * values. summarize() picks the sessions and hands the reading of transcripts to the executor; the
 * main queue then sends the request, and answered() stores the outcome. The recapping flag allows
 * one run at a time, and both ways out of answered() clear it.
 */
#include "VevivaCore/History/DayRecap.h"

#include "Platform/Log.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Support/VisibleText.h"
#include "VevivaCore/WorkMap/MapNodes.h"

#include <algorithm>

namespace veviva {

DayRecap::DayRecap(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

void DayRecap::reloadModel() { hasModel.set(AISummaryConfig::load(dependencies_.store).hasModel()); }

std::string DayRecap::actionTitle() const {
    // A missing model is tested first, so the settings link shows even when an earlier recap
    // exists.
    if (!hasModel()) return settingsLinkTitle;
    if (recapping()) return "正在阅读今天的会话…";
    return recapText() ? "重新总结" : "用 AI 总结今天";
}

std::string DayRecap::systemText() {
    return "你是开发者的工作助理。下面是开发者今天与 AI 编程助手的各个会话（项目、任务标题和最近的对话片段）。"
           "请提炼今天大致做了什么：不要逐条复述任务标题，而是归纳出主线、实际成果、未完成或受阻的事，"
           "像写给自己的日报开头。只输出 JSON，不要其他文字：\n"
           R"({"overview": "3~4 句话的整体概括：今天的主线是什么、做成了哪些事、还有什么没收尾", )"
           R"("projects": [{"name": "项目名，与输入完全一致", "summary": "不超过 30 字，这个项目今天推进到哪了"}]})";
}

ChatRequest DayRecap::request(std::string userText) {
    return ChatRequest{
        .system = systemText(), .user = std::move(userText), .maxTokens = maxTokens, .temperature = temperature};
}

std::vector<DayRecap::Entry> DayRecap::entries(const std::vector<ProjectGroup>& groups) {
    std::vector<Entry> all;
    for (const auto& group : groups)
        for (const auto& session : group.sessions)
            all.push_back({group.project, group.key, session.title, session.updatedAt, session.rolloutPath});
    // Sorting before the cut means the oldest sessions are the ones dropped; equal times keep the
    // order of the groups.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.updatedAt > b.updatedAt; });
    if (all.size() > maxSessions) all.resize(maxSessions);
    return all;
}

std::string DayRecap::userText(const std::vector<Entry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        std::string digest;
        // A session without a transcript path still gets its heading, with an empty digest below
        // it.
        if (entry.rolloutPath) {
            try {
                digest = SessionDigest::digest(SessionDigest::tailLines(*entry.rolloutPath, digestBytes), digestChars);
            } catch (...) {
                digest.clear();  // one transcript that cannot be read costs only its own digest
            }
        }
        if (!text.empty()) text += "\n\n";
        text += "## 项目：" + entry.project + " · 任务：" + (entry.title.empty() ? MapNodes::untitledTask : entry.title) +
                "\n" + digest;
    }
    return text;
}

// True means a run was started, not that it succeeded. False means one is already under way or no
// model is set.
bool DayRecap::summarize(const std::vector<ProjectGroup>& groups) {
    if (recapping()) return false;
    // Loaded afresh on each call, so a model chosen since the last reloadModel() counts, and
    // hasModel is updated even when the call is refused.
    const AISummaryConfig config = AISummaryConfig::load(dependencies_.store);
    hasModel.set(config.hasModel());
    if (!config.hasModel()) return false;

    auto chosen = entries(groups);
    std::map<std::string, std::string> keysByName;
    // The model answers with project names, so this maps them back to group keys. When two groups
    // share a name, the first keeps it.
    for (const auto& group : groups) keysByName.try_emplace(group.project, group.key);
    // Set before the work is handed off, so a second call is refused at once.
    recapping.set(true);
    recapError.set(std::nullopt);
    summaryOpen.set(true);

    auto alive = alive_.watch();
    // The queue is copied into the task, so posting back reads no member of this object, which may
    // be gone by then. The tasks that follow test alive before they use this.
    dependencies_.executor->run([this, alive, config, chosen = std::move(chosen), keysByName = std::move(keysByName),
                                 queue = dependencies_.mainQueue]() mutable {
        std::string user;
        try {
            user = userText(chosen);
        } catch (...) {
            // The request still goes out with an empty text, so the run ends through answered() as
            // usual.
            user.clear();
        }
        queue->post([this, alive, config, user = std::move(user), keysByName = std::move(keysByName)]() mutable {
            if (!alive) return;
            dependencies_.chat->chat(request(std::move(user)), config,
                                     [this, alive, keysByName = std::move(keysByName)](ChatOutcome outcome) {
                                         if (!alive) return;
                                         answered(std::move(outcome), keysByName);
                                     });
        });
    });
    return true;
}

void DayRecap::answered(ChatOutcome outcome, const std::map<std::string, std::string>& keysByName) {
    // A failed request leaves the previous recap, its time and the project lines in place and
    // changes only the error.
    if (!outcome.ok()) {
        Log::error("recap", outcome.error->description());
        recapError.set(failurePrefix + outcome.error->description());
        recapping.set(false);
        return;
    }
    // What the model wrote is shown as plain text, its invisible characters made visible.
    auto plain = [](const std::string& text) { return visibletext::escaped(text); };
    // Parsing takes the raw reply, since escaping first could alter the JSON; only the texts to be
    // shown are escaped.
    auto parsed = WorkRecap::parse(outcome.text);
    const bool decoded = parsed.has_value();
    std::map<std::string, std::string> lines;
    std::string shown = plain(outcome.text);
    if (decoded) {
        for (auto& project : parsed->projects) {
            project.summary = plain(project.summary);
            // A project name that matches no group gets no line, and a repeated name keeps its
            // first summary.
            if (auto key = keysByName.find(project.name); key != keysByName.end())
                lines.try_emplace(key->second, project.summary);
        }
        parsed->overview = plain(parsed->overview);
        shown = parsed->overview;
    }
    // An undecoded reply also replaces the old recap, with nullopt, and leaves the project lines
    // empty.
    recap.set(std::move(parsed));
    recapText.set(std::move(shown));
    recapAt.set(dependencies_.clock->now());
    projectLines.set(std::move(lines));
    // A reply that is no recap is shown as it came, with a line that says so, and no sound.
    if (!decoded) recapError.set(undecodedNotice);
    if (decoded && dependencies_.sounds) dependencies_.sounds->play(AlertSound::Interface::card);
    // Comes last, so whoever watches the flag finds the results already set.
    recapping.set(false);
}

}  // namespace veviva
