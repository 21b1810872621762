/*
 * Checks how Claude and Codex rate-limit data turns from raw JSON into usage windows, and how a
 * shell bridge is put into Claude's settings and captures its status-line input. Parsing cases
 * feed literal text or a recorded sample with a fixed observation time, while the day-tree and
 * script cases work on real files in temporary folders and start /bin/sh. Small helpers build
 * dates, Codex records and rollout files with a chosen modification time; the reader uses that
 * time to order the files and to date its result. The install cases take their expected command
 * from the command function itself, whose exact text is pinned in a case of its own.
 */
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace veviva;
using testsupport::readText;
using testsupport::TempDir;
using testsupport::writeText;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The parse result is dereferenced unchecked, so pass only text that is known to parse.
Date at(const char* iso) { return *iso8601::parse(iso); }
Date seconds1970(long long s) { return Date(std::chrono::seconds(s)); }
// The em dash is the label of a window whose length is unknown.
const std::string kDash = "\u2014";

}  // namespace

// MARK: - Windows

TEST(UsageWindows, CurrentWindows) {
    Date now = at("2026-01-12T10:00:00Z");
    // Both ends of the percentage range count: 0 and 100 stay, while -1, 100.5 and NaN drop out. A
    // window is over at its reset instant, not after it, so `now` is gone and `now + 1s` is still
    // current. The survivors keep their input order, which the index checks below rely on.
    AgentUsage usage{CodingProvider::codex,
                     {{"5h", 10, now},            // resets now: gone
                      {"5h", 0, now + 1s},        // 0 % counts
                      {"7d", 100, std::nullopt},  // no reset time: current forever
                      {"1d", -1, std::nullopt},
                      {"2d", 100.5, std::nullopt},
                      {"3d", std::nan(""), std::nullopt}},
                     now};
    auto current = usage.current(now);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].usedPercent, 0);
    EXPECT_EQ(current[1].label, "7d");

    // NaN differs from itself, so two windows with such a percentage never compare equal, even
    // when they are one object.
    UsageWindow nanWindow{"5h", std::nan(""), std::nullopt};
    EXPECT_FALSE(nanWindow == nanWindow);
}

TEST(UsageWindows, Rings) {
    Date now = at("2026-01-12T10:00:00Z");
    UsageWindow five{"5h", 20, now + hours(1)};
    UsageWindow week{"7d", 40, now + hours(100)};
    AgentUsage usage{CodingProvider::codex, {five, week}, now};
    EXPECT_EQ(usage.rings(now), (AgentUsage::Rings{five, week}));
    // After two hours the 5h window has reset. The week keeps its long place and does not move
    // into the empty short one.
    EXPECT_EQ(usage.rings(now + hours(2)), (AgentUsage::Rings{std::nullopt, week}));
    // Places follow the window length, not the order in the list.
    AgentUsage reversed{CodingProvider::codex, {week, five}, now};
    EXPECT_EQ(reversed.rings(now), (AgentUsage::Rings{five, week}));
    // A window of unknown length takes the short place here and leaves the long one to 1d.
    AgentUsage unknown{CodingProvider::codex, {{kDash, 5, std::nullopt}, {"1d", 6, std::nullopt}}, now};
    EXPECT_EQ(unknown.rings(now).shortWindow->label, kDash);
    EXPECT_EQ(unknown.rings(now).longWindow->label, "1d");
}

TEST(UsageWindows, Labels) {
    // The largest unit that divides evenly wins: 10080 is 7 × 1440, so "7d"; 2940 is no multiple
    // of 1440 but is 49 × 60, so "49h"; 90 fits neither and stays "90m". Zero and negative lengths
    // count as unknown.
    std::pair<long long, const char*> cases[] = {{0, "\u2014"}, {-5, "\u2014"}, {1, "1m"},     {90, "90m"},
                                                 {300, "5h"},   {1440, "1d"},   {10080, "7d"}, {2880 + 60, "49h"}};
    for (auto [minutes, label] : cases) EXPECT_EQ(AgentUsageReader::windowLabel(minutes), label) << minutes;
}

// MARK: - Numbers and times

TEST(UsageReading, NumbersAndTimes) {
    using AgentUsageReader::date;
    using AgentUsageReader::number;
    EXPECT_EQ(number(Json(42.5)), 42.5);
    EXPECT_EQ(number(Json("42.5")), 42.5);
    EXPECT_EQ(number(Json("1e2")), 100);
    // A string counts only if all of it is a number: a leading space, a trailing sign or empty
    // text gives no value, not a partial one or zero.
    EXPECT_EQ(number(Json(" 42")), std::nullopt);
    EXPECT_EQ(number(Json("42%")), std::nullopt);
    EXPECT_EQ(number(Json("")), std::nullopt);
    // A boolean must not slip through as 1.
    EXPECT_EQ(number(Json(true)), std::nullopt);
    EXPECT_EQ(number(Json(nullptr)), std::nullopt);

    const Date moment = seconds1970(1768212000);  // 2026-01-12T10:00:00Z
    EXPECT_EQ(date(Json(1768212000)), moment);
    // The same instant in milliseconds. Size decides the unit: this value is read as milliseconds,
    // while 9223372036 further down is still read as seconds, so the switch must lie between the
    // two.
    EXPECT_EQ(date(Json(1768212000000LL)), moment);
    EXPECT_EQ(date(Json("1768212000")), moment);
    EXPECT_EQ(date(Json("2026-01-12T10:00:00Z")), moment);
    // 18:00 at +08:00 is 10:00 UTC, so the offset is subtracted.
    EXPECT_EQ(date(Json("2026-01-12T18:00:00+08:00")), moment);
    EXPECT_EQ(date(Json("2026-01-12T10:00:00.250Z")), moment + milliseconds(250));
    // A decimal point needs at least one digit after it.
    EXPECT_EQ(date(Json("2026-01-12T10:00:00.Z")), std::nullopt);
    EXPECT_EQ(date(Json("soon")), std::nullopt);
    EXPECT_EQ(date(Json::object()), std::nullopt);
    // Infinity and huge values must be refused before conversion, since turning an out-of-range
    // floating-point value into an integer is undefined in C++.
    EXPECT_EQ(date(Json("inf")), std::nullopt);
    EXPECT_EQ(date(Json(1e300)), std::nullopt);
    // The last second a Date holds, with a fraction past its end; and the same in seconds.
    EXPECT_EQ(date(Json("2262-04-11T23:47:16.9Z")), std::nullopt);
    // A signed 64-bit nanosecond count ends at 9223372036.854775807 s. The fraction .85 still fits
    // and .9 does not, so the range check has to include the fraction and not just the whole
    // second.
    EXPECT_EQ(date(Json("2262-04-11T23:47:16.85Z")), Date(nanoseconds(9223372036850000000LL)));
    EXPECT_EQ(date(Json(9223372036.9)), std::nullopt);
    // The lower end is about -9223372036.85 s, so this value lies just below it.
    EXPECT_EQ(date(Json(-9223372037.0)), std::nullopt);
    EXPECT_EQ(date(Json(9223372036)), seconds1970(9223372036));
}

// MARK: - Claude status line

TEST(ClaudeStatusLineSnapshot, ParsesTheRecordedInput) {
    std::string input = readText(fs::path(ZADADIZU_FIXTURES) / "agentusage" / "claude-statusline-input.json");
    Date observed = at("2026-01-12T09:00:00Z");
    auto snapshot = AgentUsageReader::claudeStatusLine(input, observed);
    // The sample is checked for shape, not for its exact figures. The assertions stop the test
    // before an empty optional is dereferenced.
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->sessionID);
    ASSERT_TRUE(snapshot->usage);
    EXPECT_EQ(snapshot->usage->provider, CodingProvider::claude);
    EXPECT_EQ(snapshot->usage->observedAt, observed);
    ASSERT_EQ(snapshot->usage->windows.size(), 2u);
    EXPECT_EQ(snapshot->usage->windows[0].label, "5h");
    EXPECT_EQ(snapshot->usage->windows[1].label, "7d");
    EXPECT_TRUE(snapshot->usage->windows[0].resetsAt);
    EXPECT_TRUE(snapshot->contextRemainingPercent);
}

TEST(ClaudeStatusLineSnapshot, Cases) {
    Date observed = at("2026-01-12T09:00:00Z");
    auto parse = [&](const char* text) { return AgentUsageReader::claudeStatusLine(text, observed); };

    // Mixes the accepted forms: a percentage as text or number, a reset time as epoch seconds or
    // ISO text. Both reset times name the same instant, and the session id comes out in lower
    // case.
    auto full =
        parse(R"({"session_id":"ABC-def","rate_limits":{"five_hour":{"used_percentage":"42.5","resets_at":1768212000},
        "seven_day":{"used_percentage":7,"resets_at":"2026-01-12T10:00:00Z"}},"context_window":{"remaining_percentage":63}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (ClaudeStatusLineSnapshot{
                         "abc-def",
                         AgentUsage{CodingProvider::claude,
                                    {{"5h", 42.5, seconds1970(1768212000)}, {"7d", 7, seconds1970(1768212000)}},
                                    observed},
                         63}));

    auto weekOnly = parse(R"({"rate_limits":{"seven_day":{"used_percentage":3}}})");
    ASSERT_TRUE(weekOnly && weekOnly->usage);
    EXPECT_EQ(weekOnly->usage->windows, (std::vector<UsageWindow>{{"7d", 3, std::nullopt}}));

    // Bad fields are dropped one by one without failing the whole parse: a numeric id is no id,
    // and " 4" and "4%" are no numbers. With no window left, the result equals a default snapshot.
    auto skipped = parse(
        R"({"session_id":7,"rate_limits":{"five_hour":{"used_percentage":" 4"},"seven_day":{"used_percentage":"4%"}}})");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, ClaudeStatusLineSnapshot{});

    EXPECT_EQ(parse("{}"), ClaudeStatusLineSnapshot{});
    // An object with nothing usable in it still gives a snapshot; a root that is not an object, or
    // broken JSON, gives none.
    EXPECT_EQ(parse(R"({"rate_limits":[1]})"), ClaudeStatusLineSnapshot{});
    EXPECT_EQ(parse("[]"), std::nullopt);
    EXPECT_EQ(parse("12"), std::nullopt);
    EXPECT_EQ(parse("{"), std::nullopt);
}

// MARK: - Codex rollouts

namespace {

// Builds one Codex record without a line end, so callers add "\n" themselves. std::to_string
// writes 11 as 11.000000, which is still a valid JSON number. The second window is fixed at 10080
// minutes and so reads as "7d". The last character closes the root object; the padding cases below
// insert just before it.
std::string rateLine(double primary, long long primaryMinutes, double secondary) {
    return R"({"timestamp":"2026-01-12T09:59:00.000Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":{"used_percent":)" +
           std::to_string(primary) + R"(,"window_minutes":)" + std::to_string(primaryMinutes) +
           R"(,"resets_at":1768212000},"secondary":{"used_percent":)" + std::to_string(secondary) +
           R"(,"window_minutes":10080,"resets_at":1768730400}}}})";
}

}  // namespace

TEST(CodexRollout, NewestRecordWithAWindow) {
    Date observed = at("2026-01-12T09:00:00Z");
    std::string recorded = readText(fs::path(ZADADIZU_FIXTURES) / "agentusage" / "codex-rollout-tail.jsonl");
    auto fromRecorded = AgentUsageReader::codexRollout(recorded, observed);
    ASSERT_TRUE(fromRecorded);
    EXPECT_EQ(fromRecorded->provider, CodingProvider::codex);
    ASSERT_FALSE(fromRecorded->windows.empty());

    // The newest record stands last, so the search runs backwards: it passes the message line and
    // the record with a null window, then stops at 33/44. The older 11/22 record must not show up
    // in the result.
    std::string tail = "ts\":1}\n" +  // a tail starts mid-line
                       rateLine(11, 300, 22) + "\n\n" + rateLine(33, 90, 44) + "\n" +
                       R"({"payload":{"rate_limits":{"primary":null,"credits":{}}}})" + "\n" +  // no window: go on
                       R"({"type":"response_item","payload":{"type":"message"}})" + "\n";
    auto usage = AgentUsageReader::codexRollout(tail, observed);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->windows,
              (std::vector<UsageWindow>{{"90m", 33, seconds1970(1768212000)}, {"7d", 44, seconds1970(1768730400)}}));
    // The time comes from the caller, not from the 09:59 timestamp inside the record.
    EXPECT_EQ(usage->observedAt, observed);

    // No length: "—"; a long line or invalid UTF-8 is never parsed.
    auto noLength =
        AgentUsageReader::codexRollout(R"({"payload":{"rate_limits":{"secondary":{"used_percent":"5"}}}})", observed);
    ASSERT_TRUE(noLength);
    EXPECT_EQ(noLength->windows, (std::vector<UsageWindow>{{kDash, 5, std::nullopt}}));

    std::string longLine = rateLine(1, 300, 2);
    // Inserting before the final brace keeps the JSON valid, so it is the length alone that gets
    // the line refused.
    longLine.insert(longLine.size() - 1, ",\"pad\":\"" + std::string(70000, 'x') + "\"");
    EXPECT_EQ(AgentUsageReader::codexRollout(longLine, observed), std::nullopt);
    std::string badUtf8 = rateLine(1, 300, 2);
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it instead of a
    // continuation byte.
    badUtf8.insert(badUtf8.size() - 1, ",\"pad\":\"\xc3\"");
    EXPECT_EQ(AgentUsageReader::codexRollout(badUtf8, observed), std::nullopt);
    // A refused line is skipped and does not end the search: the older, shorter record is still
    // found.
    EXPECT_EQ(AgentUsageReader::codexRollout(rateLine(1, 300, 2) + "\n" + longLine, observed)->windows[0].usedPercent, 1);
    EXPECT_EQ(AgentUsageReader::codexRollout("", observed), std::nullopt);
}

namespace {

// Gives sessions/YYYY/MM/DD under the home folder, by the local calendar day and not by UTC.
// Around midnight the two can name different folders.
fs::path dayFolder(const fs::path& home, Date day) {
    std::time_t t = system_clock::to_time_t(day);
    std::tm local{};
    localtime_r(&t, &local);
    char path[32];
    std::strftime(path, sizeof path, "%Y/%m/%d", &local);
    return home / "sessions" / path;
}

// Sets the modification time last, because writing the content would reset it. The time is cut to
// whole seconds, so compare against it at that precision. A failed assertion here leaves only this
// helper, not the calling test.
void writeRollout(const fs::path& file, const std::string& content, Date modified) {
    fs::create_directories(file.parent_path());
    writeText(file, content);
    auto s = duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count();
    timespec times[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

}  // namespace

TEST(CodexRollout, ReaderOverADayTree) {
    TempDir home;
    Date now = system_clock::now();
    Date yesterday = now - hours(24);
    // Yesterday's file was written later than today's: it is read first.
    writeRollout(dayFolder(home.path(), now) / "rollout-a.jsonl", rateLine(10, 300, 1) + "\n", now - hours(3));
    writeRollout(dayFolder(home.path(), yesterday) / "rollout-b.jsonl", rateLine(20, 300, 2) + "\n", now - hours(1));
    // These decoys are newer than both real files, so reading one would show as 99, 98 or 97. They
    // have the wrong prefix, the wrong extension, or sit one folder too deep.
    writeRollout(dayFolder(home.path(), now) / "notes.jsonl", rateLine(99, 300, 9) + "\n", now);
    writeRollout(dayFolder(home.path(), now) / "rollout-c.json", rateLine(98, 300, 9) + "\n", now);
    fs::create_directories(dayFolder(home.path(), now) / "nested");
    writeRollout(dayFolder(home.path(), now) / "nested" / "rollout-d.jsonl", rateLine(97, 300, 9) + "\n", now);

    auto usage = AgentUsageReader::codex(home.path(), now, 3);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->windows[0].usedPercent, 20);
    // The result is dated by the file's modification time. Both sides are cut to seconds because
    // the helper stored no fraction.
    EXPECT_EQ(duration_cast<std::chrono::seconds>(usage->observedAt.time_since_epoch()),
              duration_cast<std::chrono::seconds>((now - hours(1)).time_since_epoch()));
    // A limit of 0 finds nothing, and a missing home gives an empty result instead of an
    // exception.
    EXPECT_EQ(AgentUsageReader::codex(home.path(), now, 0), std::nullopt);
    EXPECT_EQ(AgentUsageReader::codex(home / "absent", now, 3), std::nullopt);

    // Four newer files without a record: the fifth is never read.
    for (int i = 0; i < 4; ++i)
        writeRollout(dayFolder(home.path(), now) / ("rollout-new" + std::to_string(i) + ".jsonl"),
                     "{\"type\":\"response_item\"}\n", now - minutes(i));
    // The four new files are at most three minutes old and so come before rollout-b, which is an
    // hour old and still holds 20. The search gives up before reaching it.
    EXPECT_EQ(AgentUsageReader::codex(home.path(), now, 3), std::nullopt);

    // A record before the last 256 KiB is out of reach; the next-newest file is read instead.
    TempDir other;
    // The filler must exceed the tail size so that the record lies wholly before it. At 256 KiB
    // (262144 bytes) the loop stops after 262 lines of 1001 bytes, which is 262262 bytes.
    std::string filler;
    while (filler.size() <= AgentUsageReader::rolloutTailBytes) filler += std::string(1000, 'x') + "\n";
    writeRollout(dayFolder(other.path(), now) / "rollout-big.jsonl", rateLine(50, 300, 5) + "\n" + filler, now - minutes(1));
    writeRollout(dayFolder(other.path(), now) / "rollout-old.jsonl", rateLine(60, 300, 6) + "\n", now - minutes(10));
    // The limit of 1 still lets the second file of the same day be tried, so it does not count
    // files.
    auto fallback = AgentUsageReader::codex(other.path(), now, 1);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->windows[0].usedPercent, 60);
}

TEST(CodexRollout, TailOfAFile) {
    TempDir dir;
    writeText(dir / "f", "0123456789");
    EXPECT_EQ(AgentUsageReader::tail(dir / "f", 4), "6789");
    // Asking for more than the file holds returns the whole file; a missing file reads as empty
    // text.
    EXPECT_EQ(AgentUsageReader::tail(dir / "f", 40), "0123456789");
    EXPECT_EQ(AgentUsageReader::tail(dir / "missing", 4), "");
}

// MARK: - Status-line bridge

TEST(ClaudeStatusLineBridge, CommandLine) {
    // The user's command travels as a single-quoted variable, so the outer shell leaves `~` and
    // other special characters as they are. The trailing shell comment marks the line as ours.
    EXPECT_EQ(ClaudeStatusLineBridge::command("/p/claude-statusline-bridge.sh", std::string("~/bin/line.sh")),
              "VEVIVA_STATUSLINE='~/bin/line.sh' /bin/sh '/p/claude-statusline-bridge.sh' # veviva-statusline");
    EXPECT_EQ(ClaudeStatusLineBridge::command("/p/s.sh", std::string()), "/bin/sh '/p/s.sh' # veviva-statusline");
    // A single quote cannot be escaped inside single quotes, so it becomes '\'': close, escaped
    // quote, reopen.
    EXPECT_EQ(ClaudeStatusLineBridge::command("/p/it's.sh", std::nullopt), "/bin/sh '/p/it'\\''s.sh' # veviva-statusline");
}

TEST(ClaudeStatusLineBridge, InstallAndRemove) {
    using namespace ClaudeStatusLineBridge;
    const std::string script = "/cfg/claude-statusline-bridge.sh";

    // No status line: exactly type and command; removing deletes it again.
    Json bare = {{"model", "x"}};
    auto first = installing(bare, script, std::nullopt);
    EXPECT_EQ(first.root["statusLine"], (Json{{"type", "command"}, {"command", command(script, std::nullopt)}}));
    EXPECT_EQ(first.original, std::nullopt);
    EXPECT_TRUE(isInstalled(first.root));
    EXPECT_EQ(removing(first.root, first.original), bare);
    // Installing over our own line keeps no copy of it.
    EXPECT_EQ(installing(first.root, script, std::nullopt), first);

    // The user's own line: padding kept, command handed to the script, whole object kept.
    Json user = {{"type", "command"}, {"command", "printf '%s' it's"}, {"padding", 2}};
    Json settings = {{"statusLine", user}};
    auto installed = installing(settings, script, std::nullopt);
    // The whole object is saved, not just its command, so that removing can restore every field.
    EXPECT_EQ(installed.original, user);
    EXPECT_EQ(installed.root["statusLine"]["padding"], 2);
    EXPECT_EQ(installed.root["statusLine"]["command"], command(script, std::string("printf '%s' it's")));
    // Again, with the moved script and the saved line.
    auto again = installing(installed.root, "/new/bridge.sh", installed.original);
    EXPECT_EQ(again.original, user);
    EXPECT_EQ(again.root["statusLine"]["command"], command("/new/bridge.sh", std::string("printf '%s' it's")));
    EXPECT_EQ(removing(again.root, again.original), settings);

    // Empty command: no assignment.
    auto empty = installing(Json{{"statusLine", {{"type", "command"}, {"command", ""}}}}, script, std::nullopt);
    EXPECT_EQ(empty.root["statusLine"]["command"], command(script, std::nullopt));

    // Not ours: removing never touches it.
    Json foreign = {{"statusLine", {{"type", "command"}, {"command", "x # veviva-statusline y"}}}};
    // The marker stands in the middle of this command, so the line does not count as ours, and
    // removing ignores the saved line it is given.
    EXPECT_FALSE(isInstalled(foreign));
    EXPECT_EQ(removing(foreign, user), foreign);
    EXPECT_FALSE(isInstalled(Json{{"statusLine", "text"}}));
    // A status line that is not an object is not kept as an original.
    EXPECT_EQ(installing(Json{{"statusLine", "text"}}, script, std::nullopt).original, std::nullopt);
}

TEST(ClaudeStatusLineBridge, ScriptRunsUnderSh) {
    const std::string_view script = ClaudeStatusLineBridge::script;
    // Pins the line count of the script; update the number when a line is added or removed.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 12);
    EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));

    TempDir dir;
    // The spaces in this folder and in the user's script name make the test fail if any path loses
    // its quotes on the way.
    fs::path scriptFile = dir / "cfg dir" / "claude-statusline-bridge.sh";
    fs::create_directories(scriptFile.parent_path());
    writeText(scriptFile, std::string(script));
    std::string input = readText(fs::path(ZADADIZU_FIXTURES) / "agentusage" / "claude-statusline-input.json");
    auto snapshot = AgentUsageReader::claudeStatusLine(input, Date{});
    ASSERT_TRUE(snapshot && snapshot->sessionID);

    // The user's command sees the same input; its output is the status line.
    fs::path userLine = dir / "my line.sh";
    // Prints the model's display name from standard input and leaves with status 3, a value that
    // shows up only if the bridge passes the status on.
    writeText(
        userLine,
        "#!/bin/sh\nprintf 'model:%s' \"$(sed -n 's/.*\"display_name\": *\"\\([^\"]*\\)\".*/\\1/p' | head -n 1)\"\nexit 3\n");
    fs::permissions(userLine, fs::perms::owner_all);
    // The command is itself a quoted path, so its quotes have to survive the second round of
    // quoting.
    std::string line = ClaudeStatusLineBridge::command(scriptFile.string(), "'" + userLine.string() + "'");
    auto ran = testsupport::runProcess({"/bin/sh", "-c", line}, {.input = input + "\n\n"});
    EXPECT_EQ(ran.exitCode, 3);
    EXPECT_TRUE(ran.out.starts_with("model:")) << ran.out << ran.err;
    // "model:" is 6 characters long; anything beyond it proves that the input reached the user's
    // command.
    EXPECT_GT(ran.out.size(), 6u);

    fs::path folder = scriptFile.parent_path() / "claude-statusline";
    fs::path stored = folder / (*snapshot->sessionID + ".json");
    // Trailing line ends are dropped from the stored copy, including the two added above. The file
    // is named by the id as the parser returns it, so script and parser must agree on its form.
    EXPECT_EQ(readText(stored), input.substr(0, input.find_last_not_of('\n') + 1));
    // Only the owner may enter the folder or read the snapshot.
    EXPECT_EQ(testsupport::fileMode(folder), 0700u);
    EXPECT_EQ(testsupport::fileMode(stored), 0600u);

    // Without a user command: no output, status 0. An odd id goes to "unknown".
    auto quiet = testsupport::runProcess(
        {"/bin/sh", "-c", ClaudeStatusLineBridge::command(scriptFile.string(), std::nullopt)},
        {.input = R"({"session_id":"../../etc/x","a":1})", .environment = {{"VEVIVA_STATUSLINE", std::nullopt}}});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    // The slashes and dots of this id would lead out of the folder if used as a file name. Only
    // the name changes; the content is stored as it came.
    EXPECT_EQ(readText(folder / "unknown.json"), R"({"session_id":"../../etc/x","a":1})");

    // A snapshot that cannot be stored never disturbs the status line.
    fs::remove_all(folder);
    // A plain file in the folder's place makes storing fail, yet the user's output and status 3
    // must still come through.
    writeText(folder, "a file where the folder should be");
    auto blocked = testsupport::runProcess({"/bin/sh", "-c", line}, {.input = input});
    EXPECT_EQ(blocked.exitCode, 3);
    EXPECT_TRUE(blocked.out.starts_with("model:"));
}

// Takes the tokens used and an optional model name. The window is 200,000 tokens unless the name
// carries [1m], in either case, or the use already exceeds 200,000; then it is 1,000,000. So
// 50,000 leaves 75, 200,000 leaves 0, and 250,000 leaves 75.
TEST(ClaudeContextEstimate, RemainingPercent) {
    using ClaudeContextEstimate::remainingPercent;
    EXPECT_EQ(remainingPercent(50'000, std::nullopt), 75);
    EXPECT_EQ(remainingPercent(200'000, std::nullopt), 0);
    EXPECT_EQ(remainingPercent(200'000, std::string("opus[1m]")), 80);
    EXPECT_EQ(remainingPercent(250'000, std::nullopt), 75);
    EXPECT_EQ(remainingPercent(250'000, std::string("x[1M]")), 75);
    // 1,000 of 200,000 leaves 99.5, which is rounded down to 99.
    EXPECT_EQ(remainingPercent(1'000, std::nullopt), 99);
    // Use beyond the larger window stops at 0 and does not go negative.
    EXPECT_EQ(remainingPercent(3'000'000, std::nullopt), 0);
    EXPECT_EQ(remainingPercent(0, std::nullopt), 100);
}
