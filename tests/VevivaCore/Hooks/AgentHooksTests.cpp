/*
 * Exercises the code that writes managed hook commands into the agents' JSON settings files and
 * switches on the hooks feature in a TOML configuration. Pure edits of settings objects and
 * strings are checked first, then the file layer that applies such an edit through a change
 * function. In the file tests a true result means the file was written and false means nothing
 * needed writing, and refusals must leave the content untouched. A command counts as ours by the
 * marker at its end, so the helpers below sort hooks by that marker alone. The last test runs a
 * real agent against files prepared by the same calls and compares its trust keys with the
 * computed ones.
 */
#include "Platform/Files/FileIO.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/TomlCheck.h"
#include "tests/Support/OfflineAgents.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
using AgentHookConfig::Entry;
using testsupport::readText;
using testsupport::TempDir;
using testsupport::writeText;
namespace fs = std::filesystem;

namespace {

// The settings tests only store and compare this string and never run it, so the path does not
// have to exist. Passing no root keeps VEVIVA_HOME out of the line.
const std::string kCommand = AgentHookConfig::command("/opt/Zadadizu/bin/Zadadizu", CodingProvider::claude, std::nullopt);
// Same marker but another executable path, as left behind by an earlier place of installation. It
// is spelled out by hand, so it does not follow changes in AgentHookConfig::command.
const std::string kOldCommand =
    "[ -x '/old/place/Zadadizu' ] && exec '/old/place/Zadadizu' --hook claude || exit 0 # veviva-managed";

// Builds the inner object of the nested form, where a group holds its hooks in a list. The flat
// form has no "type" and is spelled out where a test needs it.
Json hook(const std::string& command, int timeout) {
    return Json{{"type", "command"}, {"command", command}, {"timeout", timeout}};
}

// Throws when the content is not valid JSON, which fails the calling test.
Json parseFile(const fs::path& file) { return Json::parse(readText(file)); }

// Looks at the end of the string only, so the marker followed by as little as one space makes a
// command foreign.
bool marked(const std::string& command) { return command.ends_with(AgentHookConfig::marker); }

// Every hook command as "event: command", in file order, split into ours and the rest.
struct Commands {
    // Entries read event|matcher|timeout|command, with missing parts as an empty string or 0. A
    // hook without matcher on Stop with timeout 1 and command notify gives "Stop||1|notify".
    std::vector<std::string> ours;
    std::vector<std::string> foreign;
};
// Flattens the nested and the flat layout into the same line form, so that one comparison serves
// each agent. Settings without a "hooks" object give two empty lists, and events whose value is
// not an array are passed over.
Commands commandsIn(const Json& settings) {
    Commands out;
    if (!settings.contains("hooks") || !settings["hooks"].is_object()) return out;
    for (auto& [event, groups] : settings["hooks"].items()) {
        if (!groups.is_array()) continue;
        for (const Json& group : groups) {
            std::vector<Json> hooks;
            // A group without a hooks list is itself the hook, which is how the flat layout looks.
            // Copying both kinds into one vector lets a single loop handle them.
            if (group.contains("hooks") && group["hooks"].is_array())
                hooks.assign(group["hooks"].begin(), group["hooks"].end());
            else hooks.push_back(group);
            for (const Json& h : hooks) {
                std::string command = h.value("command", "");
                // The matcher belongs to the group while the timeout belongs to the hook. In the
                // flat layout both are looked up in the same object.
                std::string line =
                    event + "|" + group.value("matcher", "") + "|" + std::to_string(h.value("timeout", 0)) + "|" + command;
                (marked(command) ? out.ours : out.foreign).push_back(line);
            }
        }
    }
    return out;
}

// If stat fails, the expectation is recorded as failed and the zeroed structure yields time 0, so
// the caller still carries on.
timespec modificationTime(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mtim;
}

// Sets access and modification time to second 1,000,000,000, far in the past. A later rewrite
// would stamp the present time, so comparing whole seconds is enough to notice it, however fast
// the test runs.
void setOldModificationTime(const fs::path& file) {
    timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Directory iteration has no defined order, so the names are sorted before they are compared with
// a fixed list. Tests use this to prove that no temporary file stays behind.
std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// MARK: - Command line

TEST(AgentHookCommand, LineForEveryForm) {
    // With no root the assignment is left out entirely. The path appears twice, once for the -x
    // test and once for exec, and both must be quoted.
    EXPECT_EQ(
        AgentHookConfig::command("/Apps/Demo.app/Contents/MacOS/run", CodingProvider::claude, std::nullopt),
        "[ -x '/Apps/Demo.app/Contents/MacOS/run' ] && exec '/Apps/Demo.app/Contents/MacOS/run' --hook claude || exit 0 # veviva-managed");
    // A given root is set only for the executed program, as an assignment in front of exec.
    EXPECT_EQ(AgentHookConfig::command("/x", CodingProvider::codex, std::string("/tmp/h")),
              "[ -x '/x' ] && VEVIVA_HOME='/tmp/h' exec '/x' --hook codex || exit 0 # veviva-managed");
    // An empty root is not the same as no root: the assignment is still written, with an empty
    // value.
    EXPECT_EQ(AgentHookConfig::command("/x", CodingProvider::cursor, std::string()),
              "[ -x '/x' ] && VEVIVA_HOME='' exec '/x' --hook cursor || exit 0 # veviva-managed");
    // Inside single quotes a quote cannot be escaped, so the quoting is closed, an escaped quote
    // added and the quoting opened again: b's becomes b'\''s.
    EXPECT_EQ(AgentHookConfig::command("/a/b's/run", CodingProvider::gemini, std::nullopt),
              "[ -x '/a/b'\\''s/run' ] && exec '/a/b'\\''s/run' --hook gemini || exit 0 # veviva-managed");
    // The marker is "# veviva-managed", two characters for the hash and space plus fourteen for
    // the word. The space before the hash is not part of it.
    EXPECT_EQ(AgentHookConfig::marker.size(), 16u);
}

// The command carries the application's root unless it is the one a relay finds with nothing
// set but the account's own HOME (.config/Veviva there).
TEST(AgentHookCommand, CarriesTheRootUnlessTheRelayFindsItAlone) {
    struct Case {
        const char* root;
        std::optional<std::string> carried;
    } cases[] = {
        {"/home/u/.config/Veviva", std::nullopt},
        {"/home/u/.config/Veviva/", std::nullopt},
        {"/home/u/./.config/Veviva", std::nullopt},
        {"/xdg/Veviva", "/xdg/Veviva"},                                        // from XDG_CONFIG_HOME
        {"/tmp/other-home/.config/Veviva", "/tmp/other-home/.config/Veviva"},  // from a HOME that is not the account's
        {"/srv/veviva", "/srv/veviva"},                                        // from VEVIVA_HOME
    };
    // The comparison is by normalised path: a trailing slash or a "./" step still counts as the
    // default place and gives no value. Any other root comes back as it was given, even one that
    // ends in .config/Veviva under a different home.
    for (const auto& c : cases) EXPECT_EQ(AgentHookConfig::vevivaHome(c.root, "/home/u"), c.carried) << c.root;
}

// Runs the line through a real shell, because comparing strings cannot show that the quoting
// works. Both the executable and the root contain spaces and single quotes.
TEST(AgentHookCommand, RunsAsOneShellLine) {
    TempDir dir;
    fs::path folder = dir / "it's a dir";
    fs::create_directories(folder);
    fs::path executable = folder / "run me";
    // The script prints its two arguments and the root it received. The ${VEVIVA_HOME-unset} form
    // tells an unset variable from an empty one, so a lost assignment would show as "unset".
    writeText(executable, "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"${VEVIVA_HOME-unset}\"\n");
    fs::permissions(executable, fs::perms::owner_all);

    std::string home = (dir / "home 'q'").string();
    auto line = AgentHookConfig::command(executable.string(), CodingProvider::gemini, home);
    auto ran = testsupport::runProcess({"/bin/sh", "-c", line});
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out, "--hook|gemini|" + home);

    // A missing executable ends the hook quietly so the agent goes on.
    auto gone = testsupport::runProcess(
        {"/bin/sh", "-c", AgentHookConfig::command((dir / "nope").string(), CodingProvider::claude, std::nullopt)});
    EXPECT_EQ(gone.exitCode, 0);
    EXPECT_EQ(gone.out, "");
}

// MARK: - Edits of a settings object

TEST(AgentHookConfigEdits, InstallIntoEmptyNestedAndFlat) {
    // An entry is event, optional matcher and timeout in that order. One entry has a matcher and
    // one has none, so both group shapes are covered.
    std::vector<Entry> entries{{"Stop", std::nullopt, 10}, {"PermissionRequest", ".*", 3600}};
    Json nested = AgentHookConfig::installing(entries, kCommand, Json::object(), false);
    // Without a matcher the group has no "matcher" key at all, rather than an empty one.
    EXPECT_EQ(nested, (Json{{"hooks",
                             {{"Stop", Json::array({Json{{"hooks", Json::array({hook(kCommand, 10)})}}})},
                              {"PermissionRequest",
                               Json::array({Json{{"matcher", ".*"}, {"hooks", Json::array({hook(kCommand, 3600)})}}})}}}}));
    EXPECT_TRUE(AgentHookConfig::isInstalled(nested));
    // Installing again gives the very same object.
    EXPECT_EQ(AgentHookConfig::installing(entries, kCommand, nested, false), nested);

    // The flat form puts command and timeout directly into the event's list. The matcher ".*" of
    // the entry is not written there.
    Json flat = AgentHookConfig::installing(entries, kCommand, Json::object(), true);
    EXPECT_EQ(flat["hooks"]["PermissionRequest"], Json::array({Json{{"command", kCommand}, {"timeout", 3600}}}));
    EXPECT_TRUE(AgentHookConfig::isInstalled(flat));
    EXPECT_EQ(AgentHookConfig::installing(entries, kCommand, flat, true), flat);
}

// One settings object holds the different places an old command can be in: next to a foreign hook
// in one group, alone in a group, twice in one event, and under an event that is no longer wanted.
// An unrelated top-level key must survive too.
TEST(AgentHookConfigEdits, MovedExecutableReplacesMarkedAndKeepsForeignPlaces) {
    Json settings = {
        {"hooks",
         {{"PreToolUse",
           Json::array({Json{{"matcher", "Bash"}, {"hooks", Json::array({hook("audit", 5), hook(kOldCommand, 86400)})}}})},
          {"Stop", Json::array({Json{{"hooks", Json::array({hook("notify", 1)})}},
                                Json{{"hooks", Json::array({hook(kOldCommand, 10)})}},
                                Json{{"hooks", Json::array({hook(kOldCommand, 10)})}}})},  // a duplicate
          {"Gone", Json::array({Json{{"hooks", Json::array({hook(kOldCommand, 10)})}}})}}},
        {"model", "x"}};
    // The wanted matcher for PreToolUse is not the "Bash" of the existing group, so ours may not
    // be put back into that group even though the old command was there.
    std::vector<Entry> entries{{"Stop", std::nullopt, 10}, {"PreToolUse", "AskUserQuestion", 86400}};
    Json result = AgentHookConfig::installing(entries, kCommand, settings, false);

    EXPECT_EQ(result["model"], "x");
    EXPECT_FALSE(result["hooks"].contains("Gone"));  // no longer wanted: removed
    // The mixed group keeps its matcher and foreign hook; our new group comes last.
    EXPECT_EQ(result["hooks"]["PreToolUse"],
              Json::array({Json{{"matcher", "Bash"}, {"hooks", Json::array({hook("audit", 5)})}},
                           Json{{"matcher", "AskUserQuestion"}, {"hooks", Json::array({hook(kCommand, 86400)})}}}));
    // Three groups become two: the notify group keeps its place, both old ones go, and a single
    // new group with today's command follows.
    EXPECT_EQ(result["hooks"]["Stop"], Json::array({Json{{"hooks", Json::array({hook("notify", 1)})}},
                                                    Json{{"hooks", Json::array({hook(kCommand, 10)})}}}));
    // Idempotence matters to the file layer, which writes only when the change yields a different
    // object. If a second install altered anything, each install would rewrite the user's file.
    EXPECT_EQ(AgentHookConfig::installing(entries, kCommand, result, false), result);
}

TEST(AgentHookConfigEdits, DuplicateOfCurrentEntryIsCollapsed) {
    std::vector<Entry> entries{{"Stop", std::nullopt, 10}};
    Json once = AgentHookConfig::installing(entries, kCommand, Json::object(), false);
    Json twice = once;
    // Doubles the group that is already correct. Finding a current entry is therefore not enough
    // for the installer to stop; it has to drop the extra copy and return to exactly one.
    twice["hooks"]["Stop"].push_back(twice["hooks"]["Stop"][0]);
    EXPECT_EQ(AgentHookConfig::installing(entries, kCommand, twice, false), once);
}

// A command with one space after the marker is treated as the user's own: it is not reported as
// installed, not removed and not replaced. Installing adds a second group behind it, which gives
// the size of 2.
TEST(AgentHookConfigEdits, MarkerMustEndTheCommand) {
    std::string almost = kCommand + " ";
    Json settings = {{"hooks", {{"Stop", Json::array({Json{{"hooks", Json::array({hook(almost, 10)})}}})}}}};
    EXPECT_FALSE(AgentHookConfig::isInstalled(settings));
    EXPECT_EQ(AgentHookConfig::removing(settings), settings);
    Json installed = AgentHookConfig::installing({{"Stop", std::nullopt, 10}}, kCommand, settings, false);
    ASSERT_EQ(installed["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(installed["hooks"]["Stop"][0], settings["hooks"]["Stop"][0]);
}

// Removal deletes an event only when taking out our hook emptied it: Stop disappears, while Empty,
// which was an empty list before, stays. Values of unexpected type, such as the text under Odd and
// the number 3 under Mixed, pass through unchanged.
TEST(AgentHookConfigEdits, RemovingAll) {
    Json settings = {{"hooks",
                      {{"Stop", Json::array({Json{{"hooks", Json::array({hook(kCommand, 10)})}}})},
                       {"Flat", Json::array({Json{{"command", kCommand}}, Json{{"command", "mine"}}})},
                       {"Empty", Json::array()},
                       {"Odd", "text"},
                       {"Mixed", Json::array({Json{{"hooks", Json::array()}}, 3})}}},
                     {"other", true}};
    Json removed = AgentHookConfig::removing(settings);
    EXPECT_EQ(removed, (Json{{"hooks",
                              {{"Flat", Json::array({Json{{"command", "mine"}}})},
                               {"Empty", Json::array()},
                               {"Odd", "text"},
                               {"Mixed", Json::array({Json{{"hooks", Json::array()}}, 3})}}},
                             {"other", true}}));
    EXPECT_FALSE(AgentHookConfig::isInstalled(removed));

    Json onlyOurs = {{"hooks", {{"Stop", Json::array({Json{{"hooks", Json::array({hook(kCommand, 10)})}}})}}}};
    // The "hooks" object itself is kept even when nothing is left in it, so the result is an empty
    // object rather than a missing key.
    EXPECT_EQ(AgentHookConfig::removing(onlyOurs), (Json{{"hooks", Json::object()}}));
}

// A group whose "hooks" member is no list of objects counts as a hook itself, for removing
// exactly as for isInstalled: turning hooks off must take it out.
TEST(AgentHookConfigEdits, MarkedGroupWithOddHooksMemberIsRemoved) {
    // Each value takes the place of the hooks list: a text, null, a list holding a number, and an
    // object. The marked command sits beside it in the group, and a neighbour of the same shape
    // with the command "mine" must be kept as it is.
    for (const Json& odd : {Json("text"), Json(nullptr), Json::array({1}), Json::object()}) {
        Json settings = {{"hooks",
                          {{"Stop", Json::array({Json{{"command", kCommand}, {"hooks", odd}},
                                                 Json{{"command", "mine"}, {"hooks", odd}}})}}}};
        // A fatal check, since the removal below proves nothing if the marked group was not
        // recognised beforehand.
        ASSERT_TRUE(AgentHookConfig::isInstalled(settings)) << odd.dump();
        Json removed = AgentHookConfig::removing(settings);
        EXPECT_FALSE(AgentHookConfig::isInstalled(removed)) << odd.dump();
        EXPECT_EQ(removed["hooks"]["Stop"], Json::array({Json{{"command", "mine"}, {"hooks", odd}}})) << odd.dump();
    }
}

TEST(AgentHookConfigEdits, UnexpectedShapes) {
    // Here "hooks" is an array instead of an object. Removing hands it back untouched, whereas
    // installing has to replace it because there is no place for events in it.
    Json notObject = {{"hooks", Json::array({1, 2})}};
    EXPECT_EQ(AgentHookConfig::removing(notObject), notObject);
    EXPECT_FALSE(AgentHookConfig::isInstalled(notObject));
    Json replaced = AgentHookConfig::installing({{"Stop", std::nullopt, 10}}, kCommand, notObject, false);
    EXPECT_EQ(replaced, (Json{{"hooks", {{"Stop", Json::array({Json{{"hooks", Json::array({hook(kCommand, 10)})}}})}}}}));

    // Neither the empty object nor the text carries a command. Removing leaves both alone, but
    // installing into the same event drops them and leaves our group as the only element.
    Json badEvent = {{"hooks", {{"Stop", Json::array({Json::object(), "x"})}}}};
    EXPECT_EQ(AgentHookConfig::removing(badEvent), badEvent);
    EXPECT_EQ(AgentHookConfig::installing({{"Stop", std::nullopt, 10}}, kCommand, badEvent, false)["hooks"]["Stop"],
              Json::array({Json{{"hooks", Json::array({hook(kCommand, 10)})}}}));
    EXPECT_EQ(AgentHookConfig::removing(Json::object()), Json::object());
}

// MARK: - Settings files

namespace {

// Parameters of the per-agent file test: the fixture to start from, the name the file gets in the
// agent's home, and whether the agent uses the flat layout. The fixture may be empty where only
// installChange is needed, because that function does not read it.
struct AgentCase {
    CodingProvider provider;
    const char* fixture;
    const char* fileName;
    bool flat;
};

// GoogleTest finds this by argument type and prints the fixture name in failure messages instead
// of the raw bytes of the structure.
void PrintTo(const AgentCase& agent, std::ostream* out) { *out << agent.fixture; }

// Produces the change function that AgentHookFile::update calls. It captures copies and derives
// its result from the settings passed in, so it can be called again with newer content.
std::function<Json(const Json&)> installChange(const AgentCase& agent, const std::string& command) {
    return [agent, command](const Json& settings) {
        Json out = AgentHookConfig::installing(AgentHookAdapter::entries(agent.provider), command, settings, agent.flat);
        // The version is added only when absent, so a number already in the user's file is kept.
        if (agent.provider == CodingProvider::cursor && !out.contains("version")) out["version"] = 1;
        return out;
    };
}

}  // namespace

// Adds no state of its own; it only ties the parameter type to the test below.
class AgentHookFileForAgent : public ::testing::TestWithParam<AgentCase> {};

// Walks one settings file through install, repeated install, removal and repeated removal. The
// order matters: the backup is compared with the original text at the start and again after the
// removal, to show that later writes leave it alone.
TEST_P(AgentHookFileForAgent, InstallThenRemoveKeepsTheUsersFile) {
    const AgentCase agent = GetParam();
    TempDir dir;
    // The agent's home holds a link into the user's dotfiles; the link must stay a link.
    fs::path dotfiles = dir / "dotfiles";
    fs::path home = dir / "home";
    fs::create_directories(dotfiles);
    fs::create_directories(home);
    fs::path real = dotfiles / agent.fileName;
    fs::copy_file(fs::path(ZADADIZU_FIXTURES) / "agenthooks" / agent.fixture, real);
    // The mode is set explicitly, so the checks below show that it is carried over to the
    // rewritten file and to the backup, whatever the fixture's own mode was.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::path file = home / agent.fileName;
    fs::create_symlink(real, file);
    // Kept both as text and parsed: the backup must match byte for byte, while the rewritten file
    // is compared by content because its formatting may change.
    const std::string original = readText(real);
    const Json before = Json::parse(original);
    const Commands beforeCommands = commandsIn(before);

    std::string command = AgentHookConfig::command("/opt/Zadadizu/bin/Zadadizu", agent.provider, std::nullopt);
    ASSERT_TRUE(AgentHookFile::update(file, installChange(agent, command)));

    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(testsupport::fileMode(real), 0640u);
    // The path is derived from the link, so the backup lands in the agent's home and not beside
    // the real file in the dotfiles folder. It is a regular file of its own there.
    fs::path backup = AgentHookFile::backupPath(file);
    EXPECT_EQ(readText(backup), original);
    EXPECT_EQ(testsupport::fileMode(backup), 0640u);
    EXPECT_FALSE(fs::is_symlink(backup));

    std::string written = readText(real);
    EXPECT_TRUE(written.ends_with("}\n"));
    Json installed = Json::parse(written);
    Commands afterInstall = commandsIn(installed);
    EXPECT_EQ(afterInstall.foreign, beforeCommands.foreign);  // untouched and in place
    // Rebuilds the lines that commandsIn should report for each entry. The matcher is blank for
    // the flat layout, where it is never written, and for entries that have none.
    std::vector<std::string> wanted;
    for (const Entry& e : AgentHookAdapter::entries(agent.provider))
        wanted.push_back(e.event + "|" + (agent.flat ? "" : e.matcher.value_or("")) + "|" + std::to_string(e.timeout) + "|" +
                         command);
    // Both sides are sorted because the adapter's list need not follow the order in which the
    // events come out of the settings object.
    std::sort(wanted.begin(), wanted.end());
    std::sort(afterInstall.ours.begin(), afterInstall.ours.end());
    EXPECT_EQ(afterInstall.ours, wanted);
    for (auto& [key, value] : before.items())
        if (key != "hooks") {
            EXPECT_EQ(installed[key], value) << key;
        }

    // The same install again: nothing written, not even the same bytes.
    setOldModificationTime(real);
    // The time is read back after being set into the past, so an update that rewrote identical
    // bytes would still be caught by the comparison.
    timespec stamp = modificationTime(real);
    EXPECT_FALSE(AgentHookFile::update(file, installChange(agent, command)));
    EXPECT_EQ(modificationTime(real).tv_sec, stamp.tv_sec);

    // AgentHookConfig::removing already has the shape of a change function and is passed directly.
    // Unlike the install change it needs neither the agent nor the command.
    ASSERT_TRUE(AgentHookFile::update(file, AgentHookConfig::removing));
    Json removed = parseFile(file);
    EXPECT_FALSE(AgentHookConfig::isInstalled(removed));
    EXPECT_EQ(commandsIn(removed).foreign, beforeCommands.foreign);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(testsupport::fileMode(real), 0640u);
    EXPECT_EQ(readText(backup), original);  // never refreshed
    // With nothing of ours left, the change returns an equal object and the update reports that it
    // wrote nothing.
    EXPECT_FALSE(AgentHookFile::update(file, AgentHookConfig::removing));

    // Exactly one backup, no temporary file left behind.
    EXPECT_EQ(folderListing(home),
              (std::vector<std::string>{agent.fileName, std::string(agent.fileName) + ".veviva-backup"}));
    EXPECT_EQ(folderListing(dotfiles), (std::vector<std::string>{agent.fileName}));
}

// The last argument names each test after its provider. Test names may hold only letters, digits
// and underscores, which rules out the fixture names, and they must be unique, which rules out the
// file names because two agents share settings.json.
INSTANTIATE_TEST_SUITE_P(Agents, AgentHookFileForAgent,
                         ::testing::Values(AgentCase{CodingProvider::codex, "codex-hooks.json", "hooks.json", false},
                                           AgentCase{CodingProvider::claude, "claude-settings.json", "settings.json", false},
                                           AgentCase{CodingProvider::gemini, "gemini-settings.json", "settings.json", false},
                                           AgentCase{CodingProvider::cursor, "cursor-hooks.json", "hooks.json", true}),
                         [](const auto& info) { return std::string(rawValue(info.param.provider)); });

TEST(AgentHookFile, MissingFileIsCreatedOnlyWhenSomethingIsWritten) {
    TempDir dir;
    // Two levels of parent folders are missing. A removal that changes nothing must not create
    // them either, which the check on "new" shows.
    fs::path file = dir / "new" / "deeper" / "hooks.json";
    EXPECT_FALSE(AgentHookFile::update(file, AgentHookConfig::removing));
    EXPECT_FALSE(fs::exists(dir / "new"));

    AgentCase cursor{CodingProvider::cursor, "", "hooks.json", true};
    ASSERT_TRUE(AgentHookFile::update(file, installChange(cursor, kCommand)));
    Json written = parseFile(file);
    EXPECT_EQ(written["version"], 1);
    // Only "hooks" and "version" are present, since the change started from an empty object.
    EXPECT_EQ(written.size(), 2u);
    // There was no earlier content to save, so no backup appears, and the mode is the default one
    // because there was none to carry over.
    EXPECT_FALSE(fs::exists(AgentHookFile::backupPath(file)));
    EXPECT_EQ(testsupport::fileMode(file), fileio::defaultFileMode());

    // A dangling link: its target is created and the link stays.
    fs::path target = dir / "target.json";
    fs::path link = dir / "link.json";
    fs::create_symlink(target, link);
    ASSERT_TRUE(AgentHookFile::update(link, installChange(cursor, kCommand)));
    EXPECT_TRUE(fs::is_symlink(link));
    // Equal content shows that a link without a target starts from the same empty settings as a
    // missing file.
    EXPECT_EQ(parseFile(target), written);
}

// The messages say that the file is not a JSON object, or not valid JSON, and was not modified. An
// array gets the first of these, while a bare number such as 42 gets the second. Trailing commas,
// comments, empty files and bytes that are not UTF-8 are all refused too.
TEST(AgentHookFile, FilesWeCannotUnderstandAreNeverReplaced) {
    struct Case {
        const char* content;
        const char* message;
    } cases[] = {
        {"[1, 2]", "settings.json 不是 JSON 对象，未修改。"},
        {"", "settings.json 不是有效的 JSON，未修改。"},
        {"{\"a\": 1,}", "settings.json 不是有效的 JSON，未修改。"},
        {"// a comment\n{}", "settings.json 不是有效的 JSON，未修改。"},
        {"42", "settings.json 不是有效的 JSON，未修改。"},
        {"{\"a\": \"\xff\"}", "settings.json 不是有效的 JSON，未修改。"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path file = dir / "settings.json";
        writeText(file, c.content);
        try {
            // This change ignores its input and always returns a proper object, so the refusal has
            // to come from reading the file and not from the edit.
            AgentHookFile::update(file, [](const Json&) { return Json{{"hooks", Json::object()}}; });
            ADD_FAILURE() << "no error for " << c.content;
        } catch (const LauncherError& error) {
            EXPECT_EQ(error.kind(), LauncherError::Kind::operation);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(readText(file), c.content);
        EXPECT_FALSE(fs::exists(AgentHookFile::backupPath(file)));
        // AgentHookFile::read answers such content with no value where update throws.
        EXPECT_EQ(AgentHookFile::read(file), std::nullopt);
    }

    TempDir dir;
    fs::path unreadable = dir / "settings.json";
    fs::create_directories(unreadable);  // reading a folder fails even for root
    // A failure to read is reported as std::system_error, apart from the LauncherError used for
    // content that cannot be understood.
    EXPECT_THROW(AgentHookFile::update(unreadable, AgentHookConfig::removing), std::system_error);
    EXPECT_TRUE(fs::is_directory(unreadable));
    EXPECT_EQ(AgentHookFile::read(unreadable), std::nullopt);
    EXPECT_EQ(AgentHookFile::read(dir / "absent.json"), std::nullopt);

    fs::path pipe = dir / "hooks.json";
    // Opening a pipe for reading normally blocks until someone writes to it. A plain open here
    // would make the test hang instead of fail, so both update functions have to refuse a path of
    // this type without waiting.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_THROW(AgentHookFile::update(pipe, AgentHookConfig::removing), std::system_error);
    EXPECT_THROW(CodexHookTrust::enableFeature(pipe), std::system_error);
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

// Files that parse wrongly or would come back changed: refused, whatever the change, and never touched.
TEST(AgentHookFile, HostileContentIsRefusedUntouched) {
    const std::string notJson = "settings.json 不是有效的 JSON，未修改。";
    // This message says that the file holds numbers that cannot be written back as they are,
    // either integers beyond 64 bits or values out of range, and was not modified.
    const std::string numbers = "settings.json 含有无法原样写回的数字（超出 64 位的整数或超出范围的数值），未修改。";
    struct Case {
        // A std::string rather than a character pointer, because two of the cases contain a NUL
        // byte at which a C string would end.
        std::string content;
        std::string message;
        bool readable;  // what AgentHookFile::read makes of it
    } cases[] = {
        {std::string("{\"a\": 1}") + '\0' + "{\"lost\": true}", notJson, false},  // the parser stopped at the NUL
        {std::string("{\"a\": \"x") + '\0' + "y\"}", notJson, false},
        {"{\"x\":" + std::string(75000, '[') + std::string(75000, ']') + "}", notJson, false},
        {"{\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}", notJson, false},
        {"{\"n\": 123456789012345678901234567890}", numbers, true},
        {"{\"n\": -9223372036854775809}", numbers, true},
        {"{\"n\": [1e400]}", notJson, false},
    };
    // Two unrelated edits, one for hooks and one for the status line, show that the refusal
    // belongs to the update itself and not to a particular change.
    const std::function<Json(const Json&)> changes[] = {
        installChange({CodingProvider::claude, "", "settings.json", false}, kCommand),
        [](const Json& settings) { return ClaudeStatusLineBridge::installing(settings, "/x/bridge.sh", std::nullopt).root; },
    };
    for (const auto& c : cases) {
        for (const auto& change : changes) {
            TempDir dir;
            fs::path file = dir / "settings.json";
            writeText(file, c.content);
            try {
                AgentHookFile::update(file, change);
                ADD_FAILURE() << "no error for " << c.content.substr(0, 40);
            } catch (const LauncherError& error) {
                // Only the first 40 characters go into a failure message, since one of the cases
                // is over 150,000 characters long.
                EXPECT_EQ(error.message(), c.message) << c.content.substr(0, 40);
            }
            EXPECT_EQ(readText(file), c.content);
            EXPECT_FALSE(fs::exists(AgentHookFile::backupPath(file)));
            // Reading and updating differ for oversized integers: they can be read, as an inexact
            // value, but not written back. 1e400 fits no double at all, so it already fails as
            // invalid JSON.
            EXPECT_EQ(AgentHookFile::read(file).has_value(), c.readable) << c.content.substr(0, 40);
        }
    }
    // Numbers are only a reason to refuse when the file would be written.
    TempDir dir;
    writeText(dir / "settings.json", "{\"n\": 123456789012345678901234567890}");
    EXPECT_FALSE(AgentHookFile::update(dir / "settings.json", AgentHookConfig::removing));
    // Within the limits: 999 arrays in an object nest 1,000 deep, and 64-bit integers come back as they were.
    writeText(dir / "ok.json", "{\"x\":" + std::string(999, '[') + std::string(999, ']') +
                                   ",\"big\":18446744073709551615,\"low\":-9223372036854775808,\"f\":1.5e300}");
    ASSERT_TRUE(AgentHookFile::update(dir / "ok.json",
                                      installChange({CodingProvider::claude, "", "settings.json", false}, kCommand)));
    std::string written = readText(dir / "ok.json");
    // These are the largest unsigned and the smallest signed 64-bit integers. They are searched
    // for as text, because parsing the file again could hide digits lost in writing.
    EXPECT_NE(written.find("18446744073709551615"), std::string::npos);
    EXPECT_NE(written.find("-9223372036854775808"), std::string::npos);
}

TEST(AgentHookFile, BackupIsExclusive) {
    TempDir dir;
    fs::path file = dir / "settings.json";
    writeText(file, "{}");
    // Something already at the backup path: left alone, even a link to elsewhere.
    fs::path elsewhere = dir / "elsewhere";
    // The link points to a file that does not exist. If the backup were written through it,
    // "elsewhere" would appear, which the next checks rule out. The update itself still succeeds.
    fs::create_symlink(elsewhere, AgentHookFile::backupPath(file));
    ASSERT_TRUE(AgentHookFile::update(file, [](const Json&) { return Json{{"a", 1}}; }));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_symlink(AgentHookFile::backupPath(file)));

    // Two updates in a row: the backup must hold the content from before the first one, not the
    // result of it.
    TempDir other;
    fs::path second = other / "settings.json";
    writeText(second, "{\"first\": true}");
    ASSERT_TRUE(AgentHookFile::update(second, [](const Json&) { return Json{{"a", 1}}; }));
    ASSERT_TRUE(AgentHookFile::update(second, [](const Json&) { return Json{{"a", 2}}; }));
    EXPECT_EQ(readText(AgentHookFile::backupPath(second)), "{\"first\": true}");
}

// The change function plays the agent and writes to the file between our reading and our replacing
// it. The update must notice this, read again and call the change a second time, so the final file
// has model "b" and the theme as well as our hook.
TEST(AgentHookFile, AgentWriteDuringOurUpdateIsKept) {
    TempDir dir;
    fs::path file = dir / "settings.json";
    writeText(file, "{\"model\": \"a\"}");
    int calls = 0;
    bool changed = AgentHookFile::update(file, [&](const Json& settings) {
        // Writing only on the first call lets the second attempt succeed. A change function can
        // thus run more than once for one update and must work from the settings it is given.
        if (++calls == 1) writeText(file, "{\"model\": \"b\", \"theme\": \"dark\"}");  // the agent saves meanwhile
        return AgentHookConfig::installing({{"Stop", std::nullopt, 10}}, kCommand, settings, false);
    });
    EXPECT_TRUE(changed);
    EXPECT_EQ(calls, 2);
    Json result = parseFile(file);
    EXPECT_EQ(result["model"], "b");
    EXPECT_EQ(result["theme"], "dark");
    EXPECT_TRUE(AgentHookConfig::isInstalled(result));
    EXPECT_EQ(folderListing(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.veviva-backup"}));
}

TEST(AgentHookFile, WrittenFormat) {
    TempDir dir;
    fs::path file = dir / "settings.json";
    writeText(file, "{\"z\":1,\"a\":{\"y\":\"/usr/bin\",\"b\":[1.5,2]},\"big\":12345678901234}");
    // Takes the settings by value, so it can alter its copy and return it.
    ASSERT_TRUE(AgentHookFile::update(file, [](Json settings) {
        settings["m"] = "é";
        return settings;
    }));
    // Fixes the output format: keys sorted, two spaces of indentation, slashes and non-ASCII
    // letters unescaped, and a newline at the end. The input order z, a, big becomes a, big, m, z.
    EXPECT_EQ(
        readText(file),
        "{\n  \"a\": {\n    \"b\": [\n      1.5,\n      2\n    ],\n    \"y\": \"/usr/bin\"\n  },\n  \"big\": 12345678901234,\n"
        "  \"m\": \"é\",\n  \"z\": 1\n}\n");
    // Numbers compare by value: 1 and 1.0 are equal, nothing to write.
    writeText(file, "{\"a\": 1.0}");
    EXPECT_FALSE(AgentHookFile::update(file, [](const Json&) { return Json{{"a", 1}}; }));
}

// MARK: - Codex trust keys

TEST(CodexHookTrust, SnakeCase) {
    // Each capital after the first character gets an underscore in front and is lowered, so ABCd
    // becomes a_b_cd. The accented capital shows that this works on characters and not only on
    // ASCII bytes, while ß stays as it is.
    std::pair<const char*, const char*> cases[] = {
        {"PermissionRequest", "permission_request"},
        {"SessionStart", "session_start"},
        {"UserPromptSubmit", "user_prompt_submit"},
        {"PreToolUse", "pre_tool_use"},
        {"Stop", "stop"},
        {"ABCd", "a_b_cd"},
        {"ÉtatFinal", "état_final"},
        {"", ""},
        {"Straße", "straße"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(CodexHookTrust::snakeCase(in), out) << in;
}

// A key is the event in snake case, the index of the group and the index of the hook within it.
// Foreign hooks take up positions: guard fills group 0 of PermissionRequest, so ours is
// permission_request:1:0, and x precedes ours in Stop, giving stop:0:1.
TEST(CodexHookTrust, KeysInEventOrderWithForeignHooksCounted) {
    Json settings = {
        {"hooks",
         {{"Stop", Json::array({Json{{"hooks", Json::array({hook("x", 1), hook(kCommand, 10)})}}})},
          {"PermissionRequest", Json::array({Json{{"hooks", Json::array({hook("guard", 1)})}},
                                             Json{{"matcher", ".*"}, {"hooks", Json::array({hook(kCommand, 3600)})}}})},
          {"SessionStart", Json::array({Json{{"command", kCommand}}})},  // flat: never a key
          {"UserPromptSubmit", Json::array({Json{{"hooks", Json::array({hook(kOldCommand, 10)})}}})}}}};
    EXPECT_EQ(CodexHookTrust::keys(settings),
              (std::vector<std::string>{"permission_request:1:0", "stop:0:1", "user_prompt_submit:0:0"}));
    // Only hooks with today's command are ours to trust without asking.
    EXPECT_EQ(CodexHookTrust::keys(settings, kCommand), (std::vector<std::string>{"permission_request:1:0", "stop:0:1"}));
    EXPECT_TRUE(CodexHookTrust::keys(Json::object()).empty());
    EXPECT_TRUE(CodexHookTrust::keys(Json{{"hooks", "x"}}).empty());
    EXPECT_TRUE(CodexHookTrust::missingTrustRecords(Json{{"hooks", "x"}}, "", "/h").empty());
}

// A record is a table named after the file path and the trust key, holding a trusted_hash.
// Indentation is accepted, but spaces just inside the header brackets are not. A hash that follows
// an array value, or that belongs to a later table, does not count either.
TEST(CodexHookTrust, MissingTrustRecords) {
    Json settings = {{"hooks", {{"Stop", Json::array({Json{{"hooks", Json::array({hook(kCommand, 10)})}}})}}}};
    const std::string path = "/home/u/.codex/hooks.json";
    struct Case {
        std::string config;
        bool missing;
    } cases[] = {
        {"", true},
        {"[hooks.state.\"" + path + ":stop:0:0\"]\ntrusted_hash = \"sha256:1\"\n", false},
        {"x = 1\n  [hooks.state.\"" + path + ":stop:0:0\"]\n  trusted_hash = \"a\"", false},
        {"[hooks.state.\"" + path + ":stop:0:0\"]\nx = [1]\ntrusted_hash = \"a\"\n", true},
        {"[ hooks.state.\"" + path + ":stop:0:0\"]\ntrusted_hash = \"a\"\n", true},
        {"[hooks.state.\"" + path + ":stop:0:0\" ]\ntrusted_hash = \"a\"\n", true},
        {"[hooks.state.\"" + path + ":stop:0:0\"]\nenabled = true\n[other]\ntrusted_hash = \"a\"\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexHookTrust::missingTrustRecords(settings, c.config, path).size(), c.missing ? 1u : 0u) << c.config;
}

// MARK: - Codex feature flag

TEST(CodexHookFeature, IsEnabled) {
    // Only the bare lower-case word true under features switches the flag on, with hooks or
    // codex_hooks as the key. The text "true", the upper-case TRUE and a hooks key in another
    // table or at the top level leave it off.
    std::pair<const char*, bool> cases[] = {
        {"", false},
        {"[features]\nhooks = true\n", true},
        {"[features]\ncodex_hooks = true", true},
        {"[features]\n\thooks=true # on\n", true},
        {"[features]\nhooks = \"true\"\n", false},
        {"[features]\nhooks = TRUE\n", false},
        {"[features]\nhooks = false\n", false},
        {"[other]\nhooks = true\n", false},
        {"hooks = true\n", false},
        {"[features]\nx = 1\n[other]\nhooks = true\n[features]\nhooks = true\n", true},
        // Valid TOML is read as Codex reads it: other header forms count, lines inside strings do not.
        {"[features] # flags\nhooks = true\n", true},
        {"[features]\r\nhooks = true\r\n", true},
        {"[ \"features\" ]\nhooks = true\n", true},
        {"features.hooks = true\n", true},
        {"features = { hooks = true }\n", true},
        {"notes = \"\"\"\n[features]\nhooks = true\n\"\"\"\n", false},
        {"[features]\nnotes = '''\nhooks = true\n'''\n", false},
        {"[features]\nhooks = [\ntrue]\n", false},
        // What does not parse keeps the line rules.
        {"[features]\n=hooks=true\n", true},
    };
    for (auto [config, on] : cases) EXPECT_EQ(CodexHookTrust::isFeatureEnabled(config), on) << config;
}

TEST(CodexHookFeature, EnablingEditsAndEveryResultIsValidToml) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "[features]\nhooks = true\n"},
        {"model = \"o3\"", "model = \"o3\"\n\n[features]\nhooks = true\n"},
        {"model = \"o3\"\n", "model = \"o3\"\n\n[features]\nhooks = true\n"},
        {"model = \"o3\"\n\n", "model = \"o3\"\n\n[features]\nhooks = true\n"},
        {"[features]\nhooks = false\nweb = true\n", "[features]\nhooks = true\nweb = true\n"},
        {"[features]\n  hooks = false # not yet\n", "[features]\nhooks = true\n"},
        {"[features]\ncodex_hooks = false\n", "[features]\nhooks = true\ncodex_hooks = false\n"},
        {"[features]\ncodex_hooks = true\n", "[features]\ncodex_hooks = true\n"},
        {"[features]\nhooks = \"true\"\n", "[features]\nhooks = true\n"},
        {"[features]\nhooks = TRUE\n", "[features]\nhooks = true\n"},
        {"[other]\nhooks = true\n", "[other]\nhooks = true\n\n[features]\nhooks = true\n"},
        {"a = 1\n[features]", "a = 1\n[features]\nhooks = true"},
        {"[features]\nx = 1\n[tui]\nhooks = false\n", "[features]\nhooks = true\nx = 1\n[tui]\nhooks = false\n"},
        // Tables and keys are where the parsed document puts them, not where a line looks like one.
        {"notes = \"\"\"\n[features]\nhooks = false\n\"\"\"\n",
         "notes = \"\"\"\n[features]\nhooks = false\n\"\"\"\n\n[features]\nhooks = true\n"},
        {"[features]\nnotes = '''\nhooks = false\n'''\n", "[features]\nhooks = true\nnotes = '''\nhooks = false\n'''\n"},
        {"[features]\nhooks = \"\"\"\nx\n\"\"\" # c\nweb = 1\n", "[features]\nhooks = true\nweb = 1\n"},
        {"[features] # flags\nhooks = false\n", "[features] # flags\nhooks = true\n"},
        {"[features]\r\nhooks = false\r\nweb = 1\r\n", "[features]\r\nhooks = true\r\nweb = 1\r\n"},
        {"[ features ] # flags\r\nweb = true\r\n", "[ features ] # flags\r\nhooks = true\r\nweb = true\r\n"},
        {"features.hooks = false # root\n", "features.hooks = true # root\n"},
        {"features = { web = 1, hooks = false }\n", "features = { web = 1, hooks = true }\n"},
        {"[features.sub]\nhooks = false\n", "[features.sub]\nhooks = false\n\n[features]\nhooks = true\n"},
        {"[features]\n\"hooks\" = 0\n", "[features]\nhooks = true\n"},
    };
    for (const auto& c : cases) {
        std::string result = CodexHookTrust::enablingFeature(c.in);
        EXPECT_EQ(result, c.out) << c.in;
        EXPECT_EQ(tomlcheck::parseError(result), std::nullopt) << result;
        EXPECT_TRUE(CodexHookTrust::isFeatureEnabled(result)) << result;
        // With codex_hooks = true nothing was edited, so the document has no features.hooks value
        // to look up. In each other case the parsed result must hold it as a real boolean.
        if (std::string_view(c.in).find("codex_hooks = true") == std::string_view::npos) {
            EXPECT_EQ(tomlcheck::boolean(result, "features.hooks"), true) << result;
        }
    }
}

// Real-looking configuration files: the feature switched on where Codex reads it, nothing else changed.
TEST(CodexHookFeature, FixtureFilesGetTheFeatureAndNothingElse) {
    struct Case {
        const char* fixture;
        bool onBefore;
    } cases[] = {{"config.toml", false}, {"config-lookalikes.toml", false}};
    for (const auto& c : cases) {
        std::string text = readText(fs::path(ZADADIZU_FIXTURES) / "codex" / c.fixture);
        EXPECT_EQ(CodexHookTrust::isFeatureEnabled(text), c.onBefore) << c.fixture;
        std::string edited = CodexHookTrust::enablingFeature(text);
        EXPECT_TRUE(tomlcheck::addsOnlyHooksFeature(text, edited)) << edited;
        EXPECT_TRUE(CodexHookTrust::isFeatureEnabled(edited)) << edited;
        // One line came in, "hooks = true"; every line of the original is still there, in order.
        auto linesOf = [](const std::string& t) {
            std::istringstream in(t);
            std::vector<std::string> out;
            for (std::string line; std::getline(in, line);) out.push_back(line);
            return out;
        };
        auto original = linesOf(text), now = linesOf(edited);
        // Growth by exactly one line means that a fixture must already have a features table
        // without a hooks line: replacing a value adds no line and appending the table adds more
        // than one. The check is fatal because the indexing below relies on the extra line.
        ASSERT_EQ(now.size(), original.size() + 1) << edited;
        // Walks to the first line that differs. As the edited text is one line longer, the index
        // stays valid even if the new line is the very last one. Taking that line out again must
        // give the original.
        std::size_t at = 0;
        while (at < original.size() && now[at] == original[at]) ++at;
        EXPECT_EQ(now[at], "hooks = true") << edited;
        now.erase(now.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_EQ(now, original) << edited;
    }
}

TEST(CodexHookFeature, FileEditWritesOnlyValidToml) {
    TempDir dir;
    fs::path config = dir / "config.toml";
    const std::string original = "model = \"gpt-5.5\"\n\n[features]\nhooks = false\n";
    writeText(config, original);
    // A private mode, which the rewritten file has to keep.
    ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
    EXPECT_TRUE(CodexHookTrust::enableFeature(config));
    EXPECT_EQ(readText(config), "model = \"gpt-5.5\"\n\n[features]\nhooks = true\n");
    EXPECT_EQ(testsupport::fileMode(config), 0600u);
    EXPECT_EQ(readText(dir / "config.toml.veviva-backup"), original);

    // Already on: not rewritten, no backup.
    TempDir on;
    fs::path onConfig = on / "config.toml";
    writeText(onConfig, "[features]\nhooks = true\n");
    // As in the settings tests, an old time makes an unwanted rewrite visible.
    setOldModificationTime(onConfig);
    EXPECT_FALSE(CodexHookTrust::enableFeature(onConfig));
    EXPECT_EQ(modificationTime(onConfig).tv_sec, 1'000'000'000);
    EXPECT_FALSE(fs::exists(on / "config.toml.veviva-backup"));

    // Where no edit gives valid TOML: refused, nothing written.
    const char* breaking[] = {"features.web = true\n", "features = { web = true }\n", "this is = = not toml\n"};
    for (const char* text : breaking) {
        TempDir bad;
        fs::path badConfig = bad / "config.toml";
        writeText(badConfig, text);
        try {
            CodexHookTrust::enableFeature(badConfig);
            ADD_FAILURE() << "written: " << text;
        } catch (const LauncherError& error) {
            EXPECT_STREQ(error.what(), "config.toml 改动后不是有效的 TOML，未修改。");
        }
        EXPECT_EQ(readText(badConfig), text);
        EXPECT_EQ(folderListing(bad.path()), std::vector<std::string>{"config.toml"});
    }

    // The one change allowed is features.hooks; an edit that reads otherwise is refused.
    EXPECT_TRUE(tomlcheck::addsOnlyHooksFeature("a = 1\n", "a = 1\n[features]\nhooks = true\n"));
    // The flag is right here, but the value of a changed as well.
    EXPECT_FALSE(tomlcheck::addsOnlyHooksFeature("a = 1\n", "a = 2\n[features]\nhooks = true\n"));
    // The header lies inside a multi-line string, so the added line only alters that text and no
    // flag is set.
    EXPECT_FALSE(tomlcheck::addsOnlyHooksFeature("s = \"\"\"\n[features]\n\"\"\"\n",
                                                 "s = \"\"\"\n[features]\nhooks = true\n\"\"\"\n"));
    EXPECT_FALSE(tomlcheck::addsOnlyHooksFeature("a = 1\n", "a = 1\n[features]\nhooks = false\n"));
    // When the original does not parse there is nothing to compare the edit with, and the edited
    // text is accepted on its own.
    EXPECT_TRUE(tomlcheck::addsOnlyHooksFeature("broken = \n", "[features]\nhooks = true\n"));

    // A missing file is created with the table; an unreadable one is left alone.
    TempDir fresh;
    EXPECT_TRUE(CodexHookTrust::enableFeature(fresh / "config.toml"));
    EXPECT_EQ(readText(fresh / "config.toml"), "[features]\nhooks = true\n");
    // A folder in place of the file makes reading fail, also when running as root.
    fs::create_directories(fresh / "sub" / "config.toml");
    EXPECT_THROW(CodexHookTrust::enableFeature(fresh / "sub" / "config.toml"), std::system_error);
}

// MARK: - The real Codex (skipped where it is not installed)

TEST(RealCodex, ListsOurHooksUnderOurTrustKeys) {
    // Besides the requirement, this introduces the name codex, the path of the program started
    // below.
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    TempDir home;
    fs::path hooksFile = home / "hooks.json";
    // A foreign Stop hook already fills the first group, so a hook of ours under the same event
    // gets a later group index and the keys must reflect that.
    writeText(hooksFile, R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"true","timeout":5}]}]}})");
    std::string command = AgentHookConfig::command("/opt/Zadadizu/bin/Zadadizu", CodingProvider::codex, std::nullopt);
    ASSERT_TRUE(AgentHookFile::update(hooksFile, [&](const Json& settings) {
        return AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::codex), command, settings, false);
    }));
    writeText(home / "config.toml", "[features]\nhooks = false\n");
    ASSERT_TRUE(CodexHookTrust::enableFeature(home / "config.toml"));

    // The app-server answers only while its input is open: keep it open until the reply is in.
    fs::path out = home / "out.jsonl";
    // One JSON message per line: the initialize request with id 1, the initialized notification,
    // which has no id and gets no reply, and the hooks/list request with id 2. The folder path is
    // inserted as it is, so it must not contain quotes or backslashes.
    std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"tests","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"hooks/list","params":{"cwds":[")" +
        home.path().string() + "\"]}}\n";
    // The left side passes the requests on and then looks for the reply with id 2 every 0.1
    // seconds, at most 300 times or about 30 seconds, before it closes the pipe. In the script $1
    // is the program and $2 the output file. The time limit of 60 seconds for the whole run leaves
    // room for that wait.
    std::string script =
        "(cat; i=0; while [ $i -lt 300 ] && ! grep -q '\"id\":2,' \"$2\" 2>/dev/null; do sleep 0.1; i=$((i+1)); done)"
        " | \"$1\" app-server > \"$2\" 2>/dev/null; cat \"$2\"";
    // A private home, and nothing may leave the machine.
    TempDir userHome;
    // CODEX_HOME points to the folder with the prepared files, while HOME and XDG_CONFIG_HOME lead
    // to another empty folder, so the user's own configuration is not used.
    std::map<std::string, std::optional<std::string>> environment{{"CODEX_HOME", home.path().string()},
                                                                  {"HOME", userHome.path().string()},
                                                                  {"XDG_CONFIG_HOME", (userHome / ".config").string()}};
    // Added last, so these values replace any of the same name set above.
    for (const auto& [name, value] : testsupport::closedProxies()) environment[name] = value;
    auto ran = testsupport::runProcess({"/bin/sh", "-c", script, "sh", codex.string(), out.string()},
                                       {.input = requests, .environment = environment, .timeoutSeconds = 60});
    std::optional<Json> reply;
    std::istringstream lines(ran.out);
    // The output also holds the reply to the first request and may hold notifications. Only an
    // object with id 2 is kept, and lines that do not parse as an object are passed over.
    for (std::string line; std::getline(lines, line);)
        if (auto message = json::parseObject(line); message && message->value("id", 0) == 2) reply = message;
    ASSERT_TRUE(reply) << ran.out;

    std::vector<std::string> listed;
    // Filtering by the exact command leaves out the foreign hook seeded at the start.
    for (const Json& entry : (*reply)["result"]["data"])
        for (const Json& hook : entry["hooks"])
            if (hook.value("command", "") == command) listed.push_back(hook.value("key", ""));
    // The agent's keys carry the path of the hooks file in front, whereas CodexHookTrust::keys
    // returns only the part after it, so path and colon are added here.
    std::vector<std::string> expected;
    for (const std::string& key : CodexHookTrust::keys(*AgentHookFile::read(hooksFile)))
        expected.push_back(hooksFile.string() + ":" + key);
    // Only the agent's list is sorted, because its order is not relied on. The computed keys
    // already come in event order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    // Guards against an empty success: two empty lists would be equal, so there must be one key
    // for each entry installed.
    EXPECT_EQ(expected.size(), AgentHookAdapter::entries(CodingProvider::codex).size());
}
