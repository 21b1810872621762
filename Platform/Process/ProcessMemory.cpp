#include "Platform/Process/ProcessMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veviva::processmemory {

namespace {

bool isFontFile(std::string_view path) {
    constexpr std::array<std::string_view, 6> endings{".ttf", ".ttc", ".otf", ".otc", ".pfb", ".pcf.gz"};
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) {
        if (path.size() < ending.size()) return false;
        const std::string_view tail = path.substr(path.size() - ending.size());
        return std::equal(tail.begin(), tail.end(), ending.begin(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    });
}

// The pages of read-only font files that text once drawn left in our resident set: they are
// the file's own, unchanged, and come back from the page cache when a glyph is next made.
void dropFontPages() {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char permissions[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, permissions, &pathAt) < 3 || pathAt <= 0) continue;
        // Written pages would be lost: only mappings nobody can write.
        if (permissions[0] != 'r' || permissions[1] != '-') continue;
        std::string_view path(line + pathAt);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.remove_suffix(1);
        if (path.empty() || path.front() != '/' || !isFontFile(path)) continue;
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    std::fclose(maps);
}

}  // namespace

void tuneAllocator() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
    // A fixed threshold: glibc would otherwise raise it to the size of every large block
    // freed, and from then on keep such blocks in the heap, where they stay resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
}

void returnFreed() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    dropFontPages();
}

}  // namespace veviva::processmemory
