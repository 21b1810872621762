// Raising another program's window on KDE's Wayland session through KWin's scripting, against
// a headless KWin with two Wayland-native terminals (kitty): the one asked for comes to the
// front and takes the keyboard, and a process without a window is answered as not raised.
#include "PlatformQt/Wayland/KWinDesktopApplications.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/KdeSession.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <atomic>
#include <thread>

using namespace veviva;

namespace {

constexpr int keyA = 30;

// A kitty window on the session running the key probe; stopped with its process group.
struct Terminal {
    int pid = -1;
    std::filesystem::path keys;
    Terminal(const testsupport::KdeSession& session, const testsupport::TempDir& dir, const std::string& name) {
        keys = dir / (name + "-keys.txt");
        auto environment = ChildProcess::currentEnvironment();
        for (const auto& [key, value] : session.environment()) environment[key] = value;
        environment.erase("DISPLAY");
        environment["KITTY_CONFIG_DIRECTORY"] = dir.path().string();
        pid = ChildProcess::spawn(
            {.executable = "/usr/bin/kitty",
             .arguments = {"kitty", "--title=" + name, "/usr/bin/python3",
                           std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/terminal_probe.py", keys.string()},
             .environment = environment,
             .nullInput = true,
             .newProcessGroup = true});
    }
    ~Terminal() {
        if (pid > 0) ChildProcess::stopGroup(pid, 2.0);
    }
    std::string text() const { return testsupport::readText(keys); }
};

// activate() as the terminal control calls it: from a worker thread, the main loop running.
bool activateFromWorker(KWinDesktopApplications& applications, int pid) {
    std::atomic<bool> done = false;
    bool raised = false;
    std::thread worker([&] {
        raised = applications.activate(pid);
        done = true;
    });
    x11test::spinUntil([&] { return done.load(); });
    worker.join();
    return raised;
}

}  // namespace

TEST(KWinDesktopApplications, RaisesTheWindowOfTheProcessAndSaysWhenThereIsNone) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    testsupport::KdeSession session(false);
    REQUIRE_KDE_SESSION(session);
    if (!searchpath::isExecutableFile("/usr/bin/kitty")) {
        if (testsupport::inCI()) FAIL() << "kitty is missing";
        GTEST_SKIP() << "kitty is not installed";
    }
    testsupport::TempDir dir;
    Terminal first(session, dir, "first");
    ASSERT_TRUE(x11test::spinUntil([&] { return first.text().find("ready") != std::string::npos; })) << "no first terminal";
    Terminal second(session, dir, "second");
    ASSERT_TRUE(x11test::spinUntil([&] { return second.text().find("ready") != std::string::npos; }))
        << "no second terminal";
    // The newer window has the keyboard.
    ASSERT_TRUE(session.chord({keyA}));
    ASSERT_TRUE(x11test::spinUntil([&] { return second.text().find("key 'a'") != std::string::npos; })) << second.text();

    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(session.busAddress()), QStringLiteral("kwin-raise"));
    ASSERT_TRUE(bus.isConnected());
    auto inner = std::make_shared<SimulatedDesktopApplications>();
    inner->setActivates(false);
    testsupport::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    auto applications = KWinDesktopApplications::open(inner, bus);
    ASSERT_NE(applications, nullptr) << "KWin is on the session bus";
    // Believed once the bus said its owner is KWin itself.
    ASSERT_TRUE(x11test::spinUntil([&] { return applications->canActivate(); }));

    EXPECT_TRUE(activateFromWorker(*applications, first.pid));
    ASSERT_TRUE(session.chord({keyA}));
    EXPECT_TRUE(x11test::spinUntil([&] { return first.text().find("key 'a'") != std::string::npos; }))
        << "the first terminal never got the keyboard: " << first.text();

    // A process without a window: KWin answers that it raised nothing.
    EXPECT_FALSE(activateFromWorker(*applications, ::getpid()));
    EXPECT_TRUE(inner->activations().empty()) << "KWin answered; nothing else was asked";
    // From the main thread as well, which asks and does not wait.
    EXPECT_TRUE(applications->activate(second.pid));
    const auto keysIn = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("key 'a'"); at != std::string::npos; at = text.find("key 'a'", at + 1)) ++count;
        return count;
    };
    // The raise lands once KWin has run the script: keys go to the first terminal until then.
    EXPECT_TRUE(x11test::spinUntil([&] { return session.chord({keyA}) && keysIn(second.text()) >= 2; }))
        << "the second terminal never got the keyboard back: " << second.text();
}
