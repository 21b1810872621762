// Host applications of processes, the frontmost-terminal check, and the focus outline's rules.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Terminals/TerminalFocus.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;

// The list begins with the process asked for and climbs parent by parent, so the agent gives
// itself, 200 and 100, and process 1 is left off the end. Asking for process 1 itself, or for 999,
// gives an empty list instead of a list with that one number.
TEST(TerminalFocus, AncestorsStopAtTheLaunchDaemon) {
    Surroundings world;
    EXPECT_EQ(TerminalFocus::ancestors(agentPID, *world.processes), (std::vector<int>{agentPID, 200, 100}));
    EXPECT_TRUE(TerminalFocus::ancestors(1, *world.processes).empty());
    EXPECT_TRUE(TerminalFocus::ancestors(999, *world.processes).empty());
}

TEST(TerminalFocus, FrontmostOnlyWhenEverythingAgrees) {
    struct Case {
        const char* name;
        std::string frontID;
        int frontPID;
        bool permitted;
        std::optional<std::string> shows;
        bool expected;
    };
    const std::vector<Case> cases{
        {"iTerm shows the agent's terminal", "com.googlecode.iterm2", 100, true, "/dev/pts/5", true},
        {"Terminal shows it", "com.apple.Terminal", 100, true, "/dev/pts/5", true},
        {"another tab", "com.googlecode.iterm2", 100, true, "/dev/pts/6", false},
        {"not yet allowed: no prompt, false", "com.googlecode.iterm2", 100, false, "/dev/pts/5", false},
        // A terminal that cannot be asked for its tab: its window in front is enough.
        {"kitty in front", "kitty", 100, true, "/dev/pts/5", true},
        {"another program in front", "kitty", 555, true, "/dev/pts/5", false},
        {"front is no ancestor", "com.googlecode.iterm2", 555, true, "/dev/pts/5", false},
        {"script without text", "com.googlecode.iterm2", 100, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A fresh world for each case, so that the counts of listings and recorded scripts below
        // belong to this case alone.
        Surroundings world;
        // The script's answer is compared with this tty: "/dev/pts/5" is the agent's tab, while
        // "/dev/pts/6" is another tab of the same application and gives false.
        world.processes->add({.info = {.pid = agentPID, .parentPID = 200, .ttyPath = "/dev/pts/5"}});
        world.applications->setRunning({runningApp(c.frontPID, c.frontID)});
        world.applications->setFrontmost(c.frontPID);
        if (c.permitted) world.scripts->setPermitted({c.frontID});
        world.scripts->setHandler([&](const std::string&) { return std::optional<ScriptOutcome>({.text = c.shows}); });
        EXPECT_EQ(TerminalFocus::isFrontmost(agentPID, world.services()), c.expected) << c.name;
        // Only the front process is looked at: a request's card waits for this check.
        EXPECT_EQ(world.applications->listings(), 0) << c.name;
        // Without permission the answer must be false before any script runs, since running one is
        // what could bring up the system's prompt.
        if (!c.permitted) {
            EXPECT_TRUE(world.scripts->scripts().empty()) << c.name;
        }
    }
}

// An agent in a tmux pane: its terminal is in front when the front window's process is, or is
// an ancestor of, a tmux client that shows the agent's pane. Socket and pane come from the
// agent's own environment, in their strict forms only.
TEST(TerminalFocus, ATmuxPaneIsInFrontWhenAClientShowingItIs) {
    struct Case {
        const char* name;
        int front;
        std::string clients;  // what `tmux list-clients` prints
        std::map<std::string, std::string> environment;
        bool expected;
    };
    // One world serves all the cases, because the socket and the plain file live in its folder;
    // the process table is replaced for each case further down.
    Surroundings world;
    const auto socket = world.dir / "tmux.sock";
    SocketListener listener(socket);
    // The cases that expect true need a real listening socket, so a failed bind ends the test here
    // instead of showing up as wrong answers later.
    ASSERT_TRUE(listener.bound);
    testsupport::writeText(world.dir / "file.sock", "x");
    // TMUX holds the socket path, the server's process ID and a session number, separated by
    // commas; 150 is the server in the process tree below.
    const std::map<std::string, std::string> inTmux{{"TMUX", socket.string() + ",150,0"}, {"TMUX_PANE", "%3"}};
    // Copies the valid environment and replaces one variable, so each refused case differs from a
    // working one in a single value.
    auto with = [&](const char* name, const std::string& value) {
        auto out = inTmux;
        out[name] = value;
        return out;
    };
    const std::vector<Case> cases{
        {"the client's terminal in front", 500, "510 %3\n777 %4\n", inTmux, true},
        {"the client itself in front", 510, "510 %3\n", inTmux, true},
        {"a pane of the server in front: an ancestor", 200, "", inTmux, true},
        {"the client shows another pane", 500, "510 %4\n", inTmux, false},
        {"another window in front", 600, "510 %3\n", inTmux, false},
        {"no client", 500, "", inTmux, false},
        {"not in tmux", 500, "510 %3\n", {}, false},
        {"a pane that is no pane", 500, "510 3\n", with("TMUX_PANE", "3"), false},
        {"a socket that is no socket", 500, "510 %3\n", with("TMUX", (world.dir / "file.sock").string() + ",150,0"), false},
        {"a relative socket", 500, "510 %3\n", with("TMUX", "tmux.sock,150,0"), false},
    };
    const auto log = world.dir / "tmux.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent's shell runs in the tmux server (150); the client (510) in a terminal (500).
        world.processes = std::make_shared<SimulatedProcessTable>();
        // Two separate trees hang under process 1: 150, 200, agent and 500, 510, with 600 on its
        // own. Front process 500 is no ancestor of the agent, so only the line "510 %3" can link
        // the two; front process 200 is an ancestor of the agent and needs no client at all.
        world.addProcess(150, 1);
        world.addProcess(200, 150);
        world.addProcess(agentPID, 200, c.environment);
        world.addProcess(500, 1);
        world.addProcess(510, 500);
        world.addProcess(600, 1);
        world.applications->setRunning({});
        world.applications->setFrontmost(c.front);
        // The fake tmux appends to its log, so lines of an earlier case would otherwise still be
        // there when the log is compared.
        std::filesystem::remove(log);
        auto services = world.services();
        // The fake tmux prints the same client list whatever it is asked. The list is an argument
        // of printf and not its format, so the "%" in "%3" comes out unchanged.
        services.tmuxLocations = {writeScript(
            world.dir / "bin/tmux", "printf '%s\\n' \"$@\" >> '" + log.string() + "'\nprintf '%s' '" + c.clients + "'")};
        EXPECT_EQ(TerminalFocus::isFrontmost(agentPID, services), c.expected);
        EXPECT_EQ(TerminalFocus::frontWindowShows(agentPID, services), c.expected);
        // Both calls above ran tmux, so the log holds the same five arguments twice: each check
        // asks for the clients again and names the agent's own socket with -S.
        if (std::string(c.name) == "the client's terminal in front") {
            EXPECT_EQ(testsupport::readText(log), "-S\n" + socket.string() +
                                                      "\nlist-clients\n-F\n#{client_pid} #{pane_id}\n"
                                                      "-S\n" +
                                                      socket.string() + "\nlist-clients\n-F\n#{client_pid} #{pane_id}\n");
        }
    }
}

TEST(TerminalFocus, TheCheckAnswersOnTheMainQueueWithinItsLimit) {
    Surroundings world;
    world.processes->add({.info = {.pid = agentPID, .parentPID = 200, .ttyPath = "/dev/pts/5"}});
    world.applications->setRunning({runningApp(100, "com.apple.Terminal")});
    world.applications->setFrontmost(100);
    world.scripts->setPermitted({"com.apple.Terminal"});
    world.scripts->setHandler([](const std::string&) { return std::optional<ScriptOutcome>({.text = "/dev/pts/5"}); });
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<ManualMainQueue>(clock);
    ManualExecutor executor;

    // A list and not a single flag, so that a second call of the callback would be seen as a
    // second entry.
    std::vector<bool> answers;
    TerminalFocus::check(agentPID, world.services(), executor, queue, [&](bool v) { answers.push_back(v); });
    EXPECT_TRUE(answers.empty());
    executor.runAll();
    EXPECT_TRUE(answers.empty());  // the answer comes on the main queue, not on the worker
    queue->drain();
    EXPECT_EQ(answers, std::vector<bool>{true});
    // Time that passes after the answer must not bring another one, such as a false from the
    // limit.
    queue->advance(2);
    EXPECT_EQ(answers, std::vector<bool>{true});

    // A check that hangs: false at the limit, and its late answer is dropped.
    answers.clear();
    TerminalFocus::check(
        agentPID, world.services(), executor, queue, [&](bool v) { answers.push_back(v); }, 1.0);
    // The executor is not run yet, which stands for a check that hangs. At 0.9 seconds the limit
    // of 1.0 has not passed; 0.2 more makes 1.1, and false is answered.
    queue->advance(0.9);
    EXPECT_TRUE(answers.empty());
    queue->advance(0.2);
    EXPECT_EQ(answers, std::vector<bool>{false});
    // Now the delayed work finishes. The world is unchanged, so it would find true as before, but
    // the caller has its one answer already and must not get another.
    executor.runAll();
    queue->drain();
    EXPECT_EQ(answers, std::vector<bool>{false});
}
