/*
 * Checks the session scan end to end by building a Claude home in a temporary folder, running
 * ClaudeSessionReader over it, and comparing the sessions, their order, the diagnostics and the
 * error texts. Modification times are written explicitly wherever a test fixes the order of
 * results, because files are ranked newest first by that time. The current time is passed in as an
 * argument, so status and history cut-offs do not depend on the clock of the machine. One group of
 * tests copies a fixture tree through FixtureHome, while the others write transcripts sized or
 * named to sit on a particular limit.
 */
#include "VevivaCore/Claude/ClaudeSessionReader.h"

#include "tests/Support/TestSupport.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Tries both parser modes because the tests use times with and without a fraction, such as
// 07:54:11.452Z and 08:00:00Z. An unparsable string throws instead of yielding a default date, so
// a typo cannot pass as a valid expectation.
Date at(const char* iso) {
    auto date = ClaudeSessionReader::TimestampParser{true}.parse(iso);
    if (!date) date = ClaudeSessionReader::TimestampParser{false}.parse(iso);
    if (!date) throw std::runtime_error(std::string("bad test time ") + iso);
    return *date;
}

// Splits the time into whole seconds and a nanosecond rest, so 08:02:00.5Z becomes its seconds
// plus 500,000,000 ns. The split truncates toward zero, so a time before 1970 with a fraction
// would give a negative rest, which utimensat rejects. ASSERT_EQ needs a void function and leaves
// just this helper on failure; the caller carries on.
void setModified(const fs::path& file, Date when) {
    auto since = when.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = secs.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    // With AT_SYMLINK_NOFOLLOW a link gets the new time itself and its target stays untouched.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Gives each test its own writable copy of the fixture tree, so edits and added links do not reach
// the source fixtures. The member order matters: home is built from dir and projects from home,
// and members are initialised in the order they are declared.
struct FixtureHome {
    TempDir dir;
    fs::path home = dir / "claude";
    fs::path projects = home / "projects";

    FixtureHome() {
        // The copy has to come first, since setModified fails on a file that does not exist yet.
        fs::copy(fs::path(ZADADIZU_FIXTURES) / "claude/home", home, fs::copy_options::recursive);
        // Git keeps no modification times: give each transcript its own.
        Date base = at("2026-12-13T08:00:00Z");
        // Times are minutes after 08:00, and a larger number ranks earlier. The files at 5, 4, 2
        // and 1 become sessions 0 to 3 of the exact snapshot; those at 6 and 3 are expected to
        // yield no session.
        auto set = [&](const std::string& relative, int minutes) {
            setModified(projects / relative, base + std::chrono::minutes(minutes));
        };
        set("-tmp-cc-exp-proj2/44ea3170-f0fa-476b-a045-0e74effbff77.jsonl", 5);
        set("-tmp-cc-exp-proj/856be765-3826-4baa-b3d0-2db7712bf629.jsonl", 4);
        set("-tmp-cc-exp-proj/6370f519-8d50-42ea-b46e-a79af858eb5d.jsonl", 3);
        set("-work-demo/ABCDEF01-2345-4678-9ABC-DEF012345678.jsonl", 2);
        set("-work-demo/44444444-4444-4444-8444-444444444444.jsonl", 1);
        set("-work-empty/22222222-2222-4222-8222-222222222222.jsonl", 6);
        // These names must not be taken as main transcripts: a wrong stem, an upper-case
        // extension, a leading dot, a nested folder and, below, a file directly in projects. At
        // minute 30 they are the newest files, so one accepted by mistake would rank ahead of the
        // real sessions.
        for (const char* name :
             {"notes.jsonl", "agent-1.jsonl", "11111111-1111-4111-8111-111111111111.JSONL",
              ".55555555-5555-4555-8555-555555555555.jsonl", "sub/66666666-6666-4666-8666-666666666666.jsonl"})
            set(std::string("-work-demo/") + name, 30);
        set("33333333-3333-4333-8333-333333333333.jsonl", 30);
    }
    std::string path(const std::string& relative) const { return (projects / relative).string(); }
};

// Built during static initialisation, so an exception from at() here would end the program before
// a test runs. It lies 2.5 minutes after the last activity of the waiting fixture session, inside
// the five-minute window.
const Date fixtureNow = at("2026-12-13T00:03:00Z");

// Starts an expected session with its id and provider. Fields a test does not set keep their
// defaults, and the comparison then expects the reader to leave them at those values too.
CodingSession claude(std::string id) {
    CodingSession s;
    s.sessionID = std::move(id);
    s.provider = CodingProvider::claude;
    return s;
}

// Rewrites a file in place with bytes of the same length, keeping its inode and
// modification time, so that only a read (not the cache) can see the change.
void rewriteKeepingSignature(const fs::path& file, const std::string& from, const std::string& to) {
    // A different length would shift the file size, which is part of the cache signature, and the
    // reader would then be right to read the file again.
    ASSERT_EQ(from.size(), to.size());
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::string text = testsupport::readText(file);
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    {
        // Opening with in and out overwrites the existing file without truncating or replacing it.
        // The inner block closes the stream before the times are restored; otherwise the flush on
        // closing would set a new modification time after utimensat.
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // The change time still moves, as utimensat cannot set it. A signature that included it would
    // make the second-scan test fail.
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

}  // namespace

TEST(ClaudeSessionReader, FixtureTreeGivesTheExactSessions) {
    FixtureHome fixture;
    auto snapshot = ClaudeSessionReader(fixture.home).readSnapshot(40, fixtureNow);

    CodingSession interactive = claude("44ea3170-f0fa-476b-a045-0e74effbff77");
    interactive.contextTokens = 100;
    interactive.title = "please ask me which colour to use";
    interactive.preview =
        "Done. Last tool result (is_error=False): Your questions have been answered: \"Which language should the helper be "
        "written in?\"=\"Python\", \"Which features do you want to enable?\"=\"Logging\". You can now continue with these "
        "answers in mind.";
    interactive.lastPrompt = "please ask me which colour to use";
    interactive.cwd = "/tmp/cc-exp/proj2";
    interactive.source = "cli";
    interactive.updatedAt = interactive.lastActivityAt = at("2026-12-13T07:54:11.452Z");
    interactive.status = CodingSessionStatus::completed;
    interactive.statusDetail = "最近一轮回复已结束";
    interactive.rolloutPath = fixture.path("-tmp-cc-exp-proj2/44ea3170-f0fa-476b-a045-0e74effbff77.jsonl");

    CodingSession background = claude("856be765-3826-4baa-b3d0-2db7712bf629");
    background.contextTokens = 100;
    // This title matches the aiTitle value that the second-scan test later edits in the same
    // transcript.
    background.title = "mock session";
    background.preview = "Done.";
    background.lastPrompt = "and another one";
    background.cwd = "/tmp/cc-exp/proj";
    background.source = "cli";
    background.updatedAt = background.lastActivityAt = at("2026-12-13T07:53:26.666Z");
    background.status = CodingSessionStatus::completed;
    background.statusDetail = "最近一轮回复已结束";
    background.rolloutPath = fixture.path("-tmp-cc-exp-proj/856be765-3826-4baa-b3d0-2db7712bf629.jsonl");

    // The file name is in upper case and the expected id in lower case, so the id is normalised
    // while rolloutPath keeps the spelling on disk.
    CodingSession asking = claude("abcdef01-2345-4678-9abc-def012345678");
    asking.contextTokens = 3012;
    asking.title = "Fix the parser";
    asking.preview = "Which parser?";
    asking.lastPrompt = "Please fix the parser now";
    asking.cwd = "/work/demo";
    asking.source = "vscode";
    asking.updatedAt = asking.lastActivityAt = at("2026-12-13T00:00:30Z");
    asking.status = CodingSessionStatus::waiting;
    asking.statusDetail = "AskUserQuestion 等待用户回答";
    asking.rolloutPath = fixture.path("-work-demo/ABCDEF01-2345-4678-9ABC-DEF012345678.jsonl");

    CodingSession untitled = claude("44444444-4444-4444-8444-444444444444");
    // A transcript with neither a title nor a usable prompt gets this placeholder. lastPrompt is
    // left at its default in the expectation for the same reason.
    untitled.title = "未命名 Claude Code 任务";
    untitled.preview = "ok";
    untitled.cwd = "/work/demo";
    untitled.source = "cli";
    untitled.updatedAt = untitled.lastActivityAt = at("2026-12-13T07:00:01.5Z");
    untitled.status = CodingSessionStatus::completed;
    untitled.statusDetail = "最近一轮回复已结束";
    untitled.rolloutPath = fixture.path("-work-demo/44444444-4444-4444-8444-444444444444.jsonl");

    // The order follows file times, not activity: the asking session was last active at 00:00:30
    // yet precedes the untitled one, active at 07:00:01.5, because its file is a minute newer.
    ASSERT_EQ(snapshot.sessions.size(), 4u);
    EXPECT_EQ(snapshot.sessions[0], interactive);
    EXPECT_EQ(snapshot.sessions[1], background);
    EXPECT_EQ(snapshot.sessions[2], asking);
    EXPECT_EQ(snapshot.sessions[3], untitled);
    // The whole scan reports skipped lines with a single message, not one per line or file.
    EXPECT_EQ(snapshot.diagnostics, std::vector<std::string>{"部分 Claude Code 日志行不完整或不可读，已跳过。"});

    // Five minutes later the waiting session can no longer be confirmed.
    auto later = ClaudeSessionReader(fixture.home).readSnapshot(40, fixtureNow + std::chrono::minutes(5));
    // The clock is now 00:08:00, 7.5 minutes after the last activity at 00:00:30, so waiting turns
    // into unknown.
    EXPECT_EQ(later.sessions[2].status, CodingSessionStatus::unknown);
    EXPECT_EQ(later.sessions[2].statusDetail, "超过 5 分钟无新活动或时间异常，无法确认当前状态");
    // The limit counts sessions, not files: the newest transcript, in -work-empty, yields none,
    // and two sessions still come back.
    EXPECT_EQ(ClaudeSessionReader(fixture.home).readSessions(2, fixtureNow),
              (std::vector<CodingSession>{interactive, background}));
}

TEST(ClaudeSessionReader, SecondScanOpensNoUnchangedFileAndTouchReReadsOne) {
    FixtureHome fixture;
    // The same reader serves the three scans, so the later ones can be answered from what the
    // first one cached.
    ClaudeSessionReader reader(fixture.home);
    auto first = reader.readSnapshot(40, fixtureNow);
    ASSERT_EQ(first.sessions[1].title, "mock session");
    ASSERT_EQ(first.sessions[2].title, "Fix the parser");

    // Same size, inode and time: the cache answers, the new bytes are not seen.
    rewriteKeepingSignature(fixture.projects / "-tmp-cc-exp-proj/856be765-3826-4baa-b3d0-2db7712bf629.jsonl",
                            "\"aiTitle\":\"mock session\"", "\"aiTitle\":\"MOCK SESSION\"");
    // The doubled backslash puts the JSON escape \n into the file text. The parsed title shows a
    // space there, so line breaks in a title are flattened.
    rewriteKeepingSignature(fixture.projects / "-work-demo/ABCDEF01-2345-4678-9ABC-DEF012345678.jsonl", "Fix the\\nparser",
                            "Fix THE\\nPARSER");
    auto second = reader.readSnapshot(40, fixtureNow);
    EXPECT_EQ(second, first);

    // A new modification time re-reads that file only.
    setModified(fixture.projects / "-work-demo/ABCDEF01-2345-4678-9ABC-DEF012345678.jsonl", at("2026-12-13T08:02:00.5Z"));
    auto third = reader.readSnapshot(40, fixtureNow);
    // The bytes on disk already say MOCK SESSION, so the old title proves this file was not opened
    // again.
    EXPECT_EQ(third.sessions[1].title, "mock session");
    EXPECT_EQ(third.sessions[2].title, "Fix THE PARSER");
}

// Works on the cache directly, without files. It holds 160 entries, and storing one more drops the
// entry that has gone unused longest.
TEST(ClaudeSessionReader, CacheEvictsTheLeastRecentlyUsed) {
    ClaudeSessionReader::TranscriptCache cache;
    ClaudeSessionReader::Signature signature{10, at("2026-12-13T00:00:00Z"), 7};
    ClaudeSessionReader::ParsedTranscript parsed;
    for (int i = 0; i < 160; ++i) cache.store(parsed, "/t/" + std::to_string(i), signature);
    EXPECT_EQ(cache.count(), 160u);
    // A hit refreshes /t/0; a stale signature is no hit and refreshes nothing.
    EXPECT_TRUE(cache.value("/t/0", signature));
    // Only the size differs here and only the third signature field in the next lookup; either
    // difference alone must be a miss.
    EXPECT_FALSE(cache.value("/t/1", ClaudeSessionReader::Signature{11, signature.modifiedAt, 7}));
    EXPECT_FALSE(cache.value("/t/1", ClaudeSessionReader::Signature{10, signature.modifiedAt, 8}));
    // After the hit on /t/0 the order from oldest is 1, 2, ... 159, 0. Storing /t/160 therefore
    // drops /t/1, and storing /t/161 drops /t/2.
    cache.store(parsed, "/t/160", signature);
    EXPECT_EQ(cache.count(), 160u);
    EXPECT_TRUE(cache.contains("/t/0"));
    EXPECT_FALSE(cache.contains("/t/1")) << "the oldest untouched entry goes";
    cache.store(parsed, "/t/161", signature);
    EXPECT_FALSE(cache.contains("/t/2"));
    EXPECT_TRUE(cache.contains("/t/161"));
}

TEST(ClaudeSessionReader, ProjectsFolderErrorsAndLimits) {
    TempDir dir;
    auto home = dir / "claude";
    fs::create_directories(home);
    Date now = at("2026-12-13T00:00:00Z");
    // A limit below one touches nothing, even without a projects folder.
    EXPECT_EQ(ClaudeSessionReader(home).readSnapshot(0, now), CodexSessionSnapshot{});
    EXPECT_EQ(ClaudeSessionReader(home).readHistorySnapshot(now, -1, now), CodexSessionSnapshot{});

    // Turns a scan into its error text so that each folder state can be checked in one line.
    // Exceptions of other types pass through and fail the test.
    auto message = [&](const fs::path& h) {
        try {
            ClaudeSessionReader(h).readSnapshot(40, now);
        } catch (const CodexSessionReaderError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(home), "未找到可读取的 Claude Code projects 会话目录。");
    // A projects link that leaves the home is refused, even though it lists fine.
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", home / "projects");
    EXPECT_EQ(message(home), "未找到可读取的 Claude Code projects 会话目录。");
    // Removes the link itself, not the folder it points to, which frees the name for the plain
    // file written next.
    fs::remove(home / "projects");
    testsupport::writeText(home / "projects", "not a folder");
    // A projects entry that exists but cannot be listed gives a different message from one that is
    // absent or refused.
    EXPECT_EQ(message(home), "无法读取 Claude Code projects 目录。");
    // A link inside the home is fine.
    fs::remove(home / "projects");
    fs::create_directories(home / "real-projects");
    fs::create_directory_symlink(home / "real-projects", home / "projects");
    EXPECT_EQ(message(home), "no error");
}

TEST(ClaudeSessionReader, LinksAreNeverFollowed) {
    FixtureHome fixture;
    TempDir outside;
    // A link to a transcript, a project folder that is a link, both to real transcripts.
    fs::create_directories(outside / "proj");
    // The copied transcript is one that yields a session in the fixture tree, so its absence from
    // the result comes from the links and not from its content.
    fs::copy_file(fixture.projects / "-work-demo/44444444-4444-4444-8444-444444444444.jsonl",
                  outside / "proj/77777777-7777-4777-8777-777777777777.jsonl");
    fs::create_symlink(outside / "proj/77777777-7777-4777-8777-777777777777.jsonl",
                       fixture.projects / "-work-demo/88888888-8888-4888-8888-888888888888.jsonl");
    fs::create_directory_symlink(outside / "proj", fixture.projects / "-linked");
    auto snapshot = ClaudeSessionReader(fixture.home).readSnapshot(40, fixtureNow);
    for (const auto& session : snapshot.sessions) {
        EXPECT_NE(session.sessionID, "77777777-7777-4777-8777-777777777777");
        EXPECT_NE(session.sessionID, "88888888-8888-4888-8888-888888888888");
    }
    EXPECT_EQ(snapshot.sessions.size(), 4u);
}

// Builds a file of exactly 1 MiB. The reader takes 262,144 bytes from the start and 524,288 from
// the end, which leaves the bytes from 262,144 up to 524,288 unread. Each custom title sits in a
// different region, so the resulting title shows which regions were used.
TEST(ClaudeSessionReader, HugeFileIsReadAsHeadAndTailOnly) {
    TempDir dir;
    auto home = dir / "claude";
    auto folder = home / "projects/-big";
    fs::create_directories(folder);
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    auto file = folder / (id + ".jsonl");

    std::string head =
        R"({"type":"user","message":{"content":"the first request"},"cwd":"/big","timestamp":"2026-12-13T07:00:00Z"})"
        "\n";
    head += R"({"type":"custom-title","customTitle":"Head title"})"
            "\n";
    std::string filler = R"({"type":"progress","data":")" + std::string(200, 'x') + "\"}\n";
    std::string middle = R"({"type":"custom-title","customTitle":"Middle title"})"
                         "\n";
    std::string tailFirst = R"({"type":"custom-title","customTitle":"Tail first line"})"
                            "\n";
    std::string tailEnd =
        R"({"type":"assistant","message":{"content":"tail reply","stop_reason":"end_turn"},"timestamp":"2026-12-13T07:30:00Z"})"
        "\n";
    tailEnd += R"({"type":"user","message":{"content":"unfinished)";  // no line feed yet

    // Head filler up past 256 KiB, the middle line, then the tail window (512 KiB) that
    // starts exactly at the line start of tailFirst.
    std::string body = head;
    while (body.size() < 300'000) body += filler;
    // The body has just passed 300,000 bytes and a filler line is 230 bytes long, so this line
    // starts inside the unread gap.
    body += middle;
    std::string tail = tailFirst;
    while (tail.size() + filler.size() + tailEnd.size() + 40 <= 524'288) tail += filler;
    std::string pad = R"({"type":"pad","p":")";
    // The 40 bytes reserved in the loop leave between 40 and 269 bytes for the pad line. Its
    // 19-byte opening and 3-byte ending take 22, so 18 to 247 letters remain and the unsigned
    // subtraction cannot wrap.
    pad += std::string(524'288 - tail.size() - tailEnd.size() - pad.size() - 3, 'p') + "\"}\n";
    tail += pad;
    tail += tailEnd;
    ASSERT_EQ(tail.size(), 524'288u);
    while (body.size() < 1'048'576 - tail.size()) body += filler;
    // Cuts the last filler line so the tail starts at byte 524,288. The line feed set next ends
    // that broken line, which puts tailFirst at a true line start; the broken line lies in the gap
    // and causes no diagnostic.
    body.resize(1'048'576 - tail.size(), ' ');
    body.back() = '\n';
    testsupport::writeText(file, body + tail);
    ASSERT_EQ(fs::file_size(file), 1'048'576u);

    auto snapshot = ClaudeSessionReader(home).readSnapshot(40, at("2026-12-13T07:31:00Z"));
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    const auto& session = snapshot.sessions[0];
    EXPECT_EQ(session.title, "Head title") << "middle and the cut first tail line are never read";
    EXPECT_EQ(session.lastPrompt, "the first request");
    EXPECT_EQ(session.cwd, "/big");
    EXPECT_EQ(session.preview, "tail reply");
    EXPECT_EQ(session.status, CodingSessionStatus::completed);
    EXPECT_EQ(session.lastActivityAt, at("2026-12-13T07:30:00Z"));
    // Neither the line cut at the end of the head window nor the unfinished last line counts as
    // damaged. The streamed element is evaluated only on failure, so an empty list is not indexed.
    EXPECT_TRUE(snapshot.diagnostics.empty()) << snapshot.diagnostics[0];
}

TEST(ClaudeSessionReader, BoundsOrderDuplicatesAndHistory) {
    TempDir dir;
    auto home = dir / "claude";
    auto projects = home / "projects";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Writes one finished turn whose two lines share a timestamp. The prompt is pasted into the
    // JSON unescaped, so it must not contain quotes or backslashes.
    auto transcript = [](const std::string& prompt, const std::string& ts) {
        return R"({"type":"user","message":{"content":")" + prompt + R"("},"timestamp":")" + ts + "\"}\n" +
               R"({"type":"assistant","message":{"content":"done","stop_reason":"end_turn"},"timestamp":")" + ts + "\"}\n";
    };
    Date base = at("2026-12-13T00:00:00Z");
    // Ten project folders among 257 visible entries.
    for (int i = 0; i < 10; ++i) {
        auto folder = projects / ("p" + std::to_string(i));
        fs::create_directories(folder);
        char name[64];
        std::snprintf(name, sizeof name, "%08d-0000-4000-8000-000000000000.jsonl", i);
        testsupport::writeText(folder / name, transcript("task " + std::to_string(i), "2026-12-13T00:00:00Z"));
        setModified(folder / name, base + std::chrono::minutes(i % 3));  // ties broken by path
    }
    // By name the loose files come before p0 to p9, which makes p9 entry 257. Task 9 is still
    // expected below, so loose files trigger the diagnostic without using up folder places.
    for (int i = 0; i < 247; ++i) testsupport::writeText(projects / ("loose" + std::to_string(i) + ".txt"), "");
    // The same id twice: the newer file has no main message, so the older one is used.
    testsupport::writeText(projects / "p1" / (id + ".jsonl"), transcript("older copy", "2026-12-12T23:00:00Z"));
    testsupport::writeText(projects / "p2" / (id + ".jsonl"), R"({"type":"summary","summary":"s"})"
                                                              "\n");
    setModified(projects / "p1" / (id + ".jsonl"), base - std::chrono::hours(1));
    setModified(projects / "p2" / (id + ".jsonl"), base + std::chrono::hours(1));

    auto snapshot = ClaudeSessionReader(home).readSnapshot(500, base);
    EXPECT_EQ(snapshot.diagnostics, std::vector<std::string>{"Claude Code 会话较多，本次仅扫描有界范围内的主会话。"});
    std::vector<std::string> prompts;
    for (const auto& s : snapshot.sessions) prompts.push_back(s.lastPrompt);
    // Minutes i % 3 give 2, 5, 8, then 1, 4, 7, then 0, 3, 6, 9, with equal times ordered by path.
    // The older copy is an hour earlier and comes last.
    EXPECT_EQ(prompts, (std::vector<std::string>{"task 2", "task 5", "task 8", "task 1", "task 4", "task 7", "task 0",
                                                 "task 3", "task 6", "task 9", "older copy"}));

    // History: a file modified before `since` is not read; one whose activity lies
    // before `since` is dropped.
    auto history = ClaudeSessionReader(home).readHistorySnapshot(base + std::chrono::seconds(30), 5000, base);
    prompts.clear();
    for (const auto& s : history.sessions) prompts.push_back(s.lastPrompt);
    EXPECT_TRUE(prompts.empty()) << prompts[0];
    // The cut is now a minute before base, so the ten tasks pass both checks, while the older
    // copy, modified an hour before base, does not.
    auto wide = ClaudeSessionReader(home).readHistorySnapshot(base - std::chrono::minutes(1), 5000, base);
    EXPECT_EQ(wide.sessions.size(), 10u) << "the older copy is neither read nor used";
}

TEST(ClaudeSessionReader, OnlyTheFirst256FoldersByNameAreScanned) {
    TempDir dir;
    auto projects = dir / "claude/projects";
    for (int i = 0; i < 300; ++i) {
        char folder[16], name[64];
        std::snprintf(folder, sizeof folder, "f%03d", i);
        std::snprintf(name, sizeof name, "%08d-0000-4000-8000-000000000000.jsonl", i);
        testsupport::writeText(projects / folder / name,
                               R"({"type":"user","message":{"content":"x"},"timestamp":"2026-12-13T00:00:00Z"})"
                               "\n");
        // Newer names are older files, so age does not pick them.
        setModified(projects / folder / name, at("2026-12-13T00:00:00Z") - std::chrono::seconds(i));
    }
    auto snapshot = ClaudeSessionReader(dir / "claude")
                        .readHistorySnapshot(at("2026-12-01T00:00:00Z"), 2000, at("2026-12-13T00:00:00Z"));
    // History scans are not held to the 100 sessions that cap a live scan. The limit of 2000 and
    // the early start date leave the folder bound as the one that cuts 300 down to 256.
    EXPECT_EQ(snapshot.sessions.size(), 256u);
    EXPECT_EQ(snapshot.sessions.back().sessionID, "00000255-0000-4000-8000-000000000000");
}

TEST(ClaudeSessionReader, LiveLimitAndConcurrentScans) {
    TempDir dir;
    auto projects = dir / "claude/projects/p";
    for (int i = 0; i < 120; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%08d-0000-4000-8000-000000000000.jsonl", i);
        testsupport::writeText(projects / name,
                               R"({"type":"user","message":{"content":"x"},"timestamp":"2026-12-13T00:00:00Z"})"
                               "\n");
    }
    ClaudeSessionReader reader(dir / "claude");
    Date now = at("2026-12-13T00:01:00Z");
    // Scans of one home on several threads share the cache and agree.
    std::vector<CodexSessionSnapshot> results(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed here.
    // The index is captured by value because the loop variable changes. An exception escaping a
    // thread would end the whole program.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = reader.readSnapshot(500, now); });
    for (auto& thread : threads) thread.join();
    // A request for 500 is capped at 100 of the 120 transcripts, while a smaller request such as 7
    // is honoured as given.
    EXPECT_EQ(results[0].sessions.size(), 100u);
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
    EXPECT_EQ(reader.readSnapshot(7, now).sessions.size(), 7u);
}

TEST(ClaudeSessionReader, FilesVanishingDuringTheScanDoNotFailTheFolder) {
    // Files removed between listing a folder and reading their properties are skipped;
    // the folder (and the projects folder) still counts as listed.
    TempDir dir;
    auto projects = dir / "claude/projects";
    auto folder = projects / "p";
    testsupport::writeText(folder / "0f8fad5b-d9cb-469f-a165-70867728950e.jsonl",
                           R"({"type":"user","message":{"content":"x"},"timestamp":"2026-12-13T00:00:00Z"})"
                           "\n");
    ClaudeSessionReader reader(dir / "claude");
    Date now = at("2026-12-13T00:01:00Z");
    for (int round = 0; round < 20; ++round) {
        std::vector<fs::path> junk;
        for (int i = 0; i < 400; ++i) {
            // Odd numbers go into the project folder and even ones beside it. That puts 201
            // entries in projects, below the count that triggers the bounded-scan diagnostic,
            // which would break the empty check below.
            junk.push_back((i % 2 ? folder : projects) / ("junk-" + std::to_string(round) + "-" + std::to_string(i)));
            testsupport::writeText(junk.back(), "");
        }
        std::atomic<bool> started{false};
        // The remover reads junk by reference, so it must be joined before the round ends. Waiting
        // for the started flag makes the scan overlap the deletions more often, but no single
        // round guarantees it, hence the 20 rounds.
        std::thread remover([&] {
            started = true;
            for (const auto& file : junk) ::unlink(file.c_str());
        });
        while (!started) std::this_thread::yield();
        CodexSessionSnapshot snapshot;
        try {
            snapshot = reader.readSnapshot(40, now);
        } catch (const CodexSessionReaderError& error) {
            // Recording the failure instead of letting the exception leave keeps the path to
            // join() open; destroying a thread that is still joinable would terminate the program.
            ADD_FAILURE() << "round " << round << ": " << error.what();
        }
        remover.join();
        EXPECT_TRUE(snapshot.diagnostics.empty()) << "round " << round << ": " << snapshot.diagnostics.front();
        ASSERT_EQ(snapshot.sessions.size(), 1u) << "round " << round;
    }
}
