// The running program among hostile or merely odd programs on its session bus, as any program
// the user runs can be one: one holds KWin's name and the desktop portal's in a KDE session
// seen from Xwayland (KWin would be asked to watch the pointer and raise windows, the portal to
// bind the card chords), and answers as no KWin or portal does (callbacks claimed at once,
// shortcuts of another shape); status items answer in shapes of their own beside one that
// answers in the protocol's. Neither impostor is believed or asked anything, the odd items are
// dropped and the plain one still shows in the pocket, and a hook request still shows its card
// and takes its answer; the program ends cleanly.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

using namespace e2e;

TEST(EndToEnd, ImpostorsAndOddPeersOnTheSessionBusNeitherFoolNorStopTheProgram) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    StatusBus bus(on.dir.path(), on.homes, desktop);
    E2E_REQUIRE_STATUS_BUS(bus);
    const std::string peers = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/";
    testsupport::PeerProcess impostor("/usr/bin/python3", {peers + "impostors.py"}, bus.environment());
    ASSERT_EQ(impostor.readLine(stepLimit), std::optional<std::string>("ready"));
    std::vector<std::unique_ptr<testsupport::PeerProcess>> items;
    for (const char* kind : {"oddshape", "oddvalues", "oddmenu", "plain"}) {
        const std::string title = std::string(kind) == "plain" ? "Plain" : kind;
        items.push_back(std::make_unique<testsupport::PeerProcess>(
            "/usr/bin/python3", std::vector<std::string>{peers + "status_items.py", "item", title, kind},
            bus.environment()));
        ASSERT_EQ(items.back()->readLine(stepLimit), std::optional<std::string>("ready")) << kind;
    }

    auto environment = bus.programEnvironment();
    environment["WAYLAND_DISPLAY"] = "wayland-impostor";
    environment["XDG_CURRENT_DESKTOP"] = "KDE";
    ASSERT_EQ(on.startInTray(environment), "");
    Program& program = *on.program;
    // Asked of the bus: the names' owner is a Python program, neither KWin nor the portal.
    ASSERT_TRUE(waitFor([&] {
        const std::string log = program.log();
        return log.find("which is not KWin: not believed") != std::string::npos &&
               log.find("which is not the desktop's portal: not believed") != std::string::npos;
    })) << program.describe();

    // Under the pointer the island opens and stays open: no KWin script watches the pointer.
    ASSERT_TRUE(expandedIslandShows(program, desktop, [](const Json&) { return true; })) << program.describe();

    // The pocket lists the plain item by its title and picture beside the odd ones.
    const auto statusIcon = desktop.trayIconCentre(program.pid());
    ASSERT_TRUE(statusIcon);
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.用口袋打开状态栏图标")) << program.describe();
    const auto pocketIcon = pocketIconBeside(desktop, program, *statusIcon);
    ASSERT_TRUE(pocketIcon) << program.describe();
    ASSERT_TRUE(waitFor([&] {
        if (!program.waitForWidget("pocketBar.surface", 0) && !openPocketBar(desktop, program, *pocketIcon)) return false;
        auto plain = pocketCellNamed(program, "Plain");
        return plain && (*plain)["w"].get<int>() == 22 + 14;
    })) << program.describe();
    desktop.screenshot("pocket");
    desktop.key("Escape");

    // A hook request still shows its card, and the card's answer reaches the agent.
    HookPermissionRequest request(on.homes, "echo impostors-not-believed", "impostors");
    ASSERT_TRUE(cardFor(program, "impostors-not-believed")) << program.describe();
    program.clickUntil("island.card.deny", [&] { return !cardFor(program, "impostors-not-believed", 0); });
    EXPECT_NE(request.answer().out.find("deny"), std::string::npos) << request.answer().out << program.describe();

    // Nothing was asked of the impostor but whether it offers shortcuts: no script loaded, no
    // shortcuts bound.
    for (auto heard = impostor.readLine(0); heard; heard = impostor.readLine(0))
        if (!heard->starts_with("portal Get ")) ADD_FAILURE() << "the impostor heard " << *heard;
    EXPECT_TRUE(program.quit()) << program.describe();
}
