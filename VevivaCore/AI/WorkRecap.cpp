/*
 * Builds the texts of a work recap from two sources. WorkRecap::parse() extracts and decodes the
 * JSON in a model's reply, giving nothing if any step fails. WorkTally counts session statuses,
 * and WorkDay::facts() uses such a tally over all projects, together with their names and times,
 * to write its sentences without a model.
 */
#include "VevivaCore/AI/WorkRecap.h"

#include "VevivaCore/Support/DateText.h"
#include "VevivaCore/Support/JsonCoding.h"

#include <algorithm>

namespace veviva {

VEVIVA_JSON_CODING(WorkRecap::Project, name, summary)
VEVIVA_JSON_CODING(WorkRecap, overview, projects)

std::optional<WorkRecap> WorkRecap::parse(std::string_view reply) {
    // Text around the object is skipped: from 'Result: {"overview":"x"} done' only the part in
    // braces is decoded. The order check below rejects a reply such as "} {".
    auto open = reply.find('{');
    auto close = reply.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    auto value = json::parse(reply.substr(open, close - open + 1));
    if (!value) return std::nullopt;
    // A decoding error ends here as an empty result, so callers have one failure case to handle.
    try {
        auto recap = coding::decode<WorkRecap>(*value);
        if (recap.overview.empty()) return std::nullopt;
        return recap;
    } catch (...) {
        return std::nullopt;
    }
}

WorkTally::WorkTally(const std::vector<CodingSessionStatus>& statuses) {
    for (auto status : statuses) {
        // Counted for every status, while interrupted and unknown raise no other counter. One
        // completed and one interrupted session give a total of 2 but only 1 done, so the parts
        // need not add up to the total.
        ++total;
        switch (status) {
        case CodingSessionStatus::completed:
        case CodingSessionStatus::idle: ++done; break;
        case CodingSessionStatus::running: ++running; break;
        case CodingSessionStatus::waiting: ++waiting; break;
        case CodingSessionStatus::failed: ++failed; break;
        case CodingSessionStatus::interrupted:
        case CodingSessionStatus::unknown: break;
        }
    }
}

std::string WorkTally::line() const {
    std::string result = std::to_string(total) + " 个任务";
    for (auto [count, word] :
         {std::pair{done, "完成"}, std::pair{running, "在跑"}, std::pair{waiting, "等你"}, std::pair{failed, "失败"}}) {
        if (count >= 1) result += " · " + std::to_string(count) + " " + word;
    }
    return result;
}

namespace WorkDay {

Clockface localClockface() {
    return [](Date date) { return datetext::clockTime(date); };
}

std::vector<std::string> facts(const std::vector<Project>& projects, const Clockface& clockface) {
    std::vector<CodingSessionStatus> all;
    for (const auto& project : projects) all.insert(all.end(), project.statuses.begin(), project.statuses.end());
    WorkTally tally(all);
    // Without a session there are no sentences at all, even if a project has times.
    if (tally.total < 1) return {};

    std::vector<std::string> sentences;
    // The total appears only when nothing is done: two completed and one failed give "完成 2 个任务，1
    // 个失败。", one running gives "开了 1 个任务，还没有完成的，1 个还在跑。"
    std::string tallySentence = tally.done >= 1 ? "完成 " + std::to_string(tally.done) + " 个任务"
                                                : "开了 " + std::to_string(tally.total) + " 个任务，还没有完成的";
    for (auto [count, word] :
         {std::pair{tally.running, "还在跑"}, std::pair{tally.waiting, "等你处理"}, std::pair{tally.failed, "失败"}}) {
        if (count >= 1) tallySentence += "，" + std::to_string(count) + " 个" + word;
    }
    sentences.push_back(tallySentence + "。");

    if (!projects.empty()) {
        std::vector<const Project*> sorted;
        for (const auto& project : projects) sorted.push_back(&project);
        // Most sessions first; the stable sort keeps the given order between projects of equal
        // size. Pointers are sorted so the caller's list stays as it is.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Project* a, const Project* b) { return a->statuses.size() > b->statuses.size(); });
        std::string sentence;
        if (sorted.size() == 1) {
            sentence = "都在 " + sorted[0]->name;
        } else {
            sentence = "主要在 " + sorted[0]->name + "（" + std::to_string(sorted[0]->statuses.size()) + " 个任务）";
            // Counts all projects but the main one, including those named next. Four projects A to
            // D, with 5 sessions in A, give "主要在 A（5 个任务），另有 B、C 等 3 个项目。"
            std::size_t others = sorted.size() - 1;
            sentence += "，另有 " + sorted[1]->name;
            if (others >= 2) sentence += "、" + sorted[2]->name;
            if (others >= 3) sentence += " 等 " + std::to_string(others) + " 个项目";
        }
        sentences.push_back(sentence + "。");
    }

    std::vector<Date> times;
    for (const auto& project : projects) times.insert(times.end(), project.times.begin(), project.times.end());
    if (!times.empty()) {
        auto [earliest, latest] = std::minmax_element(times.begin(), times.end());
        // Compared without subtracting: an undated session's time sits at the far end of the range.
        constexpr auto spread = std::chrono::seconds(600);
        // Activity spanning less than ten minutes gets no sentence: 09:00 to 09:09 is left out,
        // 09:00 to 09:10 is told. The first test keeps the addition within the range of Date.
        if (*earliest <= Date::max() - spread && *latest >= *earliest + spread) {
            sentences.push_back("最早 " + clockface(*earliest) + " 有动静，最近一次在 " + clockface(*latest) + "。");
        }
    }
    return sentences;
}

}  // namespace WorkDay
}  // namespace veviva
