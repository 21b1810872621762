// The hook socket's operations: addresses, binding, reading a line, writing.
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookSocket.h"
#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Hooks/HookRig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace veviva;
using testsupport::TempDir;
using namespace hookrig;

namespace {

// Read syscalls this process has made so far (all threads), or nothing without I/O accounting.
std::optional<long long> readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return std::nullopt;
}

}  // namespace

TEST(HookSocket, AddressPathLimit) {
    auto at103 = HookSocket::address(std::string(103, 'a'));
    ASSERT_TRUE(at103);
    EXPECT_EQ(at103->sun_family, AF_UNIX);
    EXPECT_EQ(std::string(at103->sun_path), std::string(103, 'a'));
    EXPECT_FALSE(HookSocket::address(std::string(104, 'a')));
    // A multi-byte character counts with all its bytes: 101 + 3 = 104.
    EXPECT_FALSE(HookSocket::address(std::string(101, 'a') + "界"));
    EXPECT_TRUE(HookSocket::address(std::string(100, 'a') + "界"));
}

TEST(HookSocket, ReadLine) {
    struct Case {
        std::string sent;
        std::size_t limit;
        std::optional<std::string> line;
        std::string left;  // what stays unread
    };
    std::vector<Case> cases = {
        {"abc", 100, "abc", ""},
        {"\n", 100, "", ""},
        {"", 100, std::nullopt, ""},
        {"ab\ncd", 100, "ab", "cd"},
        {"abcd\n", 5, "abcd", ""},  // limit - 1 bytes before the line feed are accepted
        {"abcde\n", 5, std::nullopt, "\n"},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(HookSocket::writeAll(pair[1], c.sent));
        ::shutdown(pair[1], SHUT_WR);
        EXPECT_EQ(HookSocket::readLine(pair[0], c.limit), c.line) << c.sent;
        EXPECT_EQ(readAll(pair[0]), c.left) << c.sent;
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST(HookSocket, WriteAllToClosedPeerFailsWithoutSignal) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    EXPECT_FALSE(HookSocket::writeAll(pair[0], "data"));  // would raise SIGPIPE without MSG_NOSIGNAL
    EXPECT_TRUE(HookSocket::writeAll(pair[0], ""));
    ::close(pair[0]);
}

TEST(HookSocket, BoundReplacesStaleFileAndSecuresFolder) {
    TempDir dir;
    auto folder = dir / "Veviva";
    auto path = (folder / "hooks.sock").string();

    // Missing folder: made 0700.
    int first = HookSocket::bound(path);
    EXPECT_EQ(testsupport::fileMode(folder), 0700u);
    EXPECT_EQ(testsupport::fileMode(path), 0600u);
    EXPECT_NE(::fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
    ::close(first);  // leaves the socket file behind, as a crashed run would

    // Stale socket file: replaced.
    int second = HookSocket::bound(path);
    EXPECT_EQ(testsupport::fileMode(path), 0600u);
    ::close(second);

    try {
        HookSocket::bound((dir / std::string(110, 'x')).string());
        ADD_FAILURE() << "a long path was bound";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error, LauncherError::operation("hooks 通道路径过长。"));
    }
    // A regular file where the folder should be.
    testsupport::writeText(dir / "file", "x");
    try {
        HookSocket::bound((dir / "file" / "hooks.sock").string());
        ADD_FAILURE() << "bound under a file";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message().rfind("无法创建 hooks 通道：", 0), 0u) << error.message();
    }
}

// A configuration folder that exists is never re-moded: one others may read is used as it
// is (the socket being 0600), one others may write to, or a link, is refused.
TEST(HookSocket, ExistingConfigurationFolderIsUsedAsItIsOrRefused) {
    struct Case {
        unsigned mode;
        bool bound;
    } cases[] = {{0700, true},  {0750, true},  {0755, true},  {0705, true},  {0770, false},
                 {0775, false}, {0757, false}, {0722, false}, {01777, false}};
    for (const auto& c : cases) {
        TempDir dir;
        auto folder = dir / "shared";
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        auto path = (folder / "hooks.sock").string();
        try {
            int fd = HookSocket::bound(path);
            EXPECT_TRUE(c.bound) << std::oct << c.mode;
            EXPECT_EQ(testsupport::fileMode(path), 0600u);
            ::close(fd);
        } catch (const LauncherError& error) {
            EXPECT_FALSE(c.bound) << std::oct << c.mode;
            EXPECT_EQ(error, LauncherError::operation(std::string("无法创建 hooks 通道：") + std::strerror(EPERM)));
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "re-moded";
    }
    // A link to a folder of ours, even a closed one, is not followed.
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    ::chmod((dir / "real").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_THROW(HookSocket::bound((dir / "link" / "hooks.sock").string()), LauncherError);
    EXPECT_FALSE(std::filesystem::exists(dir / "real" / "hooks.sock"));
    // Missing folders above are made too, each 0700.
    int fd = HookSocket::bound((dir / "a" / "b" / "hooks.sock").string());
    EXPECT_EQ(testsupport::fileMode(dir / "a"), 0700u);
    EXPECT_EQ(testsupport::fileMode(dir / "a" / "b"), 0700u);
    ::close(fd);
}

TEST(HookSocket, BoundRefusesFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir dir;
    auto folder = dir / "Veviva";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    try {
        HookSocket::bound((folder / "hooks.sock").string());
        ADD_FAILURE() << "bound in a foreign folder";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.message().rfind("无法创建 hooks 通道：", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "hooks.sock"));
}

// A line is read in chunks, never byte by byte, and reading stops at the limit.
TEST(HookSocket, ReadLineReadsInChunksAndStopsAtTheLimit) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string line(1 << 20, 'l');
    std::thread writer([&] { HookSocket::writeAll(pair[1], line + "\nrest"); });
    auto before = readCalls();
    auto read = HookSocket::readLine(pair[0], HookBridgeServer::lineLimit);
    auto after = readCalls();
    writer.join();
    EXPECT_EQ(read, line);
    if (before && after) {
        EXPECT_LT(*after - *before, 1000) << "read byte by byte";
    }
    ::shutdown(pair[1], SHUT_WR);
    EXPECT_EQ(readAll(pair[0]), "rest");
    ::close(pair[0]);
    ::close(pair[1]);

    // Over the limit: refused once `limit` bytes are in, the rest left unread.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread flood([&] {
        HookSocket::writeAll(pair[1], std::string(300000, 'x'));
        ::shutdown(pair[1], SHUT_WR);
    });
    EXPECT_EQ(HookSocket::readLine(pair[0], 200000), std::nullopt);
    EXPECT_EQ(readAll(pair[0]).size(), 100000u);
    flood.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
