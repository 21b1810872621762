// Giving memory back: a font file's pages leave the resident set and read back unchanged;
// nothing else mapped is touched.
#include "Platform/Process/ProcessMemory.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Length of each test file and mapping in pages; with 4096-byte pages that makes 131072 bytes.
constexpr std::size_t pages = 32;

// The resident kilobytes of the mapping that starts at `start`, from /proc/self/smaps.
long residentKB(const void* start) {
    // A mapping's header line in smaps begins with its address range in bare hex, so a start of
    // 0x7f00 is searched for as "7f00-".
    char head[32];
    std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(start));
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        // The first Rss line after the matching header belongs to that mapping. stol skips the
        // padding and stops before the unit.
        if (line.rfind(head, 0) == 0) inside = true;
        else if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    // A mapping that was not found gives -1, which keeps it distinct from one with nothing
    // resident.
    return -1;
}

// Owns one private mapping of a file and unmaps it on destruction. The descriptor can be closed at
// once because a mapping outlives it. If opening or mapping fails, at stays MAP_FAILED, which must
// be checked before sum reads through it.
struct Mapped {
    void* at = MAP_FAILED;
    std::size_t size = 0;
    Mapped(const std::filesystem::path& file, int protection) {
        size = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const int fd = ::open(file.c_str(), (protection & PROT_WRITE) ? O_RDWR : O_RDONLY);
        if (fd >= 0) at = ::mmap(nullptr, size, protection, MAP_PRIVATE, fd, 0);
        if (fd >= 0) ::close(fd);
    }
    ~Mapped() {
        if (at != MAP_FAILED) ::munmap(at, size);
    }
    // Besides giving a value to compare, reading each byte faults every page in, which is what
    // makes the mapping resident.
    unsigned long sum() const {
        unsigned long total = 0;
        for (std::size_t i = 0; i < size; ++i) total += static_cast<const unsigned char*>(at)[i];
        return total;
    }
};

}  // namespace

TEST(ProcessMemory, AFontFilesPagesGoAndReadBackWhileOtherMappingsStay) {
    testsupport::TempDir dir;
    const std::size_t size = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    for (const char* name : {"Face.TTC", "copy.ttf", "data.bin"})
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;

    // The three mappings differ in one respect each: a read-only font with an upper-case
    // extension, a font mapped writable, and a read-only file that is no font.
    const Mapped font(dir.path() / "Face.TTC", PROT_READ);
    const Mapped written(dir.path() / "copy.ttf", PROT_READ | PROT_WRITE);
    const Mapped other(dir.path() / "data.bin", PROT_READ);
    ASSERT_NE(font.at, MAP_FAILED);
    ASSERT_NE(written.at, MAP_FAILED);
    ASSERT_NE(other.at, MAP_FAILED);
    const unsigned long expected = font.sum();
    // The write gives this mapping its own copy of the first page. Were that page discarded, the
    // next read would fetch the file's byte, 3, instead of 0xEE.
    static_cast<unsigned char*>(written.at)[0] = 0xEE;  // a private change only this mapping holds
    EXPECT_EQ(other.sum(), expected);
    EXPECT_GT(residentKB(font.at), 0);

    processmemory::returnFreed();

    // Must be measured before the final sum, which faults the pages back in.
    EXPECT_EQ(residentKB(font.at), 0) << "the font file's pages left the resident set";
    EXPECT_GT(residentKB(other.at), 0) << "not a font: left alone";
    EXPECT_EQ(static_cast<const unsigned char*>(written.at)[0], 0xEE) << "a writable mapping keeps its change";
    EXPECT_EQ(font.sum(), expected) << "read back from the file, unchanged";
}
