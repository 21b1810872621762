/*
 * Decides whether an event becomes a phone push, then composes, sends and reports it. Settings are
 * loaded once into members, and each setter writes its value back to the defaults. An event passes
 * the gates, redaction and the repeat check before the blocking exchange runs on the executor; the
 * result returns through the main queue. A test push takes the same sending path but skips the
 * gates.
 */
#include "VevivaCore/Alerts/PushNotifier.h"

#include "VevivaCore/Support/Redaction.h"

namespace veviva {

namespace {

constexpr const char* enabledKey = "push.enabled";
constexpr const char* serverKey = "push.server";
constexpr const char* deviceKeyKey = "push.deviceKey";
constexpr const char* kindsKey = "push.kinds";
constexpr const char* awayOnlyKey = "push.awayOnly";
constexpr const char* previewsKey = "push.previews";

}  // namespace

PushNotifier::PushNotifier(Services services) : services_(std::move(services)) {
    // Clock, executor and presence have fallbacks; defaults and mainQueue have none, and defaults
    // is dereferenced right here.
    if (!services_.clock) services_.clock = Clock::system();
    if (!services_.executor) services_.executor = BackgroundExecutor::system();
    if (!services_.presence) services_.presence = std::make_shared<UnknownUserPresence>();
    auto& d = *services_.defaults;
    enabled_ = d.boolValue(enabledKey).value_or(false);
    server_ = d.stringValue(serverKey).value_or(std::string(BarkPush::defaultServer));
    deviceKey_ = d.stringValue(deviceKeyKey).value_or("");
    // A stored empty list means no kinds at all, while a missing one means all of them. Stored
    // names that match no kind are dropped.
    if (auto stored = d.stringArrayValue(kindsKey)) {
        for (const auto& raw : *stored)
            if (auto kind = PushKinds::fromRawValue(raw)) kinds_.insert(*kind);
    } else {
        kinds_ = {PushKinds::allCases.begin(), PushKinds::allCases.end()};
    }
    awayOnly_ = d.boolValue(awayOnlyKey).value_or(true);
    previews_ = d.boolValue(previewsKey).value_or(false);
}

// Ends the lifetime that queued completions check, so none of them uses this object afterwards.
PushNotifier::~PushNotifier() { alive_.end(); }

void PushNotifier::setEnabled(bool value) {
    enabled_ = value;
    services_.defaults->set(enabledKey, value);
}
void PushNotifier::setServer(std::string value) {
    server_ = std::move(value);
    services_.defaults->set(serverKey, server_);
}
void PushNotifier::setDeviceKey(std::string value) {
    deviceKey_ = std::move(value);
    services_.defaults->set(deviceKeyKey, deviceKey_);
}
void PushNotifier::setKinds(std::set<PushKind> value) {
    kinds_ = std::move(value);
    // The set of names gives the stored list alphabetical order, whatever the order of the enum.
    std::set<std::string> raw;
    for (auto kind : kinds_) raw.insert(std::string(rawValue(kind)));
    services_.defaults->set(kindsKey, std::vector<std::string>(raw.begin(), raw.end()));
}
void PushNotifier::setAwayOnly(bool value) {
    awayOnly_ = value;
    services_.defaults->set(awayOnlyKey, value);
}
void PushNotifier::setPreviews(bool value) {
    previews_ = value;
    services_.defaults->set(previewsKey, value);
}

bool PushNotifier::isAway(const UserPresence& presence) {
    if (presence.screenLocked()) return true;
    if (presence.displayAsleep()) return true;
    auto idle = presence.secondsSinceLastInput();
    // An unknown idle time counts as present; 119 seconds is still present, 120 is away.
    return idle && *idle >= awayAfter;
}

void PushNotifier::notify(PushKind kind, const std::string& title, const std::string& detail,
                          const std::optional<std::string>& sessionTitle) {
    if (!enabled_ || !kinds_.contains(kind) || deviceKey_.empty()) return;
    if (awayOnly_ && !isAway()) return;
    // Commands, plans and questions leave the machine only after the redaction step.
    std::optional<std::string> session;
    if (sessionTitle) session = redaction::redact(*sessionTitle);
    auto composed = BarkPush::message(kind, redaction::redact(title), redaction::redact(detail), session, previews_);
    auto now = services_.clock->now();
    // The identity is built from the composed text, so events that differ only in what the message
    // leaves out count as repeats.
    auto identity = std::string(rawValue(kind)) + "\n" + composed.title + "\n" + composed.body;
    // Clearing old entries first keeps the map small and makes the lookup below a plain test for a
    // recent repeat.
    std::erase_if(recent_, [&](const auto& entry) { return secondsBetween(entry.second, now) >= repeatWindow; });
    if (recent_.contains(identity)) return;
    // A dropped repeat does not renew this time: after a push at 0 s, a repeat at 20 s is dropped
    // and one at 30 s goes out.
    recent_[identity] = now;
    net::HttpRequest request;
    try {
        request = BarkPush::request(server_, deviceKey_, composed.title, composed.body, PushKinds::timeSensitive(kind));
    } catch (const BarkPush::Failure&) {
        return;  // the settings pane's test tells the user
    }
    sendInBackground(std::move(request), [this](std::optional<std::string> failure) { lastError_.set(failure); });
}

void PushNotifier::sendTest(std::function<void(std::optional<std::string>)> done) {
    net::HttpRequest request;
    try {
        request =
            BarkPush::request(server_, deviceKey_, "Zadadizu 测试推送", "Zadadizu 可以向这台设备发送 Bark 推送了。", false);
    } catch (const BarkPush::Failure& failure) {
        // Posted rather than called directly, so the caller gets its answer after sendTest has
        // returned, as with a real send.
        services_.mainQueue->post([done = std::move(done), message = failure.message()] { done(message); });
        return;
    }
    sendInBackground(std::move(request), [this, done = std::move(done)](std::optional<std::string> failure) {
        // A successful test clears the stored failure; a failed one is told only to the caller.
        if (!failure) lastError_.set(std::nullopt);
        done(failure);
    });
}

void PushNotifier::sendInBackground(net::HttpRequest request, std::function<void(std::optional<std::string>)> done) {
    // The job captures copies of all it needs, so the worker thread touches no member of the
    // notifier.
    services_.executor->run([request = std::move(request), options = services_.http, queue = services_.mainQueue,
                             alive = alive_.watch(), done = std::move(done)] {
        auto failure = send(request, options);
        queue->post([alive, done, failure] {
            // Checked on the main queue just before the call, because the callbacks passed in
            // capture the notifier.
            if (alive) done(failure);
        });
    });
}

std::optional<std::string> PushNotifier::send(const net::HttpRequest& request, const net::HttpClient::Options& options) {
    try {
        auto response = net::HttpClient(options).send(request);
        BarkPush::check(response.status, response.body);
        return std::nullopt;
    } catch (const BarkPush::Failure& failure) {
        // This handler must precede the general one: Failure is a std::exception too and would
        // otherwise get the connection prefix.
        return failure.message();
    } catch (const std::exception& error) {
        return std::string("无法连接到服务器：") + error.what();
    }
}

}  // namespace veviva
