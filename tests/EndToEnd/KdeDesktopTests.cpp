// The program on a KDE Plasma Wayland session (headless KWin with Xwayland and the desktop
// portal): while a Wayland-native terminal holds the keyboard, the card's chord still answers
// the waiting agent, because the program's chords go through the portal's global shortcuts,
// not through X11 grabs that Xwayland only hears while one of our windows has the keyboard.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/KdeSession.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"

#include <atomic>
#include <sstream>
#include <thread>

using namespace e2e;
using testsupport::TempDir;

namespace {

// Linux input key codes.
constexpr int leftCtrl = 29, keyY = 21, keyA = 30;

// A Wayland-native terminal on the session (kitty: foot divides by the virtual output's size of
// 0 mm) running `command`; it takes the keyboard as it opens. Stopped with its process group.
class Kitty {
public:
    Kitty(const testsupport::KdeSession& session, const fs::path& config, const std::string& title,
          std::vector<std::string> command) {
        auto environment = veviva::ChildProcess::currentEnvironment();
        for (const auto& [name, value] : session.environment()) environment[name] = value;
        environment.erase("DISPLAY");
        environment.erase("VEVIVA_SKIP_HOOKS");
        environment["KITTY_CONFIG_DIRECTORY"] = config.string();
        std::vector<std::string> arguments{"kitty", "--title=" + title};
        arguments.insert(arguments.end(), command.begin(), command.end());
        pid_ = veviva::ChildProcess::spawn({.executable = "/usr/bin/kitty",
                                            .arguments = arguments,
                                            .environment = environment,
                                            .nullInput = true,
                                            .newProcessGroup = true});
    }
    ~Kitty() {
        if (pid_ > 0) veviva::ChildProcess::stopGroup(pid_, 2.0);
    }
    Kitty(const Kitty&) = delete;
    Kitty& operator=(const Kitty&) = delete;

private:
    int pid_ = -1;
};

// The key probe in a terminal: it records the keys the terminal gets in `keys`.
std::vector<std::string> keyProbe(const fs::path& keys) {
    return {"/usr/bin/python3", std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/terminal_probe.py", keys.string()};
}

#define REQUIRE_KITTY()                                                \
    do {                                                               \
        if (!veviva::searchpath::isExecutableFile("/usr/bin/kitty")) { \
            if (testsupport::inCI()) FAIL() << "kitty is missing";     \
            GTEST_SKIP() << "kitty is not installed";                  \
        }                                                              \
    } while (false)

}  // namespace

TEST(EndToEnd, OnKdeTheCardChordAnswersWhileAWaylandTerminalHasTheKeyboard) {
    testsupport::KdeSession session;
    REQUIRE_KDE_SESSION(session);
    REQUIRE_KITTY();
    // The user's terminal: a Wayland window that takes the keyboard as it opens, and records
    // the keys it gets.
    TempDir dir;
    const fs::path keys = dir.path() / "terminal-keys.txt";
    Kitty terminal(session, dir.path(), "terminal", keyProbe(keys));
    ASSERT_TRUE(waitFor([&] { return fileText(keys).find("ready") != std::string::npos; }, startLimit)) << "no terminal";

    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.start(session.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;
    // The portal answers after start, which does not wait for it.
    EXPECT_TRUE(waitFor([&] {
        return program.log().find("global shortcuts through the desktop portal") != std::string::npos;
    })) << program.log();

    HookPermissionRequest request(homes, "echo kde-chord", "kde");
    ASSERT_TRUE(cardFor(program, "echo kde-chord", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return allowChordHeld(program.log()); })) << program.describe();
    // Ctrl+Y on the desktop's keyboard. A press within the card's first second, or before the
    // desktop has bound the card's chords, is not heard: the user presses again.
    const bool answered = waitFor([&] {
        if (!session.chord({leftCtrl, keyY})) return false;
        return waitFor([&] { return request.done(); }, 3);
    });
    ASSERT_TRUE(answered) << program.describe();
    EXPECT_EQ(request.answer().exitCode, 0) << request.answer().err;
    EXPECT_NE(request.answer().out.find("allow"), std::string::npos) << request.answer().out;

    // The terminal had the keyboard all along: the next key reaches it.
    ASSERT_TRUE(session.chord({keyA}));
    EXPECT_TRUE(waitFor([&] { return fileText(keys).find("key 'a'") != std::string::npos; })) << fileText(keys);
}
