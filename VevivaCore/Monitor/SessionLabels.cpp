/*
 * Turns one session into the words and yes-or-no answers the interface shows, mostly by branching
 * on its provider and then on its source string. A known terminal process comes first: the
 * functions for opening, returning, client and location test it before looking at the provider.
 * Where the terminal must be named, the caller passes in the lookup that hostAppName builds, so
 * the other rules need nothing but the session. No state is kept between calls, and the order of
 * the tests inside each branch decides which wording wins.
 */
#include "VevivaCore/Monitor/SessionLabels.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/HostApp.h"

namespace veviva::SessionLabels {

namespace {

bool is(const CodingSession& session, CodingProvider provider, std::string_view source) {
    return session.provider == provider && session.source == source;
}

bool absoluteFolder(const CodingSession& session) { return session.cwd.starts_with('/'); }

// Codex clients that cannot be told apart further.
bool unconfirmedCodexClient(const CodingSession& session) {
    return session.provider == CodingProvider::codex && (session.source == "vscode" || session.source == "app");
}

// The session must have a terminal process ID, since it is dereferenced unchecked; callers test it
// first. An empty lookup, no answer and an empty name all end in the generic word for a terminal.
std::string hostName(const CodingSession& session, const HostAppName& host) {
    if (host)
        if (auto name = host(*session.terminalProcessID); name && !name->empty()) return *name;
    return "终端";
}

// Only whether a command can be built matters here; its text is thrown away.
bool hasCodexResume(const CodingSession& session) { return codexResumeCommand(session, std::nullopt, "codex").has_value(); }

}  // namespace

HostAppName hostAppName(std::shared_ptr<const ProcessTable> processes,
                        std::shared_ptr<const DesktopApplications> applications) {
    // The returned function owns both shared pointers, so the tables live as long as any copy of
    // it does.
    return
        [processes = std::move(processes), applications = std::move(applications)](int pid) -> std::optional<std::string> {
            // Either table may be null; the lookup then finds nothing and hostName falls back to
            // its generic word.
            if (!processes || !applications) return std::nullopt;
            auto app = HostApp::app(pid, *processes, *applications);
            if (!app) return std::nullopt;
            return app->localizedName;
        };
}

bool isEditorSession(const CodingSession& session) {
    return is(session, CodingProvider::claude, "vscode") || is(session, CodingProvider::codex, "editor");
}

bool isDesktopSession(const CodingSession& session) {
    return is(session, CodingProvider::codex, "desktop") || is(session, CodingProvider::codex, "veviva");
}

std::string openLabel(const CodingSession& session) {
    if (session.terminalProcessID) return "返回原终端";
    switch (session.provider) {
    case CodingProvider::gemini: return "查看定位提示";
    case CodingProvider::cursor: return absoluteFolder(session) ? "在 Cursor 中打开项目" : "查看定位提示";
    case CodingProvider::claude:
        // The job is tested before the source, so a job whose source is "vscode" still gets the
        // connect wording.
        if (session.claudeJobID) return "在终端中连接";
        if (session.source == "vscode") return "在 VS Code 中打开";
        return "查看定位提示";
    case CodingProvider::codex:
        if (isDesktopSession(session)) return "打开任务";
        if (session.source == "editor") return "在 VS Code 中打开";
        if (session.source == "vscode" || session.source == "app-server" || session.source == "app") return "打开 Codex";
        // Reached only by sources not named above: an "editor" session keeps its VS Code wording
        // even when a resume command could be built for it.
        if (hasCodexResume(session)) return "在终端中恢复";
        return "查看定位提示";
    }
    return "查看定位提示";
}

bool canReturnDirectly(const CodingSession& session) {
    if (session.terminalProcessID) return true;
    switch (session.provider) {
    case CodingProvider::codex:
        // A desktop or editor session whose ID is not a canonical UUID is not refused here; it
        // still gets the resume check below.
        if ((isDesktopSession(session) || isEditorSession(session)) && uuid::isCanonical(session.sessionID)) return true;
        return hasCodexResume(session);
    case CodingProvider::cursor: return absoluteFolder(session);
    case CodingProvider::claude:
    case CodingProvider::gemini:
        // For a job the answer rests on the command alone; source and folder are not consulted.
        if (session.claudeJobID) return claudeResumeCommand(session, std::nullopt, "claude").has_value();
        return session.source == "vscode" && absoluteFolder(session);
    }
    return false;
}

std::string fallbackActionLabel(const CodingSession& session) {
    if (session.provider != CodingProvider::claude) return "复制会话 ID";
    return session.claudeJobID ? "复制连接命令" : "复制恢复命令";
}

bool hasResult(const CodingSession& session) {
    const bool finished = session.status == CodingSessionStatus::completed ||
                          session.status == CodingSessionStatus::failed ||
                          session.status == CodingSessionStatus::interrupted;
    // An ended status is not enough: there must also be a rollout path or some preview text. A
    // session in another status has no result, even with a preview.
    return finished && (session.rolloutPath.has_value() || !session.preview.empty());
}

std::optional<std::filesystem::path> projectDirectoryURL(const CodingSession& session) {
    // An empty folder fails here too, as it does not start with a slash.
    if (!absoluteFolder(session) || shell::hasControlCharacters(session.cwd)) return std::nullopt;
    // Marked as a folder, as a directory URL is.
    return std::filesystem::path(session.cwd.ends_with('/') ? session.cwd : session.cwd + "/");
}

std::string projectName(const CodingSession& session) {
    if (session.isProjectless) return "临时会话";
    // Relative, empty and control-character folders share this label, because projectDirectoryURL
    // rejects them all.
    if (!projectDirectoryURL(session)) return "未指定项目";
    // A view into the session's own text, trimmed without copying. The loop stops at one character
    // so that the root survives: "/work/app//" becomes "/work/app", while "//" becomes "/".
    std::string_view folder = session.cwd;
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    if (folder == "/") return "/";
    // The folder still starts with a slash, so rfind finds one: in "/work/app" it is at 5, and the
    // name starts at 6, "app".
    auto name = folder.substr(folder.rfind('/') + 1);
    return name.empty() ? "未指定项目" : std::string(name);
}

std::string originalClientLabel(const CodingSession& session, const HostAppName& host) {
    // Without a terminal this stops at the provider's name, where locationLabel goes on to the
    // source.
    if (!session.terminalProcessID) return std::string(label(session.provider));
    return hostName(session, host);
}

std::string sourceLabel(const CodingSession& session) {
    switch (session.provider) {
    case CodingProvider::gemini:
    case CodingProvider::cursor: return std::string(label(session.provider));
    case CodingProvider::claude:
        if (session.source == "background") return "Claude Code · 后台";
        if (session.source == "vscode") return "Claude Code · VS Code";
        return "Claude Code";
    case CodingProvider::codex:
        if (session.source == "desktop") return "Codex App";
        if (session.source == "veviva") return "Codex · Zadadizu";
        if (session.source == "editor") return "Codex · VS Code";
        if (session.source == "vscode" || session.source == "app") return "Codex · 来源未确认";
        if (session.source == "app-server") return "Codex · App Server";
        // Any source not listed above counts as the command line.
        return "Codex CLI";
    }
    return "";
}

std::string locationLabel(const CodingSession& session, const HostAppName& host) {
    if (session.terminalProcessID) return hostName(session, host);
    switch (session.provider) {
    case CodingProvider::cursor: return "Cursor";
    case CodingProvider::gemini: return "本地";
    case CodingProvider::claude:
        if (session.source == "background") return "后台";
        if (session.source == "vscode") return "VS Code";
        return "本地";
    case CodingProvider::codex:
        if (session.source == "desktop") return "Codex App";
        if (session.source == "veviva") return "Zadadizu";
        if (session.source == "editor") return "VS Code";
        if (session.source == "app-server") return "App Server";
        if (session.source == "vscode" || session.source == "app") return "来源未确认";
        return "CLI";
    }
    return "";
}

std::optional<std::string> locationNote(const CodingSession& session, const HostAppName& host) {
    if (is(session, CodingProvider::claude, "background")) return std::string("后台");
    // Goes through locationLabel so that a known terminal is named instead of the unconfirmed
    // wording.
    if (unconfirmedCodexClient(session)) return locationLabel(session, host);
    return std::nullopt;
}

std::optional<std::string> secondaryStatusDetail(const CodingSession& session) {
    if (session.statusDetail.empty()) return std::nullopt;
    switch (session.status) {
    case CodingSessionStatus::failed:
    case CodingSessionStatus::interrupted:
    case CodingSessionStatus::idle:
    case CodingSessionStatus::unknown: return session.statusDetail;
    // Other statuses show no detail, even when the session carries some.
    default: return std::nullopt;
    }
}

std::string ageLabel(Date since, Date now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    // A start later than now would give a negative age, so it is held at zero.
    const long long seconds = elapsed < 0 ? 0 : static_cast<long long>(elapsed);
    // Division drops the remainder, so an age is never rounded up: 3599 s gives "59m", 3600 s
    // "1h", 86399 s "23h" and 172799 s "1d".
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

}  // namespace veviva::SessionLabels
