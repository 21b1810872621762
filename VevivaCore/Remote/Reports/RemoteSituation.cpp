/*
 * Writes the sessions as one plain text paragraph: a heading with the total, then a line for each
 * listed session. sessionsParagraph keeps the caller's order and passes each position to
 * sessionLine, which gives details only to the first ones, so the order decides what is shown.
 * Everything else comes from the inputs, and no state is kept between calls.
 */
#include "VevivaCore/Remote/Reports/RemoteSituation.h"

#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"

namespace veviva::RemoteSituation {

std::string_view statusWord(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return "running";
    case CodingSessionStatus::waiting: return "waiting";
    case CodingSessionStatus::completed: return "done";
    case CodingSessionStatus::failed: return "failed";
    case CodingSessionStatus::interrupted: return "stopped";
    case CodingSessionStatus::idle:
    case CodingSessionStatus::unknown: return "idle";
    }
    // Reached only for a value outside the enumerators, which then reads as idle.
    return "idle";
}

std::string sessionLine(std::size_t position, const CodingSession& session, const Inputs& inputs) {
    using RemoteRequests::oneLine;
    const std::string id = session.id();
    // The code function may be unset; its field then stays empty and the rest of the line keeps
    // its order.
    std::string line = "- " + (inputs.code ? oneLine(inputs.code("task:" + id)) : std::string()) + " · " +
                       std::string(statusWord(session.status));
    const std::string age = RemoteSummary::age(session.lastActivityAt, inputs.now);
    // "刚刚" means "just now", so the word for "ago" is left off after it.
    line += " · 上次活动 " + age + (age == "刚刚" ? "" : " 前");
    if (session.status != CodingSessionStatus::running && session.status != CodingSessionStatus::waiting)
        line += "（可 close）";
    const std::string title = oneLine(session.title);
    // The texts are flattened to one line because a line break in a title would look like the
    // start of another entry.
    line += " · " + std::string(rawValue(session.provider)) + " · " + oneLine(SessionLabels::projectName(session)) + " · " +
            (title.empty() ? std::string("未命名任务") : title);
    const bool unread = inputs.unread.contains(id);
    if (position < detailedSessions) {
        // A summary replaces the preview; the shortened preview is used only when there is no
        // summary.
        if (auto summary = inputs.summaries.find(id); summary != inputs.summaries.end()) {
            line += " · 现状：" + oneLine(summary->second);
        } else if (!session.preview.empty()) {
            line += " · 最近：" + BarkPush::excerpt(session.preview, 120);
        }
        if (auto files = inputs.artifacts.find(id); files != inputs.artifacts.end() && !files->second.empty())
            line += " · " + std::to_string(files->second.size()) + " files";
    }
    if (unread) line += " · unread";
    return line;
}

std::string sessionsParagraph(const std::vector<CodingSession>& ordered, const Inputs& inputs) {
    const std::size_t listed = std::min(ordered.size(), listedSessions);
    std::string text = "sessions（共 " + std::to_string(ordered.size()) + " 个";
    // The heading gives the full total and adds the listed number only when sessions were left
    // out, so a cut list is not taken for the whole.
    if (listed < ordered.size()) text += "，只列了前 " + std::to_string(listed) + " 个";
    text += "）：\n";
    if (listed == 0) return text + "（现在没有）";
    for (std::size_t i = 0; i < listed; ++i) {
        if (i) text += "\n";
        text += sessionLine(i, ordered[i], inputs);
    }
    return text;
}

}  // namespace veviva::RemoteSituation
