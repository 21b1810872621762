/*
 * Checks the three steps that turn a PATH-like string into a program: splitting the string into
 * folders, joining a program name to each folder, and picking the first candidate that can run.
 * The pieces are tested apart, the picking against real files in a temporary folder, so modes and
 * links count.
 */
#include "Platform/Process/SearchPath.h"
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

TEST(SearchPath, NonEmptyEntriesInOrder) {
    using Entries = std::vector<std::string>;
    // The gap between the two colons and the one after the last are dropped; a relative entry
    // stays, since refusing it is left to firstExecutable.
    EXPECT_EQ(searchpath::entries("relative::/usr/bin:/bin:"), (Entries{"relative", "/usr/bin", "/bin"}));
    EXPECT_EQ(searchpath::entries(":/a b:/a b"), (Entries{"/a b", "/a b"}));
    EXPECT_EQ(searchpath::entries(""), Entries{});
    EXPECT_EQ(searchpath::entries(":::"), Entries{});
}

TEST(SearchPath, FirstExecutableTakesOnlyAbsoluteExecutableFiles) {
    testsupport::TempDir dir;
    auto make = [&](const std::string& name, const std::string& text, mode_t mode) {
        testsupport::writeText(dir / name, text);
        ::chmod((dir / name).c_str(), mode);
        return dir / name;
    };
    auto tool = make("tool", "#!/bin/sh\n", 0755);
    auto other = make("other", "#!/bin/sh\n", 0700);
    auto plain = make("plain", "#!/bin/sh\n", 0644);
    std::filesystem::create_directories(dir / "folder");
    // A link is judged by its target but returned under its own path; the dangling one has no
    // target and is passed over.
    std::filesystem::create_symlink(tool, dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        Paths candidates;
        std::optional<std::filesystem::path> found;
        const char* what;
    } cases[] = {
        {{}, std::nullopt, "no candidates"},
        {{dir / "missing", plain, dir / "folder", dir / "dangling"}, std::nullopt, "none runnable"},
        {{dir / "missing", plain, dir / "folder", other, tool}, other, "the first runnable one"},
        {{dir / "link", tool}, dir / "link", "a link to a program, as given"},
        {{std::filesystem::relative(tool), other}, other, "never a relative path"},
        {{dir / "." / "tool"}, dir / "." / "tool", "not tidied"},
    };
    for (const auto& c : cases) EXPECT_EQ(searchpath::firstExecutable(c.candidates), c.found) << c.what;

    // A trailing slash is not doubled: "/c/" gives "/c/codex".
    EXPECT_EQ(searchpath::inFolders({"/a", "b", "/c/"}, "codex"), (Paths{"/a/codex", "b/codex", "/c/codex"}));
}
