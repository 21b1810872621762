/*
 * Turns launch settings into what a child process receives, checks them, and converts the models
 * to and from JSON. LauncherConfiguration::validate() runs the proxy's and each profile's own
 * check and adds the rules that span profiles. For a launch, ProxyConfiguration supplies the
 * environment and the Chromium switches, and AppProfile decides from the bundle on disk whether
 * those switches go before its own arguments. The hand-written from_json functions do not call
 * validate(), so a decoded value can still break the rules until that is run. The enum strings
 * serve as JSON values, and the protocol's string is also the scheme in proxy URLs.
 */
#include "VevivaCore/Config/LauncherModels.h"

#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Support/JsonCoding.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/RawValues.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <map>
#include <set>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// Assigns only after the lookup has succeeded, so a throw leaves the target as it was. An unknown
// name is an error and never falls back to a default case.
template <class E, class Lookup>
void decodeEnum(const Json& j, E& value, Lookup lookup, const char* typeName) {
    // Must precede get_ref, which needs a string; this way the error names the enum type being
    // decoded.
    if (!j.is_string()) throw JsonDecodingError(std::string("expected a string for ") + typeName);
    auto parsed = lookup(j.get_ref<const std::string&>());
    if (!parsed) throw JsonDecodingError(std::string("unknown ") + typeName + " \"" + j.get<std::string>() + "\"");
    value = *parsed;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The separator goes before each part but the first, so an empty list gives "" and {"a", "b"} with
// "," gives "a,b". Parts are not escaped; callers depend on validate() having refused separators
// inside them.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

const char* const hostAndPortMessage = "代理主机只能填写主机名或 IP，端口范围为 1–65535。";
const char* const profileMessage = "App 名称不能为空，路径必须为绝对路径，参数不能包含空字符。";

// Notes the program once wrote by itself; reading them back gives no notes.
const std::set<std::string>& generatedNotes() {
    // Matched as whole texts against stored notes, so changing even one character here would make
    // files holding the old text show it as a note again.
    static const std::set<std::string> notes = {
        "同时传入代理环境变量与 Chromium 参数；不保证所有网络组件使用代理。",
        "在 Terminal 中启动并注入代理环境变量；HTTP / SOCKS5 支持取决于当前 CLI 版本。运行中检测为尽力检查。",
        "仅传入环境变量。原生 App 可能不采用这些设置，代理效果未验证。",
    };
    return notes;
}

}  // namespace

// A two-way choice: a third protocol added to the enum would come out as "socks5" until this is
// changed. The string is also the scheme that url() writes.
std::string_view rawValue(ProxyProtocol value) { return value == ProxyProtocol::http ? "http" : "socks5"; }
std::string_view rawValue(AppKind value) { return value == AppKind::gui ? "gui" : "cli"; }
std::string_view rawValue(LaunchMethod value) {
    return value == LaunchMethod::environment ? "environment" : "environmentAndChromium";
}
std::string_view rawValue(LaunchState value) {
    // There is no default label, so a compiler that checks enum switches can point out a new
    // state. The return below is reached only by a value outside the listed cases.
    switch (value) {
    case LaunchState::launched: return "launched";
    case LaunchState::activated: return "activated";
    case LaunchState::alreadyRunning: return "alreadyRunning";
    case LaunchState::proxyUnavailable: return "proxyUnavailable";
    case LaunchState::failed: return "failed";
    case LaunchState::requested: return "requested";
    case LaunchState::exited: return "exited";
    }
    return "failed";
}

// These lookups are handed allCases from the header. A case missing from that array could be
// written to JSON but not read back.
std::optional<ProxyProtocol> ProxyProtocols::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }
std::optional<AppKind> AppKinds::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }
std::optional<LaunchMethod> LaunchMethods::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }
std::optional<LaunchState> LaunchStates::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }

// Storing names rather than numbers keeps saved files valid when the enum's cases are reordered.
// Renaming a raw string, however, breaks files that hold it.
void to_json(Json& j, ProxyProtocol value) { j = std::string(rawValue(value)); }
void from_json(const Json& j, ProxyProtocol& value) { decodeEnum(j, value, ProxyProtocols::fromRawValue, "ProxyProtocol"); }
void to_json(Json& j, AppKind value) { j = std::string(rawValue(value)); }
void from_json(const Json& j, AppKind& value) { decodeEnum(j, value, AppKinds::fromRawValue, "AppKind"); }
void to_json(Json& j, LaunchMethod value) { j = std::string(rawValue(value)); }
void from_json(const Json& j, LaunchMethod& value) { decodeEnum(j, value, LaunchMethods::fromRawValue, "LaunchMethod"); }
void to_json(Json& j, LaunchState value) { j = std::string(rawValue(value)); }
void from_json(const Json& j, LaunchState& value) { decodeEnum(j, value, LaunchStates::fromRawValue, "LaunchState"); }

// Proxy

std::string ProxyConfiguration::url() const {
    std::string shownHost = contains(host, ":") ? "[" + host + "]" : host;
    return std::string(rawValue(protocol)) + "://" + shownHost + ":" + std::to_string(port);
}

void ProxyConfiguration::validate() const {
    // Whitespace is looked for in the whole host, so "my host" is refused just as " myhost" is.
    bool whitespace = false;
    for (char32_t c : text::codePoints(host))
        if (text::isWhitespace(c)) whitespace = true;
    if (host.empty() || text::trim(host) != host || whitespace)
        throw LauncherError::invalidConfiguration(hostAndPortMessage);
    // The explicit length 7 keeps the final NUL in the set; without it the view would end at "#"
    // and a host with an embedded NUL would get through. The other characters would change how the
    // URL splits: "a/b" would push the port into the path. Brackets are refused because url() adds
    // its own.
    if (host.find_first_of(std::string_view("/@[]?#\0", 7)) != std::string::npos || port < 1 || port > 65535)
        throw LauncherError::invalidConfiguration(hostAndPortMessage);
    // With a colon present the host must be a full IPv6 literal. "::1" parses, while
    // "example.com:8080" does not and gets the message about ports. The NUL check above makes
    // c_str() cover the whole host.
    if (contains(host, ":")) {
        in6_addr address{};
        if (::inet_pton(AF_INET6, host.c_str(), &address) != 1)
            throw LauncherError::invalidConfiguration("主机字段不能包含端口；IPv6 请填写不带方括号的完整地址。");
    }
    // Entries are later joined with "," for the environment and ";" for Chromium, so an entry
    // "a,b" would turn into two there.
    for (const auto& entry : bypass) {
        for (char32_t c : text::codePoints(entry)) {
            if (text::isLineBreak(c) || c == 0 || c == ',' || c == ';')
                throw LauncherError::invalidConfiguration("绕过地址不能包含换行、逗号或分号。");
        }
    }
}

Environment ProxyConfiguration::environment(const Environment& inheriting) const {
    static const std::set<std::string> proxyNames = {"http_proxy", "https_proxy", "all_proxy",
                                                     "no_proxy",   "ftp_proxy",   "rsync_proxy"};
    Environment out;
    for (const auto& [name, value] : inheriting) {
        // Compared in lower case, so HTTP_PROXY and Http_Proxy are dropped too. ftp_proxy and
        // rsync_proxy are removed here but not set again below.
        if (proxyNames.count(text::lowercased(name))) continue;
        if (name.starts_with("CODEX_") && name != "CODEX_HOME") continue;
        out.emplace(name, value);
    }
    // Returning after the filter means a disabled proxy gives the child no inherited proxy
    // variables, rather than passing on the launcher's own.
    if (!enabled) return out;
    std::string proxyURL = url();
    // Both spellings are set because programs differ in which they read; curl, for one, takes
    // http_proxy only in lower case.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        out[name] = proxyURL;
    // Set even for an empty bypass list, so the two variables are then present with an empty
    // value.
    std::string noProxy = joined(bypass, ",");
    out["NO_PROXY"] = noProxy;
    out["no_proxy"] = noProxy;
    return out;
}

std::vector<std::string> ProxyConfiguration::chromiumArguments() const {
    if (!enabled) return {};
    std::vector<std::string> out = {"--proxy-server=" + url()};
    if (!bypass.empty()) out.push_back("--proxy-bypass-list=" + joined(bypass, ";"));
    return out;
}

// Profiles

void AppProfile::validate() const {
    if (hotKey) hotKey->validate();
    // The length 1 matters: a view made from "\0" alone would be empty, and an empty part is found
    // in every string, so every path would be refused.
    bool nul = contains(path, std::string_view("\0", 1));
    for (const auto& argument : arguments)
        if (contains(argument, std::string_view("\0", 1))) nul = true;
    // A name of blanks only is refused, but a name with blanks around it passes and is stored
    // untrimmed. The path is judged by its text alone; whether it exists is not checked.
    if (id.empty() || text::trim(name).empty() || !path.starts_with("/") || nul)
        throw LauncherError::invalidConfiguration(profileMessage);
    // On Linux a desktop entry names an application as well as a folder does.
    if (kind == AppKind::gui && !path.ends_with(".app") && !path.ends_with(".desktop"))
        throw LauncherError::invalidConfiguration(
            "图形 App 的路径必须指向 .desktop 文件，或名称以 .app 结尾、内含 AppRun 的应用文件夹。");
    // launchArguments() adds these after the generated switches, so a proxy option here would
    // compete with the configured one. The prefix tests catch "--proxy-server=x" as well as the
    // bare switch, and they apply to CLI profiles too.
    for (const auto& argument : arguments) {
        if (argument == "--no-proxy-server" || argument == "--proxy-auto-detect" || argument.starts_with("--proxy-server") ||
            argument.starts_with("--proxy-pac-url") || argument.starts_with("--proxy-bypass-list"))
            throw LauncherError::invalidConfiguration("请在代理配置中设置代理，不要在 App 参数中添加冲突的代理选项。");
    }
}

// Works from the frameworks the workspace reports for path and ignores the stored launchMethod. A
// CLI profile is answered without looking at the disk, and when no framework qualifies the answer
// is the environment alone.
LaunchMethod AppProfile::automaticLaunchMethod(const Workspace& workspace) const {
    if (kind == AppKind::cli) return LaunchMethod::environment;
    static const std::set<std::string> chromiumFrameworks = {
        "com.github.Electron.framework", "org.chromium.Chromium.framework", "com.google.Chrome.framework"};
    for (const auto& entry : workspace.frameworks(path)) {
        if (fs::path(entry.name).extension() != ".framework") continue;
        if (!entry.info || entry.info->packageType != "FMWK") continue;
        // A known identifier is enough by itself. A framework with another identifier, or none,
        // can still qualify by its resource files below.
        if (entry.info->identifier && chromiumFrameworks.count(*entry.info->identifier))
            return LaunchMethod::environmentAndChromium;
        if (!entry.info->resourceNames) continue;
        const auto& names = *entry.info->resourceNames;
        auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
        // Either a file named snapshot_blob.bin or one such as "v8_context_snapshot.x86_64.bin"
        // counts. The snapshot and all three named files must sit in the same framework; if one is
        // missing, the loop goes on to the next framework.
        bool snapshot = has("snapshot_blob.bin") || std::any_of(names.begin(), names.end(), [](const std::string& n) {
                            return n.starts_with("v8_context_snapshot") && n.ends_with(".bin");
                        });
        if (snapshot && has("chrome_100_percent.pak") && has("resources.pak") && has("icudtl.dat"))
            return LaunchMethod::environmentAndChromium;
    }
    return LaunchMethod::environment;
}

LaunchMethod AppProfile::automaticLaunchMethod() const { return automaticLaunchMethod(*Workspace::system()); }

std::vector<std::string> AppProfile::launchArguments(const ProxyConfiguration& proxy, const Workspace& workspace) const {
    // With the proxy off the bundle is not inspected and the profile's arguments go out unchanged.
    // With it on, a Chromium app with the argument "--foo" gets the proxy switches first and
    // "--foo" last.
    if (!proxy.enabled) return arguments;
    std::vector<std::string> out;
    if (automaticLaunchMethod(workspace) == LaunchMethod::environmentAndChromium) out = proxy.chromiumArguments();
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

std::vector<std::string> AppProfile::launchArguments(const ProxyConfiguration& proxy) const {
    return launchArguments(proxy, *Workspace::system());
}

// Configuration

void LauncherConfiguration::validate() const {
    // Only 1 is accepted, so 0 and 2 both fail. Checking this first reports a file of another
    // version as such, not by some field that happens to be invalid.
    if (version != 1) throw LauncherError::invalidConfiguration("不支持的配置版本：" + std::to_string(version));
    proxy.validate();
    // Runs over all profiles before any is validated by itself, so two profiles with empty IDs are
    // reported as duplicates, and a single empty ID by its own profile's check.
    std::set<std::string> ids;
    for (const auto& profile : profiles) {
        if (!ids.insert(profile.id).second) throw LauncherError::invalidConfiguration("App 配置 ID 不能重复。");
    }
    for (const auto& profile : profiles) profile.validate();
    // Two hot keys count as the same when key code and modifiers are equal; nothing else in them
    // is compared. The mapped value is the name of the first profile to use the combination.
    std::map<HotKey, std::string, bool (*)(const HotKey&, const HotKey&)> firstHolder([](const HotKey& a, const HotKey& b) {
        return std::pair(a.keyCode, a.modifiers) < std::pair(b.keyCode, b.modifiers);
    });
    for (const auto& profile : profiles) {
        if (!profile.hotKey) continue;
        // emplace leaves an existing entry alone, so on a clash it->second is still the earlier
        // profile's name, which the message needs.
        auto [it, inserted] = firstHolder.emplace(*profile.hotKey, profile.name);
        if (!inserted)
            throw LauncherError::invalidConfiguration(profile.name + " 与 " + it->second + " 使用了相同的快捷键 " +
                                                      profile.hotKey->displayString() + "，请选择不同的组合。");
    }
}

LauncherConfiguration LauncherConfiguration::defaults(const Workspace& workspace) {
    // The proxy starts disabled but with a full host and port, because validate() checks them even
    // when it is off. The bypass list names the local machine by host name, IPv4 and IPv6.
    return LauncherConfiguration{
        .version = 1,
        .proxy = ProxyConfiguration{.enabled = false,
                                    .protocol = ProxyProtocol::http,
                                    .host = "127.0.0.1",
                                    .port = 7897,
                                    .bypass = {"localhost", "127.0.0.1", "::1"}},
        .profiles = defaultProfiles(workspace),
    };
}

LauncherConfiguration LauncherConfiguration::defaults() { return defaults(*Workspace::system()); }

std::vector<AppProfile> LauncherConfiguration::defaultProfiles(const Workspace& workspace) {
    const char* path = std::getenv("PATH");
    // The account's own home folder, as the system records it; $HOME does not move it.
    return defaultProfiles(workspace, path ? std::optional<std::string>(path) : std::nullopt, paths::accountHome().string());
}

std::vector<AppProfile> LauncherConfiguration::defaultProfiles() { return defaultProfiles(*Workspace::system()); }

std::vector<std::string> LauncherConfiguration::codexCLIFolders(const std::string& home) {
    // Order matters: these are searched after PATH, and the first folder with an executable codex
    // wins.
    return {home + "/.local/bin", "/opt/homebrew/bin", "/usr/local/bin"};
}

std::vector<AppProfile> LauncherConfiguration::defaultProfiles(const Workspace& workspace,
                                                               const std::optional<std::string>& path,
                                                               const std::string& home) {
    return defaultProfiles(workspace, path, home, codexCLIFolders(home));
}

std::vector<AppProfile> LauncherConfiguration::defaultProfiles(const Workspace&, const std::optional<std::string>& path,
                                                               const std::string&,
                                                               const std::vector<std::string>& codexFolders) {
    // An unset PATH is treated like an empty one. PATH folders come first, so a codex found there
    // is preferred to one in the extra folders.
    auto folders = searchpath::entries(path.value_or(""));
    folders.insert(folders.end(), codexFolders.begin(), codexFolders.end());
    auto candidates = searchpath::inFolders(folders, "codex");
    // When nothing is found a fixed path is used, so the profile is still offered and its path
    // stays absolute, as validate() requires.
    std::string codexCLI = searchpath::firstExecutable(candidates).value_or("/opt/homebrew/bin/codex").string();
    // The Codex and ChatGPT desktop applications have no Linux build, so they are not offered.
    return {AppProfile{.id = "codex-cli",
                       .name = "Codex CLI",
                       .kind = AppKind::cli,
                       .path = std::move(codexCLI),
                       .arguments = {},
                       .launchMethod = LaunchMethod::environment,
                       .bundleIdentifier = std::nullopt}};
}

// Coding

void to_json(Json& j, const ProxyConfiguration& value) {
    j = Json::object();
    coding::put(j, "enabled", value.enabled);
    coding::put(j, "protocol", value.protocol);
    coding::put(j, "host", value.host);
    coding::put(j, "port", value.port);
    coding::put(j, "bypass", value.bypass);
}

void from_json(const Json& j, ProxyConfiguration& value) {
    // Set first because the key may be missing; it then reads as off, whatever the target object
    // held before.
    value.enabled = false;
    coding::getIfPresent(j, "enabled", value.enabled);
    coding::get(j, "protocol", value.protocol);
    coding::get(j, "host", value.host);
    coding::get(j, "port", value.port);
    coding::get(j, "bypass", value.bypass);
}

void to_json(Json& j, const AppProfile& value) {
    j = Json::object();
    coding::put(j, "id", value.id);
    coding::put(j, "name", value.name);
    coding::put(j, "kind", value.kind);
    coding::put(j, "path", value.path);
    coding::put(j, "arguments", value.arguments);
    coding::put(j, "launchMethod", value.launchMethod);
    coding::put(j, "bundleIdentifier", value.bundleIdentifier);
    coding::put(j, "notes", value.notes);
    coding::put(j, "hotKey", value.hotKey);
}

void from_json(const Json& j, AppProfile& value) {
    coding::get(j, "id", value.id);
    coding::get(j, "name", value.name);
    coding::get(j, "kind", value.kind);
    coding::get(j, "path", value.path);
    coding::get(j, "arguments", value.arguments);
    // A missing key means the environment method, even when decoding into an object that was
    // already in use.
    value.launchMethod = LaunchMethod::environment;
    coding::getIfPresent(j, "launchMethod", value.launchMethod);
    coding::get(j, "bundleIdentifier", value.bundleIdentifier);
    coding::get(j, "notes", value.notes);
    coding::get(j, "hotKey", value.hotKey);
    // Must follow the reading of notes. Only an exact match is cleared, so a note the user has
    // edited or added to is kept.
    if (value.notes && generatedNotes().count(*value.notes)) value.notes.reset();
}

VEVIVA_JSON_CODING(LauncherConfiguration, version, proxy, profiles)

// Records

ProxyCheckResult ProxyCheckResult::make(bool available, Date checkedAt, std::string message,
                                        const ProxyConfiguration& proxy) {
    // Copies the endpoint into the result, so matches() can later tell whether the check still
    // applies to the current settings.
    return ProxyCheckResult{.available = available,
                            .checkedAt = checkedAt,
                            .message = std::move(message),
                            .protocol = proxy.protocol,
                            .host = proxy.host,
                            .port = proxy.port};
}

bool ProxyCheckResult::matches(const ProxyConfiguration& proxy) const {
    return protocol == proxy.protocol && host == proxy.host && port == proxy.port;
}

VEVIVA_JSON_CODING(LaunchRecord, profileID, state, launchedAt, message, pid, trafficVerified, requestID, proxy)

VEVIVA_JSON_CODING(ProxyCheckResult, available, checkedAt, message, protocol, host, port)

VEVIVA_JSON_CODING(LauncherStatus, version, updatedAt, startedAt, proxy, launches)

}  // namespace veviva
