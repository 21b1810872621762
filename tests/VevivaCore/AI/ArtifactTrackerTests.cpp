// The artifact tracker with a manual executor and queue: which sessions are scanned, when the
// map is published, and what the island may offer.
#include "VevivaCore/AI/ArtifactTracker.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;

namespace {

struct TrackerHarness {
    TempDir root;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::vector<ArtifactMap> published;
    std::unique_ptr<ArtifactTracker> tracker =
        std::make_unique<ArtifactTracker>(executor, queue, [this](const ArtifactMap& map) { published.push_back(map); });

    // A transcript whose latest turn wrote `files` (made to exist in the session's folder).
    CodingSession session(const std::string& id, CodingSessionStatus status, double activity,
                          const std::vector<std::string>& files, bool withTranscript = true) {
        auto folder = root / id;
        std::string text = R"({"type":"user","message":{"content":"go"}})"
                           "\n";
        for (const auto& file : files) {
            testsupport::writeText(folder / file, "x");
            text += Json{{"type", "assistant"},
                         {"message",
                          {{"content", Json::array({{{"type", "tool_use"},
                                                     {"name", "Write"},
                                                     {"input", {{"file_path", (folder / file).string()}}}}})}}}}
                        .dump() +
                    "\n";
        }
        testsupport::writeText(folder / "t.jsonl", text);
        CodingSession made{.sessionID = id, .provider = CodingProvider::claude, .cwd = folder.string(), .status = status};
        made.lastActivityAt = dateFromSeconds(1'800'000'000 + activity);
        if (withTranscript) made.rolloutPath = (folder / "t.jsonl").string();
        return made;
    }

    void pass(const std::vector<CodingSession>& sessions) {
        tracker->update(sessions);
        executor->runAll();
        queue->drain();
    }
};

std::vector<std::string> names(const ArtifactMap& map, const std::string& id) {
    std::vector<std::string> out;
    if (auto found = map.find(id); found != map.end())
        for (const auto& url : found->second) out.push_back(SessionArtifacts::name(url));
    return out;
}

}  // namespace

TEST(ArtifactTracker, ScansStoppedSessionsAndPublishesTheWholeMap) {
    TrackerHarness h;
    auto done = h.session("done", CodingSessionStatus::completed, 0, {"a.md", "b.png"});
    auto running = h.session("run", CodingSessionStatus::running, 0, {"c.md"});
    auto noPath = h.session("nopath", CodingSessionStatus::completed, 0, {"d.md"}, false);
    h.pass({done, running, noPath});
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(names(h.published[0], "claude:done"), (std::vector<std::string>{"b.png", "a.md"}));
    EXPECT_EQ(h.published[0].size(), 1u);
    EXPECT_TRUE(ArtifactTracker::hasArtifacts(done, h.tracker->artifacts()));
    EXPECT_FALSE(ArtifactTracker::hasArtifacts(noPath, h.tracker->artifacts()));

    // Once it stops it is scanned; while it runs again, its entry stays but is not offered.
    running.status = CodingSessionStatus::waiting;
    h.pass({done, running, noPath});
    EXPECT_EQ(names(h.published.back(), "claude:run"), std::vector<std::string>{"c.md"});
    running.status = CodingSessionStatus::running;
    running.lastActivityAt += std::chrono::seconds(5);
    auto count = h.published.size();
    h.pass({done, running, noPath});
    EXPECT_EQ(h.published.size(), count);
    EXPECT_EQ(names(h.tracker->artifacts(), "claude:run"), std::vector<std::string>{"c.md"});
    EXPECT_FALSE(ArtifactTracker::hasArtifacts(running, h.tracker->artifacts()));
}

TEST(ArtifactTracker, RescansOnlyAfterActivityAndPublishesOnlyChanges) {
    TrackerHarness h;
    auto s = h.session("s", CodingSessionStatus::completed, 0, {"a.md"});
    h.tracker->update({s});
    h.tracker->update({s});  // two passes, one scan
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    h.executor->runAll();
    h.queue->drain();
    EXPECT_EQ(h.published.size(), 1u);

    // Same activity: no scan. New activity, same result: a scan but no publish.
    h.pass({s});
    s.lastActivityAt += std::chrono::seconds(1);
    h.tracker->update({s});
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    h.executor->runAll();
    h.queue->drain();
    EXPECT_EQ(h.published.size(), 1u);

    // A scan that finds nothing removes the entry and publishes.
    testsupport::writeText(h.root / "s" / "t.jsonl", R"({"type":"user","message":{"content":"next"}})"
                                                     "\n");
    s.lastActivityAt += std::chrono::seconds(1);
    h.pass({s});
    ASSERT_EQ(h.published.size(), 2u);
    EXPECT_TRUE(h.published.back().empty());
}

TEST(ArtifactTracker, ActivityDuringAScanIsCaughtByTheNextPass) {
    TrackerHarness h;
    auto s = h.session("s", CodingSessionStatus::completed, 0, {"a.md"});
    h.tracker->update({s});
    s.lastActivityAt += std::chrono::seconds(3);
    h.tracker->update({s});  // still in flight: nothing new starts
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    h.executor->runAll();
    h.queue->drain();
    h.tracker->update({s});
    EXPECT_EQ(h.executor->pendingCount(), 1u);
}

TEST(ArtifactTracker, SessionsThatLeaveTheListLeaveTheMap) {
    TrackerHarness h;
    auto a = h.session("a", CodingSessionStatus::completed, 0, {"a.md"});
    auto b = h.session("b", CodingSessionStatus::completed, 0, {"b.md"});
    h.pass({a, b});
    ASSERT_EQ(h.published.back().size(), 2u);
    h.pass({b});
    EXPECT_EQ(h.published.back().size(), 1u);
    EXPECT_TRUE(h.published.back().contains("claude:b"));

    // A scan that was running for a session that went stores its result; the next pass drops it.
    auto c = h.session("c", CodingSessionStatus::completed, 0, {"c.md"});
    h.tracker->update({b, c});
    h.tracker->update({b});
    h.executor->runAll();
    h.queue->drain();
    EXPECT_TRUE(h.tracker->artifacts().contains("claude:c"));
    h.pass({b});
    EXPECT_FALSE(h.tracker->artifacts().contains("claude:c"));

    // Results that arrive after the tracker is gone are dropped.
    h.tracker->update({h.session("d", CodingSessionStatus::completed, 0, {"d.md"})});
    h.tracker.reset();
    auto count = h.published.size();
    h.executor->runAll();
    h.queue->drain();
    EXPECT_EQ(h.published.size(), count);
}
