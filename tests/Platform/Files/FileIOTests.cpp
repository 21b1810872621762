/*
 * Works on real files in a temporary folder: whole-file writes must replace old content, and
 * windowed reads through a descriptor must stop at the file's end. Missing paths come back as
 * std::system_error, a failed windowed read as nullopt.
 */
#include "Platform/Files/FileIO.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;

TEST(FileIO, AtomicWriteReplacesWholeAndCleansUp) {
    TempDir dir;
    fileio::createFolders(dir / "a" / "b");
    EXPECT_EQ(testsupport::fileMode(dir / "a"), 0700u);
    fileio::writeAtomically(dir / "a" / "b" / "f", "one");
    fileio::writeAtomically(dir / "a" / "b" / "f", "two");
    EXPECT_EQ(fileio::readFile(dir / "a" / "b" / "f"), "two");
    EXPECT_THROW(fileio::writeAtomically(dir / "missing" / "f", "x"), std::system_error);
    EXPECT_THROW(fileio::readFile(dir / "nope"), std::system_error);
}

TEST(FileIO, ReadAtTakesAWindowAndStopsAtTheEnd) {
    TempDir dir;
    std::string bytes(200'000, 'x');
    // A newline at each thousandth byte makes windows that start at the wrong offset compare
    // unequal.
    for (std::size_t i = 0; i < bytes.size(); i += 1000) bytes[i] = '\n';
    testsupport::writeText(dir / "f", bytes);
    int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fileio::readAt(fd, 0, 5), bytes.substr(0, 5));
    EXPECT_EQ(fileio::readAt(fd, 70'000, 100'000), bytes.substr(70'000, 100'000));  // more than one read
    // Only 10 of the 100 bytes asked for exist past offset 199,990.
    EXPECT_EQ(fileio::readAt(fd, 199'990, 100), bytes.substr(199'990));
    EXPECT_EQ(fileio::readAt(fd, 300'000, 10), "");
    EXPECT_EQ(fileio::readAt(fd, 0, std::numeric_limits<std::size_t>::max()), bytes);
    ::close(fd);

    int folder = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    // A folder opens read-only but cannot be read: nullopt, unlike the empty text past a file's
    // end.
    EXPECT_EQ(fileio::readAt(folder, 0, 10), std::nullopt);
    ::close(folder);
}
