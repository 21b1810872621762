// The watch on a few folders: a folder or file made in, or moved into, a watched folder is
// told on the queue by name; what happens in a subfolder or an unwatched folder is not, and
// nothing arrives once the watch is gone.
#include "Platform/Files/FolderWatch.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

// Hands what the watch posts to the test's thread as soon as it is posted.
class WaitingQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        posted_.notify_all();
    }
    void postAfter(double, std::function<void()> work) override { post(std::move(work)); }
    // Runs what was posted until `done` holds or a generous time passed; whether it held.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock lock(mutex_);
        while (!done()) {
            if (work_.empty() && !posted_.wait_until(lock, deadline, [&] { return !work_.empty(); })) return false;
            auto work = std::move(work_);
            work_.clear();
            lock.unlock();
            for (auto& step : work) step();
            lock.lock();
        }
        return true;
    }
    // Runs what was posted so far.
    void drain() {
        std::unique_lock lock(mutex_);
        auto work = std::move(work_);
        work_.clear();
        lock.unlock();
        for (auto& step : work) step();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::function<void()>> work_;
};

}  // namespace

TEST(FolderWatch, TellsTheNamesThatAppearInTheWatchedFoldersOnly) {
    testsupport::TempDir temp;
    const fs::path home = temp / "home", other = temp / "other";
    fs::create_directories(home / "existing");
    fs::create_directories(other);
    auto queue = std::make_shared<WaitingQueue>();
    std::vector<std::pair<fs::path, std::string>> seen;
    auto watch = FolderWatch::start({home, temp / "missing"}, queue, [&](const fs::path& folder, const std::string& name) {
        seen.emplace_back(folder, name);
    });
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->folders(), std::vector<fs::path>{home});  // a folder that is not there is not watched

    fs::create_directories(home / "existing" / "deeper");  // inside a subfolder: not told
    fs::create_directories(other / ".claude");             // another folder: not told
    fs::create_directories(home / ".claude");
    ASSERT_TRUE(queue->runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), (std::pair<fs::path, std::string>{home, ".claude"}));

    // Moved in, as an installer that unpacks elsewhere first does.
    fs::create_directories(other / ".gemini");
    fs::rename(other / ".gemini", home / ".gemini");
    ASSERT_TRUE(queue->runUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen.back(), (std::pair<fs::path, std::string>{home, ".gemini"}));
    EXPECT_EQ(seen.size(), 2u);

    // Gone: what was already posted does nothing.
    fs::create_directories(home / ".cursor");
    watch.reset();
    queue->drain();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(FolderWatch, NothingToWatchGivesNoWatch) {
    testsupport::TempDir temp;
    auto queue = std::make_shared<WaitingQueue>();
    EXPECT_FALSE(FolderWatch::start({temp / "missing"}, queue, [](const fs::path&, const std::string&) {}));
    EXPECT_FALSE(FolderWatch::start({}, queue, [](const fs::path&, const std::string&) {}));
}
