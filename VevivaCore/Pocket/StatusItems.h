#pragma once
// Status items as the window server lists them: one menu bar read from a window list, the
// icons left and right of our separator, the menus and panels on screen, the screen of a
// menu bar and the part of its top that a notch or the island covers, and the owners that
// the applications' accessibility trees name. Plain functions over lists; window
// coordinates (y down).
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Desktop/MenuBarServer.h"
#include "Platform/Geometry.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva::statusitems {

inline constexpr const char* separatorName = "VevivaSeparator";
inline constexpr const char* pocketIconName = "VevivaPocketIcon";
inline constexpr const char* anchorName = "Veviva";
inline constexpr std::array<const char*, 4> fixedPrefixes{"Clock", "BentoBox", "AudioVideoModule", "Siri"};

struct Item {
    std::uint32_t id = 0;
    Rect frame;
    int pid = 0;
    bool onScreen = false;
    std::string name;
    bool operator==(const Item&) const = default;
    // The system's own fixed icons are never moved.
    bool movable() const;
};

struct Bar {
    Item separator;
    std::optional<Rect> clock;
    std::vector<Item> items;  // left to right, ours left out
    // Left of the separator (the pocket) and right of it (shown), in order.
    std::vector<Item> pocket() const;
    std::vector<Item> shown() const;
    const Item* find(std::uint32_t id) const;
};

bool inPocket(const Rect& frame, const Rect& separator);
Item itemFrom(const desktop::ServerWindow& window);

// The bar whose top edge is `top`, or with nothing the one that holds our separator.
std::optional<Bar> readMenuBar(const std::vector<desktop::ServerWindow>& windows, int statusLevel, std::optional<double> top,
                               const std::string& bundleId, int systemItemsPid);

// The menus and panels on screen, other than the status items and ours.
std::set<std::uint32_t> popups(const std::vector<desktop::ServerWindow>& onScreen, int statusLevel, int ownPid);

std::optional<desktop::ScreenInfo> screenAtTop(const std::vector<desktop::ScreenInfo>& screens, double top);
// Up to where the top of `screen` is covered: the notch's right area, or the island when it
// shows on that screen; minus infinity when nothing covers it.
double coveredUpTo(const std::optional<desktop::ScreenInfo>& screen, const std::optional<Rect>& island);

struct Owner {
    int pid = 0;
    std::string label;
    bool operator==(const Owner&) const = default;
};
// The owner of each item: the applications' status elements whose centre lies in the item,
// another application's before the system's, the system's only with a label.
std::map<std::uint32_t, Owner> scanOwners(const AccessibilityTree& tree, const std::vector<int>& pids,
                                          const std::vector<Item>& items, int systemItemsPid);

}  // namespace veviva::statusitems
