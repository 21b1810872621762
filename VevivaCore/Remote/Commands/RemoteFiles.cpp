/*
 * Moves files both ways between the chat and this computer. Incoming files are downloaded one
 * after another, placed in the inbox without overwriting, recorded as attachments and reported in
 * one reply. For outgoing files, fetch picks candidates from the monitor or the transcript,
 * sendFiles queues each on the outbox, and upload reads it under the rules of readForPhone and
 * sends it as text messages or as a file. Disk work runs through offMain, which posts the result
 * back to the queue and drops it once this object has gone.
 */
#include "VevivaCore/Remote/Commands/RemoteFiles.h"

#include "Platform/Files/PrivateFolder.h"
#include "Platform/Log.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"
#include "VevivaCore/Remote/Model/RemoteReplies.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

namespace veviva {
namespace {

namespace fs = std::filesystem;

// Extensions, lower case and without the dot, that upload tries to send as messages. The array
// size must equal the number of entries: a spare slot would be an empty view and match files that
// have no extension.
constexpr std::array<std::string_view, 22> textTypes{"md",   "markdown", "txt", "log", "json", "csv", "yaml", "yml",
                                                     "toml", "swift",    "js",  "ts",  "tsx",  "jsx", "py",   "go",
                                                     "java", "kt",       "rb",  "sh",  "css",  "sql"};

std::string systemError(int error) { return std::strerror(error); }

// Local time down to the second, with no slash or colon, so it can go straight into a file name.
std::string stamp(Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Characters that could break a name across lines or make it read differently from what it is:
// control characters, line and paragraph separators, direction marks, embeddings, overrides and
// isolates, and the zero-width no-break space.
bool blockedPoint(char32_t point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x2028 || point == 0x2029 ||
           (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) || point == 0xfeff ||
           point == 0x200e || point == 0x200f;
}

// `inner` lies in `root` (both real paths); the path below it.
std::optional<fs::path> below(const fs::path& inner, const fs::path& root) {
    // An empty root comes from a folder that is unset or could not be resolved, and nothing counts
    // as lying in it.
    if (root.empty()) return std::nullopt;
    const fs::path rest = inner.lexically_relative(root);
    // Compares whole path components, so /a/bc is not below /a/b. /a/b/c gives "c", while /a/x
    // gives "../x" and is turned down.
    if (rest.empty() || rest.is_absolute() || *rest.begin() == "..") return std::nullopt;
    // The root itself gives an empty path inside a filled optional, which is different from lying
    // outside.
    return rest == "." ? fs::path() : rest;
}

// Looks at each component, the file's own name included, so "src/.cache/a.txt" is hidden.
bool hidden(const fs::path& rest) {
    for (const auto& name : rest)
        if (name.string().starts_with(".")) return true;
    return false;
}

// Resolves links on the way. A path that does not exist or cannot be resolved comes back empty,
// which below() then treats as no folder.
fs::path real(const fs::path& path) {
    std::error_code error;
    auto made = fs::canonical(path, error);
    return error ? fs::path() : made;
}

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return text;
}

}  // namespace

RemoteFiles::RemoteFiles(RazuvuVuzi& model, RemoteDelivery& delivery, Services services, Hooks hooks)
    : model_(model), delivery_(delivery), services_(std::move(services)), hooks_(std::move(hooks)) {}

// Ends the watch that pending callbacks hold, so one arriving later leaves the members alone.
RemoteFiles::~RemoteFiles() { alive_.end(); }

void RemoteFiles::install(RemoteHandlers& handlers) {
    handlers.receive = [this](const std::vector<Mate::Incoming::File>& files, std::function<void()> done) {
        receive(files, std::move(done));
    };
    handlers.fetch = [this](const CodingSession& session, std::optional<std::int64_t> index, std::optional<std::string> name,
                            RemoteMonitor& monitor) { fetch(session, index, std::move(name), monitor); };
}

template <class Work, class Then>
void RemoteFiles::offMain(Work work, Then then) {
    // work may run on another thread, so it must hold copies rather than touch this object, and it
    // has to return a value. The watch is tested on the queue just before then runs, not on the
    // worker. The shared pointer lets the result be moved into then instead of copied.
    auto alive = alive_.watch();
    auto run = [work, then, alive, queue = services_.queue]() {
        auto result = std::make_shared<decltype(work())>(work());
        queue->post([then, result, alive] {
            if (alive) then(std::move(*result));
        });
    };
    // Without an executor the work runs right here, but its result still goes through the queue.
    if (services_.executor) return services_.executor->run(run);
    run();
}

// MARK: - Files from the phone

std::optional<std::string> RemoteFiles::senderName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string last = *name;
    // Keeps only what follows the last slash, so "../../a.txt" becomes "a.txt" and "a/" becomes
    // empty. An empty result, a leading dot (which covers ".."), a name over the byte limit or
    // invalid UTF-8 gives nothing, and the caller then makes up a name.
    if (auto slash = last.rfind('/'); slash != std::string::npos) last = last.substr(slash + 1);
    if (last.empty() || last.starts_with(".") || last.size() > nameBytes || !text::isValidUTF8(last)) return std::nullopt;
    for (char32_t point : text::codePoints(last))
        if (blockedPoint(point)) return std::nullopt;
    return last;
}

std::string RemoteFiles::nameWord(std::string_view kind) {
    if (kind == "picture") return "photo";
    if (kind == "video") return "video";
    if (kind == "audio") return "voice";
    return "file";
}

// Used when the download reports no MIME type, or one that the glob table does not know.
std::string RemoteFiles::fallbackExtension(std::string_view kind) {
    if (kind == "picture") return "png";
    if (kind == "video") return "mp4";
    if (kind == "audio") return "opus";
    return "bin";
}

std::optional<std::string> RemoteFiles::extensionFor(std::string_view mimeType, const fs::path& globs) {
    // Drops parameters first: "Image/PNG; q=1" is looked up as "image/png". With an unreadable
    // table the loop below never runs and the answer is empty.
    std::string type = text::lowercasedASCII(text::trim(mimeType.substr(0, mimeType.find(';'))));
    if (type.empty()) return std::nullopt;
    std::ifstream in(globs);
    std::string line;
    // Starts below zero so that an entry of weight 0 can still win.
    int best = -1;
    std::optional<std::string> found;
    // "weight:type:pattern[:flags]"; the heaviest simple "*.ext" of the type wins, the first on a tie.
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const auto first = line.find(':');
        // In "50:image/png:*.png" the colons are at 2 and 12, so the 9 characters between them are
        // compared with the type.
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        if (line.compare(first + 1, second - first - 1, type) != 0) continue;
        std::string pattern = line.substr(second + 1);
        pattern = pattern.substr(0, pattern.find(':'));
        if (!pattern.starts_with("*.") || pattern.size() < 3) continue;
        const std::string extension = pattern.substr(2);
        // Rules out patterns that are not one plain extension, such as "*.tar.gz" or ones with
        // wildcards.
        if (!std::ranges::all_of(extension, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) continue;
        const int weight = std::atoi(line.substr(0, first).c_str());
        if (weight > best) {
            best = weight;
            found = text::lowercasedASCII(extension);
        }
    }
    return found;
}

// The number goes before the last dot: "report.pdf" becomes "report 2.pdf" and "a.tar.gz" becomes
// "a.tar 2.gz". A name without a dot, or with its only dot in front, gets it at the end.
std::string RemoteFiles::numbered(const std::string& name, int number) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(number);
    return name.substr(0, dot) + " " + std::to_string(number) + name.substr(dot);
}

// Takes over the temporary file: on every return it has been moved or its removal attempted, so
// the caller must not use it again. Gives the final path, or a message for the owner.
std::variant<fs::path, std::string> RemoteFiles::place(const fs::path& temporary, const fs::path& folder,
                                                       const std::string& name) {
    std::error_code ignored;
    for (int number = 1; number < 10000; ++number) {
        const fs::path target = folder / (number == 1 ? name : numbered(name, number));
        // Checking for an existing file and moving are one step here, so a file that appears in
        // the meantime is not overwritten.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        const int error = errno;
        // The name is taken, so the next number is tried: "a.txt", then "a 2.txt", up to 9999.
        if (error == EEXIST) continue;
        if (error != EXDEV && error != EINVAL && error != ENOSYS) {
            fs::remove(temporary, ignored);
            return "保存失败：" + systemError(error);
        }
        // Another file system (or one without the exclusive rename): a copy made exclusively.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_EXCL does for the copy what the exclusive rename does above: a taken name moves on to
        // the next number, with the temporary file still in place.
        if (out < 0 && errno == EEXIST) continue;
        if (out < 0) {
            const int openError = errno;
            fs::remove(temporary, ignored);
            return "保存失败：" + systemError(openError);
        }
        const int in = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool copied = in >= 0;
        int copyError = copied ? 0 : errno;
        char buffer[65536];
        while (copied) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                copyError = errno;
                copied = false;
                break;
            }
            // write may accept fewer bytes than asked, so it goes on from where it stopped. The
            // break on an error leaves only this loop; copied being false then ends the outer one.
            for (ssize_t written = 0; written < got;) {
                const ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
                if (put < 0) {
                    if (errno == EINTR) continue;
                    copyError = errno;
                    copied = false;
                    break;
                }
                written += put;
            }
        }
        if (in >= 0) ::close(in);
        // Closing can report a write error that was held back until now, so it counts as a failed
        // copy. An earlier error is kept, since it came first.
        if (::close(out) != 0 && copied) {
            copyError = errno;
            copied = false;
        }
        fs::remove(temporary, ignored);
        if (!copied) {
            // A half-written file must not stay under the final name.
            fs::remove(target, ignored);
            return "保存失败：" + systemError(copyError);
        }
        return target;
    }
    fs::remove(temporary, ignored);
    return std::string("保存失败：同名文件太多");
}

void RemoteFiles::download(const Mate::Incoming::File& file, std::function<void(RemoteResult<std::string>)> done) {
    auto alive = alive_.watch();
    // Folder and time are read here, before the download starts, and go to the worker as copies,
    // so the worker needs nothing from the model.
    const fs::path folder = model_.inbox();
    const Date now = model_.now();
    model_.channel().download(file, [this, alive, file, folder, now, done](RemoteResult<RemoteDownload> result) {
        if (!alive) return;
        if (auto* failure = std::get_if<Mate::Failure>(&result)) return done(*failure);
        const RemoteDownload fetched = std::get<RemoteDownload>(result);
        offMain(
            [fetched, file, folder, now, globs = services_.mimeGlobs]() -> RemoteResult<std::string> {
                std::error_code ignored;
                // The extension comes from the kind unless the MIME type gives a better one. It
                // matters only when the sender's name is missing or refused: a picture then
                // becomes "photo-", the time stamp and ".png".
                std::string extension = fallbackExtension(file.kind);
                if (fetched.mimeType)
                    if (auto known = extensionFor(*fetched.mimeType, globs)) extension = *known;
                const std::string name =
                    senderName(file.name).value_or(nameWord(file.kind) + "-" + stamp(now) + "." + extension);
                fs::create_directories(folder.parent_path(), ignored);
                if (auto problem = privatefolder::prepare(folder)) {
                    // place has not been called yet, so the download has to be removed here.
                    fs::remove(fetched.url, ignored);
                    return Mate::Failure{problem->description};
                }
                auto placed = place(fetched.url, folder, name);
                if (auto* error = std::get_if<std::string>(&placed)) return Mate::Failure{*error};
                return std::get<fs::path>(placed).string();
            },
            done);
    });
}

void RemoteFiles::receive(const std::vector<Mate::Incoming::File>& files, std::function<void()> done) {
    // The state is shared by the chain of callbacks, as receive returns before the first download
    // may have finished.
    auto state = std::make_shared<Receiving>();
    state->files = files;
    receiveNext(state, std::move(done));
}

void RemoteFiles::receiveNext(const std::shared_ptr<Receiving>& state, std::function<void()> done) {
    if (state->next < state->files.size()) {
        // Advances next before the download starts, so the callback goes on with the following
        // file. A failure is noted and does not stop the rest; the reply and done come once, after
        // the last file.
        const auto file = state->files[state->next++];
        return download(file, [this, state, done](RemoteResult<std::string> result) {
            if (auto* failure = std::get_if<Mate::Failure>(&result)) state->failures.push_back(failure->message);
            else state->saved.push_back(std::get<std::string>(result));
            receiveNext(state, done);
        });
    }
    // The room is read now, after the last download: the message's room may have moved on.
    for (const auto& file : state->saved) {
        model_.attachments.push_back(file);
        // Inside a group the file is also tied to the focused session; elsewhere it is attached
        // without a room.
        if (model_.inGroup && model_.focus) model_.attachmentRooms[file] = *model_.focus;
    }
    Mate::Markdown text;
    if (!state->saved.empty()) {
        const fs::path folder = model_.inbox();
        const auto rest = below(folder, services_.home.empty() ? fs::path() : services_.home);
        // With a home of /home/u, the folder /home/u/in is shown as "~/in". Without a home, or
        // outside it, the full path is shown.
        const std::string shown = rest ? "~/" + rest->string() : folder.string();
        text += Mate::Markdown("✓ 收到 ") + Mate::untrusted(std::to_string(state->saved.size())) +
                Mate::Markdown(" 个文件 → ") + Mate::untrusted(shown) + Mate::Markdown("\n\n");
        std::vector<Mate::Markdown> lines;
        for (const auto& file : state->saved)
            lines.push_back(Mate::Markdown("- ") + Mate::untrusted(fs::path(file).filename().string()));
        text += Mate::Markdown::joined(lines, Mate::Markdown("\n")) + Mate::Markdown("\n\n");
    }
    // Gives the number of failures but the reason of just the first.
    if (!state->failures.empty())
        text += Mate::Markdown("✗ ") + Mate::untrusted(std::to_string(state->failures.size())) +
                Mate::Markdown(" 个没收到：") + Mate::untrusted(state->failures.front()) + Mate::Markdown("\n\n");
    const bool voice = std::ranges::any_of(state->files, [](const auto& file) { return file.kind == "audio"; });
    if (voice && model_.settings().channelKind().current() == RemoteChannelKind::feishu)
        text += Mate::Markdown("语音存成了文件；要我听懂，用飞书的「语音转文字」发\n\n");
    if (!state->saved.empty()) {
        std::optional<CodingSession> room;
        // The focus alone is not enough: the session must still be in the monitor's list for its
        // code to be named. Otherwise the hint depends on whether tasks have their own groups.
        if (auto monitor = model_.monitor(); monitor && model_.focus)
            for (const auto& session : monitor->sessions())
                if (session.sessionID == *model_.focus) room = session;
        if (room)
            text += Mate::Markdown("下一条发给 ") + Mate::untrusted(hooks_.code(*room)) + Mate::Markdown(" 的消息会带上");
        else if (delivery_.groupMode()) text += Mate::Markdown("下一条交给任务的消息（`/b 内容`）或新任务会带上");
        else text += Mate::Markdown("下一条发给 session 的消息会带上（先进入一个 session）");
    }
    delivery_.say("files", text);
    done();
}

// MARK: - Files to the phone

std::uint64_t RemoteFiles::fileLimit() const {
    // Any channel other than Feishu gets the DingTalk limit.
    return model_.settings().channelKind().current() == RemoteChannelKind::feishu ? Feishu::fileLimit : DingTalk::fileLimit;
}

namespace {

// The calls of one transcript that asked to write files, by the id their results name, and
// the paths of those whose results said they were done.
struct Writes {
    std::map<std::string, std::vector<std::string>> asked;
    std::vector<std::string> done;

    // Moves a call's paths from asked to done. An ID without a call is ignored, and erasing the
    // entry makes a second result for the same ID add nothing. A call whose result never comes
    // stays in asked and is not counted.
    void finish(const std::string& id) {
        auto call = asked.find(id);
        if (call == asked.end()) return;
        done.insert(done.end(), call->second.begin(), call->second.end());
        asked.erase(call);
    }
};

// A Codex tool output that reports success: "Exit code: 0" first, or JSON whose metadata has
// exit code 0, or an object that says so.
bool succeeded(const Json& output) {
    // In each form success has to be stated; a missing or wrongly typed field counts as failure.
    if (output.is_object()) {
        const Json* success = json::member(output, "success");
        return success && success->is_boolean() && success->get<bool>();
    }
    if (!output.is_string()) return false;
    const std::string& text = output.get_ref<const std::string&>();
    // The text must end there or go on with a new line, so "Exit code: 0x1" is not taken for
    // success.
    if (text == "Exit code: 0" || text.starts_with("Exit code: 0\n")) return true;
    auto parsed = json::parseObject(text);
    if (!parsed) return false;
    const Json* metadata = json::object(*parsed, "metadata");
    const Json* code = metadata ? json::member(*metadata, "exit_code") : nullptr;
    return code && code->is_number_integer() && code->get<long long>() == 0;
}

// Lines must be fed in transcript order, because a result can finish only a call that was read
// before it.
void readWrites(const Json& record, Writes& writes) {
    const auto type = json::string(record, "type");
    // Claude Code: a writing tool's call, and the result that did not come back as an error
    // (a call the user refused, or one that failed, comes back as one).
    if (const Json* message = json::object(record, "message"); message && (type == "assistant" || type == "user")) {
        const Json* blocks = json::member(*message, "content");
        if (!blocks || !blocks->is_array()) return;
        for (const Json& block : *blocks) {
            if (!block.is_object()) continue;
            const auto kind = json::string(block, "type");
            if (type == "assistant" && kind == "tool_use") {
                auto id = json::string(block, "id");
                if (!id) continue;
                // Wraps this one block as a record of its own. A message can hold several calls,
                // and the paths must be filed under the ID of the call that wrote them.
                const Json one{{"type", "assistant"}, {"message", Json{{"content", Json::array({block})}}}};
                if (auto paths = SessionArtifacts::writtenPaths(one); !paths.empty()) writes.asked[*id] = std::move(paths);
            } else if (type == "user" && kind == "tool_result") {
                auto id = json::string(block, "tool_use_id");
                const Json* error = json::member(block, "is_error");
                // A result without the error field counts as success; only an explicit true keeps
                // its paths out.
                if (id && !(error && error->is_boolean() && error->get<bool>())) writes.finish(*id);
            }
        }
        return;
    }
    // Codex: a file change item once completed, a patch applied with success, an apply_patch
    // call whose output reports success.
    const Json* payload = json::object(record, "payload");
    if (!payload) return;
    const auto kind = json::string(*payload, "type");
    if (const Json* item = json::object(*payload, "item"); item && json::member(*item, "changes")) {
        // The item is reported in other states too; its paths count only once it is completed.
        if (json::string(*item, "status") == "completed")
            for (auto& path : SessionArtifacts::writtenPaths(record)) writes.done.push_back(std::move(path));
        return;
    }
    const auto callID = json::string(*payload, "call_id");
    if (kind == "patch_apply_end") {
        const Json* success = json::member(*payload, "success");
        if (!(success && success->is_boolean() && success->get<bool>())) return;
        for (auto& path : SessionArtifacts::writtenPaths(record)) writes.done.push_back(std::move(path));
        // Also closes the matching call, if one was read. Its paths may then be in done twice,
        // which the set in writtenFiles evens out.
        if (callID) writes.finish(*callID);
    } else if ((kind == "custom_tool_call" || kind == "function_call") && callID) {
        if (auto paths = SessionArtifacts::writtenPaths(record); !paths.empty()) writes.asked[*callID] = std::move(paths);
    } else if ((kind == "custom_tool_call_output" || kind == "function_call_output") && callID) {
        if (const Json* output = json::member(*payload, "output"); output && succeeded(*output)) writes.finish(*callID);
    }
}

}  // namespace

std::set<std::string> RemoteFiles::writtenFiles(const std::vector<std::string>& lines, const std::string& cwd) {
    Writes writes;
    for (const auto& line : lines) {
        // Parsing without exceptions: a line that is not valid JSON is skipped and the rest still
        // counts.
        auto record = Json::parse(line, nullptr, false);
        if (!record.is_discarded()) readWrites(record, writes);
    }
    std::set<std::string> written;
    for (const auto& path : writes.done) {
        fs::path full = path;
        if (!full.is_absolute()) {
            // A relative path has a meaning only against an absolute working folder; without one
            // it is left out.
            if (!cwd.starts_with("/")) continue;
            full = fs::path(cwd) / full;
        }
        // With a folder of /w, "a/../b.txt" becomes /w/b.txt. readForPhone normalises the
        // requested path the same way before comparing the two.
        written.insert(full.lexically_normal().string());
    }
    return written;
}

std::set<std::string> RemoteFiles::writtenFiles(const CodingSession& session) {
    // Without a transcript nothing counts as written. Otherwise a bounded tail of it is read, and
    // a result whose call is not among those lines adds nothing.
    if (!session.rolloutPath) return {};
    return writtenFiles(SessionDigest::tailLines(*session.rolloutPath, RemoteReplies::producedBytes), session.cwd);
}

RemoteResult<std::string> RemoteFiles::readForPhone(const fs::path& file, const std::string& cwd, const fs::path& home,
                                                    const std::function<std::set<std::string>()>& written,
                                                    std::uint64_t limit) {
    using Result = RemoteResult<std::string>;
    // Reads a file only after each rule has passed, giving its bytes or the reason for the
    // refusal. Rules on the name come first, as they need no disk access; the others are judged on
    // the open descriptor, which is also what gets read, so all of them concern the same file.
    const auto refused = [](std::string why) { return Result(Mate::Failure{std::move(why)}); };
    if (!file.is_absolute()) return refused("不是完整路径");
    if (file.filename().string().starts_with(".")) return refused("隐藏文件不发");
    if (text::lowercasedASCII(file.extension().string()) == ".key") return refused(".key 文件不发");
    // O_NONBLOCK: a FIFO must not hold the open; it is refused below as no regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is what a link in the last component gives, so it gets a message
        // of its own.
        const int error = errno;
        return refused(error == ELOOP ? std::string("是链接，不发") : "打不开：" + systemError(error));
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refused("读不到：" + systemError(errno));
    if (!S_ISREG(info.st_mode)) return refused("不是普通文件");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Compared before any memory is set aside for the content.
    if (size > limit) return refused("太大（" + megabytes(size) + " MB，上限 " + megabytes(limit) + " MB）");

    // Where the open file really is, whatever folders on its way pointed elsewhere.
    std::error_code error;
    // The kernel's link for the descriptor gives the path with folder links resolved, so it can be
    // compared with the resolved task folder.
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error) return refused("读不到它的位置");
    if (text::lowercasedASCII(opened.extension().string()) == ".key") return refused(".key 文件不发");
    // A relative or missing task folder leaves this empty; nothing lies below it, and the file
    // then has to be one the session wrote.
    const fs::path folder = cwd.starts_with("/") ? real(cwd) : fs::path();
    if (auto rest = below(opened, folder)) {
        // Only parts below the task folder are checked, so a task folder that itself lies under a
        // hidden folder still works.
        if (hidden(*rest)) return refused("隐藏文件夹里的文件不发");
    } else {
        // Asked for only here, because it means reading and parsing the transcript. A missing
        // function counts as no files written.
        const auto tools = written ? written() : std::set<std::string>{};
        const bool wrote = std::ranges::any_of(tools, [&](const std::string& path) {
            // The path must be one the session wrote and must still lead to the file that was
            // opened.
            return path == file.lexically_normal().string() && real(path) == opened;
        });
        if (!wrote) return refused("不在任务文件夹里，也不是它写的");
        const fs::path ownHome = home.empty() ? fs::path() : real(home);
        // Below home just the part after it is checked: /home/u/.config/a is refused for
        // ".config". Elsewhere the whole path from the root counts.
        if (auto rest = below(opened, ownHome); rest && hidden(*rest)) return refused("隐藏文件夹里的文件不发");
        if (!below(opened, ownHome) && hidden(opened.relative_path())) return refused("隐藏文件夹里的文件不发");
    }

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    // Reads at most the size taken above. If the file has grown the extra is left out, and if it
    // has shrunk the read ends early and the buffer is cut to what came.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused("读失败：" + systemError(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return Result(std::move(bytes));
}

void RemoteFiles::fetch(const CodingSession& session, std::optional<std::int64_t> index, std::optional<std::string> name,
                        RemoteMonitor& monitor) {
    const std::string code = hooks_.code(session);
    // Read now, as the delivery's flag may have changed by the time the transcript has been read.
    const bool echo = delivery_.echo;
    std::vector<ArtifactURL> latest;
    if (auto found = monitor.artifacts().find(session.id()); found != monitor.artifacts().end())
        for (const auto& path : found->second) latest.push_back(ArtifactURL::fromStoredPath(path));
    // Without a name, the monitor's current artifacts answer at once. The transcript is read only
    // for a name search or when the monitor has none.
    if (!name && !latest.empty()) return sendFiles(latest, index, session, echo);
    offMain([session] { return RemoteReplies::producedTurns(session); },
            [this, session, index, name, code, echo](std::vector<std::vector<ArtifactURL>> turns) {
                const auto all = RemoteReplies::newestFirst(turns);
                if (!name) {
                    // Walks from the back to the latest turn that produced something, and tells
                    // the owner that these files are from an earlier round.
                    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
                        if (turn->empty()) continue;
                        delivery_.say("get",
                                      Mate::Markdown("这一轮还没有新文件 · 发之前一轮的 ") +
                                          Mate::untrusted(std::to_string(turn->size())) + Mate::Markdown(" 个"),
                                      std::nullopt, session);
                        return sendFiles(*turn, index, session, echo);
                    }
                    return delivery_.say("✗",
                                         Mate::Markdown("✗ ") + Mate::untrusted(code) + Mate::Markdown(": 还没产出文件"),
                                         std::nullopt, session);
                }
                // Every word must occur somewhere in the path as shown from the task folder, in
                // any order and ignoring case: "test src" finds "src/a_test.go".
                const auto words = text::splitWhitespace(text::lowercased(*name));
                std::vector<ArtifactURL> kept;
                for (const auto& url : all) {
                    const std::string path = text::lowercased(RemoteReplies::relative(url, session.cwd));
                    if (std::ranges::all_of(words,
                                            [&](const std::string& word) { return path.find(word) != std::string::npos; }))
                        kept.push_back(url);
                }
                if (kept.empty())
                    return delivery_.say("✗",
                                         Mate::Markdown("✗ ") + Mate::untrusted(code) + Mate::Markdown(": 没有路径含「") +
                                             Mate::untrusted(*name) + Mate::Markdown("」的文件") +
                                             RemoteReplies::listing(all, code, session.cwd),
                                         std::nullopt, session);
                // The cut comes before sendFiles, so an index counts within the shortened list.
                if (kept.size() > namedMatches) kept.resize(namedMatches);
                sendFiles(kept, index, session, echo);
            });
}

void RemoteFiles::sendFiles(const std::vector<ArtifactURL>& offered, std::optional<std::int64_t> index,
                            const CodingSession& session, bool echo) {
    const std::string code = hooks_.code(session);
    std::vector<ArtifactURL> kept = offered;
    if (index) {
        kept.clear();
        // The index counts from 1, so 1 means offered[0]. Testing for at least 1 first keeps a
        // negative number from turning into a huge one in the cast.
        if (*index >= 1 && static_cast<std::size_t>(*index) <= offered.size()) kept.push_back(offered[*index - 1]);
    }
    // The callers pass lists that are not empty, so this is reached only when the index is out of
    // range.
    if (kept.empty())
        return delivery_.say("✗",
                             Mate::Markdown("✗ ") + Mate::untrusted(code) + Mate::Markdown(": 没有第 ") +
                                 Mate::untrusted(std::to_string(index.value_or(0))) + Mate::Markdown(" 个，共 ") +
                                 Mate::untrusted(std::to_string(offered.size())) + Mate::Markdown(" 个"),
                             std::nullopt, session);
    if (echo) delivery_.echoLine("📎 " + std::to_string(kept.size()) + " 个文件发到群里", session);
    auto alive = alive_.watch();
    for (const auto& entry : kept) {
        // An artifact that is not a file is sent as a link, or as plain text when no link can be
        // made of it, and skips the outbox job below.
        if (!entry.isFile()) {
            auto link = Mate::webLink(entry.value);
            delivery_.say("link", link ? *link : Mate::untrusted(entry.value), std::nullopt, session);
            continue;
        }
        // Made now rather than when the outbox gets to the file, so it shows the session as it was
        // at the request.
        const Mate::Markdown header = delivery_.tag(session, std::nullopt);
        const fs::path file = entry.value;
        delivery_.enqueue([this, alive, file, header, session](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            upload(file, header, session, [this, alive, file, header, session, finish](std::optional<std::string> error) {
                if (!error || !alive) return finish(std::nullopt);
                Log::error("remote", "get: " + file.filename().string() + ": " + *error);
                // The error is told in the chat here, so finish is called without one, and only
                // after that message has been dealt with.
                delivery_.deliver("✗ get",
                                  header + Mate::Markdown("\n\n✗ ") + Mate::untrusted(file.filename().string()) +
                                      Mate::Markdown(": ") + Mate::untrusted(*error),
                                  std::nullopt, session, [finish](auto) { finish(std::nullopt); });
            });
        });
    }
}

void RemoteFiles::upload(const fs::path& file, const Mate::Markdown& header, const CodingSession& session,
                         std::function<void(std::optional<std::string>)> done) {
    offMain(
        [file, session, home = services_.home, limit = fileLimit()] {
            return readForPhone(
                file, session.cwd, home, [session] { return writtenFiles(session); }, limit);
        },
        [this, file, header, session, done](RemoteResult<std::string> read) {
            if (auto* failure = std::get_if<Mate::Failure>(&read)) return done(failure->message);
            std::string bytes = std::move(std::get<std::string>(read));
            const std::string name = file.filename().string();
            std::string type = text::lowercasedASCII(file.extension().string());
            // Drops the leading dot, so ".MD", already in lower case, becomes "md" and can match
            // the table.
            if (!type.empty()) type.erase(0, 1);
            // The extension alone is not enough: bytes that are not valid UTF-8 go out as a file,
            // and so does text that textMessages returns nothing for.
            if (std::ranges::find(textTypes, type) != textTypes.end() && text::isValidUTF8(bytes)) {
                auto parts = Mate::textMessages(bytes, name, type == "md" || type == "markdown", textLimit, textParts);
                if (parts)
                    return deliverParts(std::make_shared<std::vector<Mate::Markdown>>(std::move(*parts)), 0, name, header,
                                        session, done);
            }
            auto alive = alive_.watch();
            // The bytes are moved along rather than copied, since they may be as large as the
            // limit; moving them out again is why the lambda is mutable.
            delivery_.target(session, [this, alive, bytes = std::move(bytes), name, done](RemoteTarget target) mutable {
                if (!alive) return done(std::nullopt);
                model_.channel().sendFile(std::move(bytes), name, target, [done](RemoteResult<RemoteDone> sent) {
                    auto* failure = std::get_if<Mate::Failure>(&sent);
                    done(failure ? std::optional<std::string>(failure->message) : std::nullopt);
                });
            });
        });
}

void RemoteFiles::deliverParts(const std::shared_ptr<std::vector<Mate::Markdown>>& parts, std::size_t index,
                               const std::string& title, const Mate::Markdown& header, const CodingSession& session,
                               std::function<void(std::optional<std::string>)> done) {
    // Each part is sent from the callback of the one before, which keeps their order. Three parts
    // are sent at index 0, 1 and 2, and the call with 3 reports success.
    if (index == parts->size()) return done(std::nullopt);
    auto alive = alive_.watch();
    delivery_.deliver(
        title, header + Mate::Markdown("\n\n") + (*parts)[index], std::nullopt, session,
        [this, alive, parts, index, title, header, session, done](RemoteResult<std::optional<RemoteSent>> sent) {
            // A failure stops the remaining parts. It is passed on before the watch is tested,
            // since that needs nothing from this object.
            if (auto* failure = std::get_if<Mate::Failure>(&sent)) return done(failure->message);
            if (!alive) return done(std::nullopt);
            deliverParts(parts, index + 1, title, header, session, done);
        });
}

}  // namespace veviva
