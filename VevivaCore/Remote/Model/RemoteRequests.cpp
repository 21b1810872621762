/*
 * Gathers what waits in the monitor into uniform RemoteRequest values and words them for the
 * phone. requests() reads the three sources one after another and copies what it needs, so
 * requestLine(), riskLine(), action() and pendingSessions() work from those values without asking
 * the monitor again. Their results therefore show the moment of gathering. action() passes agent
 * text through Mate::untrusted or Mate::quote, while requestLine() and riskLine() return plain
 * strings. canStop() and groupTitle() work on a session instead of a request.
 */
#include "VevivaCore/Remote/Model/RemoteRequests.h"

#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Claude/ClaudeAgentControl.h"
#include "VevivaCore/CodexAppServer/CodexAppServerLiveSessions.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <any>
#include <limits>

namespace veviva {

std::string_view RemoteRequest::label() const {
    switch (kind) {
    case PushKind::question: return "question";
    case PushKind::plan: return "plan";
    default: return "approval";
    }
}

namespace RemoteRequests {
namespace {

using Kind = CodexAppServerPendingRequest::Kind;

// Changes a to z alone and leaves other bytes as they are, whatever the locale.
std::string upperASCII(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The first Codex session of the list whose id is the thread's.
std::optional<CodingSession> codexSession(const std::vector<CodingSession>& sessions, const std::string& threadID) {
    // The provider is compared as well, so a session of another provider with an equal id is not
    // taken.
    for (const auto& session : sessions)
        if (session.provider == CodingProvider::codex && session.sessionID == threadID) return session;
    return std::nullopt;
}

// Server questions paired in order with the Codex questions made of them, up to the shorter list.
std::vector<AgentQuestion> paired(const std::vector<CodexAppServerQuestion>& asked,
                                  const std::vector<CodexQuestion>& codex) {
    // The position is the sole link between the lists, so both must be in the same order. Text,
    // header, secrecy and options come from the server's question, the id and allowsOther from the
    // Codex one. Three asked and two converted give two questions.
    std::vector<AgentQuestion> out;
    const std::size_t count = std::min(asked.size(), codex.size());
    for (std::size_t i = 0; i < count; ++i) {
        AgentQuestion question{.id = codex[i].id,
                               .text = asked[i].question,
                               .header = asked[i].header,
                               .multiSelect = false,
                               .allowsOther = codex[i].allowsOther,
                               .isSecret = asked[i].isSecret};
        for (const auto& option : asked[i].options) question.options.push_back({option.label, option.description});
        out.push_back(std::move(question));
    }
    return out;
}

std::string cwdOf(const std::optional<CodingSession>& session) { return session ? session->cwd : std::string(); }

// The path within the session's folder when it lies below it, else whole.
std::string shownPath(const std::string& path, const std::optional<CodingSession>& session) {
    // With an empty cwd the root would be "/", and "/etc/hosts" would be shown as "etc/hosts",
    // hence the test. The slash added to the root keeps "/a/b" from matching "/a/bc/x".
    if (session && !session->cwd.empty()) {
        const std::string root = session->cwd + "/";
        if (path.starts_with(root)) return path.substr(root.size());
    }
    return path;
}

// The name is folded before it goes between the asterisks, since a line break in it would split
// the bold header.
Mate::Markdown header(const RemoteRequest& request) {
    return Mate::Markdown("**") + Mate::untrusted(oneLine(request.tool)) + Mate::Markdown("**");
}

}  // namespace

// With the largest possible limit the excerpt has nothing to cut, so just the folding into one
// line remains.
std::string oneLine(std::string_view text) { return BarkPush::excerpt(text, std::numeric_limits<std::size_t>::max()); }

std::vector<RemoteRequest> requests(const CodexMonitorModel& monitor) {
    const auto& sessions = monitor.sessions();
    std::vector<RemoteRequest> out;

    // std::map keeps its row ids in byte order already.
    for (const auto& [rowID, approval] : monitor.pendingApprovals()) {
        RemoteRequest request;
        // Questions win: a plan request that also carries questions is shown as a question.
        request.kind = !approval.questions.empty()     ? PushKind::question
                       : approval.hookRequest.isPlan() ? PushKind::plan
                                                       : PushKind::approval;
        // Hook requests are filed under the session's own row id. Without a match the request is
        // still listed, with no session and hence an empty folder for the risk check.
        for (const auto& session : sessions)
            if (session.id() == rowID) {
                request.session = session;
                break;
            }
        // The pointer form of any_cast gives null for an empty value or another type, where the
        // reference form would throw. The command is set just for a command preview and stays
        // unset for the others.
        if (const auto* preview = std::any_cast<ToolPreview>(&approval.preview)) {
            request.preview = *preview;
            if (const auto* command = std::get_if<ToolPreview::Command>(&preview->content)) request.command = command->text;
        }
        // The same upper-case id goes into the key and the source, so both name one approval.
        const std::string id = upperASCII(approval.id);
        request.key = "hook:" + id;
        request.source.place = RemoteRequestSource::Hook{rowID, id};
        request.provider = approval.hookRequest.provider;
        request.tool = approval.tool;
        request.detail = approval.detail;
        request.questions = approval.questions;
        // A request with questions can be answered even where canDecide is false.
        request.actionable = approval.canDecide || !approval.questions.empty();
        std::vector<std::string> paths;
        const Json input = approval.hookRequest.inputObject();
        // A missing name or a value that is not a string is skipped, because get<std::string>()
        // would throw on a number or null.
        for (const char* name : {"file_path", "path", "notebook_path"})
            if (auto it = input.find(name); it != input.end() && it->is_string()) paths.push_back(it->get<std::string>());
        // Needs the session and the command found above. It takes the tool name of the hook
        // request itself, not the one shown to the user.
        request.risks = RemoteSummary::risks(approval.hookRequest.tool, request.command, paths, cwdOf(request.session));
        out.push_back(std::move(request));
    }

    const auto& appRequests = monitor.pendingAppServerRequests();
    // The order list decides what is listed and where; a row already gone from the map is passed
    // over.
    for (const auto& rowID : monitor.appServerRequestOrder()) {
        auto found = appRequests.find(rowID);
        if (found == appRequests.end()) continue;
        const auto& pending = found->second;
        RemoteRequest request;
        request.kind = pending.request.kind == Kind::userInput ? PushKind::question : PushKind::approval;
        request.provider = CodingProvider::codex;
        request.session = codexSession(sessions, pending.request.threadID);
        // The key follows the request and the source follows the row, so another request id in the
        // same row gives another key.
        request.key = "app:" + pending.request.id;
        request.source.place = RemoteRequestSource::AppServer{rowID};
        switch (pending.request.kind) {
        case Kind::commandApproval: request.tool = "执行命令"; break;
        case Kind::fileChangeApproval: request.tool = "修改文件"; break;
        case Kind::permissionsApproval: request.tool = "本回合所请求的权限"; break;
        case Kind::userInput: request.tool = "回答问题"; break;
        }
        // A question leaves the detail empty; its text travels in the questions.
        if (pending.request.kind != Kind::userInput) request.detail = pending.detail();
        request.questions = paired(pending.request.questions, pending.codexQuestions);
        request.actionable = true;
        request.command = pending.request.command;
        // No tool name or paths are passed here, so the command and the folder are all the check
        // has to go by.
        request.risks = RemoteSummary::risks("", request.command, {}, cwdOf(request.session));
        out.push_back(std::move(request));
    }

    const auto& desktop = monitor.pendingDesktopApprovals();
    const auto& drafts = monitor.desktopQuestionDrafts();
    for (const auto& rowID : monitor.desktopApprovalOrder()) {
        auto found = desktop.find(rowID);
        if (found == desktop.end()) continue;
        const auto& approval = found->second;
        RemoteRequest request;
        if (approval.kind == Kind::userInput) {
            request.kind = PushKind::question;
            request.tool = "question";
            // The questions come from the draft kept for the row, not from the approval. Without a
            // draft the list stays empty, and requestLine() falls back to the detail.
            if (auto draft = drafts.find(rowID); draft != drafts.end())
                request.questions = paired(draft->second.request.questions, draft->second.codexQuestions);
            request.actionable = monitor.canEditDesktopQuestions(rowID);
        } else {
            request.kind = PushKind::approval;
            request.tool = "Codex request";
            // Questions and decisions ask the monitor through different calls, so the branches
            // must not share one answer.
            request.actionable = monitor.canDecideDesktopApproval(rowID);
        }
        // The presentation identity is in the key and the source, so a row presented anew under
        // another identity counts as another request. Command, preview and risks stay unset for
        // desktop requests: riskLine() is empty for them and action() quotes the detail.
        request.key = "desktop:" + approval.presentationIdentity;
        request.source.place = RemoteRequestSource::Desktop{rowID, approval.presentationIdentity};
        request.provider = CodingProvider::codex;
        request.session = codexSession(sessions, approval.threadID);
        request.detail = approval.detail.value_or("");
        out.push_back(std::move(request));
    }
    return out;
}

std::string requestLine(const RemoteRequest& request) {
    switch (request.kind) {
    case PushKind::plan: return "计划等你批";
    case PushKind::question:
        // Of several questions the first alone is named, cut to 40 characters.
        return "问你：" + BarkPush::excerpt(request.questions.empty() ? request.detail : request.questions.front().text, 40);
    default: break;
    }
    // The most telling text wins: command, then detail, then tool. All three are members of the
    // request, so the reference never binds to a temporary.
    const std::string& what = request.command ? *request.command : !request.detail.empty() ? request.detail : request.tool;
    std::string line = "要你同意：" + BarkPush::excerpt(what, 40);
    // Reached by approvals alone; plans and questions have returned above without this note.
    if (!request.actionable) line += "（只能在电脑上处理）";
    return line;
}

std::string riskLine(const RemoteRequest& request) {
    if (request.risks.empty()) return {};
    std::string line = "⚠ ";
    // The separator goes before every label but the first: the risks a and b give "⚠ a · b". The
    // blank line at the end sets it off from the text that follows.
    for (std::size_t i = 0; i < request.risks.size(); ++i) line += (i ? " · " : "") + request.risks[i];
    return line + "\n\n";
}

Mate::Markdown action(const RemoteRequest& request) {
    const Mate::Markdown head = header(request);
    const Mate::Markdown blank("\n\n");
    // App-server and desktop requests always end here, since requests() gives a preview to hook
    // requests alone.
    if (!request.preview) return head + blank + Mate::quote(request.command.value_or(request.detail), 600);
    // The branch is chosen at compile time for each alternative. The last one takes whatever is
    // left and reads its text member, so a new alternative without one will not compile.
    return std::visit(
        [&](const auto& content) -> Mate::Markdown {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, ToolPreview::Command>) {
                return head + blank + Mate::quote(content.text, 600);
            } else if constexpr (std::is_same_v<T, ToolPreview::Diff>) {
                // The counts are taken from the whole diff, while the quote stops at ten changed
                // lines: 12 added and 3 removed show "+12 −3" above ten lines.
                const auto stat = RemoteSummary::diffStat(content.lines);
                std::string changed;
                int shown = 0;
                for (const auto& line : content.lines) {
                    // Skipped before the limit is tested, so context lines use up none of the ten
                    // places.
                    if (line.kind == ToolPreview::DiffLine::Kind::context) continue;
                    if (shown == 10) break;
                    if (shown++) changed += "\n";
                    changed += (line.kind == ToolPreview::DiffLine::Kind::added ? "+ " : "- ") + line.text;
                }
                return head + Mate::Markdown(" ") + Mate::untrusted(oneLine(shownPath(content.path, request.session))) +
                       Mate::untrusted(" · +" + std::to_string(stat.added) + " −" + std::to_string(stat.removed)) + blank +
                       Mate::quote(changed, 800);
            } else if constexpr (std::is_same_v<T, ToolPreview::NewFile>) {
                // Every line break starts a piece, so a text ending in one counts an empty last line.
                std::vector<std::string_view> pieces;
                // The pieces are views into the preview's text and are copied when joined below.
                // An empty text gives one empty piece and is shown as 1 行.
                std::string_view rest = content.text;
                for (;;) {
                    const auto newline = rest.find('\n');
                    pieces.push_back(rest.substr(0, newline));
                    if (newline == std::string_view::npos) break;
                    rest = rest.substr(newline + 1);
                }
                std::string first;
                // Eight lines at most are quoted, while the header counts all pieces.
                for (std::size_t i = 0; i < pieces.size() && i < 8; ++i) {
                    if (i) first += "\n";
                    first += pieces[i];
                }
                return head + Mate::Markdown(" ") + Mate::untrusted(oneLine(shownPath(content.path, request.session))) +
                       Mate::untrusted(" · 新文件 " + std::to_string(pieces.size()) + " 行") + blank +
                       Mate::quote(first, 600);
            } else {
                return head + Mate::Markdown(" ") + Mate::untrusted(oneLine(content.text));
            }
        },
        request.preview->content);
}

std::set<std::string> pendingSessions(const std::vector<RemoteRequest>& requests) {
    std::set<std::string> ids;
    // Requests without a session are left out, and two requests of one session give one id.
    for (const auto& request : requests)
        if (request.session) ids.insert(request.session->id());
    return ids;
}

bool canStop(const CodingSession& session, const CodexAppServerLiveSessions* live, const TerminalServices& terminals) {
    // The status is tested first, so a session that is not running costs no terminal lookup. It is
    // a lambda so that the lookup happens just in the branches that need it.
    auto runningInTerminal = [&] {
        return session.status == CodingSessionStatus::running && ClaudeTerminalJump::verifiedTTY(session, terminals);
    };
    switch (session.provider) {
    case CodingProvider::claude:
        // With a job id the background state alone decides; the terminal is not consulted.
        if (session.claudeJobID)
            return ClaudeAgentControl::messageCapability(session) == ClaudeMessageCapability::busyBackground;
        return runningInTerminal();
    case CodingProvider::codex:
        // A turn held by this program is enough, whatever the session's status says, and it spares
        // the terminal lookup. A null `live` goes straight to that lookup.
        if (live && live->activeTurnID(session.sessionID)) return true;
        return runningInTerminal();
    case CodingProvider::gemini:
    case CodingProvider::cursor: return false;
    }
    return false;
}

std::string groupTitle(const CodingSession& session, const std::function<std::string(std::string_view, int)>& shorten) {
    const std::string project = SessionLabels::projectName(session);
    // Cast to a signed int because the subtraction below may go under zero. A prefix of 8
    // characters leaves 12 for the title; one of 25 gives -5, raised to 1, where an unsigned count
    // would wrap to a huge limit.
    const int used = static_cast<int>(text::characterCount(Mate::groupPrefix(project)));
    const std::string title = session.title.empty() ? std::string("未命名任务") : session.title;
    const std::string shortTitle = shorten ? shorten(title, std::max(1, 20 - used)) : title;
    return Mate::groupName(project, shortTitle);
}

}  // namespace RemoteRequests

}  // namespace veviva
