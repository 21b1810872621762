/*
 * Keeps a chat channel running for one bound owner and tells that owner about waiting requests and
 * finished sessions. Monitor changes go through scheduleScan() to scan(), which decides what is
 * due and leaves the sending to operations_. What the channel reports comes back through HostLink,
 * and changed settings end in a delayed restart(). The binding, groups, digest and call counts are
 * written to services_.defaults, so they outlast the process, while the records of cards and
 * finished turns live in memory. No channel runs until attach() has supplied a monitor.
 */
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include "Platform/Files/PrivateFolder.h"
#include "Platform/Log.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <unordered_set>

namespace veviva {

namespace {

// A failed conversion gives zeroed parts, which callsKey() would read as month 1 of 1900.
std::tm localTime(Date date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    if (!localtime_r(&seconds, &parts)) return std::tm{};
    return parts;
}

double epochSeconds(Date date) { return std::chrono::duration_cast<Seconds>(date.time_since_epoch()).count(); }

// The download folder named in user-dirs.dirs ("$HOME/…" or an absolute path), if any.
std::optional<std::filesystem::path> xdgDownloadDir(const std::filesystem::path& home) {
    std::filesystem::path config = home / ".config";
    // Only an absolute XDG_CONFIG_HOME replaces ~/.config; an empty or relative one is passed
    // over.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (in && std::getline(in, line)) {
        constexpr std::string_view name = "XDG_DOWNLOAD_DIR=";
        if (!line.starts_with(name)) continue;
        std::string value = line.substr(name.size());
        // One pair of surrounding quotes comes off first. With home /home/a, the value
        // "$HOME/Files" in quotes becomes $HOME/Files, and dropping its first six characters gives
        // /home/a/Files.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME/")) return home / value.substr(6);
        if (value.starts_with("/") && value.find("..") == std::string::npos) return std::filesystem::path(value);
        // The first line with the name decides: if its value is unusable, later lines are not
        // tried and downloadDir() falls back to Downloads.
        return std::nullopt;
    }
    return std::nullopt;
}

std::filesystem::path downloadDir(const std::filesystem::path& home) {
    auto named = xdgDownloadDir(home);
    // A setting that names the home itself would put phone files loose in it.
    if (named && named->lexically_normal() != home.lexically_normal()) return *named;
    return home / "Downloads";
}

}  // namespace

// The result is a reference, so the empty map must outlive the call; a function-level static does.
const std::map<std::string, ToolActivity>& RemoteMonitor::toolActivities() const {
    static const std::map<std::string, ToolActivity> none;
    return none;
}

const std::map<std::string, std::vector<std::filesystem::path>>& RemoteMonitor::artifacts() const {
    static const std::map<std::string, std::vector<std::filesystem::path>> none;
    return none;
}

// The pointers lead into the monitor's own list, in its order, so they hold only until that list
// changes.
std::vector<const CodingSession*> RemoteMonitor::orderedSessions() const {
    std::vector<const CodingSession*> out;
    out.reserve(sessions().size());
    for (const auto& session : sessions()) out.push_back(&session);
    return out;
}

const std::map<std::string, double>& RemoteMonitor::contextRemaining() const {
    static const std::map<std::string, double> none;
    return none;
}

// MARK: - The channel's link

// What a channel reports reaches the model only while this link is the current one: a
// replaced channel (a restart, another platform) is no longer heard.
class RazuvuVuzi::HostLink final : public RemoteChannelHost {
public:
    explicit HostLink(RazuvuVuzi& model) : model_(model) {}
    void channelStatus(const RemoteStatus& status) override {
        if (current()) model_.channelStatus(status);
    }
    void handle(const Mate::Incoming& message) override {
        if (current()) model_.handle(message);
    }
    void tapped(const Mate::Tap& tap) override {
        if (current()) model_.tapped(tap);
    }
    void syncEntries() override {
        if (current()) model_.syncEntries();
    }
    void groupGone(const std::string& chatID) override {
        if (current()) model_.groupGone(chatID);
    }
    // A call an old channel still made was spent all the same.
    void counted() override { model_.counted(); }
    bool isOwner(const std::string& userID) const override {
        // The check for an empty id matters while nobody is bound: ownerID() is empty then, and a
        // message without a sender id would otherwise match it.
        return current() && !userID.empty() && userID == model_.ownerID();
    }

private:
    // Whoever still holds a replaced link (work in flight) reaches nobody through it.
    bool current() const { return model_.link_.get() == this; }

    RazuvuVuzi& model_;
};

// MARK: - Construction

RazuvuVuzi::RazuvuVuzi(Services services) : services_(std::move(services)), settings_(services_.defaults, services_.store) {
    auto& d = *services_.defaults;
    // What the pane sees changing is the model's change too; the running bot follows.
    settingsWatch_ = settings_.observe([this] { changed(); });
    settings_.setChangeHandler([this](RemoteSettings::Change change) { settingChanged(change); });
    operations_ = services_.makeOperations(*this);
    digest_ = d.stringArrayValue("remote.digest").value_or(std::vector<std::string>{});
    if (auto letters = d.objectValue("remote.letters")) {
        std::map<std::string, std::string> read;
        bool texts = true;
        for (const auto& [letter, value] : letters->items()) {
            // One value that is not text discards the whole table, not just its own entry, so
            // codes and keys both stay empty.
            if (!value.is_string()) {
                texts = false;
                break;
            }
            read[letter] = value.get<std::string>();
        }
        if (texts) {
            codes = std::move(read);
            // Builds the reverse index in letter order. If a and c both hold the same key, keys
            // points to a while codes still has both.
            for (const auto& [letter, key] : codes) keys.emplace(key, letter);  // the first met stays
        }
    }
    loadChannelState();
}

RazuvuVuzi::~RazuvuVuzi() {
    // Ends the watches first, so queued work and late replies that check theirs no longer touch
    // the model while stop() takes the channel down.
    alive_.end();
    stop();
}

// Calls changed() only when set() returns true, so code that writes a field through here need not
// notify listeners itself.
template <class T>
void RazuvuVuzi::assign(Published<T>& field, T value) {
    if (field.set(std::move(value))) changed();
}

// Runs at construction and again when the platform setting changes. It therefore also clears what
// the former channel had on show, and it installs the new channel without starting it; restart()
// does that.
void RazuvuVuzi::loadChannelState() {
    auto& d = *services_.defaults;
    ownerID_ = d.stringValue(key("ownerID")).value_or("");
    assign(ownerName_, d.stringValue(key("ownerName")).value_or(""));
    if (auto code = d.stringValue(key("bindCode"))) {
        assign(bindCode_, *code);
        auto at = d.doubleValue(key("bindCodeAt"));
        // A code stored without a usable time gets no time at all, and bindCodeLapsed() counts
        // that as lapsed.
        assign(bindCodeAt_, at ? checkedDate(*at) : std::nullopt);
        assign(bindClosed_, d.boolValue(key("bindClosed")).value_or(false));
        // The clamp runs on the wide integer, so a stored count that is negative or huge is
        // brought into range before it is narrowed to int.
        bindGuesses_ =
            static_cast<int>(std::clamp<long long>(d.integerValue(key("bindGuesses")).value_or(0), 0, wrongGuessesAllowed));
        // Guesses that closed binding stay closed, whatever a hand-edited flag says.
        if (bindGuesses_ >= wrongGuessesAllowed) assign(bindClosed_, true);
    } else {
        newBindCode();
    }
    std::map<std::string, Mate::Group> groups;
    if (auto stored = d.objectValue(key("groups")))
        for (const auto& [session, entry] : stored->items()) {
            // A malformed group costs only its own entry. setGroups() below writes the accepted
            // ones back, so the bad ones leave the store too.
            if (!entry.is_array() || entry.size() != 3) continue;
            if (!std::all_of(entry.begin(), entry.end(), [](const auto& part) { return part.is_string(); })) continue;
            groups[session] =
                Mate::Group{entry[0].get<std::string>(), entry[1].get<std::string>(), entry[2].get<std::string>()};
        }
    setGroups(std::move(groups));

    auto cards = d.stringArrayValue(key("topCards")).value_or(std::vector<std::string>{});
    // Going through a set drops duplicates, and the next line stores the list in that reduced
    // form.
    topCards = std::set<std::string>(cards.begin(), cards.end());
    d.set(key("topCards"), std::vector<std::string>(topCards.begin(), topCards.end()));

    assign(callsThisMonth_, static_cast<std::int64_t>(d.integerValue(callsKey(now())).value_or(0)));

    requestCards.clear();
    topShown.clear();
    topRetry.clear();
    goneSince.clear();
    boardOpen = false;
    focus.reset();
    // The records keep the time each request was first seen; only the flags are cleared, so
    // requests still waiting get a card on the new channel.
    for (auto& [key, record] : announced) record.told = record.reminded = false;
    shownRequests.clear();
    replaceChannel();
}

std::vector<std::string> RazuvuVuzi::files(const std::optional<CodingSession>& session) const {
    std::vector<std::string> out;
    for (const auto& file : attachments) {
        // A file with no room recorded fits every session. One with a room is listed for that
        // session alone, or when the caller passes no session and so asks for all files.
        auto room = attachmentRooms.find(file);
        if (room == attachmentRooms.end() || (session && room->second == session->sessionID)) out.push_back(file);
    }
    return out;
}

void RazuvuVuzi::dropAttachments(const std::vector<std::string>& sent) {
    std::erase_if(attachments, [&](const std::string& file) { return std::ranges::find(sent, file) != sent.end(); });
    // The room goes along with the file, so no room entry is left for a file that is no longer
    // attached.
    for (const auto& file : sent) attachmentRooms.erase(file);
}

void RazuvuVuzi::setGroups(std::map<std::string, Mate::Group> groups) {
    groups_ = std::move(groups);
    nlohmann::json stored = nlohmann::json::object();
    // The order of the three strings is the stored format: loadChannelState() reads them back by
    // position as conversation, chat and name.
    for (const auto& [session, group] : groups_) stored[session] = {group.conversationID, group.chatID, group.name};
    services_.defaults->set(key("groups"), stored);
}

void RazuvuVuzi::setDigest(std::vector<std::string> lines) {
    digest_ = std::move(lines);
    services_.defaults->set("remote.digest", digest_);
}

void RazuvuVuzi::setOwner(std::string id, std::string name) {
    ownerID_ = std::move(id);
    services_.defaults->set(key("ownerID"), ownerID_);
    // The name is stored before the assign() below moves it away.
    services_.defaults->set(key("ownerName"), name);
    assign(ownerName_, std::move(name));
    changed();
    // This is the same condition restart() uses. Setting it here lets a binding made on a running
    // channel take effect without a restart.
    if (auto monitor = monitor_.lock()) monitor->setRemoteEnabled(active() && configured() && !ownerID_.empty());
}

void RazuvuVuzi::setLastError(std::optional<std::string> error) { assign(lastError_, std::move(error)); }

// MARK: - Settings

void RazuvuVuzi::settingChanged(RemoteSettings::Change change) {
    // Each kind of change ends in the delayed restart; the cases differ only in what must be
    // renewed before it. A platform change reloads the stored state, and switching on draws a new
    // bind code.
    switch (change) {
    case RemoteSettings::Change::connection: break;
    case RemoteSettings::Change::platform: loadChannelState(); break;
    case RemoteSettings::Change::switchedOn: newBindCode(); break;
    }
    scheduleRestart();
}

// MARK: - Derived values

std::optional<std::string> RazuvuVuzi::menuLine() const {
    if (!settings_.enabled().current()) return std::nullopt;
    const std::string head = platformName() + "远程";
    const auto& status = status_.current();
    switch (status.kind) {
    case RemoteStatus::Kind::off: return head + "：未连接";
    case RemoteStatus::Kind::connecting: return head + "：连接中…";
    case RemoteStatus::Kind::failed: return head + "：未连接 · " + status.failure;
    case RemoteStatus::Kind::connected: break;
    }
    // From here the channel is connected, and the first state that applies wins: unbound, then
    // notifications off, then the room in focus. A focus whose room has no code, or whose monitor
    // is gone, falls through to the lobby text.
    if (ownerID_.empty()) return head + "：已连接 · 未绑定";
    if (settings_.notifyOff().current()) return head + "：已连接 · 通知已关（/on 打开）";
    if (auto monitor = monitor_.lock(); monitor && focus)
        if (auto code = operations_->roomCode(*monitor, *focus)) return head + "：已连接 · 在 " + *code + " 里";
    return head + "：已连接 · 在大厅";
}

// Nothing means no known allowance, and counted() then gives no quota warning.
std::optional<int> RazuvuVuzi::monthlyCalls() const {
    if (settings_.channelKind().current() == RemoteChannelKind::dingtalk) return dingTalkAllowance;
    return std::nullopt;
}

std::string RazuvuVuzi::callsKey(Date date) const {
    const std::tm parts = localTime(date);
    // The month is not padded, so July 2025 ends in 2025-7. Each month has its own key, so a new
    // month counts from zero without a reset.
    return key("calls." + std::to_string(parts.tm_year + 1900) + "-" + std::to_string(parts.tm_mon + 1));
}

bool RazuvuVuzi::isQuiet() const { return settings_.isQuiet(now()); }

bool RazuvuVuzi::bindCodeLapsed() const {
    const auto& at = bindCodeAt_.current();
    // A code of exactly bindCodeLife still counts; one without a time does not.
    return !at || secondsBetween(*at, now()) > bindCodeLife;
}

Mate::Markdown RazuvuVuzi::quickLinks() {
    static const Mate::Markdown links =
        Mate::link("/list", "/list") + Mate::untrusted("\u3000") + Mate::link("/help", "/help");
    return links;
}

std::filesystem::path RazuvuVuzi::inbox(const std::filesystem::path& home) { return downloadDir(home) / "Zadadizu"; }

std::string RazuvuVuzi::inboxName(const std::filesystem::path& home) {
    // Shows just the last part of the download path: /home/a/Files gives Files/Zadadizu.
    return downloadDir(home).filename().string() + "/Zadadizu";
}

std::optional<std::string> RazuvuVuzi::prepareInbox() const {
    const auto folder = inbox();
    std::error_code error;
    // The error code keeps a failure here from throwing. It is not read, since the result rests on
    // what prepare() says about the folder itself.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (auto problem = privatefolder::prepare(folder)) return problem->description;
    return std::nullopt;
}

// MARK: - Binding

std::string RazuvuVuzi::drawCode() const {
    // Two random bytes, redrawn above 59999, so every code of 0 to 9999 is equally likely.
    for (;;) {
        unsigned char bytes[2];
        if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no system randomness: nothing to bind with
        // Bytes 0x30 and 0x39 make 12345 and so the code 2345, while 0x00 and 0x07 give 0007.
        // Bytes 0xEA and 0x60 make 60000 and are drawn again: the range below it holds each
        // remainder exactly six times.
        const unsigned value = (unsigned(bytes[0]) << 8) | bytes[1];
        if (value >= 60000) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%04u", value % 10000);
        return text;
    }
}

// A new code also reopens binding, since the closed flag and the guess count are cleared in the
// store and in memory. The store is written first, so a listener woken by assign() finds it up to
// date.
void RazuvuVuzi::newBindCode() {
    const std::string code = drawCode();
    const Date at = now();
    services_.defaults->set(key("bindCode"), code);
    services_.defaults->set(key("bindCodeAt"), epochSeconds(at));
    services_.defaults->remove(key("bindClosed"));
    services_.defaults->remove(key("bindGuesses"));
    bindGuesses_ = 0;
    assign(bindCode_, code);
    assign(bindCodeAt_, std::optional<Date>(at));
    assign(bindClosed_, false);
}

void RazuvuVuzi::wrongBindGuess() {
    // The count stops at the limit, and the return below also covers binding that is already
    // closed, so further wrong codes do not log the closing again.
    bindGuesses_ = std::min(bindGuesses_ + 1, wrongGuessesAllowed);
    services_.defaults->set(key("bindGuesses"), static_cast<std::int64_t>(bindGuesses_));
    if (bindGuesses_ < wrongGuessesAllowed || bindClosed_.current()) return;
    services_.defaults->set(key("bindClosed"), true);
    assign(bindClosed_, true);
    Log::notice("remote", "binding closed after 5 wrong codes");
}

void RazuvuVuzi::unbind() {
    ownerID_.clear();
    assign(ownerName_, std::string());
    services_.defaults->remove(key("ownerID"));
    services_.defaults->remove(key("ownerName"));
    // The code is replaced together with the owner, so the one used for the last binding does not
    // work again. The channel keeps running, but scan() stops at its early return while the owner
    // is empty.
    newBindCode();
    if (auto monitor = monitor_.lock()) monitor->setRemoteEnabled(false);
    endAwake();
    changed();
}

void RazuvuVuzi::endAwake() { awake.reset(); }

void RazuvuVuzi::sendTest(std::function<void(std::optional<std::string>)> done) {
    if (ownerID_.empty()) {
        done("请先在" + platformName() + "里给机器人发 /bind " + bindCode_.current() + "。");
        return;
    }
    // The watch guards only the model's own state. The callback still calls done when the model is
    // gone, so the asker gets an answer either way.
    auto alive = alive_.watch();
    channel_->send("Zadadizu test", "[Zadadizu] test\n\nconnected · `/list` to see sessions", RemotePerson{ownerID_},
                   [this, alive, done = std::move(done)](RemoteResult<std::optional<RemoteSent>> result) {
                       if (auto* failure = std::get_if<Mate::Failure>(&result)) {
                           done(failure->message);
                           return;
                       }
                       if (alive) setLastError(std::nullopt);
                       done(std::nullopt);
                   });
}

// MARK: - Lifecycle

std::unique_ptr<RemoteChannel> RazuvuVuzi::makeChannel() { return services_.makeChannel(settings_.channelSettings()); }

void RazuvuVuzi::stopRunning() {
    // Safe to reach before a first channel exists, as during construction, and a channel that was
    // not started is left as it is.
    if (connection_ && channel_) {
        channel_->stop();
        channel_->disconnect();
    }
    connection_ = false;
}

void RazuvuVuzi::replaceChannel() {
    // The running channel ends here and now: its socket is closed, and whatever it still
    // reports is dropped with its link.
    const bool wasRunning = connection_;
    stopRunning();
    installChannel();
    // The old link is no longer current by now, so a closing status from the old channel would be
    // dropped; the status has to be set here.
    if (wasRunning) assign(status_, RemoteStatus::off());
}

void RazuvuVuzi::installChannel() {
    // operations_ hears of the change while the old channel is still in place, and hears nothing
    // for the very first one.
    if (channel_) operations_->channelReplaced();
    link_ = std::make_shared<HostLink>(*this);
    channel_ = makeChannel();
    channel_->setHost(link_);
    // A sync the old channel had under way returns early on its stale link without clearing this
    // flag, so it would block syncing on the new channel if left set.
    entrySync_ = false;
}

void RazuvuVuzi::attach(std::shared_ptr<RemoteMonitor> monitor) {
    monitor_ = monitor;
    auto alive = alive_.watch();
    watcher_ = monitor ? monitor->observeChanges([this, alive] {
        if (alive) scheduleScan();
    })
                       : Subscription{};
    // The cancelled scan would have cleared burstStart_ itself. Left behind, the old start would
    // make the next change look like the end of a long burst and cut its delay short.
    scanWork_.cancel();
    burstStart_.reset();
    restart();
}

void RazuvuVuzi::scheduleScan() {
    const Date now = this->now();
    if (!burstStart_) burstStart_ = now;
    // The delay is scanDelay until the burst nears longestBurst, then only what remains of it.
    // With 1 and 5 seconds, a change 4.5 seconds into a burst would wait 0.5, and one after 5
    // seconds would not wait, so steady changes cannot put the scan off forever.
    const double delay = std::max(0.0, std::min(scanDelay, longestBurst - secondsBetween(*burstStart_, now)));
    auto alive = alive_.watch();
    scanWork_.schedule(*services_.queue, delay, [this, alive] {
        if (!alive) return;
        burstStart_.reset();
        scan();
    });
}

void RazuvuVuzi::scheduleRestart() {
    auto alive = alive_.watch();
    restartWork_.schedule(*services_.queue, restartDelay, [this, alive] {
        if (alive) restart();
    });
}

void RazuvuVuzi::restart() {
    restartWork_.cancel();
    stopRunning();
    // stopRunning() skips a channel that was not started, so this disconnects that one too. A
    // running channel gets the call twice.
    channel_->disconnect();
    installChannel();
    entriesSet_ = false;
    // The zero time lies in the past, so a retry delay earned by the former channel does not hold
    // back the new one.
    entriesRetryAt_ = Date{};
    assign(shortcutsError_, std::optional<std::string>());
    auto monitor = monitor_.lock();
    if (monitor) monitor->setRemoteEnabled(active() && configured() && !ownerID_.empty());
    if (active() && configured() && monitor) {
        // Set before run(), so a stop that arrives from inside run() finds the channel marked as
        // running.
        connection_ = true;
        channel_->run();
        Log::info("remote", "channel started");
    } else {
        assign(status_, RemoteStatus::off());
        endAwake();
    }
}

void RazuvuVuzi::stop() {
    restartWork_.cancel();
    scanWork_.cancel();
    watcher_ = Subscription{};
    stopRunning();
    if (channel_) channel_->setHost({});
}

// MARK: - What the channel reports

void RazuvuVuzi::channelStatus(const RemoteStatus& status) { assign(status_, status); }

void RazuvuVuzi::handle(const Mate::Incoming& message) { operations_->handle(message); }

void RazuvuVuzi::tapped(const Mate::Tap& tap) { operations_->tapped(tap); }

void RazuvuVuzi::syncEntries() {
    // Skips when the entries are set, when a sync is under way, and while the delay after a
    // failure lasts.
    if (entriesSet_ || entrySync_ || now() < entriesRetryAt_) return;
    entrySync_ = true;
    std::weak_ptr<HostLink> link = link_;
    channel_->syncEntries([this, link](RemoteResult<RemoteDone> result) {
        // This also covers a model that is gone: the expired link ends the callback before any
        // member is read.
        if (!link.lock() || link.lock() != link_) return;  // a channel since replaced
        entrySync_ = false;
        if (auto* failure = std::get_if<Mate::Failure>(&result)) {
            assign(shortcutsError_, std::optional<std::string>(failure->message));
            entriesRetryAt_ = now() + std::chrono::duration_cast<Date::duration>(Seconds(entriesRetry));
            Log::error("remote", "entries: " + failure->message);
            return;
        }
        entriesSet_ = true;
        assign(shortcutsError_, std::optional<std::string>());
    });
}

void RazuvuVuzi::groupGone(const std::string& chatID) {
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        if (it->second.conversationID != chatID && it->second.chatID != chatID) continue;
        // The id is copied because setGroups() replaces the map and leaves the iterator dangling.
        // For the same reason the loop returns right after the removal.
        const std::string session = it->first;
        auto groups = groups_;
        groups.erase(session);
        setGroups(std::move(groups));
        topShown.erase(session);
        topRetry.erase(session);
        goneSince.erase(session);
        Log::info("remote", "group gone");
        return;
    }
}

void RazuvuVuzi::counted() {
    const std::string counter = callsKey(now());
    // Counts from the stored value for the current month, not from callsThisMonth_, which may
    // still show last month's total.
    const std::int64_t count = services_.defaults->integerValue(counter).value_or(0) + 1;
    assign(callsThisMonth_, count);
    // Stored before the warning goes out, so if sending it is itself counted, that call reads the
    // new total.
    services_.defaults->set(counter, count);
    // Equality gives the warning at a single count instead of at every call past it: an allowance
    // of 1000 warns at call 800 only.
    if (auto allowance = monthlyCalls(); allowance && count == std::int64_t(*allowance) * 8 / 10)
        operations_->say("quota",
                         Mate::untrusted("⚠ 本月" + platformName() + "接口已用 " + std::to_string(count) + " / " +
                                         std::to_string(*allowance) + "（标准版额度）· 看板的更新也算在内，少开看板能省"));
}

// MARK: - The pass

bool RazuvuVuzi::shouldTell(const std::optional<CodingSession>& session) const {
    // With awayOnly off everything is told. With it on and the owner present, or no isAway service
    // to ask, only a session the owner engaged with inside engagedWindow gets through, and a
    // request without a session does not.
    if (!settings_.awayOnly().current()) return true;
    if (services_.isAway && services_.isAway()) return true;
    if (!session) return false;
    auto it = engaged.find(session->sessionID);
    return it != engaged.end() && secondsBetween(it->second, now()) < engagedWindow;
}

void RazuvuVuzi::scan() {
    auto monitor = monitor_.lock();
    if (!monitor) return;
    if (!active() || ownerID_.empty() || status_.current().kind != RemoteStatus::Kind::connected) {
        // The codes' holders are looked at whatever the phone's state: one that comes back and
        // leaves again while the phone is away rests from its last leaving.
        operations_->observeLetters(*monitor, now());
        return;
    }
    auto& ops = *operations_;
    const std::vector<RemoteRequest> requests = ops.requests(*monitor);
    // One time serves the whole pass, so its steps agree on what is fresh, due or expired.
    const Date now = this->now();
    // The steps below read this one list instead of building their own.
    struct Shared {
        RemoteOperations& ops;
        // Takes the shared list back on every way out, the early return below included, because
        // requests is a local that ends with this call.
        ~Shared() { ops.sharePass(nullptr); }
    } shared{ops};
    ops.sharePass(&requests);
    ops.observeLetters(*monitor, now);

    if (settings_.notifyOff().current()) {
        // With notifications off the pass does only this upkeep. Requests are not recorded in
        // announced, so one that arrives now is first seen when notifications are back on.
        ops.flushQueued(*monitor);
        ops.attachLaunches(*monitor);
        ops.holdAwake(!requests.empty() || monitor->runningCount() > 0);
        return;
    }

    // The records stay where they are while the pass runs: nothing is erased before its end.
    std::vector<Announced*> records;
    // The pointer at index i belongs to requests[i], which the loops below rely on. try_emplace
    // leaves a known record alone, so its time stays that of the first sighting.
    records.reserve(requests.size());
    for (const auto& request : requests)
        records.push_back(&announced.try_emplace(request.key, Announced{now}).first->second);

    for (std::size_t i = 0; i < requests.size(); ++i) {
        Announced& record = *records[i];
        // A request held back here stays untold, so a later pass sends its card once shouldTell()
        // agrees.
        if (record.told || !shouldTell(requests[i].session)) continue;
        record.told = true;
        ops.postRequestCard(requests[i], std::nullopt);
    }

    // Request keys are unique: when every record counts only current requests, nothing is
    // left to settle or forget, and the pass spares itself the walks.
    std::size_t cardsNow = 0, shownNow = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        Announced& record = *records[i];
        cardsNow += requestCards.contains(request.key);
        shownNow += shownRequests.contains(request.key);
        if (!request.actionable || !record.told || record.reminded) continue;
        if (!shouldTell(request.session)) continue;
        if (secondsBetween(record.at, now) <= reminderDelay) continue;
        record.reminded = true;
        // The old card is settled before the new one is posted, since both go by the same request
        // key.
        ops.settleCard(request.key, "⏰ 已等 " + RemoteSummary::age(record.at, now) + " · 看下面新的卡片");
        ops.postRequestCard(request, record.at);
    }

    if (announced.size() != requests.size() || requestCards.size() != cardsNow || shownRequests.size() != shownNow) {
        std::unordered_set<std::string_view> keys;
        keys.reserve(requests.size());
        for (const auto& request : requests) keys.insert(request.key);
        // The keys are copied out first, so settleCard() can change requestCards without
        // disturbing a walk over it.
        std::vector<std::string> answered;
        for (const auto& [key, card] : requestCards)
            if (!keys.contains(key)) answered.push_back(key);
        for (const auto& key : answered) ops.settleCard(key, "✓ 已处理");
        std::erase_if(announced, [&](const auto& entry) { return !keys.contains(entry.first); });
        std::erase_if(shownRequests, [&](const auto& key) { return !keys.contains(key); });
    }
    // Engagement older than the window no longer changes what is told.
    std::erase_if(engaged, [&](const auto& entry) { return secondsBetween(entry.second, now) >= engagedWindow; });

    if (focus && secondsBetween(lastHeard, now) > roomIdle) ops.leave(true);

    ops.flushQueued(*monitor);
    ops.progress(*monitor, now);

    // Lines gathered in quiet hours wait for the first full pass outside them, then leave memory
    // and store together.
    if (!isQuiet() && !digest_.empty()) {
        // Each stored line keeps the tap of its own letter code, nothing else.
        ops.morning(digest_);
        setDigest({});
    }

    const auto& sessions = monitor->sessions();
    std::vector<const CodingSession*> ended;
    for (const auto& session : sessions)
        if (session.status == CodingSessionStatus::completed || session.status == CodingSessionStatus::failed)
            ended.push_back(&session);
    // On the first pass the turns that have already ended are recorded as reported, so starting up
    // does not announce old work. If an id occurs twice, the later time is kept.
    if (!reportedFinish) {
        reportedFinish.emplace();
        for (const auto* session : ended) {
            auto [it, inserted] = reportedFinish->try_emplace(session->id(), session->lastActivityAt);
            if (!inserted && session->lastActivityAt > it->second) it->second = session->lastActivityAt;
        }
    }
    // Every turn the last pass saw is on record already: only a change can bring one to report.
    const bool endedSame = std::equal(
        ended.begin(), ended.end(), ended_.begin(), ended_.end(), [](const CodingSession* session, const Ended& seen) {
            return session->provider == seen.provider && session->lastActivityAt == seen.lastActivityAt &&
                   session->sessionID == seen.sessionID;
        });
    // The comparison depends on order, so a mere reshuffle gets here too; the recorded times below
    // keep it from announcing anything twice.
    if (!endedSame) {
        ended_.clear();
        const auto& unread = monitor->unreadIDs();
        for (const auto* session : ended) {
            ended_.push_back({session->provider, session->sessionID, session->lastActivityAt});
            const std::string id = session->id();
            auto previous = reportedFinish->find(id);
            // A session recorded at 10:00 is passed over while its time stays 10:00, and taken up
            // again when it ends another turn at 10:20.
            if (previous != reportedFinish->end() && session->lastActivityAt <= previous->second) continue;
            (*reportedFinish)[id] = session->lastActivityAt;
            // The time is already recorded when these filters run. A turn dropped because it was
            // read, too old or not to be told now is therefore not announced by a later pass
            // either.
            if (!unread.contains(id)) continue;
            if (secondsBetween(session->lastActivityAt, now) >= finishFresh) continue;
            if (shouldTell(*session)) ops.finished(*session);
        }
    }
    // A session no longer listed is forgotten once its turn is too old to be announced anyway.
    // Every ended session listed has its entry now, so only a larger map holds such sessions.
    if (reportedFinish->size() > ended.size()) {
        std::unordered_set<std::string> listed;
        for (const auto* session : ended) listed.insert(session->id());
        std::erase_if(*reportedFinish, [&](const auto& entry) {
            // A session that left the ended list a short while ago keeps its entry, so if it
            // returns with the same time it is not reported again.
            return !listed.contains(entry.first) && secondsBetween(entry.second, now) >= finishFresh;
        });
    }

    ops.holdAwake(!requests.empty() || monitor->runningCount() > 0);

    ops.refreshBoard(*monitor);
    // Calling this on each full pass is what repeats a failed sync once its retry delay is over.
    syncEntries();
    ops.attachLaunches(*monitor);
    ops.tidyGroups(*monitor, now);
    ops.syncTopCards(*monitor, now);
    ops.checkReads(*monitor, now, false);
}

}  // namespace veviva
