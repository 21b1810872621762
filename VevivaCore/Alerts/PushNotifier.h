#pragma once
// Turns session events into Bark pushes: the user's push settings (kept in the user
// defaults), the gates (switched on, kind chosen, user away, not a repeat within 30 s),
// the send off the main thread and the last failure for the settings pane.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/UserPresence.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Net/HttpClient.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace veviva {

// What the monitor calls when an agent waits, a session ends or a usage warning is raised.
class PushNotifying {
public:
    virtual ~PushNotifying() = default;
    virtual void notify(PushKind kind, const std::string& title, const std::string& detail,
                        const std::optional<std::string>& sessionTitle) = 0;
};

class PushNotifier final : public PushService, public PushNotifying {
public:
    struct Services {
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<BackgroundExecutor> executor;
        std::shared_ptr<UserPresence> presence;
        net::HttpClient::Options http;
    };

    // Reads the settings once; main thread from then on.
    explicit PushNotifier(Services services);
    ~PushNotifier() override;

    bool enabled() const { return enabled_; }
    const std::string& server() const { return server_; }
    const std::string& deviceKey() const { return deviceKey_; }
    const std::set<PushKind>& kinds() const { return kinds_; }
    bool awayOnly() const { return awayOnly_; }
    bool previews() const { return previews_; }
    // Each assignment stores its key at once.
    void setEnabled(bool value);
    void setServer(std::string value);
    void setDeviceKey(std::string value);
    void setKinds(std::set<PushKind> value);
    void setAwayOnly(bool value);
    void setPreviews(bool value);

    // The failure text of the last push that finished; nothing after a success.
    Published<std::optional<std::string>>& lastError() { return lastError_; }

    void notify(PushKind kind, const std::string& title, const std::string& detail,
                const std::optional<std::string>& sessionTitle) override;
    // Sends a test push whatever the gates say; `done` gets nothing on success, else the
    // failure text (main thread).
    void sendTest(std::function<void(std::optional<std::string>)> done);

    // Locked screen, sleeping display, or no input for 120 s or more.
    static bool isAway(const UserPresence& presence);
    bool isAway() const { return isAway(*services_.presence); }

    // One exchange, blocking: nothing on success, else the failure text.
    static std::optional<std::string> send(const net::HttpRequest& request, const net::HttpClient::Options& options);

    static constexpr double repeatWindow = 30;
    static constexpr double awayAfter = 120;

private:
    void sendInBackground(net::HttpRequest request, std::function<void(std::optional<std::string>)> done);

    Services services_;
    bool enabled_ = false;
    std::string server_;
    std::string deviceKey_;
    std::set<PushKind> kinds_;
    bool awayOnly_ = true;
    bool previews_ = false;
    Published<std::optional<std::string>> lastError_;
    std::map<std::string, Date> recent_;
    Lifetime alive_;
};

}  // namespace veviva
