#pragma once
// What the pocket reads of other programs' status icons on the session bus, as plain rules:
// the watcher's entries turned into checked addresses, the picture nearest a size out of an
// item's pixmaps, and ids that are never reused. Everything here comes from other programs,
// so every value is checked and bounded.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::statusnotifier {

struct ItemAddress {
    std::string service;  // a bus name, unique (":1.42") or well-known
    std::string path;     // an object path
    bool operator==(const ItemAddress&) const = default;
};

bool isBusName(std::string_view name);
bool isObjectPath(std::string_view path);

inline constexpr std::string_view defaultItemPath = "/StatusNotifierItem";

// "name/path", or a bare name whose path the watcher lists in `knownPaths` (else the default
// path). Nothing for an entry that is not a valid name and path.
std::optional<ItemAddress> parseEntry(std::string_view entry, const std::map<std::string, std::string>& knownPaths);

struct Pixmap {
    int width = 0;
    int height = 0;
    std::string bytes;  // ARGB32 in network byte order, row by row
};

inline constexpr int largestPixmapSide = 1024;

// Whether a pixmap of this size with this many bytes of data can be drawn: not empty, not
// huge, its data exactly its pixels.
bool usablePixmap(int width, int height, std::size_t bytes);
// Whether a pixmap of `width` × `height` fits a cell of `side` pixels better than one of
// `bestWidth` × `bestHeight`, as panels choose: the smallest that is at least the cell, else
// the largest.
bool fitsBetter(int width, int height, int bestWidth, int bestHeight, int side);
// The usable pixmap that fits a cell of `side` pixels best; nothing when none is usable.
std::optional<std::size_t> nearestPixmap(const std::vector<Pixmap>& pixmaps, int side);
// One pixmap's pixels as 0xAARRGGBB values (the host's ARGB32).
std::vector<std::uint32_t> argbPixels(const Pixmap& pixmap);

// A 32-bit id per item key, handed out in order and never given to another key in a run.
class ItemIds {
public:
    // Nothing once every id has been handed out.
    std::optional<std::uint32_t> id(const std::string& key);
    void forget(const std::string& key) { ids_.erase(key); }
    std::size_t size() const { return ids_.size(); }

private:
    std::map<std::string, std::uint32_t> ids_;
    std::uint64_t next_ = 1;
};

}  // namespace veviva::statusnotifier
