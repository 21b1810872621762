/*
 * Runs a session monitor on the hooked test harness with the application's previews and app-server
 * registry plugged in, and supplies the payloads to feed it and the checks for what comes out. The
 * constructor fills in the screen, the dependencies and the fake session sources first and starts
 * the monitor last. App-server requests go through the registry that the monitor shares, and are
 * worked off by moving the harness's clock and draining its queue. The free functions build hook
 * events as JSON, find a request in a list and count the links in a text.
 */
#pragma once
// The real session monitor as the application builds it (real previews, the real app-server
// registry), fed with the recorded hook payloads, for the tests of what the phone lists of it.
#include "VevivaCore/CodexAppServer/CodexAppServerRequests.h"
#include "VevivaCore/Monitor/MonitorAppServerRegistry.h"
#include "tests/VevivaCore/Cards/ApplicationPreviews.h"
#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <memory>
#include <string>

namespace phonerequests {

using namespace monitortest;

inline const std::string bashSession = "c3526211-74fe-4ea8-9a5f-23af370950fd";
inline const std::string codexThread = "01a26e74-8a72-7941-96b6-7a2c04d13355";
inline const std::string questionSession = "34bae55f-a82f-4b5e-a5cf-473157467f57";
inline const std::string planSession = "760244e5-46d3-4ce9-8182-4c2b99bc8d1b";
// The fake Codex source below lists this id as a waiting session.
inline const std::string appThread = "7d3b0c5e-2f4a-4e8b-9c1d-0a1b2c3d4e5f";

// The monitor as the application builds it: real previews, the real app-server registry.
struct PhoneMonitor : monitortest::HookedMonitor {
    // Built on the queue and clock of the base class, which exist before this member does, so
    // requests and monitor share one time.
    std::shared_ptr<CodexAppServerRequests> registry = std::make_shared<CodexAppServerRequests>(queue, clock);
    std::shared_ptr<appservertest::RecordingChannel> channel = std::make_shared<appservertest::RecordingChannel>();
    // Goes up by one per request, so two requests on the same channel never carry the same wire
    // id.
    long long wire = 1;

    PhoneMonitor() {
        screens->screens = {{"screen-1", "Built-in", false}};
        // These hooks have to be set before start() below. This one captures this, so the object
        // must stay where it was built.
        customize = [this](MonitorDependencies& d) {
            d.services.appServerRequests = std::make_shared<MonitorAppServerRegistry>(registry);
            applicationPreviews(d);
        };
        fake.codex = [](const fs::path&) {
            return CodexSessionSnapshot{
                {monitortest::session(CodingProvider::codex, appThread, CodingSessionStatus::waiting, base(), "/work/app")},
                {}};
        };
        fake.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            CodexSessionSnapshot listed;
            for (const char* id : {"edit-session", "edit-root", "edit-outside"})
                listed.sessions.push_back(
                    monitortest::session(CodingProvider::claude, id, CodingSessionStatus::waiting, base(), "/work/shop"));
            return listed;
        };
        start();
    }
    // The second passes before the drain, so work the request put on the queue sees the later time
    // and has run when this returns.
    void appServer(const std::string& method, const Json& params) {
        registry->receive(channel, CodexAppServerWireID::integer(wire++), method, params);
        clock->advance(1);
        queue->drain();
    }
};

// The fixture must hold a JSON object; the result is dereferenced unchecked.
inline Json recorded(const std::string& name) { return *json::parseObject(fixture(name)); }

inline Json edit(const std::string& sessionID, const std::string& cwd, const std::string& path, int changed) {
    std::string before, after;
    for (int i = 0; i < changed; ++i) after += "line " + std::to_string(i) + "\n";
    return event(sessionID, "PermissionRequest",
                 {{"cwd", cwd},
                  {"tool_name", "Edit"},
                  {"tool_input", {{"file_path", path}, {"old_string", before}, {"new_string", after}}}});
}

// Returns the first match as a pointer into the caller's list, or null. The list must outlive the
// pointer, so don't pass a temporary.
inline const RemoteRequest* withKey(const std::vector<RemoteRequest>& list, const std::string& prefix,
                                    const std::string& tool) {
    for (const auto& request : list)
        if (request.key.starts_with(prefix) && request.tool == tool) return &request;
    return nullptr;
}

// "zv:" only as the target of as many links as we made, never an autolink.
inline bool noLinkButOurs(const std::string& text, std::size_t ours) {
    std::size_t links = 0;
    for (auto at = text.find("zv:"); at != std::string::npos; at = text.find("zv:", at + 1)) {
        // In "[a](zv:x)" the match is at 4 and the two characters before it are "](". The test for
        // at < 2 comes first because at - 2 would wrap around for a match at the very start.
        if (at < 2 || text.compare(at - 2, 2, "](") != 0) return false;
        ++links;
    }
    if (text.find("<zv:") != std::string::npos) return false;
    // The count must be exact, so a link that is missing fails as surely as one too many.
    return links == ours;
}

}  // namespace phonerequests
