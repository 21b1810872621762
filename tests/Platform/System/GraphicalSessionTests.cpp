/*
 * Decides from three plain strings whether a graphical session is missing; no environment variable
 * is read, so the table gives the same answers on a machine with or without a display.
 */
#include "Platform/System/GraphicalSession.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

TEST(GraphicalSession, MissingOnlyWithoutADisplayAndWithoutAPlatformThatNeedsNone) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool missing;
    };
    // An empty string counts like null. A platform list is split at ";" and options after ":" do
    // not count: "xcb:nograb" still needs a display, while "vnc:size=800x600" does not. One entry
    // that needs no display is enough, as in "wayland;offscreen", but ";" names none.
    const std::vector<Case> table{
        {nullptr, nullptr, nullptr, true},
        {"", "", "", true},
        {":0", nullptr, nullptr, false},
        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "xcb", true},
        {nullptr, nullptr, "wayland;xcb", true},
        {nullptr, nullptr, "wayland-egl", true},
        {nullptr, nullptr, "xcb:nograb", true},
        // Chosen by the user or a test: runs without a display.
        {nullptr, nullptr, "offscreen", false},
        {nullptr, nullptr, "minimal", false},
        {nullptr, nullptr, "vnc:size=800x600", false},
        {nullptr, nullptr, "wayland;offscreen", false},
        {nullptr, nullptr, ";", true},
    };
    for (const auto& c : table)
        EXPECT_EQ(graphicalsession::missing(c.display, c.wayland, c.platform), c.missing)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-");
}
