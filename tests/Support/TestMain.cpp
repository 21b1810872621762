// The main of every test program. With --rerun-after-crash (how CTest runs a suite), the
// tests run in a child process; when one brings the child down (a signal, a sanitizer's
// report), it is reported as crashed and the tests after it run in a new child, so one crash
// hides no other result; when every test skipped, it ends with CTest's skip code. In CI ($CI
// set) a skipped test fails the run: there nothing the tests need may be missing.
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* rerunFlag = "--rerun-after-crash";

// Tells the supervising parent, through a pipe, which test starts and which ended.
class ProgressReporter : public testing::EmptyTestEventListener {
public:
    explicit ProgressReporter(int fd) : fd_(fd) {}
    void OnTestStart(const testing::TestInfo& test) override { say("start", test); }
    void OnTestEnd(const testing::TestInfo& test) override { say("end", test); }
    void OnTestProgramEnd(const testing::UnitTest&) override { line("finished\n"); }

private:
    void say(const char* what, const testing::TestInfo& test) {
        line(std::string(what) + " " + test.test_suite_name() + "." + test.name() + "\n");
    }
    void line(const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    int fd_;
};

// The filter with the given tests taken out.
std::string excluding(const std::string& filter, const std::set<std::string>& tests) {
    if (tests.empty()) return filter;
    std::string out = filter.empty() ? "*" : filter;
    out += out.find('-') == std::string::npos ? "-" : ":";
    bool first = true;
    for (const auto& test : tests) {
        if (!first) out += ":";
        out += test;
        first = false;
    }
    return out;
}

// CTest's SKIP_RETURN_CODE for the cases: every test that ran was skipped.
constexpr int allSkipped = 77;

int runTests(bool underCTest) {
    const int result = RUN_ALL_TESTS();
    const auto* unit = testing::UnitTest::GetInstance();
    if (result != 0 || unit->skipped_test_count() == 0) return result;
    if (testsupport::inCI()) {
        std::printf("[  FAILED  ] %d skipped test(s): in CI nothing the tests need may be missing\n",
                    unit->skipped_test_count());
        return 1;
    }
    return underCTest && unit->skipped_test_count() == unit->test_to_run_count() ? allSkipped : 0;
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + ::strsignal(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// Runs the tests in children until every one has run; the exit code of the whole.
int superviseRuns() {
    const std::string filter = testing::GTEST_FLAG(filter);
    std::set<std::string> done;
    bool crashed = false;
    for (;;) {
        int progress[2];
        if (::pipe2(progress, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            return 1;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            ::close(progress[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the parent (a CTest time-out)
            testing::GTEST_FLAG(filter) = excluding(filter, done);
            testing::UnitTest::GetInstance()->listeners().Append(new ProgressReporter(progress[1]));
            return runTests(true);
        }
        ::close(progress[1]);
        std::string pending, running;
        bool finished = false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(progress[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                if (line.starts_with("start ")) running = line.substr(6);
                else if (line.starts_with("end ")) done.insert(line.substr(4)), running.clear();
                else if (line == "finished") finished = true;
            }
        }
        ::close(progress[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        std::fflush(stdout);
        if (finished) {
            // Leaks are reported after the last test, with an exit code of their own.
            if (WIFSIGNALED(status)) {
                std::printf("[  CRASHED ] after the last test (%s)\n", describe(status).c_str());
                return 1;
            }
            return crashed ? 1 : WEXITSTATUS(status);
        }
        if (running.empty()) {
            std::printf("[  CRASHED ] outside any test (%s)\n", describe(status).c_str());
            return 1;
        }
        std::printf("[  CRASHED ] %s (%s); the tests after it run in a new process\n", running.c_str(),
                    describe(status).c_str());
        done.insert(running);
        crashed = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool supervise = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], rerunFlag) == 0) supervise = true;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    testing::InitGoogleTest(&argc, argv);
    if (!supervise || testing::GTEST_FLAG(list_tests)) return runTests(false);
    return superviseRuns();
}
