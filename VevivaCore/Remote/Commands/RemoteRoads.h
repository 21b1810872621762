#pragma once
// The roads from the phone into sessions and terminals: sending (the composer's routes),
// interrupting a turn, stopping a Claude Code background job, starting a task in a terminal
// or as a Codex app thread. The quick questions may be asked on the main thread; every
// other call blocks and belongs on the background executor. The program makes the live
// roads; tests script them.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/Composer/ComposerServices.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace veviva {

// A Codex thread started: its id, or why not.
struct RemoteCodexStart {
    std::optional<std::string> threadID;
    std::string failure;
    bool operator==(const RemoteCodexStart&) const = default;
};

class RemoteRoads {
public:
    virtual ~RemoteRoads() = default;

    // ---- Quick ----
    // Sending into sessions: the composer's routes (their sends block).
    virtual ComposerRoutes& sends() = 0;
    // A new task's terminal is one the program drives by script, which needs the user's
    // consent on the desktop first (tmux, kitty, WezTerm and the emulator take arguments).
    virtual bool scriptedTerminal() const = 0;

    // ---- Blocking ----
    // The device path of the session's terminal, only when the process table confirms it.
    virtual std::optional<std::string> verifiedTTY(const CodingSession& session) = 0;
    // Esc into the session's verified terminal.
    virtual ClaudeTerminalJump::Result interrupt(const CodingSession& session) = 0;
    // Stops a Claude Code background job; nothing on success, else the error's text.
    virtual std::optional<std::string> stopClaude(const std::filesystem::path& claudeHome, const CodingSession& session) = 0;
    // Interrupts the turn this program holds on the thread; nothing on success, else why not.
    virtual std::optional<std::string> interruptCodex(const std::filesystem::path& codexHome,
                                                      const std::string& threadID) = 0;
    // Runs a new task's command line in a new terminal.
    virtual ClaudeTerminalJump::Result runInTerminal(const std::string& line) = 0;
    virtual RemoteCodexStart startCodex(const std::filesystem::path& codexHome, const std::string& prompt,
                                        const std::filesystem::path& folder, bool fullAccess) = 0;
};

// The roads of the running program.
class LiveRemoteRoads final : public RemoteRoads {
public:
    LiveRemoteRoads(CodexAppServerServices codex, std::shared_ptr<const TerminalServices> terminals,
                    std::shared_ptr<UserDefaults> defaults,
                    std::optional<std::filesystem::path> codexExecutable = std::nullopt,
                    std::optional<std::filesystem::path> claudeExecutable = std::nullopt);

    ComposerRoutes& sends() override { return routes_; }
    bool scriptedTerminal() const override;
    std::optional<std::string> verifiedTTY(const CodingSession& session) override;
    ClaudeTerminalJump::Result interrupt(const CodingSession& session) override;
    std::optional<std::string> stopClaude(const std::filesystem::path& claudeHome, const CodingSession& session) override;
    std::optional<std::string> interruptCodex(const std::filesystem::path& codexHome, const std::string& threadID) override;
    ClaudeTerminalJump::Result runInTerminal(const std::string& line) override;
    RemoteCodexStart startCodex(const std::filesystem::path& codexHome, const std::string& prompt,
                                const std::filesystem::path& folder, bool fullAccess) override;

private:
    CodexAppServerServices codex_;
    std::shared_ptr<const TerminalServices> terminals_;
    std::shared_ptr<UserDefaults> defaults_;
    std::optional<std::filesystem::path> codexExecutable_;
    std::optional<std::filesystem::path> claudeExecutable_;
    LiveComposerRoutes routes_;
};

class RazuvuVuzi;
class RemoteDelivery;

// What the phone's commands into sessions and tasks share: the bot, its way out, the letter
// codes, the roads and where their blocking calls run.
struct RemoteReach {
    RazuvuVuzi& model;
    RemoteDelivery& delivery;
    std::function<std::string(const std::string& key)> code;
    std::shared_ptr<RemoteRoads> roads;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<MainQueue> queue;

    // Runs `work` off the main thread and `then` with its result on the main queue, unless
    // `alive` has ended by then.
    template <class T>
    void offMain(Lifetime::Watch alive, std::function<T()> work, std::function<void(T)> then) const {
        executor->run([queue = queue, alive, work = std::move(work), then = std::move(then)]() mutable {
            auto result = std::make_shared<T>(work());
            queue->post([alive, then = std::move(then), result] {
                if (alive) then(std::move(*result));
            });
        });
    }
};

}  // namespace veviva
