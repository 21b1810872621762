// What the real Codex CLI (0.169.0) writes, read with our reader: recorded fixtures
// always, and a live app-server run when the CLI is installed.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Codex/CodexQueueSender.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/Uuid.h"

#include "tests/Support/OfflineCodex.h"
#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

namespace {

const std::filesystem::path fixtures = std::filesystem::path(ZADADIZU_FIXTURES) / "codex";
// The same id ends the rollout's file name below and is the session id expected from the recorded
// databases, so these fixtures have to be replaced together.
const std::string recordedThread = "01a26e73-c687-77c3-bf9b-1d6c99d1bd95";
const std::string recordedRollout = "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl";

// Copies the recording into the year, month and day folders matching the date in its name, under
// the sessions folder of a temporary home. The tests work on the copy and leave the fixture alone.
std::filesystem::path placeRecordedRollout(const TempDir& home) {
    auto target = home / "sessions" / "2026" / "12" / "13" / recordedRollout;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(fixtures / recordedRollout, target);
    return target;
}

// A child with pipes on its standard input and output; killed and reaped when dropped.
class Child {
public:
    // The first argument is both the program to run and its argv[0]; an empty list throws. Extra
    // variables override those of this process. With pipes the child is treated as a server that
    // may end by itself; without them its output goes to /dev/null.
    Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extraEnvironment,
          const std::filesystem::path& directory, bool pipes)
        : gentle_(pipes) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
        // writing end of its own input, it would never see that input end.
        if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) throw std::runtime_error("pipe");
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        auto environment = ChildProcess::currentEnvironment();
        for (const auto& [key, value] : extraEnvironment) environment[key] = value;
        pid_ = ChildProcess::spawn({.executable = arguments.at(0),
                                    .arguments = arguments,
                                    .environment = environment,
                                    .workingDirectory = directory,
                                    .standardInput = pipes ? in[0] : -1,
                                    .standardOutput = pipes ? out[1] : null,
                                    .standardError = null});
        ::close(null);
        // The parent drops the ends that belong to the child. Keeping out[1] open would stop
        // until() from ever seeing the end of the output after the child exits.
        if (pipes) {
            ::close(in[0]);
            ::close(out[1]);
            input_ = in[1];
            output_ = out[0];
        }
    }
    // Closing the input comes first, since that is how a server learns it should end. The loop
    // then polls up to 100 times at 50 ms, about 5 s in all. SIGTERM goes out at once for a child
    // without pipes, and after 40 rounds, about 2 s, for a server.
    ~Child() {
        closeInput();
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) {
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
                if (i == (gentle_ ? 40 : 0)) ::kill(pid_, SIGTERM);  // a server first gets to end on its own
                ::usleep(50000);
            }
            // Zero means the child is still running. If the loop has already reaped it, waitpid
            // returns -1 here and no signal goes to a process id that may no longer be ours.
            if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    // Each message is one line of JSON, ended by the newline. A failed assertion leaves only this
    // function, so the calling test goes on and notices at its next wait.
    void send(const Json& message) {
        std::string line = message.dump() + "\n";
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Resetting the descriptor makes a second call harmless, which matters because the destructor
    // calls this again after a test has closed the input itself.
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // The next message that satisfies `want`, or nothing by the deadline.
    std::optional<Json> until(const std::function<bool(const Json&)>& want, std::chrono::seconds limit) {
        // Messages that do not satisfy the condition are dropped, not kept for a later call, so
        // waits must be made in the order the answers arrive. Bytes after the matching line stay
        // in buffer_ for the next call.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Lines already received are used up before polling, because one read can bring
            // several messages and the pipe may then stay silent.
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                auto message = json::parse(buffer_.substr(0, newline));
                buffer_.erase(0, newline + 1);
                // A line that is not valid JSON is skipped like an unwanted message.
                if (message && want(*message)) return message;
                continue;
            }
            pollfd p{output_, POLLIN, 0};
            // Waits at most 200 ms at a time so that the deadline is checked again even when
            // nothing arrives.
            if (::poll(&p, 1, 200) <= 0) continue;
            char chunk[65536];
            ssize_t got = ::read(output_, chunk, sizeof chunk);
            // End of output or a read error ends the wait at once, since no further message can
            // come.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return std::nullopt;
    }

private:
    bool gentle_;
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string buffer_;
};

}  // namespace

TEST(CodexRecordedData, RealSchemaDatabasesAndRollout) {
    TempDir home;
    auto rollout = placeRecordedRollout(home);
    {
        // Both databases are filled and closed in this block before the reader opens them.
        SqlFile state(home / "state_5.sqlite");
        state.exec(testsupport::readText(fixtures / "state_5.sql"));
        // The recorded path belongs to the machine of the recording. It has to point at the copy
        // in the temporary home for the rollout to be found.
        state.exec("UPDATE threads SET rollout_path = '" + rollout.string() + "'");
        SqlFile history(home / "thread_history_1.sqlite");
        history.exec(testsupport::readText(fixtures / "thread_history_1.sql"));
    }
    // A fixed time about 49 s after the last recorded activity, so the expected status does not
    // depend on when the test runs.
    const Date at = *iso8601::parse("2026-12-13T08:11:00Z");
    auto snapshot = CodexSessionReader(home.path()).readSnapshot(40, at);
    EXPECT_TRUE(snapshot.diagnostics.empty());
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    const auto& s = snapshot.sessions[0];
    EXPECT_EQ(s.sessionID, recordedThread);
    EXPECT_EQ(s.title, "Say hello");
    EXPECT_EQ(s.preview, "Done.");
    EXPECT_EQ(s.lastPrompt, "Say hello");
    EXPECT_EQ(s.cwd, "/tmp/cxreal/proj2");
    EXPECT_EQ(s.source, "vscode");  // an app-server client; its originator is the client's name
    EXPECT_EQ(s.status, CodingSessionStatus::completed);
    EXPECT_EQ(s.statusDetail, "最近一轮已完成");
    EXPECT_EQ(s.updatedAt, *iso8601::parse("2026-12-13T08:10:11Z"));
    // The last activity keeps its milliseconds, 11.111 s, while updatedAt above is in whole
    // seconds.
    EXPECT_EQ(s.lastActivityAt, *CodexSessionReader::timestamp(std::string("2026-12-13T08:10:11.111Z")));
    EXPECT_EQ(s.rolloutPath, rollout.string());
    // The thread is known but not archived, so asking about it gives an empty set.
    EXPECT_EQ(CodexSessionReader(home.path()).readArchivedThreadIDs({recordedThread}), std::set<std::string>{});
}

TEST(CodexRecordedData, RolloutAloneInCompatibilityMode) {
    TempDir home;
    auto rollout = placeRecordedRollout(home);
    // Parses the file directly first, without any database, to check the fields the snapshot below
    // is built from.
    auto parsed = CodexSessionReader::parseRollout(rollout, true);
    EXPECT_EQ(parsed.id, recordedThread);
    EXPECT_EQ(parsed.source, "vscode");
    EXPECT_EQ(parsed.createdAt, *CodexSessionReader::timestamp(std::string("2026-12-13T08:10:10.956Z")));
    EXPECT_EQ(parsed.evidence.lifecycle, "completed");
    EXPECT_EQ(parsed.evidence.turnID, "01a26e73-c6a0-7783-8477-75ec41395f27");

    // No database exists in this home, so the reader falls back to the logs and says so in two
    // diagnostics. The given time must stay within 14 days of the recording, the span the second
    // one mentions.
    auto snapshot = CodexSessionReader(home.path()).readSnapshot(40, *iso8601::parse("2026-12-13T08:11:00Z"));
    EXPECT_EQ(snapshot.diagnostics,
              (std::vector<std::string>{"未找到 Codex 会话数据库，已尝试读取会话日志。",
                                        "兼容模式仅查看最近 14 天的本地日志；运行和等待状态依据近期记录，非实时连接。"}));
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    const auto& s = snapshot.sessions[0];
    EXPECT_EQ(s.status, CodingSessionStatus::completed);
    // The prompt skips the injected context, unlike the title checked below.
    EXPECT_EQ(s.lastPrompt, "Say hello");
    EXPECT_EQ(s.preview, "Done.");
    // The rollout's first user message is the context Codex injects, and the fallback title takes it as it is.
    EXPECT_EQ(s.title.rfind("<environment_context>", 0), 0u);
}

TEST(CodexRealAgent, AppServerThreadIsReadAndQueuedTo) {
    ZADADIZU_REQUIRE_AGENT(codexCLI, "codex");

    testsupport::OfflineCodexHome offline({.approvalPolicy = "on-request", .scenario = {"--scenario", "text"}});
    ASSERT_TRUE(offline.ready);
    // Codex runs with this process's environment: nothing it does may leave the machine.
    testsupport::ScopedOfflineEnvironment scoped(offline.environment());
    const auto& root = offline.root;
    auto home = offline.codexHome, project = root / "project";
    std::filesystem::create_directories(project);

    std::string thread;
    {
        // The inner block ends the server's life before the second reading, so the databases are
        // read once while in use and once after it has gone.
        Child server({codexCLI.string(), "app-server"}, {{"CODEX_HOME", home.string()}}, project, true);
        server.send({{"id", 1},
                     {"method", "initialize"},
                     {"params", {{"clientInfo", {{"name", "zadadizu-test"}, {"version", "1"}}}}}});
        // Replies are matched by the id of their request; a message without an id counts as 0 and
        // is passed over. The handshake has to be answered before the thread is started.
        ASSERT_TRUE(server.until([](const Json& m) { return m.value("id", 0) == 1; }, std::chrono::seconds(60)));
        server.send({{"method", "initialized"}});
        server.send({{"id", 2}, {"method", "thread/start"}, {"params", {{"cwd", project.string()}}}});
        auto started = server.until([](const Json& m) { return m.value("id", 0) == 2; }, std::chrono::seconds(60));
        ASSERT_TRUE(started);
        // The server chooses the thread id, and everything read or queued later is compared with
        // it.
        thread = (*started)["result"]["thread"]["id"].get<std::string>();
        server.send(
            {{"id", 3},
             {"method", "turn/start"},
             {"params", {{"threadId", thread}, {"input", Json::array({{{"type", "text"}, {"text", "Say hello"}}})}}}});
        // This is a notification without an id. The direct reply to request 3 is read and dropped
        // while waiting for it.
        ASSERT_TRUE(
            server.until([](const Json& m) { return m.value("method", "") == "turn/completed"; }, std::chrono::seconds(60)));
        // While Codex still holds its databases open (write-ahead logs beside them).
        auto stateFile = CodexSessionReader(home).databaseURL("state_");
        ASSERT_TRUE(stateFile);
        // Shows that the reading below really happens with a write-ahead log in place, where
        // recent rows may not yet be in the main file.
        EXPECT_TRUE(std::filesystem::exists(stateFile->string() + "-wal"));
        auto live = CodexSessionReader(home).readSnapshot(40, std::chrono::system_clock::now());
        EXPECT_TRUE(live.diagnostics.empty());
        ASSERT_EQ(live.sessions.size(), 1u);
        EXPECT_EQ(live.sessions[0].status, CodingSessionStatus::completed);
        EXPECT_EQ(live.sessions[0].preview, "Done.");
        // Ends the server's input; the destructor then gives it about 2 s before sending SIGTERM.
        server.closeInput();
    }

    CodexSessionReader reader(home);
    auto snapshot = reader.readSnapshot(40, std::chrono::system_clock::now());
    EXPECT_TRUE(snapshot.diagnostics.empty()) << snapshot.diagnostics.front();
    ASSERT_EQ(snapshot.sessions.size(), 1u);
    const auto& s = snapshot.sessions[0];
    EXPECT_EQ(s.sessionID, thread);
    EXPECT_EQ(s.title, "Say hello");
    EXPECT_EQ(s.lastPrompt, "Say hello");
    EXPECT_EQ(s.cwd, project.string());
    EXPECT_EQ(s.status, CodingSessionStatus::completed);
    ASSERT_TRUE(s.rolloutPath);
    // The path Codex itself stored must pass the reader's own check on rollout paths.
    EXPECT_TRUE(reader.safeRolloutURL(*s.rolloutPath));

    CodexQueueSender sender(home, codexCLI, 60);
    auto receipt = sender.enqueue(thread, "A follow-up for the next turn");
    EXPECT_EQ(receipt.threadID, thread);
    EXPECT_TRUE(uuid::isCanonical(receipt.queuedMessageID));
    // Starts with a hyphen, so it is sent joined to --message in one argument, and the real tool
    // has to accept that form.
    EXPECT_EQ(sender.enqueue(thread, "- yes, go ahead").threadID, thread);
    try {
        // The id is well formed and passes the sender's own checks, so the refusal comes from the
        // tool itself as a failed command. Its text must not repeat the message.
        sender.enqueue("01a26e73-0000-7000-8000-000000000000", "my private answer");
        FAIL() << "an unknown thread was accepted";
    } catch (const CodexQueueSenderError& error) {
        EXPECT_EQ(error.kind(), CodexQueueSenderError::Kind::commandFailed);
        EXPECT_EQ(error.errorDescription().find("my private answer"), std::string::npos);
    }
}
