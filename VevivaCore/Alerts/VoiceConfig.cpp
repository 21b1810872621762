/*
 * Reads and writes the voice settings, and turns one session event into text. Loading goes through
 * loadChecked, which tells a missing file from an unreadable one so that a save can spare the
 * latter. For an event, key decides what counts as a repeat, facts gives the chat model its
 * material, and fallback is the complete sentence used without the model.
 */
#include "VevivaCore/Alerts/VoiceConfig.h"

#include "VevivaCore/Support/JsonCoding.h"
#include "VevivaCore/Support/Text.h"

#include <system_error>

namespace veviva {

VEVIVA_JSON_CODING(VoiceConfig, enabled, apiKey, voice)

namespace {

// Looks at the link itself, not its target, so a dangling link counts as present and is then read
// instead of being taken for a missing file.
bool isPresent(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

// Removes each occurrence, searching on from the place of the last cut. The pattern must not be
// empty: an empty one matches everywhere and the loop would not end.
std::string replaceAll(std::string text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

std::string titleOf(const CodingSession& session) { return session.title.empty() ? "未命名任务" : session.title; }

// Nothing unless the session itself is waiting, whatever the announcement's kind; callers then put
// in their own words.
std::optional<std::string> statusNote(const CodingSession& session) {
    if (session.status != CodingSessionStatus::waiting) return std::nullopt;
    return replaceAll(session.statusDetail, "Claude 官方状态：");
}

}  // namespace

VoiceConfigLoad VoiceConfig::loadChecked(const ConfigStore& store) {
    auto file = fileURL(store);
    if (!isPresent(file)) return {};
    try {
        Json value = store.readJSON(file);
        // A file holding JSON null is treated like a missing one: defaults, and free to be
        // overwritten.
        if (value.is_null()) return {};
        return {.config = coding::decode<VoiceConfig>(value), .unreadable = false};
    } catch (...) {
        return {.config = {}, .unreadable = true};
    }
}

VoiceConfig VoiceConfig::load(const ConfigStore& store) { return loadChecked(store).config; }

void VoiceConfig::save(const ConfigStore& store) const { store.write(*this, fileURL(store)); }

bool VoiceConfig::saveKeepingUnreadable(const ConfigStore& store) const {
    // A missing file is not unreadable, so the first save goes through.
    if (loadChecked(store).unreadable) return false;
    save(store);
    return true;
}

std::string sessionProjectName(const CodingSession& session) {
    if (session.isProjectless) return "临时会话";
    std::filesystem::path folder(session.cwd);
    if (session.cwd.empty() || !folder.is_absolute()) return "未指定项目";
    // "/home/u/app/" names "app"; "/" names nothing.
    auto leaf = folder.lexically_normal().parent_path().filename().string();
    // "/home/u/app" gives "u" from the line above and is corrected to "app" here. With a trailing
    // slash the last component is empty, so the parent's "app" stands.
    if (!folder.lexically_normal().filename().empty()) leaf = folder.lexically_normal().filename().string();
    return leaf.empty() ? "未指定项目" : leaf;
}

std::string_view rawValue(Announcement::Kind kind) {
    switch (kind) {
    case Announcement::Kind::completed: return "completed";
    case Announcement::Kind::failed: return "failed";
    case Announcement::Kind::waiting: return "waiting";
    case Announcement::Kind::permission: return "permission";
    case Announcement::Kind::question: return "question";
    }
    return "";
}

// The activity time gives each finished or failed round its own key. The other kinds share one key
// per session, so a permission request soon after a waiting event counts as its repeat.
std::string Announcement::key() const {
    auto id = session.id();
    if (kind == Kind::completed || kind == Kind::failed)
        return id + "|" + std::string(rawValue(kind)) + "|" + text::secondsSince1970(session.lastActivityAt);
    return id + "|waiting";
}

std::string Announcement::facts(const std::vector<std::string>& files, const std::string& conversation) const {
    std::string out = "事件：";
    switch (kind) {
    case Kind::completed: out += "任务这一轮回复结束了"; break;
    case Kind::failed: out += "任务失败了"; break;
    case Kind::waiting: out += "任务停下来等用户处理：" + statusNote(session).value_or("需要用户处理"); break;
    case Kind::permission: out += "任务请求用户允许一个操作：" + detail; break;
    case Kind::question: out += "任务在向用户提问：" + detail; break;
    }
    out += "\n工具：" + std::string(label(session.provider));
    out += "\n任务标题：" + titleOf(session);
    out += "（项目 " + sessionProjectName(session) + "；标题是会话开头自动起的，可能已过时）\n";
    if (!session.lastPrompt.empty()) out += "用户最近的要求：" + session.lastPrompt;
    // The line break is added even when the part before it is absent, so a missing part leaves an
    // empty line.
    out += "\n";
    // A summary wins over the preview even when it is empty, in which case no progress is given;
    // only the preview is cut, to 200.
    std::string progress = summary ? *summary : text::prefix(session.preview, 200);
    if (!progress.empty()) out += "最新进展：" + progress;
    out += "\n";
    if (!files.empty()) {
        out += "产出文件：";
        for (std::size_t i = 0; i < files.size(); ++i) out += (i ? "、" : "") + files[i];
    }
    out += "\n";
    if (!conversation.empty()) out += "最近对话：\n" + conversation;
    return out;
}

std::string Announcement::fallback() const {
    auto title = titleOf(session);
    auto tool = std::string(label(session.provider));
    switch (kind) {
    case Kind::completed: return "「" + title + "」这一轮做完了" + (summary ? "，" + *summary : "。");
    case Kind::failed: return "「" + title + "」出错了，你看一下吧。";
    case Kind::waiting: return "「" + title + "」在等你，" + statusNote(session).value_or("需要你处理一下") + "。";
    // Details are cut, to 30 here and 40 for a question, because they are read aloud.
    case Kind::permission:
        return tool + "想" + (detail.empty() ? "执行一个操作" : "执行 " + text::prefix(detail, 30)) + "，等你点头。";
    case Kind::question: return tool + "有个问题想问你：" + text::prefix(detail, 40);
    }
    return "";
}

}  // namespace veviva
