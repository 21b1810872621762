#pragma once
// The launcher's data model: launch profiles, the proxy settings every launch gets,
// what they turn into for a child process, and the records of what happened.
#include "Platform/Date.h"
#include "Platform/Desktop/Workspace.h"
#include "VevivaCore/Support/HotKey.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

enum class ProxyProtocol { http, socks5 };
enum class AppKind { gui, cli };
enum class LaunchMethod { environment, environmentAndChromium };

std::string_view rawValue(ProxyProtocol value);
std::string_view rawValue(AppKind value);
std::string_view rawValue(LaunchMethod value);

namespace ProxyProtocols {
inline constexpr std::array<ProxyProtocol, 2> allCases{ProxyProtocol::http, ProxyProtocol::socks5};
std::optional<ProxyProtocol> fromRawValue(std::string_view raw);
}  // namespace ProxyProtocols
namespace AppKinds {
inline constexpr std::array<AppKind, 2> allCases{AppKind::gui, AppKind::cli};
std::optional<AppKind> fromRawValue(std::string_view raw);
}  // namespace AppKinds
namespace LaunchMethods {
inline constexpr std::array<LaunchMethod, 2> allCases{LaunchMethod::environment, LaunchMethod::environmentAndChromium};
std::optional<LaunchMethod> fromRawValue(std::string_view raw);
}  // namespace LaunchMethods

using Environment = std::map<std::string, std::string>;

struct ProxyConfiguration {
    bool enabled = false;
    ProxyProtocol protocol = ProxyProtocol::http;
    std::string host;
    std::int64_t port = 0;
    std::vector<std::string> bypass;

    bool operator==(const ProxyConfiguration&) const = default;

    // "<scheme>://<host>:<port>", an IPv6 host in square brackets.
    std::string url() const;
    // Throws LauncherError::invalidConfiguration; checked whether enabled or not.
    void validate() const;
    // The inherited environment without any proxy or CODEX_ variable (CODEX_HOME stays),
    // then, when enabled, the six proxy variables and the two bypass variables.
    Environment environment(const Environment& inheriting) const;
    std::vector<std::string> chromiumArguments() const;
};

struct AppProfile {
    std::string id;
    std::string name;
    AppKind kind = AppKind::gui;
    std::string path;
    std::vector<std::string> arguments;
    LaunchMethod launchMethod = LaunchMethod::environment;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> notes;
    std::optional<HotKey> hotKey;

    bool operator==(const AppProfile&) const = default;

    void validate() const;
    // Chromium switches first for an app that takes them (only with the proxy enabled), then the own arguments.
    std::vector<std::string> launchArguments(const ProxyConfiguration& proxy, const Workspace& workspace) const;
    std::vector<std::string> launchArguments(const ProxyConfiguration& proxy) const;
    // Decided from the bundle on disk: a bundled Chromium or Electron framework takes the switches.
    LaunchMethod automaticLaunchMethod(const Workspace& workspace) const;
    LaunchMethod automaticLaunchMethod() const;
};

struct LauncherConfiguration {
    std::int64_t version = 1;
    ProxyConfiguration proxy;
    std::vector<AppProfile> profiles;

    bool operator==(const LauncherConfiguration&) const = default;

    void validate() const;

    static LauncherConfiguration defaults(const Workspace& workspace);
    static LauncherConfiguration defaults();
    // The built-in profiles: of the applications offered, those with a Linux build (the Codex CLI).
    static std::vector<AppProfile> defaultProfiles(const Workspace& workspace);
    static std::vector<AppProfile> defaultProfiles();
    // The same with the inputs named, for tests: $PATH (nullopt when unset), the home folder,
    // and the folders searched for the Codex CLI after PATH (by default codexCLIFolders(home)).
    static std::vector<AppProfile> defaultProfiles(const Workspace& workspace, const std::optional<std::string>& path,
                                                   const std::string& home);
    static std::vector<AppProfile> defaultProfiles(const Workspace& workspace, const std::optional<std::string>& path,
                                                   const std::string& home, const std::vector<std::string>& codexFolders);
    // ~/.local/bin of `home`, then the usual install folders.
    static std::vector<std::string> codexCLIFolders(const std::string& home);
};

void to_json(Json& j, const ProxyConfiguration& value);
void from_json(const Json& j, ProxyConfiguration& value);
void to_json(Json& j, const AppProfile& value);
void from_json(const Json& j, AppProfile& value);
void to_json(Json& j, const LauncherConfiguration& value);
void from_json(const Json& j, LauncherConfiguration& value);

// Launch records and the launcher status.

enum class LaunchState { launched, activated, alreadyRunning, proxyUnavailable, failed, requested, exited };
std::string_view rawValue(LaunchState value);
namespace LaunchStates {
inline constexpr std::array<LaunchState, 7> allCases{
    LaunchState::launched, LaunchState::activated, LaunchState::alreadyRunning, LaunchState::proxyUnavailable,
    LaunchState::failed,   LaunchState::requested, LaunchState::exited};
std::optional<LaunchState> fromRawValue(std::string_view raw);
}  // namespace LaunchStates

struct LaunchRecord {
    std::string profileID;
    LaunchState state = LaunchState::failed;
    Date launchedAt{};
    std::string message;
    std::optional<std::int64_t> pid;
    bool trafficVerified = false;
    std::optional<std::string> requestID;
    std::optional<ProxyConfiguration> proxy;

    bool operator==(const LaunchRecord&) const = default;
};

struct ProxyCheckResult {
    bool available = false;
    Date checkedAt{};
    std::string message;
    ProxyProtocol protocol = ProxyProtocol::http;
    std::string host;
    std::int64_t port = 0;

    bool operator==(const ProxyCheckResult&) const = default;

    // Keeps the probed protocol, host and port; not whether it was enabled nor the bypass list.
    static ProxyCheckResult make(bool available, Date checkedAt, std::string message, const ProxyConfiguration& proxy);
    bool matches(const ProxyConfiguration& proxy) const;
};

struct LauncherStatus {
    std::int64_t version = 1;
    Date updatedAt{};
    std::optional<Date> startedAt;
    std::optional<ProxyCheckResult> proxy;
    std::vector<LaunchRecord> launches;
};

void to_json(Json& j, const LaunchRecord& value);
void from_json(const Json& j, LaunchRecord& value);
void to_json(Json& j, const ProxyCheckResult& value);
void from_json(const Json& j, ProxyCheckResult& value);
void to_json(Json& j, const LauncherStatus& value);
void from_json(const Json& j, LauncherStatus& value);

void to_json(Json& j, ProxyProtocol value);
void from_json(const Json& j, ProxyProtocol& value);
void to_json(Json& j, AppKind value);
void from_json(const Json& j, AppKind& value);
void to_json(Json& j, LaunchMethod value);
void from_json(const Json& j, LaunchMethod& value);
void to_json(Json& j, LaunchState value);
void from_json(const Json& j, LaunchState& value);

}  // namespace veviva
