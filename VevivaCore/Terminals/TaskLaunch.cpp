/*
 * Builds the shell line or app link that starts an agent on a prompt, and finds the session that
 * results. A terminal line is put together in stages: agentCommand() chooses the command and its
 * environment, then terminalCommand() adds the folder change and the quoted prompt. Text from
 * outside the command setting passes through quote() for the shell or percentEncoded() for a link.
 * The functions keep no state; the overloads without a home folder supply the current user's.
 */
#include "VevivaCore/Terminals/TaskLaunch.h"

#include "VevivaCore/Sessions/ClaudeConfigDirectory.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/RawValues.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/TerminalText.h"

#include <cstdio>

namespace veviva {

// These names are stored as the remembered target and form part of the command keys, so renaming
// one would orphan what is already stored.
std::string_view rawValue(TaskTarget target) {
    switch (target) {
    case TaskTarget::claudeITerm: return "claudeITerm";
    case TaskTarget::codexITerm: return "codexITerm";
    case TaskTarget::codexApp: break;
    }
    return "codexApp";
}

std::string_view label(TaskTarget target) {
    switch (target) {
    case TaskTarget::claudeITerm: return "Claude Code · iTerm";
    case TaskTarget::codexITerm: return "Codex · iTerm";
    case TaskTarget::codexApp: break;
    }
    return "Codex";
}

CodingProvider provider(TaskTarget target) {
    return target == TaskTarget::claudeITerm ? CodingProvider::claude : CodingProvider::codex;
}

std::optional<std::string> defaultCommand(TaskTarget target, bool fullAccess) {
    switch (target) {
    case TaskTarget::claudeITerm: return fullAccess ? "claude --dangerously-skip-permissions" : "claude";
    case TaskTarget::codexITerm: return fullAccess ? "codex --dangerously-bypass-approvals-and-sandbox" : "codex";
    case TaskTarget::codexApp: break;
    }
    // The app target is not started from a shell, so it has no command; agentCommand() passes this
    // on as nothing.
    return std::nullopt;
}

namespace TaskTargets {
std::optional<TaskTarget> fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }
}  // namespace TaskTargets

namespace TaskLaunch {

namespace {

// Wraps the text in single quotes, where the shell expands nothing. An escape character between a
// and b closes the quotes, is written in octal and reopens them: 'a'$'\033''b'.
std::string quotePiece(std::string_view piece) {
    std::string out = "'";
    for (char32_t c : text::codePoints(piece)) {
        // A shell argument cannot contain a null character, so it is dropped.
        if (c == 0) continue;
        if (terminaltext::isControl(c)) {
            out += "'$'";
            // The octal form describes single bytes, so a control character encoded in several
            // bytes gets one escape for each.
            for (unsigned char byte : text::fromCodePoints(std::u32string(1, c))) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\%03o", byte);
                out += buffer;
            }
            out += "''";
            continue;
        }
        // A single quote cannot be escaped inside single quotes, so it is placed in double quotes
        // between two quoted parts: it's becomes 'it'"'"'s'.
        if (c == U'\'') out += "'\"'\"'";
        else out += text::fromCodePoints(std::u32string(1, c));
    }
    out += "'";
    return out;
}

// Follows symbolic links as far as the path exists, so two routes to one folder compare equal. On
// an error the path is only standardized.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(path, error);
    return paths::standardized(error ? path : real);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    bool first = true;
    for (const auto& piece : terminaltext::splitLines(text, true)) {
        // Line breaks are written as escapes between the quoted pieces, which keeps the whole
        // command on one physical line: two lines a and b become 'a'$'\n''b'.
        if (!first) out += "$'\\n'";
        first = false;
        out += quotePiece(piece);
    }
    return out;
}

std::optional<std::string> agentCommand(TaskTarget target, const std::optional<std::filesystem::path>& claudeHome,
                                        const std::optional<std::string>& command, bool fullAccess,
                                        const std::filesystem::path& userHome) {
    if (target == TaskTarget::codexApp) return std::nullopt;
    std::optional<std::string> base;
    if (command) {
        std::string trimmed = text::trim(*command);
        // A blank command counts as none and gives way to the default.
        if (!trimmed.empty()) base = trimmed;
    }
    if (!base) base = defaultCommand(target, fullAccess);
    if (!base) return std::nullopt;
    std::string prefix;
    // The assignment stands before the command and so applies to that one run only. It is added
    // only when custom() returns a folder.
    if (target == TaskTarget::claudeITerm && claudeHome)
        if (auto custom = ClaudeConfigDirectory::custom(*claudeHome, userHome))
            prefix = "CLAUDE_CONFIG_DIR=" + quote(custom->string()) + " ";
    return prefix + *base;
}

std::optional<std::string> agentCommand(TaskTarget target, const std::optional<std::filesystem::path>& claudeHome,
                                        const std::optional<std::string>& command, bool fullAccess) {
    return agentCommand(target, claudeHome, command, fullAccess, paths::userHome());
}

std::optional<std::string> terminalCommand(TaskTarget target, const std::string& prompt,
                                           const std::filesystem::path& directory,
                                           const std::optional<std::filesystem::path>& claudeHome,
                                           const std::optional<std::string>& command, bool fullAccess,
                                           const std::filesystem::path& userHome) {
    auto agent = agentCommand(target, claudeHome, command, fullAccess, userHome);
    if (!agent) return std::nullopt;
    // The && keeps the agent from starting in the wrong folder when cd fails. Each -- ends the
    // options, so a folder or prompt beginning with a dash is taken as text: cd -- '/w' && claude
    // -- '-x'.
    return "cd -- " + quote(directory.string()) + " && " + *agent + " -- " + quote(prompt);
}

std::optional<std::string> terminalCommand(TaskTarget target, const std::string& prompt,
                                           const std::filesystem::path& directory,
                                           const std::optional<std::filesystem::path>& claudeHome,
                                           const std::optional<std::string>& command, bool fullAccess) {
    return terminalCommand(target, prompt, directory, claudeHome, command, fullAccess, paths::userHome());
}

TaskTarget target(std::optional<TaskTarget> remembered, std::optional<CodingProvider> agent) {
    TaskTarget r = remembered.value_or(TaskTarget::claudeITerm);
    if (!agent) return r;
    // A remembered target that already fits the agent is kept, so codexITerm stays for codex; with
    // claudeITerm remembered, codex gives codexApp.
    if (*agent == provider(r)) return r;
    return *agent == CodingProvider::claude ? TaskTarget::claudeITerm : TaskTarget::codexApp;
}

std::vector<std::filesystem::path> projects(const std::string& query, const std::vector<std::filesystem::path>& folders) {
    std::string q = text::lowercased(query);
    if (q.empty() || folders.empty()) return {};
    auto lastComponent = [](const std::filesystem::path& folder) {
        auto standardized = paths::standardized(folder);
        return text::lowercased(standardized.filename().string());
    };
    // An exact name wins alone, and the first such folder is taken. For folders "app" and "app2",
    // "app" returns only the first while "ap" returns both, in the given order.
    for (const auto& folder : folders)
        if (lastComponent(folder) == q) return {folder};
    std::vector<std::filesystem::path> out;
    for (const auto& folder : folders)
        if (lastComponent(folder).starts_with(q)) out.push_back(folder);
    return out;
}

std::optional<CodingSession> launched(const std::vector<CodingSession>& sessions, const std::filesystem::path& directory,
                                      CodingProvider provider, const std::set<std::string>& before) {
    auto wanted = resolved(directory);
    for (const auto& session : sessions) {
        if (session.provider != provider) continue;
        // `before` holds the session ids to pass over, so a session already listed there is not
        // mistaken for the launched one in the same folder.
        if (before.count(session.id())) continue;
        if (session.cwd.empty()) continue;
        if (resolved(session.cwd) == wanted) return session;
    }
    return std::nullopt;
}

std::string percentEncoded(std::string_view text) {
    std::string out;
    // Works on bytes, so a character of several bytes becomes several escapes: é in UTF-8 gives
    // %C3%A9. The unsigned type keeps bytes above 127 from turning negative and printing more than
    // two digits.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::optional<std::string> codexAppURL(const std::string& prompt, const std::filesystem::path& directory) {
    // Encoding also covers & and =, so such characters in the prompt cannot end its parameter or
    // begin another.
    return "codex://threads/new?prompt=" + percentEncoded(prompt) + "&path=" + percentEncoded(directory.string());
}

std::optional<std::string> codexThreadURL(const std::string& id) {
    // Only a canonical id enters the link, so it needs no encoding; lowercasing gives one spelling
    // per thread.
    if (!uuid::isCanonical(id)) return std::nullopt;
    return "codex://threads/" + text::lowercasedASCII(id);
}

}  // namespace TaskLaunch

}  // namespace veviva
