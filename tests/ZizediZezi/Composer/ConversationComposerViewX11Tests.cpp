// The conversation composer on a real X server: it takes the keyboard when shown, typed
// keys reach its field (Shift+Return breaks the line, Return sends, Esc closes), and a
// click beside the card or another window taking the keyboard closes it.
#include "ZizediZezi/Composer/ConversationComposerView.h"

#include "Platform/Process/ChildProcess.h"
#include "PlatformQt/X11/X11Pointer.h"

#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/OfflineAgents.h"
#include "tests/VevivaCore/Composer/ComposerFakes.h"

#include <gtest/gtest.h>

using namespace composertest;
using x11test::spinUntil;
using x11test::xdotool;

namespace {

struct X11Rig : Rig {
    std::vector<bool> visibility;
    std::shared_ptr<x11::Connection> connection = x11::Connection::open();
    X11Rig() {
        std::shared_ptr<const desktop::PointerSource> serverPointer;
        if (connection)
            serverPointer = std::make_shared<x11::X11Pointer>(connection, std::make_shared<x11::Keyboard>(connection));
        composer->setWindowFactory(ConversationComposerWindow::factory(nullptr, serverPointer));
        composer->setVisibilityHandler([this](bool visible) { visibility.push_back(visible); });
    }
    ConversationComposerWindow* window() const { return dynamic_cast<ConversationComposerWindow*>(composer->window()); }
    // Shown, holding the keyboard, with the field focused.
    bool showAndFocus(const CodingSession& session) {
        composer->show(session);
        bool active = spinUntil([&] { return window()->isActiveWindow(); });
        queue->drain();
        return active && spinUntil([&] { return window()->view()->field()->hasFocus(); });
    }
};

}  // namespace

TEST(ComposerX11, KeysReachTheFieldAndReturnSends) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    X11Rig rig;
    auto session = makeSession(CodingProvider::codex, codexThread);
    ASSERT_TRUE(rig.showAndFocus(session));
    auto* field = rig.window()->view()->field();

    ASSERT_TRUE(xdotool({"type", "--delay", "20", "first"}));
    ASSERT_TRUE(xdotool({"key", "shift+Return"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "second"}));
    ASSERT_TRUE(spinUntil([&] { return field->toPlainText() == "first\nsecond"; })) << field->toPlainText().toStdString();
    EXPECT_TRUE(rig.routes->codexCalls.empty());

    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(spinUntil([&] {
        rig.settle();
        return !rig.routes->codexCalls.empty();
    }));
    EXPECT_EQ(rig.routes->codexCalls[0].text, "first\nsecond");
    EXPECT_TRUE(spinUntil([&] {
        rig.settle();
        return rig.state(session).kind == ComposerDelivery::Kind::startedCodex;
    }));

    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(spinUntil([&] { return !rig.window()->isVisible(); }));
    ASSERT_FALSE(rig.visibility.empty());
    EXPECT_EQ(rig.visibility.front(), true);
    EXPECT_EQ(rig.visibility.back(), false);
}

TEST(ComposerX11, AnotherWindowTakingTheFocusClosesIt) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    X11Rig rig;
    auto session = makeSession(CodingProvider::codex, codexThread);
    ASSERT_TRUE(rig.showAndFocus(session));

    x11test::XClient other;
    const xcb_window_t editor = other.createWindow({40, 40, 300, 200}, "editor");
    other.activate(editor);
    EXPECT_TRUE(spinUntil([&] { return !rig.window()->isVisible(); }));
    EXPECT_EQ(rig.visibility.back(), false);
}

// Without a compositor the window is cut to its card, so a click beside the card lands on the
// bare desktop: the server's button events tell the panel of it.
TEST(ComposerX11, ClickBesideTheCardClosesIt) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    X11Rig rig;
    auto session = makeSession(CodingProvider::codex, codexThread);
    ASSERT_TRUE(rig.showAndFocus(session));

    // Beside the card, inside the window's transparent margin.
    rig.composer->show(session);
    ASSERT_TRUE(spinUntil([&] { return rig.window()->isVisible(); }));
    QPoint beside = rig.window()->mapToGlobal(QPoint(20, 20));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(beside.x()), std::to_string(beside.y()), "click", "1"}));
    EXPECT_TRUE(spinUntil([&] { return !rig.window()->isVisible(); }));
    EXPECT_EQ(rig.visibility.back(), false);
    // Drafts and the window itself stay for the next show.
    EXPECT_NE(rig.composer->window(), nullptr);
}

// A real pinyin input method (fcitx5 on a private D-Bus session): Return while it composes
// commits the composition into the field and sends nothing.
TEST(ComposerX11, ReturnWhilePinyinComposesCommitsInsteadOfSending) {
    const std::filesystem::path fcitx = "/usr/bin/fcitx5", remote = "/usr/bin/fcitx5-remote", bus = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(fcitx) || !std::filesystem::exists(remote) || !std::filesystem::exists(bus)) {
        if (testsupport::inCI()) FAIL() << "fcitx5 or dbus-daemon is missing in CI";
        GTEST_SKIP() << "fcitx5 or dbus-daemon is not installed";
    }
    testsupport::TempDir dir;
    const auto config = dir / "config", data = dir / "data", home = dir / "home";
    std::filesystem::create_directories(config / "fcitx5");
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home);
    const auto runtime = dir / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    testsupport::writeText(config / "fcitx5" / "profile",
                           "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                           "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                           "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n");
    const std::string address = "unix:path=" + (dir / "bus").string();
    // A bus that starts nothing on demand: with the system's service folders it would start a
    // second fcitx5 of its own for an early fcitx5-remote, one the test never ends.
    const auto busConfig = dir / "bus.conf";
    testsupport::writeText(busConfig,
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><keep_umask/><listen>" +
                               address +
                               "</listen>\n"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // The application talks to the input method over this bus; it must be set before it starts.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("QT_IM_MODULE", "fcitx", 1);
    const int busPID =
        ChildProcess::spawn({.executable = bus,
                             .arguments = {bus.string(), "--config-file=" + busConfig.string(), "--nofork", "--nopidfile"},
                             .nullInput = true});
    std::vector<int> started{busPID};
    // Ended on every way out, a failed assertion included: a helper left running holds the
    // test's output open and the runner waits for it.
    struct EndAll {
        std::vector<int>& pids;
        ~EndAll() {
            for (auto pid = pids.rbegin(); pid != pids.rend(); ++pid) ChildProcess::stop(*pid, 1.0);
        }
    } endAll{started};
    ZADADIZU_REQUIRE_X11_DESKTOP();

    std::map<std::string, std::string> environment{{"HOME", home.string()},
                                                   {"XDG_CONFIG_HOME", config.string()},
                                                   {"XDG_DATA_HOME", data.string()},
                                                   {"DBUS_SESSION_BUS_ADDRESS", address},
                                                   {"DISPLAY", x11test::display()},
                                                   {"XDG_RUNTIME_DIR", runtime.string()},
                                                   {"LANG", "C.UTF-8"}};
    for (const auto& [name, value] : testsupport::closedProxies()) environment[name] = value;
    if (const char* path = std::getenv("PATH")) environment["PATH"] = path;
    const int fcitxPID = ChildProcess::spawn({.executable = fcitx,
                                              // Nothing leaves the machine: no cloud candidates.
                                              .arguments = {fcitx.string(), "--disable=cloudpinyin"},
                                              .environment = environment,
                                              .nullInput = true});
    started.push_back(fcitxPID);
    auto remoteSays = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command{remote.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        testsupport::ProcessOptions options;
        for (const auto& [name, value] : environment) options.environment[name] = value;
        return testsupport::runProcess(command, options);
    };
    ASSERT_TRUE(spinUntil([&] { return remoteSays({}).exitCode == 0; }, 60)) << "fcitx5 never came up";

    X11Rig rig;
    auto session = makeSession(CodingProvider::codex, codexThread);
    ASSERT_TRUE(rig.showAndFocus(session));
    auto* field = rig.window()->view()->field();
    // Pinyin on for the focused field.
    ASSERT_TRUE(spinUntil(
        [&] {
            remoteSays({"-o"});
            return remoteSays({}).out.find('2') != std::string::npos;
        },
        30));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "nihao"}));
    ASSERT_TRUE(spinUntil([&] { return field->isComposing(); }, 60)) << "no composition arrived";
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(spinUntil([&] { return !field->isComposing() && !field->toPlainText().isEmpty(); }, 60));
    rig.settle();
    EXPECT_TRUE(rig.routes->codexCalls.empty());
    EXPECT_EQ(rig.beeper->count(), 0);
    EXPECT_EQ(field->toPlainText().toStdString(), rig.draft(session));
    EXPECT_NE(field->toPlainText().toStdString().find("nihao"), std::string::npos) << field->toPlainText().toStdString();

    rig.composer->stop();
}
