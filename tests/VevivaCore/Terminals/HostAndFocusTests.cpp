// Host applications of processes, the frontmost-terminal check, and the focus outline's rules.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Terminals/FocusHighlight.h"
#include "VevivaCore/Terminals/HostApp.h"
#include "VevivaCore/Terminals/ProviderIconRules.h"
#include "VevivaCore/Terminals/TerminalFocus.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;

namespace {

// Builds an application that can pass as a host: it has a bundle path and, unless a test says
// otherwise, a regular policy. Tests that need an unfit host pass prohibited or fill in only a
// pid.
DesktopApplication app(int pid, std::string id, ActivationPolicy policy = ActivationPolicy::regular) {
    return DesktopApplication{.pid = pid, .bundleIdentifier = std::move(id), .localizedName = "App",
                              .bundlePath = "/Applications/x.app", .policy = policy};
}

}  // namespace

// The chain begins with the process itself and goes parent by parent, nearest first, leaving out
// pid 1. An id that is not in the table still yields itself, unlike TerminalFocus::ancestors,
// which returns nothing for it.
TEST(HostApp, ChainWalksParentsUpToTheLaunchDaemon) {
    Surroundings world;
    EXPECT_EQ(HostApp::chain(agentPID, *world.processes), (std::vector<int>{agentPID, 200, 100}));
    EXPECT_EQ(HostApp::chain(100, *world.processes), std::vector<int>{100});
    EXPECT_EQ(HostApp::chain(999, *world.processes), std::vector<int>{999});
    // A long chain stops after 32 steps.
    SimulatedProcessTable deep;
    for (int pid = 2; pid < 100; ++pid) deep.add({.info = {.pid = pid, .parentPID = pid - 1}});
    // The limit counts steps, not entries: pid 99 plus 32 parents, down to 67, makes 33. Without
    // it the walk would go on to pid 2 and give 98 entries, and a loop among parents would not
    // end.
    EXPECT_EQ(HostApp::chain(99, deep).size(), 33u);
}

TEST(HostApp, TheNearestAncestorApplicationHostsAProcess) {
    Surroundings world;
    // The agent itself is listed as running too, so the expected 100 shows that a process is not
    // taken as its own host.
    world.applications->setRunning({app(100, "term"), app(agentPID, "self")});
    auto host = HostApp::app(agentPID, *world.processes, *world.applications);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->pid, 100);
    // A background-only application is passed over, as is one without an installation.
    world.applications->setRunning({app(200, "helper", ActivationPolicy::prohibited), DesktopApplication{.pid = 100}});
    EXPECT_EQ(HostApp::app(agentPID, *world.processes, *world.applications), std::nullopt);
    // Both entries fit and share a pid, so their order in the list decides.
    world.applications->setRunning({app(200, "first"), app(200, "second")});
    EXPECT_EQ(HostApp::app(agentPID, *world.processes, *world.applications)->bundleIdentifier, "first");
}

// A result is remembered for a pid together with its start time, since a pid alone does not name
// one process for good. Misses are kept too, so an application that starts later goes unnoticed
// while the start time stays the same.
TEST(HostApp, TheCacheLooksUpAReusedProcessIdAfresh) {
    Surroundings world;
    HostApp::Cache cache;
    world.applications->setRunning({});
    EXPECT_EQ(cache.app(agentPID, *world.processes, *world.applications), std::nullopt);
    world.applications->setRunning({app(100, "term")});
    // The same process: the remembered miss stands.
    EXPECT_EQ(cache.app(agentPID, *world.processes, *world.applications), std::nullopt);
    // The id now names a process that started later: looked up again.
    world.processes->add({.info = {.pid = agentPID, .parentPID = 200, .startedAt = agentStart() + std::chrono::hours(1)}});
    EXPECT_EQ(cache.app(agentPID, *world.processes, *world.applications)->pid, 100);
    // The old and the new start time each have an entry. Pruning drops those the process table no
    // longer matches: first the old one, then, once the agent is removed, the last.
    EXPECT_EQ(cache.size(), 2u);
    cache.prune(*world.processes);
    EXPECT_EQ(cache.size(), 1u);
    world.processes->remove(agentPID);
    cache.prune(*world.processes);
    EXPECT_EQ(cache.size(), 0u);
}

// The process itself comes first, as in HostApp::chain, but pid 1 and an unknown id give an empty
// list, which no front process can match.
TEST(TerminalFocus, AncestorsStopAtTheLaunchDaemon) {
    Surroundings world;
    EXPECT_EQ(TerminalFocus::ancestors(agentPID, *world.processes), (std::vector<int>{agentPID, 200, 100}));
    EXPECT_TRUE(TerminalFocus::ancestors(1, *world.processes).empty());
    EXPECT_TRUE(TerminalFocus::ancestors(999, *world.processes).empty());
}

// The front process must be among the agent's ancestors, and a terminal that can be scripted must
// also be open to scripts and name the agent's tty. A missing answer counts as not in front.
TEST(TerminalFocus, FrontmostOnlyWhenEverythingAgrees) {
    struct Case {
        const char* name;
        std::string frontID;
        int frontPID;
        bool permitted;
        std::optional<std::string> shows;
        bool expected;
    };
    // The agent's ancestors are 200 and 100 and its tty is /dev/pts/5. The rows with 555 fail on
    // the pid although the tty matches; the row with /dev/pts/6 fails on the tty although the pid
    // matches.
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
        // Fresh surroundings keep one case's permission and recorded scripts from reaching the
        // next.
        Surroundings world;
        world.processes->add({.info = {.pid = agentPID, .parentPID = 200, .ttyPath = "/dev/pts/5"}});
        world.applications->setRunning({app(c.frontPID, c.frontID)});
        world.applications->setFrontmost(c.frontPID);
        if (c.permitted) world.scripts->setPermitted({c.frontID});
        // The same text is returned whatever script arrives; nullopt makes a script that ran but
        // gave no text.
        world.scripts->setHandler([&](const std::string&) { return std::optional<ScriptOutcome>({.text = c.shows}); });
        EXPECT_EQ(TerminalFocus::isFrontmost(agentPID, world.services()), c.expected) << c.name;
        // Only the front process is looked at: a request's card waits for this check.
        EXPECT_EQ(world.applications->listings(), 0) << c.name;
        // Permission has to be checked before anything is sent, because the sending itself could
        // bring up the system's prompt.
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
    Surroundings world;
    // A real socket here and an ordinary file below let the cases tell a path that is a socket
    // from one that merely exists.
    const auto socket = world.dir / "tmux.sock";
    SocketListener listener(socket);
    ASSERT_TRUE(listener.bound);
    testsupport::writeText(world.dir / "file.sock", "x");
    // tmux sets TMUX to the socket path, the server's pid and a session number, joined by commas,
    // and TMUX_PANE to the pane's id with a leading percent sign.
    const std::map<std::string, std::string> inTmux{{"TMUX", socket.string() + ",150,0"}, {"TMUX_PANE", "%3"}};
    // Starts from the valid environment and changes one variable, so a rejected case has a single
    // cause.
    auto with = [&](const char* name, const std::string& value) {
        auto out = inTmux;
        out[name] = value;
        return out;
    };
    // 500 is no ancestor of the agent, so with it in front only a matching client can make the
    // answer true; 200 is one, so that row needs no client. In the row with pane 3 the listing
    // repeats the malformed value, so a plain comparison would match: it is the value's form that
    // rejects it.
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
        // Walking up from the agent passes 200 and 150 but never reaches 500 or 510, which is why
        // the client list is needed to join the two branches. Pid 600 stands apart from both.
        world.addProcess(150, 1);
        world.addProcess(200, 150);
        world.addProcess(agentPID, 200, c.environment);
        world.addProcess(500, 1);
        world.addProcess(510, 500);
        world.addProcess(600, 1);
        // With no applications listed, the answer cannot rest on an application's identifier.
        world.applications->setRunning({});
        world.applications->setFrontmost(c.front);
        // The fake tmux appends to its log, so leftovers from the case before would look like
        // calls made in this one.
        std::filesystem::remove(log);
        auto services = world.services();
        // The fake tmux logs each argument on its own line and then prints the canned client list.
        // The list is passed as data to %s and not as the format, because its %3 would otherwise
        // be read as a conversion. Quoting $@ keeps the -F argument, which contains a space, on
        // one line.
        services.tmuxLocations = {writeScript(world.dir / "bin/tmux", "printf '%s\\n' \"$@\" >> '" + log.string() +
                                                                          "'\nprintf '%s' '" + c.clients + "'")};
        EXPECT_EQ(TerminalFocus::isFrontmost(agentPID, services), c.expected);
        EXPECT_EQ(TerminalFocus::frontWindowShows(agentPID, services), c.expected);
        // The arguments appear twice because isFrontmost and frontWindowShows each asked tmux
        // once. Naming the socket with -S reaches the agent's own server rather than the default
        // one.
        if (std::string(c.name) == "the client's terminal in front") {
            EXPECT_EQ(testsupport::readText(log), "-S\n" + socket.string() + "\nlist-clients\n-F\n#{client_pid} #{pane_id}\n"
                                                  "-S\n" + socket.string() + "\nlist-clients\n-F\n#{client_pid} #{pane_id}\n");
        }
    }
}

// The work runs on the executor, while the answer and the time limit both go through the main
// queue. Whichever comes first answers, and the callback runs once per check.
TEST(TerminalFocus, TheCheckAnswersOnTheMainQueueWithinItsLimit) {
    Surroundings world;
    world.processes->add({.info = {.pid = agentPID, .parentPID = 200, .ttyPath = "/dev/pts/5"}});
    world.applications->setRunning({app(100, "com.apple.Terminal")});
    world.applications->setFrontmost(100);
    world.scripts->setPermitted({"com.apple.Terminal"});
    world.scripts->setHandler([](const std::string&) { return std::optional<ScriptOutcome>({.text = "/dev/pts/5"}); });
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<ManualMainQueue>(clock);
    // Holds the work until runAll, so the test decides whether the worker or the limit comes
    // first.
    ManualExecutor executor;

    std::vector<bool> answers;
    TerminalFocus::check(agentPID, world.services(), executor, queue, [&](bool v) { answers.push_back(v); });
    EXPECT_TRUE(answers.empty());
    executor.runAll();
    EXPECT_TRUE(answers.empty());  // the answer comes on the main queue, not on the worker
    queue->drain();
    EXPECT_EQ(answers, std::vector<bool>{true});
    // Time moves on after the answer to show that the limit does not add a second one.
    queue->advance(2);
    EXPECT_EQ(answers, std::vector<bool>{true});

    // A check that hangs: false at the limit, and its late answer is dropped.
    answers.clear();
    // With a limit of 1.0 s there is nothing at 0.9 and false at 1.1. The surroundings are still
    // those that gave true, so a late answer that got through would appear as a second entry.
    TerminalFocus::check(agentPID, world.services(), executor, queue, [&](bool v) { answers.push_back(v); }, 1.0);
    queue->advance(0.9);
    EXPECT_TRUE(answers.empty());
    queue->advance(0.2);
    EXPECT_EQ(answers, std::vector<bool>{false});
    executor.runAll();
    queue->drain();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

// The container is cut back on each side to the nearest divider outside the content. The content
// never sets an edge itself: without dividers the whole container is returned, although the
// content is smaller.
TEST(PaneBounds, ThePaneSpansTheContainerBetweenTheNearestDividers) {
    const ScreenRect container{0, 0, 1000, 800};
    // The right edge is at 810 and the bottom at 700, so dividers at 820 and 750 end the pane
    // there. On the left and top the divider's thickness is skipped as well: 50 + 2 = 52, which
    // leaves a height of 800 - 52 = 748.
    const ScreenRect content{10, 100, 800, 600};
    struct Case {
        const char* name;
        std::vector<ScreenRect> splitters;
        ScreenRect expected;
    };
    // A gap of zero is enough: the divider from 98 to 100 meets the content's top at 100. The one
    // from 300 to 302 runs through the content, so it bounds neither side. Of two above, the lower
    // one wins, as 60 + 2 = 62 is closer to 100 than 22.
    const std::vector<Case> cases{
        {"no dividers", {}, container},
        {"a vertical divider to the right", {{820, 0, 2, 800}}, {0, 0, 820, 800}},
        {"a vertical divider to the left", {{5, 0, 2, 800}}, {7, 0, 993, 800}},
        {"a horizontal divider above", {{0, 50, 1000, 2}}, {0, 52, 1000, 748}},
        {"touching counts as above", {{0, 98, 1000, 2}}, {0, 100, 1000, 700}},
        {"a horizontal divider below", {{0, 750, 1000, 2}}, {0, 0, 1000, 750}},
        {"above but beside the content", {{850, 50, 100, 2}}, container},
        {"overlapping the content changes nothing", {{0, 300, 1000, 2}}, container},
        {"the nearest of two", {{0, 20, 1000, 2}, {0, 60, 1000, 2}}, {0, 62, 1000, 738}},
    };
    for (const auto& c : cases) EXPECT_EQ(PaneBounds::frame(content, c.splitters, container), c.expected) << c.name;
}

// Each step changes one thing in the same tree and reads again. Adding an id that exists replaces
// that element, while the text, the splitter and the focus stay as they were.
TEST(FocusHighlight, PaneFromTheFocusedScrollArea) {
    SimulatedAccessibilityTree tree;
    // window(1) > split group(2) > [scroll area(3) > text(4)], splitter(5)
    tree.add(1, {.role = "AXWindow", .frame = ScreenRect{0, 0, 1200, 900}});
    tree.add(2, {.role = "AXSplitGroup", .parent = 1, .frame = ScreenRect{0, 20, 1200, 880}});
    tree.add(3, {.role = "AXScrollArea", .parent = 2, .frame = ScreenRect{0, 20, 800, 600}});
    tree.add(4, {.role = "AXTextArea", .parent = 3, .frame = ScreenRect{0, 20, 800, 600}});
    tree.add(5, {.role = "AXSplitter", .parent = 2, .frame = ScreenRect{800, 20, 2, 880}});
    tree.setFocused(77, 4);
    // The group, cut at the splitter's x of 800, leaves 800 by 880. That is 280 taller than the
    // scroll area, as no horizontal divider separates the rest.
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), (ScreenRect{0, 20, 800, 880}));

    // Too small a scroll area (exactly 80 wide) is passed over.
    tree.add(3, {.role = "AXScrollArea", .parent = 2, .frame = ScreenRect{0, 20, 80, 600}});
    // The width has to exceed 80; a height of 600 does not make up for it.
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), std::nullopt);
    // A scroll area whose parent has no rectangle is outlined by itself.
    tree.add(3, {.role = "AXScrollArea", .parent = 2, .frame = ScreenRect{0, 20, 800, 600}});
    // Without the group's rectangle there is no container to cut, so the splitter no longer plays
    // a part.
    tree.add(2, {.role = "AXSplitGroup", .parent = 1});
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), (ScreenRect{0, 20, 800, 600}));
    tree.setTrusted(false);
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), std::nullopt);
    // Twelve is added on each side, so the outline surrounds the pane: 50 + 2 * 12 = 74 for the
    // height.
    EXPECT_EQ(FocusHighlightRules::overlayFrame({10, 20, 100, 50}), (ScreenRect{-2, 8, 124, 74}));
}

TEST(FocusHighlight, RetriesWhileTheApplicationSettles) {
    auto tree = std::make_shared<SimulatedAccessibilityTree>();
    auto queue = std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>());
    std::vector<std::pair<ScreenRect, std::string>> drawn;
    std::vector<std::string> logged;
    // The category filter keeps unrelated lines out of the exact comparisons below.
    Log::setSink([&](Log::Level, std::string_view category, std::string_view message) {
        if (category == "highlight") logged.emplace_back(message);
    });
    FocusHighlighter highlighter(tree, queue, [&](const ScreenRect& pane, const std::string& id) {
        drawn.emplace_back(pane, id);
    });

    // The first read happens inside show and the next ones follow at steps of 0.2 s, so two have
    // failed by the time drawn is checked.
    highlighter.show(77, "claude:s");
    queue->advance(0.2);
    EXPECT_TRUE(drawn.empty());
    // Found on the third read, 0.4 s after the first.
    tree->add(3, {.role = "AXScrollArea", .frame = ScreenRect{1, 2, 300, 200}});
    tree->setFocused(77, 3);
    queue->advance(0.2);
    // A fatal check, because the next lines index into the vector.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].first, (ScreenRect{1, 2, 300, 200}));
    EXPECT_EQ(drawn[0].second, "claude:s");
    // The whole vector is compared, so the two empty reads before the find must have logged
    // nothing.
    EXPECT_EQ(logged, std::vector<std::string>{"highlight trusted=true pane=(1, 2, 300, 200)"});

    // Five empty reads: nothing drawn. Without trust: one read, no retry.
    tree->setFocused(77, std::nullopt);
    highlighter.show(77, "x");
    // The attempts fall at 0, 0.2, 0.4, 0.6 and 0.8 s, well within this advance.
    queue->advance(5);
    EXPECT_EQ(drawn.size(), 1u);
    EXPECT_EQ(logged.back(), "highlight trusted=true pane=nil");
    tree->setTrusted(false);
    highlighter.show(77, "x");
    // No retry is scheduled without trust: waiting helps an application that is slow to settle,
    // not a missing permission.
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_EQ(logged.back(), "highlight trusted=false pane=nil");
    Log::setSink(nullptr);
}

// Without an accessibility tree the application's focused window is the pane; its reads are
// retried while the window manager has not brought the window forward yet.
TEST(FocusHighlight, WithoutATreeTheFocusedWindowIsThePane) {
    auto tree = std::make_shared<UnavailableAccessibilityTree>();
    auto queue = std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>());
    std::optional<ScreenRect> window;
    std::vector<int> asked;
    std::vector<ScreenRect> drawn;
    FocusHighlighter highlighter(
        tree, queue, [&](const ScreenRect& pane, const std::string&) { drawn.push_back(pane); },
        [&](int pid) {
            asked.push_back(pid);
            return window;
        });

    highlighter.show(77, "claude:s");
    queue->advance(0.2);
    EXPECT_TRUE(drawn.empty());
    window = ScreenRect{40, 30, 640, 400};
    queue->advance(0.2);
    EXPECT_EQ(drawn, std::vector<ScreenRect>{(ScreenRect{40, 30, 640, 400})});
    EXPECT_EQ(asked, (std::vector<int>{77, 77, 77}));

    // A window that never shows: five reads, then nothing.
    window.reset();
    asked.clear();
    highlighter.show(78, "x");
    queue->advance(5);
    // Exactly five also shows that the earlier call for 77 left no retry behind, as that would
    // have added a read.
    EXPECT_EQ(asked.size(), 5u);
    EXPECT_EQ(drawn.size(), 1u);
}

// Within one editor's directory the folders are sorted as text in descending order, so 1.0.9 comes
// before 1.0.10 because 9 is greater than 1. The .vscode directory goes before .vscode-insiders
// even though the latter holds 2.0.0.
TEST(ProviderIconRules, ExtensionLogosAreTriedFromTheLastName) {
    testsupport::TempDir home;
    for (auto name : {"anthropic.claude-code-1.0.9", "anthropic.claude-code-1.0.10", "other.ext-1"})
        std::filesystem::create_directories(home / ".vscode/extensions" / name);
    std::filesystem::create_directories(home / ".vscode-insiders/extensions/anthropic.claude-code-2.0.0");
    // The logo files are never created here, so a returned path is only a place to try and its
    // image may be absent. The folder other.ext-1 is left out for its name.
    EXPECT_EQ(ProviderIconRules::extensionLogoCandidates(home.path()),
              (std::vector<std::filesystem::path>{
                  home / ".vscode/extensions/anthropic.claude-code-1.0.9/resources/claude-logo.png",
                  home / ".vscode/extensions/anthropic.claude-code-1.0.10/resources/claude-logo.png",
                  home / ".vscode-insiders/extensions/anthropic.claude-code-2.0.0/resources/claude-logo.png"}));
    EXPECT_TRUE(ProviderIconRules::applicationIDs(CodingProvider::gemini).empty());
}
