/*
 * Checks how desktop log lines become pending approvals, first line by line through Reader::event
 * and its helpers, then over a temporary tree of dated log files. The tree tests write a file, set
 * its modification time by hand, run readPendingRequests and compare the ids it returns, often
 * with the statistics of that pass. A reader remembers files between passes, so tests of growth or
 * limits keep one reader, while tables of cases build a new one per case. The current time is
 * passed in and fixed, so day folders and date limits do not depend on when the tests run.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopApprovals.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using namespace veviva;
namespace fs = std::filesystem;
using Kind = CodexAppServerPendingRequest::Kind;
using Reader = CodexDesktopApprovalReader;

namespace {

// Upper case on purpose: it goes into the file names, while the expected ids in key are lower
// case, so the tree tests also show that the reader lowers it.
constexpr const char* session = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* thread = "11111111-2222-4333-8444-555555555555";
const std::string received = "info [electron-message-handler] [desktop-notifications] received approval ";
const std::string responded = "info [electron-message-handler] Sending server response ";

// Dereferences without a check, so it is only for timestamps that are known to parse.
Date at(const std::string& text) { return *Reader::parseTimestamp(text); }

// Stands in for what the reader would take from a file name: the lower-case session and the
// process id joined by a colon.
const Reader::LineSource source{
    .processSession = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:42", .processID = 42, .fileName = "codex-desktop-x.log"};

// The 9 is an arbitrary position in the file; the first test expects it back as the event's
// ordinal.
std::optional<Reader::Event> parse(const std::string& line) { return Reader::event(line, source, 9); }

std::string receivedLine(const std::string& time, const std::string& requestID, const std::string& kind = "commandExecution",
                         const std::string& conversation = thread) {
    return time + " " + received + "conversationId=" + conversation + " requestId=" + requestID + " kind=" + kind;
}

// The trailing field keeps the method from being the last token, so its value has to end at the
// space.
std::string responseLine(const std::string& time, const std::string& requestID,
                         const std::string& method = "item/commandExecution/requestApproval") {
    return time + " " + responded + "id=" + requestID + " method=" + method + " other=1";
}

}  // namespace

// The fields come in another order than receivedLine writes them, with stray words and a double
// space between, because they are found by name and not by position.
TEST(CodexDesktopLogLines, ReceivedLineGivesAnApprovalKeyedByProcessSessionAndRequest) {
    auto event = parse("2026-03-10T11:59:00.250Z " + received +
                       "junk kind=commandExecution  requestId=req-7 x conversationId=" + thread);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, source.processSession + ":req-7");
    EXPECT_EQ(event->processID, 42);
    EXPECT_EQ(event->ordinal, 9u);
    EXPECT_EQ(event->fileName, "codex-desktop-x.log");
    EXPECT_EQ(event->date, at("2026-03-10T11:59:00.250Z"));
    ASSERT_TRUE(event->request);
    EXPECT_EQ(event->request->id, event->id);
    EXPECT_EQ(event->request->presentationIdentity, event->id);
    EXPECT_EQ(event->request->threadID, thread);
    EXPECT_EQ(event->request->kind, Kind::commandApproval);
    // The log line carries neither a detail nor the native request, so both stay absent rather
    // than empty.
    EXPECT_EQ(event->request->detail, std::nullopt);
    EXPECT_EQ(event->request->nativeRequest, std::nullopt);
}

TEST(CodexDesktopLogLines, LinesThatGiveNoEvent) {
    const std::string time = "2026-03-10T11:59:00.250Z";
    struct Case {
        const char* why;
        std::string line;
    };
    // Each row names the rule it breaks, and the name is printed on failure. The 129 letters are
    // one more than the longest id that validWireID accepts in the next test. The question and the
    // user input kind are well formed, but they are not approvals.
    const Case cases[] = {
        {"two spaces after the time", time + "  " + received + "conversationId=" + thread + " requestId=1 kind=fileChange"},
        {"no space", time},
        {"other message", time + " info [electron-message-handler] something else"},
        {"time is no date",
         "yesterday " + received + "conversationId=" + std::string(thread) + " requestId=1 kind=fileChange"},
        {"user input kind", receivedLine(time, "1", "userInput")},
        {"unknown kind", receivedLine(time, "1", "execution")},
        {"129 letters", receivedLine(time, std::string(129, 'a'))},
        {"slash", receivedLine(time, "a/b")},
        {"non-ASCII letter", receivedLine(time, "é")},
        {"empty request id", receivedLine(time, "")},
        {"conversation not a UUID", receivedLine(time, "1", "fileChange", "1111-2222")},
        {"carriage return after the kind", receivedLine(time, "1", "fileChange\r")},
        {"response to a question", responseLine(time, "1", "item/tool/requestUserInput")},
        {"response without an id", time + " " + responded + "method=item/fileChange/requestApproval"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse(c.line)) << c.why;
}

TEST(CodexDesktopLogLines, FieldsKindsAndWireIDs) {
    EXPECT_EQ(Reader::field("requestId", "requestId=1 requestId=2"), "1");  // the first token wins
    // The name has to begin a token; finding it inside a longer word is not enough.
    EXPECT_EQ(Reader::field("requestId", "xrequestId=1"), std::nullopt);
    // A field that is there but empty gives an empty string, which callers can tell from nullopt
    // for a missing one.
    EXPECT_EQ(Reader::field("kind", "kind="), "");
    EXPECT_TRUE(Reader::validWireID(std::string(128, 'a')));
    EXPECT_TRUE(Reader::validWireID("aZ09-_.:"));
    EXPECT_FALSE(Reader::validWireID("a b"));
    // Both spellings of the permissions kind lead to the same value.
    EXPECT_EQ(Reader::kind("permissions"), Kind::permissionsApproval);
    EXPECT_EQ(Reader::kind("permissionsApproval"), Kind::permissionsApproval);
    EXPECT_EQ(Reader::kind("fileChange"), Kind::fileChangeApproval);
    EXPECT_EQ(Reader::kind(std::nullopt), std::nullopt);

    // Upper-case conversation ids are kept as written; the whole-second form parses too.
    auto upper = parse(receivedLine("2026-03-10T11:59:00Z", "7", "permissions", "AAAAAAAA-2222-4333-8444-555555555555"));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->request->threadID, "AAAAAAAA-2222-4333-8444-555555555555");
    // 12:59 at +01:00 is 11:59 UTC, the same instant as the line's time, so dates compare by
    // instant and not by text.
    EXPECT_EQ(upper->date, at("2026-03-10T12:59:00+01:00"));

    auto response = parse(responseLine("2026-03-10T11:59:01.000Z", "7", "item/fileChange/requestApproval"));
    ASSERT_TRUE(response);
    // The equal id is what pairs a response with its approval, although the two lines name
    // different kinds.
    EXPECT_EQ(response->id, upper->id);
    // An event without a request is how a response is told from a received approval.
    EXPECT_FALSE(response->request);
}

TEST(CodexDesktopLogLines, Timestamps) {
    // Six fraction digits and an offset that is not a whole hour are both accepted.
    EXPECT_TRUE(Reader::parseTimestamp("2026-02-28T23:59:59.999999+05:30"));
    EXPECT_FALSE(Reader::parseTimestamp("2026-02-29T00:00:00Z"));  // no such day
    EXPECT_FALSE(Reader::parseTimestamp("2026-03-10 11:59:00Z"));
    EXPECT_FALSE(Reader::parseTimestamp("2026-03-10T11:59:00"));  // no zone
    // A decimal point needs at least one digit after it.
    EXPECT_FALSE(Reader::parseTimestamp("2026-03-10T11:59:00.Z"));
    // The digits are a decimal fraction, not a count of milliseconds: .5 is half a second, not
    // 0.005.
    EXPECT_EQ(secondsBetween(at("2026-03-10T11:59:00Z"), at("2026-03-10T11:59:00.5Z")), 0.5);
    // Beyond what a date holds (about 1678 to 2262): absent rather than overflowed.
    EXPECT_FALSE(Reader::parseTimestamp("9999-12-31T23:59:59.999999999Z"));
    EXPECT_FALSE(Reader::parseTimestamp("0001-01-01T00:00:00Z"));
    // Signed 64-bit nanoseconds since 1970 run out at about 23:47 on 2262-04-11, so midnight of
    // that day still fits and the next midnight does not.
    EXPECT_TRUE(Reader::parseTimestamp("2262-04-11T00:00:00Z"));
    EXPECT_FALSE(Reader::parseTimestamp("2262-04-12T00:00:00Z"));
}

// MARK: the reader over a log tree

namespace {

// A temporary root with one folder per UTC day, in the layout the reader lists, and a fixed
// current time. Each tree has its own directory, so tests do not see each other's files.
class LogTree {
public:
    LogTree() : now_(at("2026-03-10T12:00:00Z")) {}

    // Uses UTC so that the folder does not shift with the machine's time zone; the fixed time
    // gives 2026/03/10. It only builds the path and creates nothing.
    fs::path folder(Date day) const {
        std::time_t seconds = std::chrono::system_clock::to_time_t(day);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        char name[32];
        std::snprintf(name, sizeof name, "%04d/%02d/%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
        return dir_.path() / name;
    }

    // Creates the day folder but not the file. The process id and the serial are part of the name,
    // so different serials give several files for one process. With daysBack 6 the folder is
    // 2026/03/04.
    fs::path file(int pid, int serial = 0, int daysBack = 0, const std::string& sessionID = session) const {
        fs::path day = folder(now_ - std::chrono::hours(24 * daysBack));
        fs::create_directories(day);
        return day /
               ("codex-desktop-" + sessionID + "-" + std::to_string(pid) + "-t0-i1-" + std::to_string(serial) + "-0.log");
    }

    // Without append the file is truncated in place, so it keeps its inode. The stream closes on
    // return, so a touch that follows is not undone by a late write; touch has to come after
    // write, which sets the time itself.
    static void write(const fs::path& path, const std::string& text, bool append = false) {
        std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Modification times decide the listing order and reveal rewrites; set them by hand.
    static void touch(const fs::path& path, int secondsAfterEpoch) {
        timespec times[2] = {{secondsAfterEpoch, 0}, {secondsAfterEpoch, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    fs::path root() const { return dir_.path(); }
    Date now() const { return now_; }

private:
    testsupport::TempDir dir_;
    Date now_;
};

// The newline matters: the reader holds a line back as unfinished until it has seen one.
std::string line(const std::string& text) { return text + "\n"; }

// Keeps the reader's order, so comparing the result also checks the sorting.
std::vector<std::string> ids(const std::vector<CodexDesktopApproval>& approvals) {
    std::vector<std::string> out;
    for (const auto& approval : approvals) out.push_back(approval.id);
    return out;
}

// What every approval id of process 42 starts with; the request id follows directly.
const std::string key = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:42:";
// With the earliest possible launch date no event counts as older than its process.
const std::map<std::int32_t, Date> running42{{42, Date::min()}};

}  // namespace

TEST(CodexDesktopApprovalReader, LargeFileIsReadFromItsTailThenAppendsWithTheProbe) {
    LogTree tree;
    Reader reader(tree.root());
    auto path = tree.file(42);
    std::string early = line(receivedLine("2026-03-10T11:00:00Z", "early"));
    // More than 10 MiB, so that the early approval lies well outside the tail that one file may
    // cost in a pass.
    std::string filler;
    while (filler.size() < 10 * 1024 * 1024) filler += line("2026-03-10T11:00:01Z info noise " + std::string(200, 'x'));
    std::string late = line(receivedLine("2026-03-10T11:00:02Z", "late"));
    LogTree::write(path, early + filler + late);
    LogTree::touch(path, 1000);
    const std::uint64_t size = fs::file_size(path);

    // The early approval is still unanswered, but it is missing here because its bytes were never
    // read.
    EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), std::vector<std::string>{key + "late"});
    EXPECT_EQ(reader.statistics().bytesRead, static_cast<long long>(Reader::fileBudget));
    EXPECT_EQ(reader.statistics().filesRead, 1);

    // Unchanged: not even opened.
    reader.readPendingRequests(tree.now(), running42);
    // The statistics describe the last pass only, so a pass that reads nothing leaves them at
    // their defaults.
    EXPECT_EQ(reader.statistics(), Reader::ReadStatistics{});

    // 1,000 new bytes cost 1,000 bytes plus the 128-byte probe, and keep their file positions.
    std::string appended = line(receivedLine("2026-03-10T11:00:03Z", "grown"));
    // Fills up to exactly 1,000 bytes, one of them for the final newline. The run of y is a line
    // of its own, which makes two parsed lines below.
    appended += std::string(1000 - appended.size() - 1, 'y') + "\n";
    LogTree::write(path, appended, true);
    LogTree::touch(path, 1001);
    auto pending = reader.readPendingRequests(tree.now(), running42);
    // The late approval comes from what the reader remembered; its line was not parsed again.
    EXPECT_EQ(ids(pending), (std::vector<std::string>{key + "late", key + "grown"}));
    // The probe reads the 128 bytes before the old end again, to see that the known part of the
    // file is still the same.
    EXPECT_EQ(reader.statistics().bytesRead, 1000 + 128);
    EXPECT_EQ(reader.statistics().parsedLines, 2);
    (void)size;
}

TEST(CodexDesktopApprovalReader, LineWrittenInTwoPiecesGivesOneEventAtItsFirstByte) {
    LogTree tree;
    Reader reader(tree.root());
    auto path = tree.file(42);
    const std::string otherThread = "99999999-2222-4333-8444-555555555555";
    // The same request at the same time twice: the later line in the file wins, so its
    // position must be where its first byte is, not where the second piece began.
    std::string first = line(receivedLine("2026-03-10T11:00:00Z", "split", "fileChange", thread));
    std::string second = line(receivedLine("2026-03-10T11:00:00Z", "split", "fileChange", otherThread));
    // The cut after 40 bytes falls inside the handler name, before any field, so the first pass
    // cannot take the piece for an approval.
    LogTree::write(path, first + second.substr(0, 40));
    LogTree::touch(path, 1000);
    auto pending = reader.readPendingRequests(tree.now(), running42);
    ASSERT_EQ(pending.size(), 1u);
    // Both lines share id and date, so the thread is the only thing that tells which one won.
    EXPECT_EQ(pending[0].threadID, thread);
    LogTree::write(path, second.substr(40), true);
    LogTree::touch(path, 1001);
    pending = reader.readPendingRequests(tree.now(), running42);
    // The joined line counts once, and the first line is not parsed again.
    EXPECT_EQ(reader.statistics().parsedLines, 1);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].threadID, otherThread);
}

TEST(CodexDesktopApprovalReader, OverlongLineIsSkippedAcrossPassesAndTheNextLineIsRead) {
    LogTree tree;
    Reader reader(tree.root());
    auto path = tree.file(42);
    // The line opens as a valid approval, so a reader that cut it at the limit instead of skipping
    // it would report "long". The first piece of 30,000 bytes is within the limit; with the second
    // the line stands at 68,000.
    std::string longLine = receivedLine("2026-03-10T11:00:00Z", "long") + " pad=" + std::string(70'000, 'p');
    LogTree::write(path, longLine.substr(0, 30'000));
    LogTree::touch(path, 1000);
    reader.readPendingRequests(tree.now(), running42);
    LogTree::write(path, longLine.substr(30'000, 38'000), true);  // the unfinished line passes 65,536 bytes here
    LogTree::touch(path, 1001);
    reader.readPendingRequests(tree.now(), running42);
    LogTree::write(path, longLine.substr(68'000) + "\n" + line(receivedLine("2026-03-10T11:00:01Z", "after")), true);
    LogTree::touch(path, 1002);
    // The reader has to remember that it is skipping, drop the rest up to the newline, and only
    // then take lines again.
    EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), std::vector<std::string>{key + "after"});
}

TEST(CodexDesktopApprovalReader, ReplacedShortenedOrRewrittenFilesAreReadAfresh) {
    LogTree tree;
    auto path = tree.file(42);
    // Both ids are one letter long, so the two texts have the same size and the size gives nothing
    // away.
    const std::string a = line(receivedLine("2026-03-10T11:00:00Z", "a"));
    const std::string b = line(receivedLine("2026-03-10T11:00:00Z", "b"));
    // The last 128 bytes stay the same, so only the rule under test can tell.
    const std::string padding = line("2026-03-10T11:00:00Z info padding " + std::string(200, '.'));

    struct Case {
        const char* why;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"replaced under the same name, same size and date",
         [&] {
             // Written beside the old file and then renamed over it. Both exist for a moment, so
             // the new one must have another inode, the only sign of change left once size and
             // date match.
             fs::path other = path.string() + ".new";
             LogTree::write(other, b + padding);
             fs::rename(other, path);
             LogTree::touch(path, 1000);
         }},
        {"shortened",
         [&] {
             // Same inode and same date; only the smaller size shows the change.
             LogTree::write(path, b);
             LogTree::touch(path, 1000);
         }},
        {"rewritten in place at the same size",
         [&] {
             // Same inode and same size; only the later date shows the change.
             LogTree::write(path, b + padding);
             LogTree::touch(path, 1001);
         }},
    };
    for (const auto& c : cases) {
        // A new reader for each case, so that nothing remembered from the previous one decides the
        // result.
        Reader reader(tree.root());
        LogTree::write(path, a + padding);
        LogTree::touch(path, 1000);
        // This pass fills the reader's memory of the file; without it the second pass would be a
        // first read and prove nothing.
        ASSERT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), std::vector<std::string>{key + "a"}) << c.why;
        c.change();
        EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), std::vector<std::string>{key + "b"}) << c.why;
    }
}

TEST(CodexDesktopApprovalReader, GrownFileWhoseEarlierBytesChangedIsCaughtByTheProbe) {
    LogTree tree;
    Reader reader(tree.root());
    auto path = tree.file(42);
    const std::string a = line(receivedLine("2026-03-10T11:00:00Z", "aaa"));
    LogTree::write(path, a);
    LogTree::touch(path, 1000);
    reader.readPendingRequests(tree.now(), running42);
    // Same inode, longer, but the bytes before the old end are different.
    const std::string b = line(receivedLine("2026-03-10T11:00:00Z", "bbb"));
    // Twice the old size, so by size and date it looks like one line appended. The request id lies
    // within the last 128 bytes before the old end, so the probe sees bbb where aaa was. Both new
    // lines carry the same id and give one approval.
    LogTree::write(path, b + b);
    LogTree::touch(path, 1001);
    EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), std::vector<std::string>{key + "bbb"});
}

TEST(CodexDesktopApprovalReader, ResponsesCloseApprovalsByDateAndOrder) {
    LogTree tree;
    auto path = tree.file(42);
    struct Case {
        const char* why;
        std::string text;
        std::vector<std::string> pending;
    };
    // The latest event of a request decides, and on equal dates the response wins wherever it
    // stands in the file. Received at :00, answered at :01 and received again at :02 is therefore
    // pending. Results are sorted by date first and by id only on a tie, which puts z from 10:00
    // before a and b. With the time at 12:00:00 the limit is 12:01:00, itself included, so one
    // millisecond more is left out.
    const Case cases[] = {
        {"response later",
         line(receivedLine("2026-03-10T11:00:00Z", "1")) + line(responseLine("2026-03-10T11:00:01Z", "1")),
         {}},
        {"response written first but dated the same",
         line(responseLine("2026-03-10T11:00:00Z", "1")) + line(receivedLine("2026-03-10T11:00:00Z", "1")),
         {}},
        {"received again after its response",
         line(receivedLine("2026-03-10T11:00:00Z", "1")) + line(responseLine("2026-03-10T11:00:01Z", "1")) +
             line(receivedLine("2026-03-10T11:00:02Z", "1")),
         {key + "1"}},
        {"response to another request",
         line(receivedLine("2026-03-10T11:00:00Z", "1")) + line(responseLine("2026-03-10T11:00:01Z", "2")),
         {key + "1"}},
        {"same time: ordered by id",
         line(receivedLine("2026-03-10T11:00:00Z", "b")) + line(receivedLine("2026-03-10T11:00:00Z", "a")) +
             line(receivedLine("2026-03-10T10:00:00Z", "z")),
         {key + "z", key + "a", key + "b"}},
        {"dated beyond now + 60 s, or exactly then",
         line(receivedLine("2026-03-10T12:01:00.001Z", "late")) + line(receivedLine("2026-03-10T12:01:00Z", "edge")),
         {key + "edge"}},
    };
    for (const auto& c : cases) {
        Reader reader(tree.root());
        LogTree::write(path, c.text);
        LogTree::touch(path, 1000);
        EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), c.pending) << c.why;
    }
}

// The reader has to remember the response itself, or the approval would come back once the file is
// gone. The last pass moves the launch of process 42 from the earliest date to 10:00. The request
// of 11:00 still counts after that, but the remembered response is dropped with the old launch, so
// the approval is pending again.
TEST(CodexDesktopApprovalReader, ResponseInAFileNoLongerListedStillClosesItsApproval) {
    LogTree tree;
    Reader reader(tree.root());
    auto requests = tree.file(42, 1);
    auto responses = tree.file(42, 2);
    LogTree::write(requests, line(receivedLine("2026-03-10T11:00:00Z", "1")));
    LogTree::write(responses, line(responseLine("2026-03-10T11:00:01Z", "1")));
    LogTree::touch(requests, 1000);
    LogTree::touch(responses, 1001);
    EXPECT_TRUE(reader.readPendingRequests(tree.now(), running42).empty());
    fs::remove(responses);
    EXPECT_TRUE(reader.readPendingRequests(tree.now(), running42).empty());
    // A new launch of the process forgets it.
    EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), std::map<std::int32_t, Date>{{42, at("2026-03-10T10:00:00Z")}})),
              std::vector<std::string>{key + "1"});
}

TEST(CodexDesktopApprovalReader, ProcessesDecideWhatCounts) {
    LogTree tree;
    Reader reader(tree.root());
    auto path = tree.file(42);
    LogTree::write(path,
                   line(receivedLine("2026-03-10T09:00:00Z", "old")) + line(receivedLine("2026-03-10T11:00:00Z", "new")));
    LogTree::touch(path, 1000);
    // An open approval in a readable file, but process 43 is not in the map. The single file read
    // below shows that the choice is made from the name, before opening.
    LogTree::write(tree.file(43), line(receivedLine("2026-03-10T11:00:00Z", "other")));

    // Events before the launch of their process count for nothing; other processes are not read.
    std::map<std::int32_t, Date> launched{{42, at("2026-03-10T10:00:00Z")}};
    // The old approval is dated 09:00, an hour before the launch at 10:00.
    EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), launched)), std::vector<std::string>{key + "new"});
    EXPECT_EQ(reader.statistics().filesRead, 1);

    // No process: nothing, and the caches are gone for the next pass.
    EXPECT_TRUE(reader.readPendingRequests(tree.now(), std::map<std::int32_t, Date>{}).empty());
    // An empty set means that no process runs. It differs from nullopt, which leaves the question
    // to the locator.
    EXPECT_TRUE(
        reader.readPendingRequests(tree.now(), std::optional<std::set<std::int32_t>>{std::set<std::int32_t>{}}).empty());
    // The old approval appears now because running42 sets no lower limit on dates, and the bytes
    // read show that the file was opened again.
    EXPECT_EQ(ids(reader.readPendingRequests(tree.now(), running42)), (std::vector<std::string>{key + "old", key + "new"}));
    EXPECT_GT(reader.statistics().bytesRead, 0);
}

TEST(CodexDesktopApprovalReader, RunningProcessesComeFromTheLocator) {
    LogTree tree;
    auto locator = std::make_shared<SimulatedCodexDesktopAppLocator>();
    Reader reader(tree.root(), locator);
    for (int pid : {42, 43, 44, 45})
        LogTree::write(tree.file(pid), line(receivedLine("2026-03-10T11:00:00Z", "r" + std::to_string(pid))));
    // All four requests are dated 11:00. Process 42 counts through its start at 10:00, although
    // its launch date of 11:30 would rule the request out. Process 43 has only a launch date,
    // which is used instead. Process 44 has terminated, and 45 has no date to compare with, so
    // neither counts.
    locator->setRunning({
        {.process = {.pid = 42, .launchDate = at("2026-03-10T11:30:00Z")}, .startDate = at("2026-03-10T10:00:00Z")},
        {.process = {.pid = 43, .launchDate = at("2026-03-10T10:00:00Z")}, .startDate = std::nullopt},
        {.process = {.pid = 44, .launchDate = at("2026-03-10T10:00:00Z"), .terminated = true}, .startDate = std::nullopt},
        {.process = {.pid = 45, .launchDate = std::nullopt}, .startDate = std::nullopt},
    });
    // With nullopt the reader asks its locator which processes run.
    auto pending = reader.readPendingRequests(tree.now(), std::nullopt);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, key + "r42");  // the start time wins over the later launch date
    EXPECT_EQ(pending[1].id, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d:43:r43");

    // Linux: the desktop app is never found, and nothing is read.
    Reader quiet(tree.root());
    EXPECT_TRUE(quiet.readPendingRequests(tree.now(), std::nullopt).empty());
    EXPECT_EQ(quiet.statistics(), Reader::ReadStatistics{});
}

TEST(CodexDesktopApprovalReader, ListingLimits) {
    LogTree tree;
    Reader reader(tree.root());
    // Seventy files: only the 64 most recently modified are read.
    for (int i = 0; i < 70; ++i) {
        auto path = tree.file(42, i);
        LogTree::write(path, line(receivedLine("2026-03-10T11:00:00Z", "f" + std::to_string(i))));
        // A higher serial is a newer file, so the six files beyond the limit are f0 to f5.
        LogTree::touch(path, 1000 + i);
    }
    auto pending = reader.readPendingRequests(tree.now(), running42);
    EXPECT_EQ(pending.size(), 64u);
    EXPECT_EQ(reader.statistics().filesRead, 64);
    // f5 is the newest file left out, right at the edge of the limit.
    for (const auto& approval : pending) EXPECT_NE(approval.id, key + "f5");

    // Six days back is listed, seven is not; names that do not fit are skipped.
    LogTree other;
    Reader days(other.root());
    // Today's folder is one of the seven that are listed, so the oldest is 2026/03/04 and
    // 2026/03/03 is out.
    LogTree::write(other.file(42, 0, 6), line(receivedLine("2026-03-04T11:00:00Z", "six")));
    LogTree::write(other.file(42, 0, 7), line(receivedLine("2026-03-03T11:00:00Z", "seven")));
    LogTree::write(other.file(42, 1, 0, "not-a-uuid-0000-0000-0000-000000000000"),
                   line(receivedLine("2026-03-10T11:00:00Z", "bad")));
    // The leading zero makes the name unfit although 042 would read as 42. The day folder exists
    // already, because the call to file above created it.
    LogTree::write(other.folder(other.now()) / ("codex-desktop-" + std::string(session) + "-042-t0-i1-0-0.log"),
                   line(receivedLine("2026-03-10T11:00:00Z", "zero")));
    fs::create_symlink(other.file(42, 0, 6), other.file(42, 9));
    EXPECT_EQ(ids(days.readPendingRequests(other.now(), running42)), std::vector<std::string>{key + "six"});
}

TEST(CodexDesktopApprovalReader, PassBudgetLeavesTheRestForLaterPasses) {
    LogTree tree;
    Reader reader(tree.root());
    // Five files of 4 MiB, each ending in an approval: four fit the 16 MiB of one pass.
    for (int i = 0; i < 5; ++i) {
        auto path = tree.file(42, i);
        std::string tail = line(receivedLine("2026-03-10T11:00:00Z", "f" + std::to_string(i)));
        // The newlines in front are empty lines: they use up bytes without giving events. Each
        // file is exactly one file budget long, so it is read whole or not at all.
        LogTree::write(path, std::string(Reader::fileBudget - tail.size(), '\n') + tail);
        LogTree::touch(path, 1000 + i);
    }
    EXPECT_EQ(reader.readPendingRequests(tree.now(), running42).size(), 4u);
    // Four times 4 MiB use up the 16 MiB exactly, leaving nothing for the fifth file.
    EXPECT_EQ(reader.statistics().bytesRead, static_cast<long long>(Reader::passBudget));
    // The four files already read are unchanged and cost nothing, so the budget now reaches the
    // fifth. Their approvals come from memory, which is why five are pending after reading one
    // file.
    EXPECT_EQ(reader.readPendingRequests(tree.now(), running42).size(), 5u);
    EXPECT_EQ(reader.statistics().filesRead, 1);
}
