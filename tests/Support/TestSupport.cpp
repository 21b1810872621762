/*
 * Gives tests a controlled environment: scoped changes to folders, variables and limits, a runner
 * for child programs, and lookups of paths and executables. The scoped types make their change in
 * the constructor and put the old state back in the destructor, so overlapping ones on the same
 * variable or limit must end in reverse order. Environment variables and the file-size limit
 * belong to the whole process, while the dropped capabilities belong to one short-lived thread.
 * runProcess copies the environment when it is called, so a ScopedEnv alive at that moment reaches
 * the child.
 */
#include "tests/Support/TestSupport.h"

#include "Platform/Process/SearchPath.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

// The only test source compiled with this build's folders (tests/CMakeLists.txt).
const char* buildPath(BuildPath which) {
    static const std::string source = ZADADIZU_SOURCE_PATH, build = ZADADIZU_BUILD_PATH;
    // The enumerator's value is the index, so the order here must match BuildPath. The strings are
    // static because callers get a bare pointer into them.
    static const std::string paths[] = {
        source,
        source + "/tests/fixtures",
        build + "/bin",
        build + "/bin/zadadizu",
        build + "/share/zadadizu/veviva-terminal-focus.vsix",
        build + "/end-to-end",
        build + "/bin/pocket-tray-peer",
        source + "/tests/Peers/Bus/status_items.py",
    };
    return paths[static_cast<int>(which)].c_str();
}

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zadadizu-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern is the real path only
    // after this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(pattern);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Make read-only folders removable again before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The mode changes before the iterator steps into the folder, so one without read
        // permission can still be entered. Links are left out because chmod follows them and would
        // change a folder outside this one.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv or unsetenv can invalidate the pointer. A variable
    // that was unset leaves previous_ empty and is unset again at the end; one set to an empty
    // string gets that back.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ProcessResult runProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");

    // The environment and argument arrays are built before the fork, so the child only makes
    // system calls before execve.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // The pointers are taken once envStrings is complete, since growing the vector could move the
    // strings they point to.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Exit code 126 means the folder could not be entered, 127 that the program could not be
        // started. execve does not search $PATH, and a relative program path is resolved from the
        // new working directory.
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // With no input the pipe is closed at once, so the child reads end of file. Otherwise writes
    // must not block: a child stuck on a full output pipe would wait for this process while this
    // process waited for it.
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    } else {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    bool outOpen = true, errOpen = true;
    // Ends when both output streams are closed, not when the child exits; a grandchild that
    // inherited them keeps the loop going until the deadline.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // Any event counts, not just POLLIN: a pipe closed by the child can report POLLHUP
            // alone, and the read below then returns 0, which marks the stream as closed.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = ::write(inFd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN) written = options.input.size();
                if (written >= options.input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == out[0];
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // After a kill by signal, exitCode keeps its -1, so a time-out normally shows as timedOut with
    // signal SIGKILL.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::vector<const char*> librariesTheRelayNeverLoads() {
#ifdef ZADADIZU_SANITIZED
    return {"libQt", "libZizediZezi", "libVevivaCore", "libcurl"};
#else
    return {"libQt", "libZizediZezi", "libVevivaCore", "libicu", "libcrypto", "libsqlite", "libstdc++", "libcurl"};
#endif
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// lstat reports on a link itself, not its target. The mask drops the file type and keeps the
// set-id and sticky bits: 0100644 becomes 0644. A failed lookup gives 0, the same as a file with
// no permissions.
unsigned fileMode(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::optional<fs::path> findAgent(const std::string& name) {
    auto runnable = [](const fs::path& file) {
        struct stat st {};
        // The regular-file test is needed because X_OK also succeeds for a folder that may be
        // searched.
        return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
    };
    // When this variable is set and not empty it decides alone: a missing agent is not looked for
    // on $PATH.
    if (const char* folder = std::getenv("ZADADIZU_AGENTS_BIN"); folder && *folder) {
        fs::path binary = fs::path(folder) / name;
        if (runnable(binary)) return binary;
        return std::nullopt;
    }
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            fs::path folder = list.substr(start, end - start);
            // Empty and relative entries are skipped, so the current folder is not searched by
            // accident. For "/a:" the second entry starts at 3, the list's size, and is empty.
            if (folder.is_absolute() && runnable(folder / name)) return folder / name;
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::filesystem::path offlineAgentsFolder() {
    return std::filesystem::path(ZADADIZU_SOURCE_DIR) / "tests" / "Peers" / "ModelEndpoints";
}

std::string toolOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    auto found = veviva::searchpath::firstExecutable(
        veviva::searchpath::inFolders(veviva::searchpath::entries(path ? path : ""), name));
    return found ? found->string() : name;
}

bool inCI() {
    const char* value = std::getenv("CI");
    // An empty value counts as unset. Only the exact texts "false" and "0" turn it off, so "no"
    // still means CI.
    if (!value || !*value) return false;
    const std::string text = value;
    return text != "false" && text != "0";
}

bool tmuxInstalled() { return veviva::searchpath::isExecutableFile("/usr/bin/tmux"); }

bool withoutOverridingFileModes(const std::function<void()>& work) {
    bool dropped = false;
    std::exception_ptr thrown;
    // The join below makes it possible to read dropped and thrown without a lock. The exception is
    // carried over by hand because one that leaves a thread's function ends the program.
    std::thread([&] {
        // The raw system call changes the calling thread only (libc's wrappers would change them all).
        __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        // The current sets are read first because capset replaces them whole; only the three
        // cleared bits change. Clearing bits that are already clear is allowed, so this also works
        // for an ordinary user.
        if (::syscall(SYS_capget, &header, data) != 0) return;
        // From the permitted set too: access(2) checks a real root with its permitted set.
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
            data[CAP_TO_INDEX(capability)].permitted &= ~CAP_TO_MASK(capability);
        }
        if (::syscall(SYS_capset, &header, data) != 0) return;
        dropped = true;
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
    }).join();
    if (thrown) std::rethrow_exception(thrown);
    return dropped;
}

WritesFailPast::WritesFailPast(unsigned long bytes) {
    rlimit limit{};
    // Ignored before the limit is lowered, because the signal's default action ends the process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    previousSoft_ = limit.rlim_cur;
    // Only the soft limit moves, so it can be raised again without privileges. With a limit of 8,
    // writing 10 bytes to an empty file stores 8 and the next write fails.
    limit.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

WritesFailPast::~WritesFailPast() {
    rlimit limit{};
    // The limit goes back before the handler; in the other order a write in between could raise
    // the signal with its default action. The handler is restored even when the limit was never
    // changed.
    if (active_ && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = previousSoft_;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, previousHandler_);
}

}  // namespace testsupport

#ifdef ZADADIZU_SANITIZED
// The sanitizers' settings for every test program, also when CTest passes only the first of
// the variables the test list names (its property lists lose the later ones).
extern "C" const char* __lsan_default_options() {
    // The path is joined from adjacent literals at compile time, so the macro must be a string
    // literal.
    return "suppressions=" ZADADIZU_SOURCE_PATH "/tests/lsan.supp:print_suppressions=0";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0"; }
// By default this sanitizer can print a finding and carry on; halting makes the finding fail the
// test program.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif
