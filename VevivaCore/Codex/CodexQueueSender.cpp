/*
 * Sends one message to a Codex thread by running the command-line tool and turning its answer into
 * a receipt or a CodexQueueSenderError. enqueue checks the thread ID, message and home folder
 * before anything starts, finds the executable, and hands the command to the replaceable runner.
 * What comes back is judged in a fixed order: time limit, exit status, then the receipt line,
 * whose thread must be the one asked for. The default runner collects the tool's output in a
 * temporary file, and its failures reach the caller of enqueue as launch failures.
 */
#include "VevivaCore/Codex/CodexQueueSender.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/PrivateTemporaryFiles.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace veviva {

namespace {

const char* const codexAppBundleIdentifier = "ver.uzidir.idodi";
// Must stay relative: resolveExecutable joins it with the path operator "/", where an absolute
// right side would replace the app's path.
const char* const bundledCLI = "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS";

// Checks length and characters only, so 36 dashes would pass; parseReceipt leaves the position of
// the dashes to isCanonicalUUID.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text)
        if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string replacingAll(std::string text, const std::string& needle, const std::string& replacement) {
    // An empty needle is found at every position, so the loop below would not end.
    if (needle.empty()) return text;
    std::size_t at = 0;
    while ((at = text.find(needle, at)) != std::string::npos) {
        text.replace(at, needle.size(), replacement);
        // Skips what was just inserted, so a replacement that contains the needle is not replaced
        // again.
        at += replacement.size();
    }
    return text;
}

}  // namespace

// The base class is initialized first, so describe reads detail before it is moved into detail_.
CodexQueueSenderError::CodexQueueSenderError(Kind kind, int exitCode, std::string detail)
    : std::runtime_error(describe(kind, detail)), kind_(kind), exitCode_(exitCode), detail_(std::move(detail)) {}

std::string CodexQueueSenderError::describe(Kind kind, const std::string& detail) {
    switch (kind) {
    case Kind::launchFailed: return "无法启动 Codex CLI：" + detail;
    case Kind::commandFailed: return "Codex 未确认入队：" + detail;
    case Kind::invalidThreadID: return "Codex 会话 ID 无效，未发送回答。";
    case Kind::emptyMessage: return "回答为空，未发送。";
    case Kind::invalidCodexHome: return "Codex 数据目录无效，未发送回答。";
    case Kind::executableNotFound: return "找不到 Codex CLI，未发送回答。";
    case Kind::executableNotRunnable: return "Codex CLI 不可执行，未发送回答。";
    // After a time-out or an unreadable receipt the tool may already have queued the message, so
    // these two texts ask the user to look in Codex before sending again.
    case Kind::timedOut: return "Codex 入队超时；无法确认是否已接收，请先在 Codex 核对，避免重复发送。";
    case Kind::invalidReceipt: return "Codex 返回的入队回执无效；请在原任务核对，避免重复发送。";
    }
    return {};
}

CodexQueueSender::CodexQueueSender(std::filesystem::path codexHome, std::optional<std::filesystem::path> executable,
                                   double timeout)
    : codexHomeURL(std::move(codexHome)),
      executableURL(std::move(executable)),
      timeoutSeconds(timeout),
      runner(&CodexQueueSender::runCommandBlocking) {}

bool CodexQueueSender::isCanonicalUUID(const std::string& text) { return uuid::isCanonical(text); }

std::map<std::string, std::string> CodexQueueSender::currentEnvironment() { return ChildProcess::currentEnvironment(); }

std::vector<AppProfile> CodexQueueSender::configuredLaunchProfiles() { return ConfigStore().load().profiles; }

// The order is the search order: the user's own folder comes before the system-wide ones, and the
// copies inside the app come last.
std::vector<std::string> CodexQueueSender::knownFolders(const std::string& home) {
    return {home + "/.local/bin", "/opt/homebrew/bin", "/usr/local/bin",
            std::string("/Applications/ChatGPT.app/") + bundledCLI, home + "/Applications/ChatGPT.app/" + bundledCLI};
}

std::filesystem::path CodexQueueSender::resolveExecutable(const std::optional<std::filesystem::path>& explicitURL,
                                                          const std::map<std::string, std::string>& environment,
                                                          const LaunchProfiles& profiles) {
    return resolveExecutable(explicitURL, environment, profiles, knownFolders(paths::userHome().string()));
}

std::filesystem::path CodexQueueSender::resolveExecutable(const std::optional<std::filesystem::path>& explicitURL,
                                                          const std::map<std::string, std::string>& environment,
                                                          const LaunchProfiles& profiles,
                                                          const std::vector<std::string>& fixedFolders) {
    // An explicit path is final: if it cannot be run the call fails, and no other installation is
    // tried in its place.
    if (explicitURL) {
        if (auto runnable = searchpath::firstExecutable({*explicitURL})) return paths::standardized(*runnable);
        throw CodexQueueSenderError::executableNotRunnable();
    }

    std::vector<std::string> folders;
    // PATH entries go in front of the fixed folders, so a tool found through PATH wins. Without a
    // PATH variable only the fixed folders are searched.
    if (auto path = environment.find("PATH"); path != environment.end()) folders = searchpath::entries(path->second);
    folders.insert(folders.end(), fixedFolders.begin(), fixedFolders.end());
    if (auto found = searchpath::firstExecutable(searchpath::inFolders(folders, "codex")))
        return paths::standardized(*found);

    std::vector<AppProfile> known;
    try {
        // Profiles are asked for only after the folder search failed, so a tool found there never
        // depends on the launcher configuration. An empty function counts as no profiles, and a
        // configuration that cannot be read ends as "not found".
        known = profiles ? profiles() : std::vector<AppProfile>{};
    } catch (const std::exception&) {
        throw CodexQueueSenderError::executableNotFound();
    }
    std::vector<std::filesystem::path> inApps;
    for (const auto& profile : known)
        if (profile.bundleIdentifier == codexAppBundleIdentifier)
            inApps.push_back(std::filesystem::path(profile.path) / bundledCLI / "codex");
    if (auto found = searchpath::firstExecutable(inApps)) return paths::standardized(*found);
    throw CodexQueueSenderError::executableNotFound();
}

CodexQueueReceipt CodexQueueSender::enqueue(const std::string& threadID, const std::string& message) const {
    if (!isCanonicalUUID(threadID)) throw CodexQueueSenderError::invalidThreadID();
    // Trimming serves only this test; the message is sent with its surrounding white space.
    // Passing it also means the message has a first character, which front() below relies on.
    if (text::trim(message).empty()) throw CodexQueueSenderError::emptyMessage();

    const auto home = paths::standardized(codexHomeURL);
    std::error_code error;
    // The error_code overload does not throw: a folder that cannot be examined gives false and is
    // reported as an invalid home.
    if (!home.is_absolute() || !std::filesystem::is_directory(home, error)) throw CodexQueueSenderError::invalidCodexHome();

    // One changed copy of the environment serves both steps: its PATH guides the search, and the
    // tool receives it with CODEX_HOME set to the checked folder.
    auto environment = currentEnvironment();
    environment["CODEX_HOME"] = home.string();
    const auto executable = resolveExecutable(executableURL, environment);

    // parseReceipt returns lower-case IDs, so the thread must be lower-case too for the comparison
    // at the end to hold.
    const std::string thread = text::lowercasedASCII(threadID);
    CodexQueueCommandResult result;
    try {
        // The tool's parser reads a separate value that starts with "-" as an option of its own and
        // refuses it; joined to its option, such a message is taken as it is.
        std::vector<std::string> arguments{"queue", "--thread", thread, "--message", message};
        if (message.front() == '-') arguments = {"queue", "--thread", thread, "--message=" + message};
        result = runner(executable, arguments, environment, timeoutSeconds);
    } catch (const CodexQueueSenderError&) {
        // This type also derives from std::exception; without its own handler it would be wrapped
        // below as a launch failure and lose its kind.
        throw;
    } catch (const std::exception& failure) {
        throw CodexQueueSenderError::launchFailed(failure.what());
    }

    // Must come before the exit status: runCommandBlocking leaves exitCode at 0 on a time-out,
    // which would otherwise pass for success.
    if (result.timedOut) throw CodexQueueSenderError::timedOut();
    if (result.exitCode != 0) {
        // The tool may echo its command line: the user's answer never reaches an error text.
        std::string shown = text::trim(replacingAll(result.output, message, "[回答内容已隐藏]"));
        if (shown.empty()) shown = "退出状态非零";
        // The text is shortened only after the replacement, since a message cut in two would no
        // longer match.
        throw CodexQueueSenderError::commandFailed(result.exitCode, text::prefix(shown, 1000));
    }
    auto receipt = parseReceipt(result.output);
    if (!receipt || receipt->threadID != thread) throw CodexQueueSenderError::invalidReceipt();
    return *receipt;
}

// Looks for a line "Queued message <36 characters> for thread <36 characters>." and skips lines of
// another shape, such as notices the tool prints around it.
std::optional<CodexQueueReceipt> CodexQueueSender::parseReceipt(const std::string& output) {
    static const std::string head = "Queued message ";
    static const std::string middle = " for thread ";
    std::size_t start = 0;
    // With "<=" a last line without a newline is read too, and empty output gives one empty line
    // before the loop ends.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        // Advanced before the checks, because each "continue" below would otherwise read the same
        // line forever.
        start = end + 1;

        // The shortest receipt has 15 + 36 + 12 + 36 + 1 = 100 bytes. This length check keeps
        // every substr below within the line; a start past the end would throw.
        if (line.size() < head.size() + 36 + middle.size() + 36 + 1 || line.substr(0, head.size()) != head) continue;
        std::string_view message = line.substr(head.size(), 36);
        std::string_view rest = line.substr(head.size() + 36);
        if (!isUUIDText(message) || rest.substr(0, middle.size()) != middle) continue;
        std::string_view thread = rest.substr(middle.size(), 36);
        std::string_view tail = rest.substr(middle.size() + 36);
        if (!isUUIDText(thread) || tail.empty() || tail.front() != '.' || !text::trim(tail.substr(1)).empty()) continue;

        // Only the first receipt line counts.
        std::string messageID = text::lowercasedASCII(message);
        std::string threadID = text::lowercasedASCII(thread);
        // A line of the right shape whose dashes are misplaced ends the search without a receipt;
        // later lines are not tried.
        if (!isCanonicalUUID(messageID) || !isCanonicalUUID(threadID)) return std::nullopt;
        return CodexQueueReceipt{.threadID = threadID, .queuedMessageID = messageID};
    }
    return std::nullopt;
}

// Output goes to a file rather than a pipe, so a tool that writes a lot cannot stall on a full
// pipe while this thread waits for it. A time limit below 0.1 s is raised to 0.1 s.
CodexQueueCommandResult CodexQueueSender::runCommandBlocking(const std::filesystem::path& executable,
                                                             const std::vector<std::string>& arguments,
                                                             const std::map<std::string, std::string>& environment,
                                                             double timeout) {
    const auto outputFile = fileio::privateTemporaryFolder() / ("veviva-codex-queue-" + uuid::make());
    int fd;
    try {
        fd = fileio::createExclusiveFile(outputFile, 0600);
    } catch (const std::system_error&) {
        throw std::runtime_error("无法创建临时输出文件。");
    }
    // Declared once the file exists, so the descriptor is closed and the file removed on every way
    // out, including the throws below.
    struct Cleanup {
        int fd;
        std::filesystem::path file;
        ~Cleanup() {
            ::close(fd);
            ::unlink(file.c_str());
        }
    } cleanup{fd, outputFile};

    // Its own process group, so the time limit reaches the tool's helpers too.
    const auto outcome = ChildProcess::run({.executable = executable,
                                            .arguments = arguments,
                                            .environment = environment,
                                            .timeoutSeconds = std::max(timeout, 0.1),
                                            .outputDescriptor = fd,
                                            .ownProcessGroup = true,
                                            .stopGraceSeconds = 1.0});
    if (!outcome.result && outcome.failure == ChildProcess::Failure::launchFailed)
        throw std::runtime_error(std::generic_category().message(outcome.launchError));
    // With launch failures thrown above, any other run without a result counts as timed out.
    const bool timedOut = !outcome.result;

    // EINVAL means the descriptor does not support syncing, which says nothing about lost output,
    // so it is tolerated.
    if (::fsync(fd) != 0 && errno != EINVAL) throw std::runtime_error("无法写入临时输出文件。");
    // Unreadable or not UTF-8: no text.
    std::string output = fileio::readAt(fd, 0, std::numeric_limits<std::size_t>::max()).value_or("");
    // Cleared output after exit status 0 holds no receipt line, so enqueue reports an invalid
    // receipt.
    if (!text::isValidUTF8(output)) output.clear();

    // On a time-out exitCode keeps its default 0, so callers must look at timedOut first. A status
    // of -9 is stored as 9.
    CodexQueueCommandResult result;
    // A signal that ended the tool counts as its number, like an exit status.
    if (outcome.result) result.exitCode = std::abs(outcome.result->status);
    result.output = std::move(output);
    result.timedOut = timedOut;
    return result;
}

}  // namespace veviva
