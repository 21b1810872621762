#pragma once
// The known terminals and editors in which agents run, as found on this computer, and
// what the apps pane says of them and of every launch profile: which profile stands for
// a host, what the program can do with a host (its abilities), and the one line of state
// under a profile's name.
#include "Platform/Desktop/Workspace.h"
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Terminals/Editors.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct Host {
    enum class Kind { terminal, editor, app };

    std::string bundleID;  // the desktop entry id on this system; the identity
    std::string name;
    Kind kind = Kind::terminal;
    std::optional<std::filesystem::path> url;           // where it is installed; nothing: not installed
    std::optional<std::filesystem::path> editorBundle;  // the editor installation of the family, when one
    bool hasExtension = false;                          // that editor holds the program's own extension
    std::string editorName;

    const std::string& id() const { return bundleID; }
    bool installed() const { return url.has_value(); }
    // Whether a launch profile launches this host.
    bool matches(const AppProfile& profile) const;
    // Which agents run in an editor or app host.
    std::string carries() const;

    // The catalog rows: identifiers tried in order (the first one the desktop knows names it).
    struct CatalogRow {
        std::vector<std::string> ids;
        std::string name;
        Kind kind;
    };
    static const std::vector<CatalogRow>& catalog();
    // Every catalog row (installed or not) in table order, then further editors of the family
    // that `editors` reports. `extensionID`: the program's editor extension.
    static std::vector<Host> all(const Workspace& workspace, const std::vector<Editor>& editors,
                                 const std::string& extensionID);
};

struct Ability {
    enum class State { ready, limited, setup };
    enum class Action { none, installExtension };
    std::string title;
    State state = State::ready;
    std::string help;
    std::optional<std::string> actionTitle;
    Action action = Action::none;
    bool operator==(const Ability&) const = default;
};

namespace hostrules {

// A host's row: the first stored profile that matches it, or one made for it (not stored).
struct HostProfile {
    AppProfile profile;
    bool saved = false;
};
HostProfile profile(const Host& host, const std::vector<AppProfile>& profiles);

// `chosenTerminal`: the stored "agentTerminal"; `canFrame`: the desktop lets us outline the
// terminal's window; `installing` and `failed`: editors whose
// extension install runs or last failed.
std::vector<Ability> abilities(const Host& host, const std::string& chosenTerminal, bool canFrame, bool installing,
                               bool failed);

// The stored profiles that no host row shows, in stored order.
std::vector<AppProfile> otherProfiles(const std::vector<Host>& hosts, const std::vector<AppProfile>& profiles);

// The state line of a profile row.
std::string subtitle(const AppProfile& profile, const std::optional<LaunchRecord>& record, bool proxyOn, bool pathExists);

// "还支持 N 个终端和编辑器，本机未安装" / "…应用…".
std::string missingLabel(std::size_t count, Host::Kind kind);

}  // namespace hostrules

}  // namespace veviva
