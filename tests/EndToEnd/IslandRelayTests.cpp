// A permission request sent through the real relay shows on the island at the top centre of
// the screen, the island expands with its card, and a click on the card's allow button is what
// the relay prints. A request whose input is hundreds of kilobytes of nesting shows its hand-off
// without the island ever stopping to answer the pointer.
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Support/Text.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>

using namespace e2e;

namespace {

// The program's resident memory, in bytes.
std::optional<double> residentBytes(int pid) {
    for (const std::string& line :
         veviva::text::nonEmptyLines(testsupport::readText("/proc/" + std::to_string(pid) + "/status"), true))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024;
    return std::nullopt;
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// When the probe last saw the widget come into view (seconds since 1970); now when it has no time.
double shownAt(const Json& widget) { return widget.value("shownAt", secondsSince1970()); }

bool expanded(Program& program) { return program.waitForWidget("expandedContent", 0).has_value(); }

// The program without motion, so that the island's frames are where it ends up at once.
const std::map<std::string, std::string> stillProgram = {{"ZADADIZU_REDUCE_MOTION", "1"}};

}  // namespace

TEST(EndToEnd, APermissionThroughTheRelayIsAllowedByAClickOnTheIsland) {
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startProgram(stillProgram), "");
    Program& program = *on.program;
    Desktop& desktop = on.desktop;

    // The island hangs from the top edge at the centre of the 1280-pixel screen.
    // The window may be listed once before the program has put it in its place.
    ASSERT_TRUE(waitFor(
        [&] {
            auto island = box(program, "island", 0);
            return island && island->y == 0 && std::abs(island->centreX() - 640) <= 1;
        },
        startLimit))
        << program.describe();
    ASSERT_TRUE(waitFor([&] { return fs::exists(veviva::ConfigStore(on.homes.veviva).hookSocketURL()); }))
        << program.describe();
    EXPECT_FALSE(box(program, "island.card.allow", 0)) << "nothing waits yet";

    // Hovering over the strip opens the island; leaving it lets it close again.
    EXPECT_FALSE(expanded(program));
    desktop.moveTo(640, 6);
    ASSERT_TRUE(waitFor([&] { return expanded(program); })) << program.describe();
    desktop.moveTo(640, 760);
    ASSERT_TRUE(waitFor([&] { return !expanded(program); })) << program.describe();

    // Claude Code asks to run a command: the island expands with the request's card.
    HookPermissionRequest request(on.homes, "make", "island");
    ASSERT_TRUE(program.waitForWidget("island.card.allow", startLimit)) << program.describe();
    EXPECT_TRUE(expanded(program)) << "a waiting request opens the island by itself";
    EXPECT_TRUE(box(program, "attentionSection", 0));
    EXPECT_TRUE(box(program, "island.card.deny", 0));
    EXPECT_FALSE(request.done()) << "the agent waits for the user";
    // What the cases of a stopped program rely on when they see no relay left waiting.
    EXPECT_TRUE(relayRunning(on.homes)) << "the waiting relay is not found among the processes";

    // The user clicks allow: the decision goes back through the program to the waiting agent.
    const Box allow = *box(program, "island.card.allow", 0);
    desktop.moveTo(allow.centreX(), allow.centreY());
    // The island keeps its card while the pointer is on it; the click lands on the button.
    ASSERT_TRUE(program.waitForWidget("island.card.allow"));
    desktop.click(allow.centreX(), allow.centreY());
    EXPECT_EQ(request.answer().out,
              R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})")
        << request.answer().err << program.describe();
    EXPECT_EQ(request.answer().exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return !box(program, "island.card.allow", 0); })) << "the card goes once answered";
    EXPECT_TRUE(program.running());
}

// 256 KiB of nesting once cost the main thread a minute and a gigabyte to format for the card,
// again on every redraw. Now the card is worked out once, on the bridge's worker, within its
// size limit: the hand-off shows as promptly as the island opens under the pointer, and the
// program's memory stays near where it rested.
TEST(EndToEnd, AHugeNestedRequestShowsItsHandOffAndTheIslandStillAnswers) {
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    auto environment = stillProgram;
    // Resident memory is measured: a sanitized build would otherwise keep what is freed.
    environment["ASAN_OPTIONS"] = std::string(programSanitizerOptions) + ":quarantine_size_mb=0";
    ASSERT_EQ(on.startProgram(environment), "");
    Program& program = *on.program;
    Desktop& desktop = on.desktop;
    ASSERT_TRUE(program.waitForWidget("island", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return fs::exists(veviva::ConfigStore(on.homes.veviva).hookSocketURL()); }))
        << program.describe();

    // One hover in and out first, so that resting memory counts the open island's views.
    auto hoverOpens = [&]() -> std::optional<double> {
        desktop.moveTo(640, 760);
        if (!waitFor([&] { return !expanded(program); })) return std::nullopt;
        const double pointed = secondsSince1970();
        desktop.moveTo(640, 6);
        auto content = program.waitForWidget("expandedContent");
        if (!content) return std::nullopt;
        return shownAt(*content) - pointed;
    };
    const auto before = hoverOpens();
    ASSERT_TRUE(before) << program.describe();
    desktop.moveTo(640, 760);
    ASSERT_TRUE(waitFor([&] { return !expanded(program); })) << program.describe();
    const auto rest = residentBytes(program.pid());
    ASSERT_TRUE(rest);

    // Claude Code asks to run a command whose input holds 256 KiB of arrays nested 980 deep.
    const std::string nested = std::string(980, '[') + std::string(980, ']');
    std::string many = "[";
    while (many.size() < 256 * 1024) many += nested + ",";
    many.back() = ']';
    const std::string payload =
        R"({"hook_event_name":"PermissionRequest","session_id":"5b0c3f1e-2a4d-4c6b-9e8f-0a1b2c3d4e5f",)"
        R"("cwd":"/srv/project","tool_name":"Bash","tool_input":{"command":"make","a":)" +
        many + "}}";
    const double sent = secondsSince1970();
    HookPermissionRequest request(on.homes, payload, HookPermissionRequest::Relay{});
    ASSERT_TRUE(waitFor(
        [&] {
            // Below the long preview: listed (though not in view) until the list is scrolled down.
            const auto snapshot = program.probe();
            return snapshot && snapshot->contains("footnote") &&
                   (*snapshot)["footnote"]
                       .value("text", "")
                       .starts_with("请求内容过长，请在 Claude Code 中查看完整请求并处理。");
        },
        startLimit))
        << program.describe();
    const auto card = program.waitForWidget("approvalCard", 0);
    ASSERT_TRUE(card) << program.describe();
    EXPECT_FALSE(box(program, "island.card.allow", 0)) << "too large to decide here";
    EXPECT_FALSE(request.done()) << "the agent still waits, for its own terminal";

    // How promptly the card came, beside how promptly the island opens under the pointer: a main
    // thread busy formatting the input once took a minute, past the wait above. Reported, not
    // asserted: a loaded machine stretches both unevenly.
    const double shownAfter = shownAt(*card) - sent;
    std::printf("hover to open at rest: %.3f s; request to card: %.3f s\n", *before, shownAfter);
    RecordProperty("hoverSecondsAtRest", std::to_string(*before));
    RecordProperty("requestToCardSeconds", std::to_string(shownAfter));

    const auto held = residentBytes(program.pid());
    ASSERT_TRUE(held);
    std::printf("resident memory: %.1f MB at rest, %.1f MB with the request held\n", *rest / 1e6, *held / 1e6);
    RecordProperty("residentGrowthBytes", std::to_string(*held - *rest));
#ifdef __SANITIZE_ADDRESS__
    const double allowance = 100e6;  // every small block of the parsed input carries guard bytes
#else
    const double allowance = 50e6;
#endif
    EXPECT_LT(*held - *rest, allowance);
    EXPECT_TRUE(program.running());
}
