/*
 * Joins a fixed table of terminals and editors with what the desktop and the editor scan find,
 * then words the rows shown for them. Host::all builds the list: table rows first, each tied to an
 * editor installation where one fits, then the editors left over. The hostrules functions are
 * pure: they take those hosts, the stored profiles and a few flags, and return profiles, abilities
 * or text without storing anything. Host::matches is the link between the two sides, so profile()
 * and otherProfiles() agree on which profile belongs to a host.
 */
#include "VevivaCore/Launcher/LaunchHosts.h"

#include "VevivaCore/Terminals/Editors.h"
#include "VevivaCore/Terminals/TerminalCommand.h"
#include "VevivaCore/Terminals/TerminalRemote.h"

#include <algorithm>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

const char* const cursorID = "cursor";
const char* const ghosttyName = "Ghostty";

bool anyOf(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Ability framing(bool canFrame) {
    if (canFrame) return {"框出位置", Ability::State::ready, "跳转时在 Agent 所在的终端窗口外描边，3 秒内淡出。"};
    return {"框出位置", Ability::State::limited, "这个桌面不让程序读出别的程序窗口的位置，跳转时不描边。"};
}

const Ability launchAgent{"启动 Agent", Ability::State::ready, "「新建任务」和「在终端启动 Agent」的快捷键在这里开新窗口。"};
const Ability onlyFront{"只切到应用", Ability::State::limited, "这个终端不提供定位标签页的接口，点任务只把它切到前台。"};

}  // namespace

// The order of the identifiers in a row matters: all() takes the first one the workspace can
// locate, and the front one stands for the host when none is found. The table is a function-local
// static, built once on the first call, so the returned reference stays valid.
const std::vector<Host::CatalogRow>& Host::catalog() {
    static const std::vector<CatalogRow> rows{
        {TerminalRemote::ghosttyIDs(), ghosttyName, Kind::terminal},
        {TerminalRemote::weztermIDs(), "WezTerm", Kind::terminal},
        {TerminalRemote::kittyIDs(), "kitty", Kind::terminal},
        {{"dev.warp.Warp", "dev.warp.Warp-Stable"}, "Warp", Kind::terminal},
        {{"Alacritty", "org.alacritty"}, "Alacritty", Kind::terminal},
        {{"code", "com.microsoft.VSCode"}, "Visual Studio Code", Kind::editor},
        {{"code-insiders", "com.microsoft.VSCodeInsiders"}, "VS Code Insiders", Kind::editor},
        {{cursorID, "com.todesktop.230313mzl4w4u92"}, "Cursor", Kind::editor},
        {{"windsurf", "com.exafunction.windsurf"}, "Windsurf", Kind::editor},
        {{"codium", "com.vscodium"}, "VSCodium", Kind::editor},
    };
    return rows;
}

std::vector<Host> Host::all(const Workspace& workspace, const std::vector<Editor>& editors, const std::string& extensionID) {
    std::vector<Host> hosts;
    std::vector<bool> used(editors.size(), false);
    // Links a host to the first unclaimed editor that is the same installation. A host that is not
    // installed has nothing to compare and keeps its editor fields empty.
    const auto attach = [&](Host& host) {
        if (!host.url) return;
        std::error_code ec;
        for (std::size_t i = 0; i < editors.size(); ++i) {
            if (used[i]) continue;
            // The editor whose installation this entry starts.
            auto info = workspace.bundle(*host.url);
            // Two ways to be the same: the editor's path is the entry itself, or it is the folder
            // holding the program the entry starts. An entry running /opt/x/code therefore matches
            // an editor at /opt/x. fs::equivalent compares the real files, so a symbolic link
            // still matches, and with `ec` an unreadable path yields false instead of throwing.
            const bool same =
                editors[i].bundleURL == *host.url ||
                (info && info->executable && fs::equivalent(editors[i].bundleURL, info->executable->parent_path(), ec));
            if (!same) continue;
            // Claiming the editor keeps it from being attached to a later row and from being
            // listed again as a further editor.
            used[i] = true;
            host.editorBundle = editors[i].bundleURL;
            host.editorName = editors[i].name;
            host.hasExtension = editors[i].has(extensionID);
            return;
        }
    };
    for (const CatalogRow& row : catalog()) {
        // Starts as an uninstalled host under the row's first identifier; a hit in the loop below
        // replaces the identifier and sets the path together.
        Host host{.bundleID = row.ids.front(), .name = row.name, .kind = row.kind};
        for (const std::string& id : row.ids)
            if (auto path = workspace.applicationPath(id)) {
                host.bundleID = id;
                host.url = *path;
                break;
            }
        if (host.kind == Kind::editor) attach(host);
        hosts.push_back(std::move(host));
    }
    // Further editors of the family, each installation once.
    for (std::size_t i = 0; i < editors.size(); ++i) {
        if (used[i]) continue;
        const std::string id = editors[i].bundleURL.string();
        // These hosts use the installation path as their identity, so two scan results with the
        // same path would collide; the later one is dropped.
        if (std::any_of(hosts.begin(), hosts.end(), [&](const Host& h) { return h.bundleID == id; })) continue;
        hosts.push_back(Host{.bundleID = id,
                             .name = editors[i].name,
                             .kind = Kind::editor,
                             .url = editors[i].bundleURL,
                             .editorBundle = editors[i].bundleURL,
                             .hasExtension = editors[i].has(extensionID),
                             .editorName = editors[i].name});
    }
    return hosts;
}

// An uninstalled host matches nothing, and neither does a command-line profile. The path
// comparison catches profiles stored without a bundle identifier or with a different one; it
// compares plain text, so another spelling of the same path does not match.
bool Host::matches(const AppProfile& profile) const {
    if (!url || profile.kind != AppKind::gui) return false;
    if (profile.bundleIdentifier && *profile.bundleIdentifier == bundleID) return true;
    return profile.path == url->string();
}

std::string Host::carries() const {
    if (kind == Kind::app) return "运行 Codex";
    return std::string("运行") + (bundleID == cursorID ? "Cursor 自带的 Agent、" : "") +
           "Claude Code、Codex 扩展，以及集成终端里的命令行 Agent";
}

namespace hostrules {

// Stored order decides when several profiles match. The made-up profile gets the id "host." plus
// the host's identifier, so it is the same on each call, and its path is empty when the host is
// not installed.
HostProfile profile(const Host& host, const std::vector<AppProfile>& profiles) {
    for (const AppProfile& p : profiles)
        if (host.matches(p)) return {p, true};
    return {AppProfile{.id = "host." + host.bundleID,
                       .name = host.name,
                       .kind = AppKind::gui,
                       .path = host.url ? host.url->string() : std::string(),
                       .launchMethod = LaunchMethod::environment,
                       .bundleIdentifier = host.bundleID},
            false};
}

std::vector<Ability> abilities(const Host& host, const std::string& chosenTerminal, bool canFrame, bool installing,
                               bool failed) {
    // The stored choice may be any identifier of the family, not just the one this host was found
    // under, so the test goes by the host's name and the whole identifier list.
    const bool chosen = host.installed() && !chosenTerminal.empty() &&
                        ((host.name == "kitty" && anyOf(TerminalRemote::kittyIDs(), chosenTerminal)) ||
                         (host.name == "WezTerm" && anyOf(TerminalRemote::weztermIDs(), chosenTerminal)));
    std::vector<Ability> out;
    if (host.kind == Host::Kind::editor) {
        out.push_back({"打开扩展会话", Ability::State::ready,
                       "Claude Code、Codex 扩展里的会话直接打开，首次会询问是否允许外部应用打开链接。"});
        if (!host.editorBundle) {
            out.push_back({"回到集成终端", Ability::State::ready, "安装 Zadadizu 扩展后可直接跳到集成终端里的对应标签页。"});
        } else if (host.hasExtension) {
            out.push_back(
                {"回到集成终端", Ability::State::ready, "已安装 Zadadizu 扩展，可直接跳到集成终端里 Agent 所在的标签页。"});
        } else {
            // `failed` changes the help text and `installing` the button title, independently of
            // each other: a retry under way after a failure shows the failure text with the busy
            // title.
            const std::string help = failed ? "安装失败，请确认 " + host.editorName + " 能正常打开后重试。"
                                            : "安装 Zadadizu 扩展后可直接跳到集成终端里的对应标签页；否则只切到编辑器。";
            out.push_back({"回到集成终端", Ability::State::setup, help, std::string(installing ? "正在安装…" : "安装扩展"),
                           Ability::Action::installExtension});
        }
        return out;
    }
    if (host.kind == Host::Kind::app) {
        out.push_back({"打开原任务", Ability::State::ready, "Codex App 里的任务点一下直接打开。"});
        out.push_back({"接手新任务", Ability::State::ready, "运行位置选「Codex」开的任务完成后，可在 Codex App 接着做。"});
        return out;
    }
    // Comes first, ahead of the abilities for getting back to a task, and only for the installed
    // terminal the user chose.
    if (chosen) out.push_back(launchAgent);
    if (host.name == "WezTerm") {
        out.push_back({"回到分栏", Ability::State::ready, "通过 wezterm cli 切到 Agent 所在的分栏。"});
        out.push_back(framing(canFrame));
    } else if (host.name == "kitty") {
        out.push_back({"回到窗口", Ability::State::ready,
                       "需要在 kitty.conf 开启 allow_remote_control 和 listen_on，否则只切到 kitty。"});
        out.push_back(framing(canFrame));
    } else {
        // Ghostty is driven by scripts only where they run; here, as Warp and Alacritty, it only comes forward.
        out.push_back(onlyFront);
    }
    return out;
}

// Uses the same test as profile(), so a profile shown in a host row is not repeated here.
// Command-line profiles all land here, since matches() refuses them.
std::vector<AppProfile> otherProfiles(const std::vector<Host>& hosts, const std::vector<AppProfile>& profiles) {
    std::vector<AppProfile> out;
    for (const AppProfile& p : profiles)
        if (std::none_of(hosts.begin(), hosts.end(), [&](const Host& h) { return h.matches(p); })) out.push_back(p);
    return out;
}

// Tests run from the strongest fact down: a missing path hides any earlier record, and without a
// record the line says what a click does. `proxyOn` is the present setting, while record->proxy is
// what that launch used, so the proxied wording for a launched app needs both.
std::string subtitle(const AppProfile& profile, const std::optional<LaunchRecord>& record, bool proxyOn, bool pathExists) {
    const bool cli = profile.kind == AppKind::cli;
    if (!pathExists) return "未找到应用 · 编辑路径";
    if (!record) return cli ? "在终端中启动" : "打开或切到前台";
    switch (record->state) {
    case LaunchState::launched: return proxyOn && record->proxy ? "已按代理配置启动 · 流量未验证" : "已启动";
    case LaunchState::activated: return proxyOn ? "已切到前台 · 原代理状态不变" : "已切到前台";
    case LaunchState::alreadyRunning:
        if (cli) return "已运行 · 查看终端";
        return proxyOn ? "已运行 · 需退出后应用新设置" : "已运行 · 可切到前台";
    // With the proxy since turned off, the old refusal no longer stands in the way, so the line
    // invites a click again.
    case LaunchState::proxyUnavailable: return proxyOn ? "代理不可用 · 未启动" : "点击打开";
    case LaunchState::failed: return "启动失败";
    case LaunchState::requested: return "等待终端执行";
    case LaunchState::exited: return "进程已退出";
    }
    // Reached only by a value outside the states handled above; each of those returns.
    return {};
}

std::string missingLabel(std::size_t count, Host::Kind kind) {
    return "还支持 " + std::to_string(count) + " 个" + (kind == Host::Kind::app ? "应用" : "终端和编辑器") + "，本机未安装";
}

}  // namespace hostrules

}  // namespace veviva
