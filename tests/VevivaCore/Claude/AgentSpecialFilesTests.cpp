// Agents' folders can hold named pipes and links to devices where files are expected; every
// reader must pass them by instead of blocking on an open or reading without end.
#include "Platform/Files/RegularFiles.h"
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// ASSERT_EQ returns from this helper alone, which is why it must return void; after a failed
// mkfifo the calling test records the failure and carries on.
void makePipe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs `read` on a thread of its own. A reader stuck on a pipe is let go by opening the
// pipe's other end once, so a failure ends the test instead of hanging it.
template <class Read>
bool finishes(Read read, const std::vector<fs::path>& pipes) {
    // The future from std::async waits for its thread when destroyed, so a reader that stayed
    // blocked would hold up the return from this function as well.
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        // get() rethrows here whatever the reader threw, so an unexpected exception reaches the
        // calling test instead of being lost with the thread.
        done.get();
        return true;
    }
    for (const auto& pipe : pipes) {
        // With O_NONBLOCK, opening a pipe for writing fails at once if nobody is reading it, so
        // pipes without a stuck reader are passed over. Closing the end again gives a released
        // reader end of file.
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    done.wait();
    return false;
}

}  // namespace

TEST(AgentSpecialFiles, RegularFileOpener) {
    TempDir dir;
    testsupport::writeText(dir / "file", "0123456789");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink("/dev/zero", dir / "zero");
    makePipe(dir / "pipe");
    fs::create_directories(dir / "folder");

    // The second argument caps the bytes returned, so a limit of 4 yields the first four of ten,
    // and a limit above the size yields the whole file.
    EXPECT_EQ(regularfile::read(dir / "file", 4), "0123");
    EXPECT_EQ(regularfile::read(dir / "file", 100), "0123456789");
    // Links are refused unless the third argument is true.
    EXPECT_EQ(regularfile::read(dir / "link", 100), std::nullopt);
    EXPECT_EQ(regularfile::read(dir / "link", 100, true), "0123456789");
    // Following links is switched on here, so "zero" is judged by the device it points to and not
    // turned down merely for being a link.
    for (const char* name : {"zero", "pipe", "folder", "missing"}) {
        EXPECT_EQ(regularfile::read(dir / name, 100, true), std::nullopt) << name;
        EXPECT_EQ(regularfile::open(dir / name, true), -1) << name;
    }
    EXPECT_TRUE(regularfile::isRegular(dir / "file"));
    EXPECT_FALSE(regularfile::isRegular(dir / "link"));
    EXPECT_FALSE(regularfile::isRegular(dir / "pipe"));
}

TEST(AgentSpecialFiles, CodexReadersPassPipesBy) {
    const Date t = now();
    TempDir home;
    // The one real rollout is older than the pipe posing as session 2 (60 s against 30 s), so a
    // reader going by newest first meets the pipe before it.
    writeLines(rolloutPath(home.path(), uuidOf(1), t - 60s), {meta(uuidOf(1), t - 60s, "/p")});
    std::vector<fs::path> pipes = {rolloutPath(home.path(), uuidOf(2), t - 30s), home / "session_index.jsonl",
                                   home / ".codex-global-state.json", home / "state_5.sqlite"};
    for (const auto& pipe : pipes) makePipe(pipe);

    CodexSessionSnapshot snapshot;
    ASSERT_TRUE(finishes([&] { snapshot = CodexSessionReader(home.path()).readSnapshot(40, t); }, pipes));
    EXPECT_EQ(ids(snapshot.sessions), (std::vector<std::string>{uuidOf(1)}));
    ASSERT_TRUE(
        finishes([&] { EXPECT_TRUE(CodexSessionReader(home.path()).readSessionNames(std::nullopt).empty()); }, pipes));
    ASSERT_TRUE(finishes([&] { EXPECT_EQ(AgentUsageReader::tail(pipes[0], 4096), ""); }, pipes));
    ASSERT_TRUE(finishes([&] { EXPECT_FALSE(AgentUsageReader::codex(home.path(), t, 2)); }, pipes));

    // A database whose write-ahead log is a pipe is not opened either.
    TempDir logged;
    {
        // The inner scope ends the SqlFile before a pipe takes the name of its write-ahead log.
        SqlFile state(logged / "state_5.sqlite");
        state.exec(threadsTable);
    }
    makePipe(logged / "state_5.sqlite-wal");
    // The expected exception is caught inside the worker, so finishes() still returns true and
    // reports only whether the call came to an end.
    ASSERT_TRUE(finishes([&] { EXPECT_THROW(ReadOnlyCodexDatabase(logged / "state_5.sqlite"), CodexSessionReaderError); },
                         {logged / "state_5.sqlite-wal"}));
}

TEST(AgentSpecialFiles, ClaudeSessionFilesAndSettings) {
    TempDir dir;
    testsupport::writeText(dir / "sessions" / "a.json", R"({"status":"shell","pid":412})");
    makePipe(dir / "sessions" / "b.json");
    fs::create_symlink("/dev/zero", dir / "sessions" / "c.json");
    std::set<long long> pids;
    ASSERT_TRUE(
        finishes([&] { pids = ClaudeAgentStateReader::shellPIDs(dir / "sessions"); }, {dir / "sessions" / "b.json"}));
    // The pipe b.json and the device link c.json add nothing, and neither stops a.json from being
    // read.
    EXPECT_EQ(pids, (std::set<long long>{412}));

    makePipe(dir / "settings.json");
    ASSERT_TRUE(
        finishes([&] { EXPECT_EQ(AgentHookFile::read(dir / "settings.json"), std::nullopt); }, {dir / "settings.json"}));
    fs::create_symlink("/dev/zero", dir / "zero.json");
    // update() throws where read() above gives nullopt. The pipe list is empty because opening
    // /dev/zero does not wait for another end.
    ASSERT_TRUE(finishes(
        [&] { EXPECT_THROW(AgentHookFile::update(dir / "zero.json", AgentHookConfig::removing), std::system_error); }, {}));
}
