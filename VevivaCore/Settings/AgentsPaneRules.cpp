/*
 * Turns connection state into the finished texts and button choices of the agents pane. The two
 * row builders take the same Inputs and return nothing when their row does not apply; the hooks
 * row ends with the event age, and the data row shows the folder shortened to "~". Nothing is kept
 * between calls, and the current time comes in as an argument.
 */
#include "VevivaCore/Settings/AgentsPaneRules.h"

#include "VevivaCore/Support/VisibleText.h"

#include <chrono>
#include <cmath>

namespace veviva::AgentsPaneRules {

namespace {

std::string plain(const std::string& text) { return visibletext::escaped(text); }

}  // namespace

std::vector<CodingProvider> shown(const std::set<CodingProvider>& available) {
    std::vector<CodingProvider> out;
    for (CodingProvider provider : CodingProviders::allCases)
        if (!isHookOnly(provider) || available.contains(provider)) out.push_back(provider);
    return out;
}

std::string footer(std::size_t shownCount) {
    std::string text =
        "开启后任务开始、完成和等你确认时立即更新，权限请求可直接在灵动岛里允许或拒绝。关闭时每 3 秒读取一次本机记录。记录只在本机读取，不上传。";
    // The extra sentence drops out only when the count reaches the full provider list.
    if (shownCount < CodingProviders::allCases.size()) text += "也支持 Gemini CLI 和 Cursor，装好后自动出现在这里。";
    return text;
}

StateWord stateWord(SetupState state, bool hooksEnabled) {
    switch (state) {
    case SetupState::warning: return {"需要处理", StateWord::Tone::orange};
    case SetupState::missing: return {"未连接", StateWord::Tone::secondary};
    case SetupState::ready: return {hooksEnabled ? "实时" : "定时读取", StateWord::Tone::green};
    }
    // Reached only by a value outside the enumerators; it gives an empty word in the secondary
    // tone.
    return {};
}

std::string age(double seconds) {
    const double whole = std::floor(seconds);
    // Written as a negated comparison because every comparison with not-a-number is false. 59.9
    // floors to 59 and lands here, 3599 gives 59 minutes, and 7200 gives 2 hours; there is no
    // larger unit than hours.
    if (!(whole >= 60)) return "刚刚";  // also negative and not-a-number
    if (whole < 3600) return std::to_string(static_cast<long long>(whole / 60)) + " 分钟前";
    return std::to_string(static_cast<long long>(whole / 3600)) + " 小时前";
}

std::string lastEvent(std::optional<Date> event, Date now) {
    if (!event) return "\n本次启动后尚未收到事件";
    const double seconds = std::chrono::duration<double>(now - *event).count();
    return "\n最近收到事件：" + age(seconds);
}

std::string displayedFolder(const std::filesystem::path& folder, const std::filesystem::path& userHome) {
    const std::string path = folder.string();
    std::string home = userHome.string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::string shown = path;
    // The slash in the prefix test keeps "/Users/ab" from matching a home of "/Users/a". A home of
    // "/" is left out, since otherwise the root folder itself would turn into "~".
    if (!home.empty() && home != "/" && (path == home || path.starts_with(home + "/")))
        shown = "~" + path.substr(home.size());
    return visibletext::escaped(shown, visibletext::LineBreaks::escape);
}

std::optional<Row> hooksRow(const Inputs& in) {
    if (!in.connection.hooksEnabled) return std::nullopt;
    auto status = in.connection.hookStatus.find(in.provider);
    if (status == in.connection.hookStatus.end()) return std::nullopt;
    Row row;
    row.state = status->second.ok ? SetupState::ready : SetupState::warning;
    row.title = "实时接入";
    row.detail = plain(status->second.text);
    // A failed trust write concerns the Codex hooks only.
    const bool codex = in.provider == CodingProvider::codex;
    if (codex && in.codexTrustError) row.detail += "\n自动授权没成功：" + plain(*in.codexTrustError);
    // lastEvent starts with its own line break, so it must be appended after the status and any
    // error text.
    row.detail += lastEvent(in.lastHookEvent, in.now);
    if (status->second.needsTrust && !in.codexTrusting) {
        // After a failed Codex attempt the button switches from authorizing here to trusting
        // inside Codex.
        const bool failed = codex && in.codexTrustError.has_value();
        row.actionTitle = failed ? "在 Codex 里信任" : "一键授权";
        row.action = failed ? Row::Action::trustInCodex : Row::Action::trust;
    }
    return row;
}

std::optional<Row> dataRow(const Inputs& in) {
    if (isHookOnly(in.provider)) return std::nullopt;
    Row row;
    row.title = "本机记录";
    const std::string folder = displayedFolder(in.home, in.userHome);
    auto issue = in.connection.providerIssues.find(in.provider);
    // Availability is tested before problems, so a provider that is both unavailable and has an
    // issue reads as not connected and its issue text is not shown.
    if (!in.connection.availableProviders.contains(in.provider)) {
        row.state = SetupState::missing;
        row.detail = "未找到数据 · " + folder;
    } else if (issue != in.connection.providerIssues.end()) {
        row.state = SetupState::warning;
        row.detail = plain(issue->second);
    } else {
        row.state = SetupState::ready;
        row.detail = folder;
    }
    // Set for all three states, so the folder can be changed even when no data was found.
    row.actionTitle = "更改目录…";
    row.action = Row::Action::chooseFolder;
    return row;
}

}  // namespace veviva::AgentsPaneRules
