// What an agent writes reaches the phone as text to read and nothing more: a session whose
// title, project, request, question, reply and produced file all carry hostile texts goes
// through request cards and their update, the board, "/get" and the finished-turn report,
// and every message, as DingTalk and Feishu really get it, has nothing to open but the
// program's own links and no hidden character left as it is.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "VevivaCore/Support/Json.h"
#include "tests/VevivaCore/Remote/Feishu/HostileTexts.h"
#include "tests/VevivaCore/Remote/Reports/ReportsFixture.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

TEST(PhoneHostileText, NothingAnAgentWritesIsClickableOrHiddenInAnyMessage) {
    std::string all;
    for (const auto& hostile : hostiletext::texts()) all += hostile.text + "\n";
    reportstest::ReportsBotOn<AssistantOperations> t;
    const fs::path project = t.home.path() / "www.evil.example";
    fs::create_directories(project);
    auto session = reportstest::running("s1", "t\u202Eexe.txt <https://evil.example/EVIL> [x](zv:/y a)");
    session.cwd = project.string();
    const fs::path transcript = t.home.path() / "t.jsonl";
    testsupport::writeText(transcript, Json{{"type", "assistant"}, {"message", {{"content", all}}}}.dump() + "\n");
    session.rolloutPath = transcript.string();
    t.monitor().list = {session};

    RemoteRequest approval;
    approval.key = "hook:A";
    approval.session = session;
    approval.actionable = true;
    approval.provider = CodingProvider::claude;
    approval.tool = "Bash <a href=x>";
    approval.detail = all;
    approval.command = all;
    RemoteRequest question = approval;
    question.key = "hook:Q";
    question.kind = PushKind::question;
    question.questions = {
        AgentQuestion{.text = all,
                      .options = {{"<https://evil.example/1>", "www.evil.example"}, {"[ok](zv:/y a)", "t\u202Eexe"}},
                      .multiSelect = false,
                      .allowsOther = false}};
    t.monitor().waiting = {approval, question};
    t.pass();
    ASSERT_EQ(t.channel().tracks.size(), 2u);

    // The owner's tap settles the approval's card; the board; the file; the report.
    t.bot.model->tapped(Mate::Tap{t.channel().tracks.at(0), "owner", "y:" + t.ops().code("hook:A")});
    t.settle();
    Mate::Incoming list;
    list.senderID = "owner";
    list.senderName = "小明";
    list.text = "/list";
    list.isDirect = true;
    list.conversationID = "lobby";
    t.bot.model->handle(list);
    t.settle();
    const fs::path file = project / "t\u202Eexe.txt";
    testsupport::writeText(file, all);
    t.monitor().produced[session.id()] = {file};
    t.ops().handlers().fetch(session, std::nullopt, std::nullopt, t.monitor());
    t.settle();
    t.report(session, "done");

    const auto& written = t.channel().written;
    std::string shown;
    for (const auto& message : written) {
        shown += message.title + "\n";
        for (const auto& part : message.parts)
            if (const auto* markdown = std::get_if<Mate::Markdown>(&part)) shown += markdown->text() + "\n";
        SCOPED_TRACE(message.title);
        EXPECT_EQ(hostiletext::onEitherPlatform(message.title, message.parts, message.buttons), std::vector<std::string>{});
    }
    // Every kind of message was there, and the agent's words still read.
    for (const std::string seen : {"要你同意", "问你", "✓ 已同意", "exe.txt", "evil.example", "red"})
        EXPECT_NE(shown.find(seen), std::string::npos) << seen << "\n" << shown;
    EXPECT_GE(written.size(), 6u) << shown;
}
