/*
 * Keeps the model's table of session ids and chat groups in step with the sessions the monitor
 * reports. A group is made on demand when something is delivered, then renamed or expired by the
 * regular tidying, and the expiry, the sweep and a close command all end in the same disbanding
 * step. The table changes at once, while the platform calls for renaming, disbanding and the
 * end-of-task notice wait their turn in the outbox. Outbox jobs and the callback of a new group
 * check a life watch first, which the destructor ends.
 */
#include "VevivaCore/Remote/Delivery/RemoteGroups.h"

#include "Platform/Log.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/VisibleText.h"

#include <unordered_map>

namespace veviva {

namespace {

// Turns a platform result into what the outbox expects: nothing for success, the failure's message
// otherwise.
void finishWith(const RemoteOutbox::Finish& finish, const RemoteResult<RemoteDone>& done) {
    auto* failure = std::get_if<Mate::Failure>(&done);
    finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
}

}  // namespace

RemoteGroups::RemoteGroups(RazuvuVuzi& model, RemoteDelivery& delivery,
                           std::function<std::string(const CodingSession&)> code)
    : model_(model), delivery_(delivery), code_(std::move(code)) {}

RemoteGroups::~RemoteGroups() { alive_.end(); }

void RemoteGroups::install(RemoteHandlers& handlers) {
    handlers.goneGroup = [this](const std::string& key, const std::optional<RemoteCommand>& command) {
        goneGroup(key, command);
    };
}

std::string RemoteGroups::title(const CodingSession& session) {
    CodingSession shown = session;
    // Redaction reads the title as it was written, before escaping changes its characters. Line
    // breaks are escaped as well, so the title cannot spread a group name over several lines.
    shown.title = visibletext::escaped(redaction::redact(session.title), visibletext::LineBreaks::escape);
    return RemoteRequests::groupTitle(shown, nullptr);
}

std::string RemoteGroups::groupName(const CodingSession& session) const { return delivery_.groupName(session); }

void RemoteGroups::storeGroup(const std::string& key, std::optional<Mate::Group> group) {
    // The whole table is copied, changed and handed back, so iterators and references into the
    // model's groups must not be used after this call.
    auto groups = model_.groups();
    if (group) groups[key] = std::move(*group);
    else groups.erase(key);
    model_.setGroups(std::move(groups));
}

void RemoteGroups::group(const CodingSession& session, RemoteCompletion<Mate::Group> done) {
    if (auto found = model_.groups().find(session.sessionID); found != model_.groups().end()) return done(found->second);
    auto alive = alive_.watch();
    model_.channel().createGroup(
        title(session), model_.ownerID(), [this, alive, session, done](RemoteResult<Mate::Group> made) {
            if (std::holds_alternative<Mate::Failure>(made) || !alive) return done(std::move(made));
            const Mate::Group group = std::get<Mate::Group>(made);
            // Stored before the greeting goes out: when the greeting fails, the next call finds
            // this group at the top and does not make a second one.
            storeGroup(session.sessionID, group);
            Log::notice("remote", "group made");
            const std::string at = model_.channel().at();
            const Mate::Markdown mention = at.empty() ? Mate::Markdown("直接") : Mate::untrusted(at);
            const Mate::Markdown greeting =
                "这是 **" + Mate::untrusted(code_(session)) + "** · " + Mate::untrusted(RemoteDelivery::projectOf(session)) +
                " · " + Mate::untrusted(rawValue(session.provider)) + " 的群\n\n" + "- " + mention +
                "说话，助理先看：问进度、要文件这类它直接办，其余原话转给它；`/y` / `/n`、`/1` 回答它的请求\n"
                "- `/show` 看现状 · `/esc` 中断 · `/get` 取文件 · `/close` 做完就关 · `/help` 全部用法\n"
                "- 任务结束、终端也关了，一小时后群自动解散";
            model_.channel().send(group.name, greeting, group, [group, done](RemoteResult<std::optional<RemoteSent>> sent) {
                if (auto* failure = std::get_if<Mate::Failure>(&sent)) return done(*failure);
                done(group);
            });
        });
}

void RemoteGroups::tidy(RemoteMonitor& monitor, Date now) {
    // Without a refresh the monitor's lists say nothing about which sessions are gone, and every
    // group would start its countdown.
    if (model_.groups().empty() || !monitor.lastRefresh()) return;
    std::unordered_map<std::string, CodingSession> live;
    // A session in both lists keeps its entry from the first one, because try_emplace does not
    // overwrite.
    for (const auto& session : monitor.sessions()) live.try_emplace(session.sessionID, session);
    for (const auto& session : monitor.liveSessions()) live.try_emplace(session.sessionID, session);

    std::vector<std::string> expired;
    std::vector<std::pair<std::string, Mate::Group>> renamed;
    for (const auto& [key, group] : model_.groups()) {
        auto found = live.find(key);
        if (found == live.end()) {
            // Keeps the time of the first pass that missed the session. If that was at 0 s, a pass
            // at 3600 s still leaves the group and one at 3601 s expires it.
            const Date since = model_.goneSince.try_emplace(key, now).first->second;
            if (secondsBetween(since, now) > goneLimit) expired.push_back(key);
            continue;
        }
        // A session that shows up again starts with a full hour the next time it goes missing.
        model_.goneSince.erase(key);
        const std::string expected = title(found->second);
        if (expected == group.name || group.chatID.empty()) continue;
        const Mate::Group before = group;
        auto alive = alive_.watch();
        delivery_.enqueue([this, alive, before, expected](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            model_.channel().rename(before, expected, [finish](RemoteResult<RemoteDone> done) { finishWith(finish, done); });
        });
        // New names and expired keys are only collected here, since storing replaces the table
        // this loop is walking.
        renamed.emplace_back(key, group);
        renamed.back().second.name = expected;
    }
    // Stored before the jobs run: tried once per title change, whatever the platform says.
    for (auto& [key, group] : renamed) storeGroup(key, std::move(group));
    for (const auto& key : expired) disband(key);
}

bool RemoteGroups::disband(const std::string& key) {
    auto found = model_.groups().find(key);
    if (found == model_.groups().end()) return false;
    // Copied because the entry is erased next, while the queued job still needs the group.
    const Mate::Group group = found->second;
    storeGroup(key, std::nullopt);
    model_.goneSince.erase(key);
    model_.topShown.erase(key);
    model_.topRetry.erase(key);
    auto alive = alive_.watch();
    delivery_.enqueue([this, alive, group](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        model_.channel().disband(group, [finish](RemoteResult<RemoteDone> done) {
            if (!std::holds_alternative<Mate::Failure>(done)) Log::notice("remote", "group disbanded");
            finishWith(finish, done);
        });
    });
    return true;
}

int RemoteGroups::sweep(RemoteMonitor& monitor) {
    if (!monitor.lastRefresh()) return 0;
    std::set<std::string> listed;
    // Only the main list counts here, not the live sessions that tidy also accepts. With groups
    // for A, B and C, A listed and B spared, only C goes and the result is 1.
    for (const auto& session : monitor.sessions()) listed.insert(session.sessionID);
    std::vector<std::string> stale;
    for (const auto& [key, group] : model_.groups())
        if (!listed.contains(key) && key != model_.focus && key != model_.spared) stale.push_back(key);
    // Sparing lasts for one sweep; a call that returned early for want of a refresh leaves it set.
    model_.spared.reset();
    for (const auto& key : stale) disband(key);
    model_.topRetry.clear();
    return static_cast<int>(stale.size());
}

void RemoteGroups::goneGroup(const std::string& key, const std::optional<RemoteCommand>& command) {
    auto found = model_.groups().find(key);
    if (found == model_.groups().end()) return;
    const Mate::Group group = found->second;
    auto alive = alive_.watch();
    if (command && std::holds_alternative<RemoteCommand::Close>(command->value)) {
        disband(key);
        // Answers the owner directly, since the group the command concerns is being disbanded by
        // the job queued just before.
        if (model_.configured())
            delivery_.say("closed", "✓ 已解散群「" + Mate::untrusted(group.name) + "」", model_.ownerID());
        return;
    }
    const std::string at = model_.channel().at();
    const Mate::Markdown text = "这个任务已经结束、不在 Zadadizu 的列表里了 · " + Mate::untrusted(at) +
                                "`/close` 解散这个群；要接着做，去单聊 `/new` 开新任务";
    delivery_.enqueue([this, alive, group, text](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        model_.channel().send("任务已结束", text, group, [finish](RemoteResult<std::optional<RemoteSent>> sent) {
            auto* failure = std::get_if<Mate::Failure>(&sent);
            finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
        });
    });
}

}  // namespace veviva
