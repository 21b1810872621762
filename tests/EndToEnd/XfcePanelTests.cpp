// The program under xfce4-panel, whose tray shows StatusNotifierItems: 退出 Zadadizu chosen from
// the tray icon's menu ends the program, every time it is chosen.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

#include <QImage>

#include <sstream>

using namespace e2e;

namespace {

// One panel along the lower edge of the screen: a blank stretch, then the tray.
const char* const panelChannel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

// xfconfd and xfce4-panel on the test's bus, reading the homes' settings; the panel is the
// session's StatusNotifierWatcher and host.
struct XfcePanel {
    XfcePanel(StatusBus& bus, const Homes& homes) {
        const fs::path channels = homes.home / ".config/xfce4/xfconf/xfce-perchannel-xml";
        fs::create_directories(channels);
        testsupport::writeText(channels / "xfce4-panel.xml", panelChannel);
        auto environment = bus.environment();
        environment["XDG_CONFIG_HOME"] = (homes.home / ".config").string();
        environment["XDG_RUNTIME_DIR"] = homes.run.string();
        // The bus would start its own settings daemon in its own environment: this one reads the homes'.
        settings = std::make_unique<testsupport::PeerProcess>("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd",
                                                              std::vector<std::string>{}, environment);
        failure = bus.startWatcher({"/usr/bin/xfce4-panel"});
    }
    static bool installed() {
        return fs::exists("/usr/bin/xfce4-panel") && fs::exists("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd");
    }
    std::unique_ptr<testsupport::PeerProcess> settings;
    std::string failure;
};

// The middle of the program's icon in the panel's tray: what differs from the panel's colour
// in the panel's strip at the foot of the screen, right of its blank stretch.
std::optional<std::pair<int, int>> iconInPanel(Desktop& desktop) {
    const auto shot = desktop.screenshot("panel");
    if (!shot) return std::nullopt;
    const QImage screen(QString::fromStdString(shot->string()));
    if (screen.isNull()) return std::nullopt;
    const int bottom = screen.height() - 1;
    const QRgb panel = screen.pixel(screen.width() / 2, bottom - 2);
    int left = screen.width(), right = -1, top = screen.height(), lowest = -1;
    for (int y = screen.height() - 30; y < screen.height(); ++y)
        for (int x = screen.width() * 3 / 4; x < screen.width(); ++x) {
            const QRgb p = screen.pixel(x, y);
            const int difference =
                std::abs(qRed(p) - qRed(panel)) + std::abs(qGreen(p) - qGreen(panel)) + std::abs(qBlue(p) - qBlue(panel));
            if (difference < 60) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            lowest = std::max(lowest, y);
        }
    if (right < 0 || right - left > 40) return std::nullopt;  // none yet, or more than one icon
    return std::pair{(left + right) / 2, (top + lowest) / 2};
}

}  // namespace

TEST(EndToEnd, UnderXfcePanelQuitFromTheTrayMenuEndsTheProgramEveryTime) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    if (!XfcePanel::installed()) {
        if (testsupport::inCI()) FAIL() << "xfce4-panel is not installed";
        GTEST_SKIP() << "xfce4-panel is not installed";
    }
    StatusBus bus(on.dir.path(), on.homes, on.desktop, false);
    E2E_REQUIRE_STATUS_BUS(bus);
    XfcePanel panel(bus, on.homes);
    ASSERT_EQ(panel.failure, "");
    Desktop& desktop = on.desktop;

    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        Program& program = on.start(bus.programEnvironment());
        ASSERT_TRUE(
            waitFor([&] { return program.log().find("the panel shows the tray item") != std::string::npos; }, startLimit))
            << program.describe();
        std::optional<std::pair<int, int>> icon;
        ASSERT_TRUE(waitFor([&] { return (icon = iconInPanel(desktop)).has_value(); }, startLimit)) << program.describe();
        // The menu opens at the icon for a left click; 退出 Zadadizu chosen there ends the program.
        const std::string quit = "statusMenu.退出 Zadadizu";
        ASSERT_TRUE(waitFor([&] {
            if (program.waitForWidget(quit, 0)) return true;
            desktop.click(icon->first, icon->second);
            return program.waitForWidget(quit, 10).has_value();
        })) << program.describe();
        // Clicked again only while the menu stays open (a click that came before it took input).
        ASSERT_TRUE(waitFor([&] {
            if (!program.running() || !program.waitForWidget(quit, 0)) return true;
            program.clickWidget(quit);
            return waitFor([&] { return !program.running() || !program.waitForWidget(quit, 0); }, 10);
        })) << program.describe();
        ASSERT_TRUE(waitFor([&] { return !program.running(); }))
            << "the menu closed and the program went on running" << program.describe();
        EXPECT_EQ(program.exitStatus(), std::optional<int>(0)) << program.describe();
        // Its icon leaves the panel before the next round's comes.
        ASSERT_TRUE(waitFor([&] { return !iconInPanel(desktop).has_value(); }, startLimit));
    }
}
