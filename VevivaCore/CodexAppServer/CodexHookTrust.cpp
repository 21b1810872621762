// Reading and writing the trust Codex holds for this program's hooks.
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/ChildWork.h"
#include "VevivaCore/Codex/CodexQueueSender.h"
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Support/Paths.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

using ReaderError = CodexHookRuntimeStatusReaderError;
using WriterError = CodexHookTrustWriterError;

// The text becomes the exception's what(), which runInBackground hands to the completion. The
// switch has no default, so a compiler that checks enum coverage can point out a new Kind without
// a sentence; the empty string is only for a value outside the enum.
const char* readerText(ReaderError::Kind kind) {
    switch (kind) {
    case ReaderError::Kind::invalidCodexHome: return "Codex 数据目录不存在或不是有效目录。";
    case ReaderError::Kind::invalidHooksConfiguration: return "无法读取 Codex 的 hooks 配置。";
    case ReaderError::Kind::invalidResponse: return "Codex 没有返回受支持的 hooks 信任状态。";
    case ReaderError::Kind::timeout: return "核对 Codex hooks 信任状态超时，请稍后重试。";
    }
    return "";
}

// What `message` means depends on the kind: for writeRejected it is Codex's own reason, added
// after a fixed lead, while for invalidCodexHome it replaces the whole sentence. `count` is read
// for stillUntrusted only.
std::string writerText(WriterError::Kind kind, const std::string& message, long count) {
    switch (kind) {
    case WriterError::Kind::writeRejected: return "Codex 拒绝写入信任记录：" + message;
    case WriterError::Kind::stillUntrusted: return "写入后仍有 " + std::to_string(count) + " 条未被 Codex 信任。";
    case WriterError::Kind::invalidCodexHome:
        // A folder that is there but whose hooks file is not usable says so, not that the folder is missing.
        return message.empty() ? "Codex 数据目录不存在或不是有效目录。" : message;
    case WriterError::Kind::invalidResponse: return "Codex 没有返回可用的 hooks 信息。";
    }
    return "";
}

// The given home standardized, then with the links in its path resolved.
fs::path resolvedHome(const fs::path& codexHome) {
    const fs::path standard = paths::standardized(codexHome);
    char resolved[PATH_MAX];
    // The hooks path built from this home is compared as plain text with the sourcePath Codex
    // reports, so a path through a link would not match its real spelling. realpath fails for a
    // path that does not exist; the standardized path is then returned and the callers'
    // isDirectory check rejects it.
    if (::realpath(standard.c_str(), resolved)) return fs::path(resolved);
    return standard;
}

// stat follows links, so a link to a folder counts as one. Any failure, not just a missing path,
// gives false.
bool isDirectory(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The data array of a "hooks/list" response; nothing when it does not have that shape.
std::optional<Json> hookData(std::string_view response) {
    auto message = json::parseObject(response);
    if (!message) return std::nullopt;
    // A reply without a "result" object, such as one that carries an error, also ends as nothing,
    // and each caller turns that into its own invalidResponse.
    const Json* result = json::object(*message, "result");
    const Json* data = result ? json::array(*result, "data") : nullptr;
    if (!data || !json::isArrayOfObjects(*data)) return std::nullopt;
    return *data;
}

// An entry of ours: a key in the set, the same hooks file, a command handler with our marker.
bool isOurEntry(const Json& entry, const std::set<std::string>& keys, const std::string& sourcePath) {
    auto key = json::string(entry, "key");
    auto command = json::string(entry, "command");
    // A missing field is an empty optional, which equals no string, so an incomplete entry is
    // passed over as not ours instead of failing the whole reply. The marker must be at the very
    // end of the command.
    return key && keys.count(*key) && json::string(entry, "sourcePath") == sourcePath &&
           json::string(entry, "handlerType") == "command" && command && command->ends_with(AgentHookConfig::marker);
}

// One short-lived app-server child for a home, stopped on every path.
class ShortLivedServer {
public:
    ShortLivedServer(const std::optional<fs::path>& executableURL, const CodexProcessEnvironment& processEnvironment,
                     const fs::path& home) {
        auto environment = processEnvironment ? processEnvironment() : ChildProcess::currentEnvironment();
        // Set after the environment is obtained, so it overrides an inherited CODEX_HOME. The same
        // map then serves the executable lookup and the child, so both see one environment.
        environment["CODEX_HOME"] = home.string();
        const fs::path executable = CodexQueueSender::resolveExecutable(executableURL, environment);
        connection_ = CodexAppServerConnection::open(executable, environment);
    }
    // Runs on early returns and on exceptions from any request, so readNow and trustNow need no
    // clean-up of their own. The stop must come before the wait, or the wait would be for a child
    // that nobody has told to end.
    ~ShortLivedServer() {
        connection_->stop();
        connection_->waitUntilEnded();
    }
    CodexAppServerConnection& operator*() const { return *connection_; }
    CodexAppServerConnection* operator->() const { return connection_.get(); }

private:
    std::shared_ptr<CodexAppServerConnection> connection_;
};

Json initializeParams(const char* name) {
    return {{"clientInfo", {{"name", name}, {"version", "1.0"}}}, {"capabilities", {{"experimentalApi", true}}}};
}

// Runs `work` on the executor and delivers its value or an error text to `completion` on the main
// queue. T cannot be std::string, because the variant could not tell a result from an error.
// `mainQueue` must be set, while an empty executor falls back to the system one.
template <class T>
void runInBackground(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue,
                     std::function<T()> work, std::function<void(std::variant<T, std::string>)> completion) {
    if (!executor) executor = BackgroundExecutor::system();
    executor->run([work = std::move(work), mainQueue = std::move(mainQueue), completion = std::move(completion)] {
        std::variant<T, std::string> outcome = std::string();
        // No exception may leave the executor's task: each one becomes text, so the completion is
        // posted whether the work succeeds or fails. The completion itself runs later, outside
        // this try.
        try {
            outcome = work();
        } catch (const std::exception& error) {
            outcome = std::string(error.what());
        } catch (...) {
            outcome = std::string("未知错误");
        }
        mainQueue->post([completion, outcome = std::move(outcome)] { completion(outcome); });
    });
}

}  // namespace

CodexHookRuntimeStatusReaderError::CodexHookRuntimeStatusReaderError(Kind kind)
    : std::runtime_error(readerText(kind)), kind_(kind) {}

// The base class is initialized before the members, so writerText reads `message` before it is
// moved into message_. That holds whatever order the initializers are written in.
CodexHookTrustWriterError::CodexHookTrustWriterError(Kind kind, std::string message, long count)
    : std::runtime_error(writerText(kind, message, count)), kind_(kind), message_(std::move(message)), count_(count) {}
WriterError WriterError::writeRejected(std::string message) { return {Kind::writeRejected, std::move(message), 0}; }
WriterError WriterError::stillUntrusted(long count) { return {Kind::stillUntrusted, {}, count}; }
WriterError WriterError::invalidCodexHome() { return {Kind::invalidCodexHome, {}, 0}; }
// Shares its kind with invalidCodexHome(), so a caller that switches on kind() handles both alike.
// The message tells them apart, in what() and in operator==.
WriterError WriterError::unusableHooksFile(std::string why) { return {Kind::invalidCodexHome, std::move(why), 0}; }
WriterError WriterError::invalidResponse() { return {Kind::invalidResponse, {}, 0}; }

// Collects the keys twice, once for the exact installed command and once for every marked hook,
// and counts those found only the second time. With three marked hooks of which one was edited,
// `keys` holds two and changedByHand is 1.
CodexHookKeys CodexHookKeys::of(const Json& settings, const std::string& hooksPath, std::string_view installedCommand) {
    CodexHookKeys result;
    result.hooksPath = hooksPath;
    // The prefix gives the keys the form "<hooksPath>:<key>", in which isOurEntry looks them up
    // among the keys Codex reports.
    for (const auto& key : CodexHookTrust::keys(settings, installedCommand)) result.keys.insert(hooksPath + ":" + key);
    std::set<std::string> marked;
    for (const auto& key : CodexHookTrust::keys(settings)) marked.insert(hooksPath + ":" + key);
    for (const auto& key : marked)
        if (!result.keys.count(key)) ++result.changedByHand;
    return result;
}

// MARK: reader

CodexHookRuntimeStatusReader::CodexHookRuntimeStatusReader(std::optional<fs::path> executableURL, double timeoutSeconds,
                                                           std::string installedCommand)
    : executableURL_(std::move(executableURL)),
      timeoutSeconds_(timeoutSeconds),
      installedCommand_(std::move(installedCommand)) {}

namespace {
// The longest budget. A child still using the CPU when its budget runs out gets more, a slice
// at a time, up to this from the start.
constexpr double longestBudget = 60;
// Seconds granted per extension. Each new slice needs a fresh sign of work, so a child that goes
// idle is given up soon after instead of holding on to the longest budget.
constexpr double workingSlice = 2;
}  // namespace

double CodexHookRuntimeStatusReader::budget(double seconds) {
    // Checked before the clamp because NaN compares false with both bounds and would come out of
    // it unchanged. Infinity also gives 10 here, not 60; finite values are clamped, so 0 becomes
    // 0.1 and 90 becomes 60.
    if (!std::isfinite(seconds)) return 10.0;
    return std::clamp(seconds, 0.1, longestBudget);
}

// Gathers all entries reported for each key, then puts every key in exactly one of four counters,
// so trusted, modified, untrusted and disabled add up to total. changedByHand stays 0 here, since
// the reply cannot show it; readNow fills it in.
CodexHookRuntimeStatus CodexHookRuntimeStatusReader::status(std::string_view response, const std::set<std::string>& keys,
                                                            const std::string& sourcePath) {
    auto data = hookData(response);
    if (!data) throw ReaderError(ReaderError::Kind::invalidResponse);
    struct Metadata {
        std::optional<bool> enabled;
        std::optional<std::string> trustStatus;
    };
    std::map<std::string, std::vector<Metadata>> reported;
    for (const Json& element : *data) {
        const Json* hooks = json::array(element, "hooks");
        // One malformed element rejects the whole reply, because skipping it would make its hooks
        // look unreported and count them as untrusted.
        if (!hooks || !json::isArrayOfObjects(*hooks)) throw ReaderError(ReaderError::Kind::invalidResponse);
        for (const Json& entry : *hooks) {
            if (!isOurEntry(entry, keys, sourcePath)) continue;
            reported[*json::string(entry, "key")].push_back(
                {json::boolean(entry, "enabled"), json::string(entry, "trustStatus")});
        }
    }
    CodexHookRuntimeStatus result;
    result.total = static_cast<long>(keys.size());
    for (const auto& key : keys) {
        // The lookup creates an empty list for a key Codex did not report.
        const auto& list = reported[key];
        auto any = [&](auto predicate) { return std::any_of(list.begin(), list.end(), predicate); };
        auto all = [&](auto predicate) { return std::all_of(list.begin(), list.end(), predicate); };
        // Must come before the all() test: all_of is true for an empty list, so an unreported hook
        // would count as trusted.
        if (list.empty()) {
            ++result.untrusted;
        } else if (any([](const Metadata& m) { return m.enabled == false; })) {
            // Disabled outranks the rest: a key with one disabled and one modified entry counts as
            // disabled, while one trusted and one modified entry, both enabled, count as modified.
            ++result.disabled;
        } else if (all([](const Metadata& m) {
                       // An entry without an "enabled" field is neither true nor false here, so it
                       // does not make the key disabled but does keep it from being trusted.
                       return m.enabled == true && (m.trustStatus == "trusted" || m.trustStatus == "managed");
                   })) {
            ++result.trusted;
        } else if (any([](const Metadata& m) { return m.trustStatus == "modified"; })) {
            ++result.modified;
        } else {
            ++result.untrusted;
        }
    }
    return result;
}

// Works out our keys from hooks.json first and starts a child only if there are some, then asks
// for the hook list and lets status() count it. The initialize request and the list share one
// budget.
CodexHookRuntimeStatus CodexHookRuntimeStatusReader::readNow(const fs::path& codexHome) const {
    const fs::path home = resolvedHome(codexHome);
    if (!home.is_absolute() || !isDirectory(home)) throw ReaderError(ReaderError::Kind::invalidCodexHome);
    const fs::path hooksFile = home / "hooks.json";
    std::error_code missing;
    // No hooks file means no hooks of ours, so the answer is all zeros. trustNow treats the same
    // case as an error, because there the user asked for something to be trusted.
    if (!fs::exists(hooksFile, missing)) return {};
    const std::string text = fileio::readFile(hooksFile);  // a read error passes on
    auto settings = json::parseObject(text);
    if (!settings) throw ReaderError(ReaderError::Kind::invalidHooksConfiguration);
    const CodexHookKeys keys = CodexHookKeys::of(*settings, hooksFile.string(), installedCommand_);
    if (keys.keys.empty()) return {.changedByHand = keys.changedByHand};

    ShortLivedServer server(executableURL_, processEnvironment, home);
    // The clock starts once the connection is open, so the time spent opening it is not charged to
    // the budget.
    const double start = CodexDesktopIPCSession::systemUptime();
    double deadline = start + budget(timeoutSeconds_);
    // The budget is for a child that stopped answering. On a busy machine the tool's own start
    // alone can outlast it: while the child (or what it started) keeps using the CPU, or waits
    // for one, it is slow, not stuck, and the wait goes on, a slice at a time, to the longest
    // budget at most.
    const int pid = server->processID();
    double used = ChildWork::of(pid).value_or(ChildWork{}).cpuSeconds;
    // Returns how many more seconds to wait, or 0 to give up, and moves the shared deadline along.
    // With start 100, budget 10 and CPU use grown at 110, the deadline becomes 112 and the result
    // is 2; at 159.5 only 0.5 is left, and from 160 on it is 0.
    auto moreTime = [&] {
        const double now = CodexDesktopIPCSession::systemUptime();
        const auto work = ChildWork::of(pid);
        if (!work || (work->cpuSeconds <= used && !work->running) || now >= start + longestBudget) return 0.0;
        // The new reading becomes the baseline, so CPU time that earned one slice cannot earn the
        // next.
        used = work->cpuSeconds;
        deadline = std::min(now + workingSlice, start + longestBudget);
        return deadline - now;
    };
    server->request("initialize", initializeParams("veviva-hook-status"), deadline - start, moreTime);
    server->notify("initialized", Json::object());
    // An answer read just after the deadline (the reader was waiting for a core) still counts
    // while the child keeps working.
    double remaining = deadline - CodexDesktopIPCSession::systemUptime();
    if (remaining <= 0) remaining = moreTime();
    if (remaining <= 0) throw ReaderError(ReaderError::Kind::timeout);
    const std::string reply = server->request("hooks/list", {{"cwds", Json::array({home.string()})}}, remaining, moreTime);
    CodexHookRuntimeStatus result = status(reply, keys.keys, keys.hooksPath);
    result.changedByHand = keys.changedByHand;
    return result;
}

void CodexHookRuntimeStatusReader::read(fs::path codexHome, std::shared_ptr<MainQueue> mainQueue,
                                        std::shared_ptr<BackgroundExecutor> executor, Completion completion) const {
    // The task holds a copy of the reader, so the caller may destroy its own before the work runs.
    // processEnvironment is copied along and called on the executor's thread, so it must be usable
    // there.
    runInBackground<CodexHookRuntimeStatus>(
        std::move(executor), std::move(mainQueue),
        [reader = *this, codexHome = std::move(codexHome)] { return reader.readNow(codexHome); }, std::move(completion));
}

// MARK: writer

CodexHookTrustWriter::CodexHookTrustWriter(std::optional<fs::path> executableURL, double timeoutSeconds,
                                           std::string installedCommand)
    : executableURL_(std::move(executableURL)),
      timeoutSeconds_(timeoutSeconds),
      installedCommand_(std::move(installedCommand)) {}

double CodexHookTrustWriter::requestTimeout(double seconds) {
    // NaN would pass through the clamp unchanged. Infinity needs no special case and becomes 60,
    // unlike in the reader's budget().
    if (std::isnan(seconds)) return 1.0;
    return std::clamp(seconds, 1.0, 60.0);
}

std::map<std::string, std::string> CodexHookTrustWriter::untrustedHashes(std::string_view response,
                                                                         const std::set<std::string>& keys,
                                                                         const std::string& sourcePath) {
    auto data = hookData(response);
    if (!data) throw WriterError::invalidResponse();
    std::map<std::string, std::string> hashes;
    for (const Json& element : *data) {
        const Json* hooks = json::array(element, "hooks");
        // A malformed element is skipped here, where status() rejects the reply; its hooks just
        // get no new trust.
        if (!hooks || !json::isArrayOfObjects(*hooks)) continue;
        for (const Json& entry : *hooks) {
            if (!isOurEntry(entry, keys, sourcePath) || json::boolean(entry, "enabled") != true) continue;
            const std::string trust = json::string(entry, "trustStatus").value_or("");
            auto hash = json::string(entry, "currentHash");
            // Hooks that are already trusted or managed need no write, and a hash without the
            // "sha256:" prefix is not passed on. If a key is reported more than once, the last
            // matching entry's hash is kept.
            if ((trust != "untrusted" && trust != "modified") || !hash || !hash->starts_with("sha256:")) continue;
            hashes[*json::string(entry, "key")] = *hash;
        }
    }
    return hashes;
}

// Puts all hashes into a single edit, as an object of the form {"<hook key>": {"trusted_hash":
// "sha256:..."}}, so one request covers every hook.
Json CodexHookTrustWriter::batchWriteParams(const std::map<std::string, std::string>& hashes,
                                            const std::string& configPath) {
    Json value = Json::object();
    for (const auto& [key, hash] : hashes) value[key] = {{"trusted_hash", hash}};
    return {{"edits", Json::array({{{"keyPath", "hooks.state"}, {"mergeStrategy", "upsert"}, {"value", value}}})},
            {"filePath", configPath}};
}

std::optional<std::string> CodexHookTrustWriter::errorMessage(std::string_view response) {
    auto message = json::parseObject(response);
    // A reply that cannot be parsed counts as a failure, so nothing is returned only for a
    // readable object without an "error" object.
    if (!message) return "无法解析回应";
    const Json* error = json::object(*message, "error");
    if (!error) return std::nullopt;
    return json::string(*error, "message").value_or("未知错误");
}

// Lists the hooks, writes back the hashes Codex reported for those not yet trusted, then lists
// them again to confirm. The result is the number of hashes written, and 0 means there was nothing
// to write.
long CodexHookTrustWriter::trustNow(const fs::path& codexHome) const {
    const fs::path home = resolvedHome(codexHome);
    if (!isDirectory(home)) throw WriterError::invalidCodexHome();
    const fs::path hooksFile = home / "hooks.json";
    std::optional<Json> settings;
    try {
        settings = json::parseObject(fileio::readFile(hooksFile));
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            throw WriterError::unusableHooksFile("Codex 数据目录里没有 hooks.json。");
        throw WriterError::unusableHooksFile("无法读取 Codex 的 hooks.json：" + error.code().message());
    }
    if (!settings) throw WriterError::unusableHooksFile("Codex 的 hooks.json 不是 JSON 对象。");
    const CodexHookKeys keys = CodexHookKeys::of(*settings, hooksFile.string(), installedCommand_);
    if (keys.keys.empty()) return 0;

    ShortLivedServer server(executableURL_, processEnvironment, home);
    // Applies to each request separately, unlike the reader's shared budget: with 10 seconds, the
    // four requests of a full run may wait up to 40 in all.
    const double timeout = requestTimeout(timeoutSeconds_);
    const Json listParams{{"cwds", Json::array({home.string()})}};
    server->request("initialize", initializeParams("veviva-hook-trust"), timeout);
    server->notify("initialized", Json::object());
    const auto hashes = untrustedHashes(server->request("hooks/list", listParams, timeout), keys.keys, keys.hooksPath);
    // Also reached when the remaining hooks are disabled, since untrustedHashes leaves those out.
    if (hashes.empty()) return 0;
    const std::string written =
        server->request("config/batchWrite", batchWriteParams(hashes, (home / "config.toml").string()), timeout);
    if (auto message = errorMessage(written)) throw WriterError::writeRejected(*message);
    // An accepted write is not taken as proof; the same list request is sent again. The check
    // covers all our keys, not only those just written: a total of 3 with 2 trusted throws
    // stillUntrusted(1).
    const auto confirmed =
        CodexHookRuntimeStatusReader::status(server->request("hooks/list", listParams, timeout), keys.keys, keys.hooksPath);
    if (confirmed.total - confirmed.trusted != 0) throw WriterError::stillUntrusted(confirmed.total - confirmed.trusted);
    return static_cast<long>(hashes.size());
}

void CodexHookTrustWriter::trust(fs::path codexHome, std::shared_ptr<MainQueue> mainQueue,
                                 std::shared_ptr<BackgroundExecutor> executor, Completion completion) const {
    // The task works on a copy of the writer, as in the reader's read(). The completion gets the
    // count as a long, or the error's text.
    runInBackground<long>(
        std::move(executor), std::move(mainQueue),
        [writer = *this, codexHome = std::move(codexHome)] { return writer.trustNow(codexHome); }, std::move(completion));
}

}  // namespace veviva
