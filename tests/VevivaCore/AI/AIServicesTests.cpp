// The session monitor with the real summariser and artifact tracker installed: a refresh
// reaches the model through the chat service and the produced files, and what comes back
// lands in the monitor's published fields.
#include "VevivaCore/AI/AIServices.h"

#include "VevivaCore/AI/SessionArtifacts.h"
#include "tests/VevivaCore/AI/FakeChat.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <gtest/gtest.h>

using namespace monitortest;
using testsupport::FakeChat;

// One monitor pass runs over a single completed session, and both of its results are followed to
// the published fields. The transcript supplies the chat prompt and the list of produced files,
// while a fake chat stands in for the model and answers only when told to. AIServices and the
// monitor share the harness's executor and main queue, so h.pass() and h.finishReads() drive the
// work of both. The services are installed before the model is built, because the model receives
// them in its constructor.
TEST(AIServices, TheMonitorsPassesReachTheModelAndThePublishedFields) {
    Harness h;
    testsupport::TempDir work;
    auto report = (work / "report.md").string();
    testsupport::writeText(report, "# Report\n");
    auto transcript = work / "t.jsonl";
    testsupport::writeText(
        transcript,
        Json{{"type", "user"}, {"message", {{"content", "write the report"}}}}.dump() + "\n" +
            Json{{"type", "assistant"},
                 {"message",
                  {{"content", Json::array({{{"type", "tool_use"}, {"name", "Write"}, {"input", {{"file_path", report}}}},
                                            {{"type", "text"}, {"text", "Done, see https://example.com/r.html"}}})}}}}
                .dump() +
            "\n");
    // The provider and this id form the key "claude:s1", under which the summary, the icon and the
    // artifacts are all looked up below.
    auto done = session(CodingProvider::claude, "s1", CodingSessionStatus::completed, base() - std::chrono::minutes(1));
    done.rolloutPath = transcript.string();
    // The reader ignores its arguments and captures done by reference, so each call returns the
    // session as it stands at that moment.
    h.fake.claudeLive = [&](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
        return CodexSessionSnapshot{{done}, {}};
    };
    ConfigStore store(h.dir / "config");
    // Switched on, with an https endpoint, a key and a model: the combination that makes a config
    // usable. It is saved before the first pass, so the summariser finds it in the store.
    AISummaryConfig{.enabled = true, .endpoint = "https://api.example.com/v1/chat/completions", .apiKey = "k", .model = "m"}
        .save(store);
    auto chat = std::make_shared<FakeChat>();

    MonitorServices services;
    AIServices{.store = store, .chat = chat, .executor = h.executor, .mainQueue = h.queue}.install(services);
    h.model = std::make_unique<CodexMonitorModel>(
        h.defaults, MonitorDependencies{.mainQueue = h.queue,
                                        .clock = h.clock,
                                        .executor = h.executor,
                                        .readers = h.fake.readers(),
                                        .services = services,
                                        .processes = h.processes,
                                        .environment = [&h](const std::string& name) -> std::optional<std::string> {
                                            auto found = h.environment.find(name);
                                            if (found == h.environment.end()) return std::nullopt;
                                            return found->second;
                                        },
                                        .userHome = h.userHome()});
    auto& m = *h.model;
    h.pass();
    h.finishReads();  // the transcript reads the pass started
    ASSERT_EQ(m.sessions().size(), 1u);

    ASSERT_EQ(chat->calls.size(), 1u);
    // The prompt holds the status, then one labelled line for each transcript item, with the tool
    // input as compact JSON. The link is cut from the assistant's text, which leaves "Done, see "
    // with its trailing space.
    EXPECT_EQ(chat->calls[0].request.user,
              "当前状态：已完成\n\n会话片段：\n用户：write the report\n工具：Write {\"file_path\":\"" + report +
                  "\"}\n助手：Done, see \n");
    // The first word of the answer selects the icon and is not shown: "docs" becomes "doc.text",
    // and the rest is the summary.
    chat->answer("docs 写好了报告");
    EXPECT_EQ(m.summaries(), (std::map<std::string, std::string>{{"claude:s1", "写好了报告"}}));
    EXPECT_EQ(m.summaryIcons(), (std::map<std::string, std::string>{{"claude:s1", "doc.text"}}));

    ASSERT_EQ(m.artifacts().count("claude:s1"), 1u);
    const auto& stored = m.artifacts().at("claude:s1");
    // The newest item comes first: the link follows the Write call in the transcript, so it is
    // stored[0] and the report is stored[1].
    ASSERT_EQ(stored.size(), 2u);
    // The link travels through the monitor's paths and comes back as a link.
    EXPECT_EQ(ArtifactURL::fromStoredPath(stored[0]), ArtifactURL::web("https://example.com/r.html"));
    EXPECT_EQ(ArtifactURL::fromStoredPath(stored[1]), ArtifactURL::file(report));
}
