// What waits for the owner, as the phone lists it: the real monitor fed with the recorded hook
// payloads, app-server requests through the real registry and desktop-app records; the lines,
// risks and actions the cards show; and agent text that tries to become a tap or a line.
#include "VevivaCore/Remote/Model/RemoteRequests.h"

#include "VevivaCore/Remote/Model/PhoneLaunches.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteReplies.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/TerminalServices.h"
#include "tests/VevivaCore/Remote/Model/PhoneMonitor.h"

using namespace phonerequests;

// Feeds hook payloads, app-server requests and desktop records into one PhoneMonitor, then checks
// the single list that RemoteRequests builds from the model against the model's own stores. All
// feeding comes before the list is taken, because later checks hold pointers into that list and
// compare its ids with the live model. The other tests need no monitor: they render hand-built
// requests, push link-like and multi-line text through every field that is shown, and check which
// sessions can be stopped and how group titles are cut.
TEST(RemoteRequests, TheRealMonitorsThreeStoresInOneList) {
    PhoneMonitor h;
    // With nothing fed in, the list is empty, and pendingSessions has to accept that empty list
    // too.
    EXPECT_TRUE(RemoteRequests::requests(*h.model).empty());
    EXPECT_TRUE(RemoteRequests::pendingSessions(RemoteRequests::requests(*h.model)).empty());

    // Claude rows arrive first but sort after the Codex row, whose id begins with a digit.
    h.hook(CodingProvider::claude, recorded("claude/bash-PermissionRequest.json"));
    h.hook(CodingProvider::claude, recorded("claude/question-PreToolUse.json"));
    h.hook(CodingProvider::claude, recorded("claude/plan-PermissionRequest.json"));
    h.hook(CodingProvider::codex, recorded("codex/shell-PermissionRequest.json"));
    // The three edits share the folder /work/shop and differ in their path: below it, equal to it,
    // and outside it. The last argument is the number of added lines, which comes back below as
    // +25, +2 and +1.
    h.hook(CodingProvider::claude, edit("edit-session", "/work/shop", "/work/shop/src/main.c", 25));
    h.hook(CodingProvider::claude, edit("edit-root", "/work/shop", "/work/shop", 2));
    h.hook(CodingProvider::claude, edit("edit-outside", "/work/shop", "/etc/hosts", 1));
    // Both app-server requests use the same thread, so the order of sending tells them apart: the
    // command is index 0 in the checks below and the input request is index 1.
    h.appServer(
        "item/commandExecution/requestApproval",
        {{"threadId", appThread}, {"turnId", "t"}, {"itemId", "c1"}, {"command", "git push --force"}, {"cwd", "/work/app"}});
    h.appServer("item/tool/requestUserInput", {{"threadId", appThread},
                                               {"turnId", "t"},
                                               {"itemId", "c2"},
                                               {"questions",
                                                {{{"id", "lang"},
                                                  {"header", "Language"},
                                                  {"question", "Which language?"},
                                                  {"options", {{{"label", "C++"}, {"description", "fast"}}}}}}}});
    // The first record names the thread the app-server requests already use. The second names a
    // thread nothing else here mentions, so its row must be listed without a session.
    h.model->refreshDesktopApprovals(
        {DesktopApprovalRecord::make("d1", appThread, CodexAppServerPendingRequest::Kind::commandApproval, base(),
                                     "rm -rf cache"),
         DesktopApprovalRecord::make("d2", "unknown-thread", CodexAppServerPendingRequest::Kind::userInput, base(),
                                     "Pick a colour")});

    // Taken once, after all the feeding. The pointers found below point into this vector, so it
    // must stay unchanged until the end of the test.
    const auto list = RemoteRequests::requests(*h.model);
    std::vector<std::string> rows;
    // A variant holds one alternative at a time, so at most one of these branches pushes. That
    // keeps rows[i] in step with list[i], which the index checks below rely on.
    for (const auto& request : list) {
        if (const auto* hook = std::get_if<RemoteRequestSource::Hook>(&request.source.place)) rows.push_back(hook->rowID);
        if (const auto* app = std::get_if<RemoteRequestSource::AppServer>(&request.source.place)) rows.push_back(app->rowID);
        if (const auto* desk = std::get_if<RemoteRequestSource::Desktop>(&request.source.place)) rows.push_back(desk->rowID);
    }
    // Seven hook payloads, two app-server requests and two desktop records make 11. A wrong count
    // must end the test here, since rows[7] and rows[9] would otherwise be read past the end. The
    // lambda that lists the keys runs only on failure.
    ASSERT_EQ(list.size(), 11u) << [&] {
        std::string keys;
        for (const auto& request : list) keys += request.key + " " + request.tool + "\n";
        return keys;
    }();
    EXPECT_EQ(rows[0], codexThread);
    // Only the first seven rows, the hook ones, are sorted by row id. App-server rows follow at 7
    // and 8 and desktop rows at 9 and 10, each group starting with the first entry of the model's
    // own order.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.begin() + 7));
    EXPECT_EQ(rows[7], h.model->appServerRequestOrder()[0]);
    EXPECT_EQ(rows[9], h.model->desktopApprovalOrder()[0]);

    for (const auto& request : list) {
        const auto& approval = h.model->pendingApprovals();
        if (const auto* hook = std::get_if<RemoteRequestSource::Hook>(&request.source.place)) {
            // The key is built from the approval's id, not from the row id. at() throws for a row
            // the store doesn't hold, so an invented row fails the test as well.
            EXPECT_EQ(request.key, "hook:" + approval.at(hook->rowID).id);
            EXPECT_EQ(hook->id, approval.at(hook->rowID).id);
        }
    }
    for (const auto& request : list) {
        // Cuts at the first colon, so colons inside the id don't matter. A key with no colon is
        // compared whole and fails.
        const auto key = request.key.substr(0, request.key.find(':'));
        EXPECT_TRUE(key == "hook" || key == "app" || key == "desktop") << request.key;
    }

    // The recorded Bash call: its command, from the preview.
    const RemoteRequest* bash = nullptr;
    // The prefix test has to come first: std::get throws when the source is an app-server or
    // desktop one, and && stops before it is reached.
    for (const auto& request : list)
        if (request.key.starts_with("hook:") &&
            std::get<RemoteRequestSource::Hook>(request.source.place).rowID == "claude:" + bashSession)
            bash = &request;
    ASSERT_TRUE(bash);
    EXPECT_EQ(bash->provider, CodingProvider::claude);
    EXPECT_EQ(bash->command, std::optional<std::string>("echo hello-from-bash > /tmp/hookrec/proj/agent_target.txt"));
    EXPECT_EQ(bash->label(), "approval");
    EXPECT_TRUE(bash->actionable);
    // The line keeps 39 characters of the command and adds an ellipsis, 40 in all, not counting
    // the prefix. The action below shows the same command uncut.
    EXPECT_EQ(RemoteRequests::requestLine(*bash), "要你同意：echo hello-from-bash > /tmp/hookrec/pro…");
    EXPECT_EQ(RemoteRequests::action(*bash).text(),
              "**申请执行命令**\n\n> echo hello-from-bash > /tmp/hookrec/proj/agent_target.txt");

    // Questions win over the tool; a plan says so.
    bool sawQuestion = false, sawPlan = false;
    for (const auto& request : list) {
        if (!request.key.starts_with("hook:")) continue;
        const auto& row = std::get<RemoteRequestSource::Hook>(request.source.place).rowID;
        if (row == "claude:" + questionSession) {
            sawQuestion = true;
            EXPECT_EQ(request.kind, PushKind::question);
            EXPECT_TRUE(request.actionable);
            EXPECT_EQ(request.questions.size(), 2u);
            // The same cut as for a command: "Which language should the helper be wri" is 39
            // characters, then the ellipsis.
            EXPECT_EQ(RemoteRequests::requestLine(request), "问你：Which language should the helper be wri…");
        }
        if (row == "claude:" + planSession) {
            sawPlan = true;
            EXPECT_EQ(request.kind, PushKind::plan);
            EXPECT_EQ(request.label(), "plan");
            // A plan's line is fixed text: nothing of the plan itself is quoted in it.
            EXPECT_EQ(RemoteRequests::requestLine(request), "计划等你批");
        }
        if (row == codexThread) {
            EXPECT_EQ(request.provider, CodingProvider::codex);
        }
        if (row == "claude:edit-session") {
            // 25 added lines: all counted, 10 shown, the path below the session's folder.
            ASSERT_TRUE(request.session);
            const std::string text = RemoteRequests::action(request).text();
            EXPECT_TRUE(text.starts_with("**申请修改文件** src/main.c · +25 −0\n\n> + line 0\n")) << text;
            EXPECT_NE(text.find("> + line 9"), std::string::npos);
            EXPECT_EQ(text.find("line 10"), std::string::npos);
        }
        if (row == "claude:edit-root") {
            // The path is the session's folder itself, so nothing would be left after taking the
            // folder off; the whole path is shown.
            EXPECT_TRUE(RemoteRequests::action(request).text().starts_with("**申请修改文件** /work/shop · +2 −0"));
        }
        if (row == "claude:edit-outside") {
            // The warning is a separate piece of text: the action below starts with its own
            // header. The two line breaks at the end make whatever is put after it a new
            // paragraph.
            EXPECT_EQ(RemoteRequests::riskLine(request), "⚠ 项目外的文件\n\n");
            EXPECT_TRUE(RemoteRequests::action(request).text().starts_with("**申请修改文件** /etc/hosts · +1 −0"));
        }
    }
    // Without these flags, a missing question or plan row would skip its checks in the loop and
    // the test would still pass.
    EXPECT_TRUE(sawQuestion && sawPlan);

    // App-server: a command with its risk, an input request with no questions and no detail.
    const auto* push = withKey(list, "app:", "执行命令");
    ASSERT_TRUE(push);
    EXPECT_EQ(push->key, "app:" + h.registry->pendingRequests()[0].id);
    EXPECT_EQ(push->command, std::optional<std::string>("git push --force"));
    ASSERT_TRUE(push->session);
    EXPECT_EQ(push->session->sessionID, appThread);
    EXPECT_EQ(push->risks, std::vector<std::string>{"改 git 历史/远端"});
    EXPECT_EQ(RemoteRequests::riskLine(*push), "⚠ 改 git 历史/远端\n\n");
    const auto* input = withKey(list, "app:", "回答问题");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->kind, PushKind::question);
    EXPECT_EQ(input->detail, "");
    ASSERT_EQ(input->questions.size(), 1u);
    EXPECT_EQ(input->questions[0].header, "Language");
    EXPECT_EQ(input->questions[0].options, (std::vector<AgentQuestion::Option>{{"C++", "fast"}}));
    // Compared with the question held in the model's second pending request, not with the literal
    // "lang", so the check holds for whatever id the model keeps.
    EXPECT_EQ(input->questions[0].id,
              h.model->pendingAppServerRequests().at(h.model->appServerRequestOrder()[1]).codexQuestions[0].id);
    EXPECT_EQ(RemoteRequests::requestLine(*input), "问你：Which language?");

    // Desktop: keyed by the presentation identity; no draft, no questions: the detail is quoted.
    const auto* desktop = withKey(list, "desktop:", "Codex request");
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->key, "desktop:d1");
    // Desktop text gets no risk label even when it reads like a command: "rm -rf cache" stays
    // plain detail, whereas the app-server's git push was labelled.
    EXPECT_TRUE(desktop->risks.empty());
    EXPECT_EQ(desktop->detail, "rm -rf cache");
    const auto* asked = withKey(list, "desktop:", "question");
    ASSERT_TRUE(asked);
    // With neither session nor questions, the line falls back to the detail but keeps the question
    // prefix, because the kind is still a question.
    EXPECT_FALSE(asked->session);
    EXPECT_TRUE(asked->questions.empty());
    EXPECT_EQ(RemoteRequests::requestLine(*asked), "问你：Pick a colour");

    // The set holds session keys: a bare thread id for Codex, a "claude:" prefix for Claude. A
    // request without a session adds nothing, so the unknown thread is absent.
    const auto sessions = RemoteRequests::pendingSessions(list);
    EXPECT_TRUE(sessions.contains(appThread));
    EXPECT_TRUE(sessions.contains("claude:edit-session"));
    EXPECT_FALSE(sessions.contains("unknown-thread"));
}

TEST(RemoteRequests, LinesAndActionsOfMadeUpRequests) {
    // Adds a session whose folder is /proj/shop, so the same preview can be rendered with its path
    // shortened to a.txt and, without a session, with its path whole.
    auto withSession = [](RemoteRequest request) {
        CodingSession session{.sessionID = "s", .provider = CodingProvider::claude, .cwd = "/proj/shop"};
        request.session = session;
        return request;
    };
    // The text ends in a line break, which opens an empty fourth line: the header counts 4 lines
    // while the quote shows three.
    const ToolPreview newFile{ToolPreview::NewFile{"/proj/shop/a.txt", "one\ntwo\nthree\n"}, std::nullopt};
    const ToolPreview link{ToolPreview::Link{"https://example.com/x"}, std::nullopt};
    struct Case {
        const char* name;
        RemoteRequest request;
        std::string line;
        std::string action;
    };
    // One character over the limit of 40, so the line becomes 39 characters and an ellipsis.
    const std::string longCommand(41, 'x');
    // The line takes the command, then the detail, then the tool name; a question with nothing to
    // show keeps only its prefix. The note about handling it on the computer goes into the line
    // and not into the action. An action with nothing to quote still ends in an empty quote mark.
    // In the link case the colon comes out full-width, so the address no longer reads as a URL.
    const std::vector<Case> cases{
        {"41 characters",
         {.key = "k", .actionable = true, .tool = "Bash", .command = longCommand},
         "要你同意：" + std::string(39, 'x') + "…",
         "**Bash**\n\n> " + longCommand},
        {"only on the computer",
         {.key = "k", .actionable = false, .tool = "Bash", .detail = "rm x"},
         "要你同意：rm x（只能在电脑上处理）",
         "**Bash**\n\n> rm x"},
        {"tool when nothing else",
         {.key = "k", .actionable = true, .tool = "WebFetch"},
         "要你同意：WebFetch",
         "**WebFetch**\n\n> "},
        {"new file of 3 lines and a break",
         withSession({.key = "k", .actionable = true, .tool = "Write", .detail = "d", .preview = newFile}), "要你同意：d",
         "**Write** a.txt · 新文件 4 行\n\n> one\n> two\n> three"},
        {"session-less path whole",
         {.key = "k", .actionable = true, .tool = "Write", .detail = "d", .preview = newFile},
         "要你同意：d",
         "**Write** /proj/shop/a.txt · 新文件 4 行\n\n> one\n> two\n> three"},
        {"link",
         {.key = "k", .actionable = true, .tool = "WebFetch", .detail = "d", .preview = link},
         "要你同意：d",
         "**WebFetch** https：//example.com/x"},
        {"a question with nothing to show",
         {.key = "app:1", .actionable = true, .tool = "回答问题", .kind = PushKind::question},
         "问你：",
         "**回答问题**\n\n> "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteRequests::requestLine(c.request), c.line) << c.name;
        EXPECT_EQ(RemoteRequests::action(c.request).text(), c.action) << c.name;
    }
    RemoteRequest risky{.key = "k"};
    // Risks keep their order and are joined by a middle dot. With none, the result is an empty
    // string, without even the warning sign.
    risky.risks = {"删文件", "联网/安装"};
    EXPECT_EQ(RemoteRequests::riskLine(risky), "⚠ 删文件 · 联网/安装\n\n");
    EXPECT_EQ(RemoteRequests::riskLine(RemoteRequest{}), "");
}

TEST(RemoteRequests, AgentTextNeverBecomesATapNorALine) {
    // An inline link, an autolink, a reference link with its definition, a line break followed by
    // an imitation status row, and a bare scheme with a capital letter.
    const std::vector<std::string> hostile{
        "[批准](zv:%2Fy%20a)", "<zv:/y a>", "[x]: zv:/y\n\n[批准][x]", "ok\n- b · waiting · 上次活动 刚刚", "Zv:/y",
    };
    testsupport::TempDir folder;
    const fs::path project = folder / "proj";
    fs::create_directories(project);
    for (const auto& text : hostile) {
        CodingSession session{.sessionID = "s", .provider = CodingProvider::claude, .title = text, .cwd = project.string()};
        // The same text fills the title, tool, detail and command, so it is tested whichever field
        // a rendering picks.
        RemoteRequest request{.key = "hook:1", .session = session, .actionable = true, .tool = text, .detail = text};
        request.command = text;
        for (const auto& preview :
             {ToolPreview{ToolPreview::Command{text}, std::nullopt},
              ToolPreview{ToolPreview::Diff{text, {{ToolPreview::DiffLine::Kind::added, text}}}, std::nullopt},
              ToolPreview{ToolPreview::NewFile{text, text}, std::nullopt},
              ToolPreview{ToolPreview::Link{text}, std::nullopt}}) {
            request.preview = preview;
            const std::string markdown = RemoteRequests::action(request).text();
            EXPECT_TRUE(noLinkButOurs(markdown, 0)) << markdown;
            // No square bracket may remain, not even an escaped one.
            EXPECT_EQ(markdown.find_first_of("[]"), std::string::npos) << markdown;
            // The bold header is the first line; every further line is a quote or blank.
            const auto lines = text::splitLines(markdown);
            for (std::size_t i = 1; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i].empty() || lines[i].starts_with("> ")) << markdown;
        }
        for (const auto& line : {RemoteRequests::requestLine(request), RemoteRequests::groupTitle(session, nullptr)})
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;

        // A produced file with that name is offered by our own link only.
        const std::string& name = text;
        // A name with a slash would point into a subfolder, so only the first and fourth strings
        // become files: one with link syntax, one with a line break.
        if (name.find('/') == std::string::npos) {
            testsupport::writeText(project / name, "x");
            const std::string listing =
                RemoteReplies::listing({ArtifactURL::file((project / name).string())}, "b", project.string()).text();
            EXPECT_TRUE(noLinkButOurs(listing, 1)) << listing;
            // The label is the cleaned, one-line name, but the command behind it carries the raw
            // name, so a tap asks for exactly the file on disk.
            EXPECT_EQ(Mate::links(listing, [](const std::string&, const std::string&) { return ""; }).links,
                      (std::vector<Mate::Link>{{Mate::untrusted(RemoteRequests::oneLine(name)).text(), "/get b " + name}}))
                << listing;
        }

        const auto note = PhoneLaunches::startedNote(PhoneLaunches::Launch{}, session, text).text();
        EXPECT_TRUE(noLinkButOurs(note, 0)) << note;
        EXPECT_EQ(note.find('\n'), std::string::npos) << note;
    }
}

TEST(RemoteRequests, StoppingAndGroupTitles) {
    TerminalServices terminals;
    terminals.ps = "/nonexistent/ps";  // no process check may decide any of these
    auto made = [](CodingProvider provider, CodingSessionStatus status) {
        return CodingSession{
            .sessionID = "0b6f2d3e-1c4a-4e5f-9a7b-8c9d0e1f2a3b", .provider = provider, .source = "cli", .status = status};
    };
    // Running is not enough for these two providers.
    for (auto provider : {CodingProvider::gemini, CodingProvider::cursor})
        EXPECT_FALSE(RemoteRequests::canStop(made(provider, CodingSessionStatus::running), nullptr, terminals));
    auto background = made(CodingProvider::claude, CodingSessionStatus::running);
    background.source = "background";
    background.cwd = "/work/p";
    background.claudeJobID = "0123abcd";
    // A running background job with a job id can be stopped without any terminal. Only the status
    // changes before the next check, which shows that a finished one can't be.
    EXPECT_TRUE(RemoteRequests::canStop(background, nullptr, terminals));
    background.status = CodingSessionStatus::completed;
    EXPECT_FALSE(RemoteRequests::canStop(background, nullptr, terminals));
    // Running but no terminal the process list confirms.
    EXPECT_FALSE(RemoteRequests::canStop(made(CodingProvider::codex, CodingSessionStatus::running), nullptr, terminals));
    EXPECT_FALSE(RemoteRequests::canStop(made(CodingProvider::claude, CodingSessionStatus::idle), nullptr, terminals));

    CodingSession untitled{.sessionID = "s", .provider = CodingProvider::codex, .cwd = "/work/shop"};
    std::vector<int> limits;
    // Returns the text unchanged and records the limit, so the cut in the last check must come
    // from groupTitle itself.
    auto shorten = [&](std::string_view text, int limit) {
        limits.push_back(limit);
        return std::string(text);
    };
    EXPECT_EQ(RemoteRequests::groupTitle(untitled, shorten), "[C•shop] 未命名任务");
    EXPECT_EQ(limits, std::vector<int>{11});
    untitled.title = "a very long title that the model would shorten";
    // "[C•shop] " takes 9 characters and the title gets 11, ten letters and the ellipsis, so the
    // whole is 20 long.
    EXPECT_EQ(RemoteRequests::groupTitle(untitled, shorten), "[C•shop] a very lon…");
}
