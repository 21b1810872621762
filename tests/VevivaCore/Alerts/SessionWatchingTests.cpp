#include "VevivaCore/Alerts/SessionWatching.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

struct World {
    std::shared_ptr<SimulatedDesktopApplications> applications = std::make_shared<SimulatedDesktopApplications>();
    std::shared_ptr<SimulatedProcessTable> processes = std::make_shared<SimulatedProcessTable>();
    std::shared_ptr<SimulatedScriptRunner> scripts = std::make_shared<SimulatedScriptRunner>();
    std::optional<std::string> psOutput = "ttys003  Mon Jun  3 14:22:01 2024\n";
    std::optional<ScriptOutcome> tab = ScriptOutcome{.text = "/dev/ttys003", .error = std::nullopt};
    std::unique_ptr<DesktopSessionWatching> watching;

    explicit World(std::string host = "com.googlecode.iterm2") {
        processes->add({.info = {.pid = 100, .parentPID = 1}});
        processes->add({.info = {.pid = 200, .parentPID = 100}});
        processes->add({.info = {.pid = 300, .parentPID = 200}});
        applications->setRunning(
            {{.pid = 100, .bundleIdentifier = host, .localizedName = "Term", .bundlePath = "/Applications/Term.app"},
             {.pid = 500,
              .bundleIdentifier = "ver.uzidir.idodi",
              .localizedName = "Codex",
              .bundlePath = "/Applications/Codex.app"}});
        applications->setFrontmost(100);
        scripts->setPermitted({host});
        scripts->setHandler([this](const std::string&) { return tab; });
        watching = std::make_unique<DesktopSessionWatching>(
            DesktopSessionWatching::Services{applications, processes, scripts, [this](int) { return psOutput; }, "UTC"});
    }
    CodingSession session(CodingProvider provider = CodingProvider::claude, bool inTerminal = true) {
        CodingSession s;
        s.sessionID = "s";
        s.provider = provider;
        if (inTerminal) {
            s.terminalProcessID = 300;
            s.terminalProcessStartedAt = std::chrono::sys_days(std::chrono::year{2024} / 6 / 3) + std::chrono::hours(14) +
                                         std::chrono::minutes(22) + std::chrono::seconds(30);
        }
        return s;
    }
};

}  // namespace

TEST(SessionWatching, TheSelectedTabOfTheFrontTerminal) {
    {
        World w;
        EXPECT_TRUE(w.watching->isWatching(w.session()));
        EXPECT_EQ(w.scripts->scripts(),
                  std::vector<std::string>{"tell application \"iTerm\" to tty of current session of current window"});
        w.tab = ScriptOutcome{.text = "/dev/ttys004", .error = std::nullopt};
        EXPECT_FALSE(w.watching->isWatching(w.session()));
        w.tab = ScriptOutcome{.text = std::nullopt, .error = std::nullopt};
        EXPECT_FALSE(w.watching->isWatching(w.session()));
        // When it cannot look, the session counts as watched: quiet rather than interrupting.
        w.tab = ScriptOutcome{.text = std::nullopt, .error = ScriptError{.number = -1743, .message = "not allowed"}};
        EXPECT_TRUE(w.watching->isWatching(w.session()));
        w.tab = ScriptOutcome{.text = "/dev/ttys004", .error = std::nullopt};
        w.psOutput = std::nullopt;
        EXPECT_TRUE(w.watching->isWatching(w.session()));
        w.psOutput = "ttys003  Mon Jun  3 18:00:00 2024\n";  // another process got the id
        EXPECT_TRUE(w.watching->isWatching(w.session()));
        w.scripts->setPermitted({});
        EXPECT_TRUE(w.watching->isWatching(w.session()));
        // Another application in front: spoken.
        w.applications->setFrontmost(500);
        EXPECT_FALSE(w.watching->isWatching(w.session()));
        w.applications->setFrontmost(std::nullopt);
        EXPECT_FALSE(w.watching->isWatching(w.session()));
    }
    {
        World editor("com.example.editor");  // a host without a tab query: in front is enough
        EXPECT_TRUE(editor.watching->isWatching(editor.session()));
        EXPECT_TRUE(editor.scripts->scripts().empty());
    }
}

TEST(SessionWatching, SessionsWithoutATerminal) {
    World w;
    w.applications->setFrontmost(500);
    EXPECT_TRUE(w.watching->isWatching(w.session(CodingProvider::codex, false)));
    EXPECT_FALSE(w.watching->isWatching(w.session(CodingProvider::claude, false)));
    w.applications->setFrontmost(100);
    EXPECT_FALSE(w.watching->isWatching(w.session(CodingProvider::codex, false)));
}

// The window in front showing the session's terminal (a tmux client's terminal, say, which no
// host application owns) is watching too, asked with the session's terminal process.
TEST(SessionWatching, TheWindowInFrontShowingTheTerminal) {
    World w;
    std::vector<int> asked;
    bool shows = true;
    w.watching = std::make_unique<DesktopSessionWatching>(DesktopSessionWatching::Services{
        .applications = w.applications, .processes = w.processes, .scripts = w.scripts, .frontShows = [&](int pid) {
            asked.push_back(pid);
            return shows;
        }});
    w.applications->setFrontmost(500);
    EXPECT_TRUE(w.watching->isWatching(w.session()));
    shows = false;
    EXPECT_FALSE(w.watching->isWatching(w.session()));
    EXPECT_EQ(asked, (std::vector<int>{300, 300}));
    EXPECT_FALSE(w.watching->isWatching(w.session(CodingProvider::claude, false)));
    EXPECT_EQ(asked.size(), 2u) << "a session without a terminal is not asked about";
}
