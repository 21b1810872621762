#pragma once
// The neighbours of the island controller besides the monitor, each a small interface the
// application wires to the real object: interface sounds, the check whether an agent's
// terminal is in front, the card chords, the conversation composer, the Codex answer
// routes and the reader of a session's final reply.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/HotKey.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veviva {

struct TerminalServices;
class BackgroundExecutor;

// The short interface sounds of the island.
enum class IslandInterfaceSound { expand, collapse, card, approve, deny, drop };

class IslandSoundPlayer {
public:
    virtual ~IslandSoundPlayer() = default;
    // Plays at the alert volume when interface sounds are on; returns at once.
    virtual void play(IslandInterfaceSound sound) = 0;
};

// Whether an agent's terminal tab is the one in front.
class AgentTerminalFocus {
public:
    virtual ~AgentTerminalFocus() = default;
    // Starts the check off the main thread; `answer` runs once, on the main thread. The
    // island gives each check a limit of its own and takes no answer as "not in front".
    virtual void check(std::int32_t agentPID, std::function<void(bool inFront)> answer) = 0;
    // False where no terminal can be asked which tab is in front: a check could only say no,
    // so a request opens the island at once instead of waiting for one.
    virtual bool canTell() const { return true; }

    // How long the island waits for an answer: it covers a tmux query of its own two-second
    // limit, so a slow but sure answer still keeps the island compact.
    static constexpr double answerLimit = 2.5;
    // The limit in force: `answerLimit`, unless ZADADIZU_TERMINAL_CHECK_LIMIT (seconds) names a
    // longer one, as a desktop test on a loaded machine does so that its answer never races it.
    static double limit();
};

// The check of the terminal control, with its own limit.
class TerminalFocusCheck final : public AgentTerminalFocus {
public:
    TerminalFocusCheck(std::shared_ptr<const TerminalServices> services, std::shared_ptr<BackgroundExecutor> executor,
                       std::shared_ptr<MainQueue> queue);
    void check(std::int32_t agentPID, std::function<void(bool inFront)> answer) override;
    bool canTell() const override;

private:
    std::shared_ptr<const TerminalServices> services_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<MainQueue> queue_;
};

// One chord of the shown card.
struct CardChordBinding {
    std::string id;
    std::string name;
    std::optional<HotKey> hotKey;
    bool operator==(const CardChordBinding&) const = default;
};

// The global chords of the shown card: one manager for the island's lifetime.
class CardChordManager {
public:
    virtual ~CardChordManager() = default;
    // Replaces every chord registered before; an empty list leaves none. A chord that
    // cannot be had simply does not work.
    virtual void update(const std::vector<CardChordBinding>& bindings) = 0;
    // Unregisters everything; later updates register nothing.
    virtual void stop() = 0;
};

// Makes the manager: a signature for its chords and the press handler, which receives the
// pressed binding's id on the main thread.
using CardChordManagerFactory = std::function<std::unique_ptr<CardChordManager>(
    const std::string& signature, std::function<void(const std::string& bindingID)> onPress)>;

// A manager straight over a registrar of the desktop: one press per press, none on release.
class RegistrarCardChords final : public CardChordManager {
public:
    // Runs work a little later (after the frame being drawn); nothing: at once.
    using Later = std::function<void(std::function<void()>)>;

    // With `later`, the chords are grabbed after the card's first frame, not before it: grabbing
    // asks the window system once per chord, and the chords act only once the card has been on
    // screen for a second anyway. Updates meanwhile are gathered into one.
    RegistrarCardChords(std::unique_ptr<desktop::HotKeyRegistrar> registrar,
                        std::function<void(const std::string& bindingID)> onPress, std::string signature = "card",
                        Later later = {});
    ~RegistrarCardChords() override;
    void update(const std::vector<CardChordBinding>& bindings) override;
    void stop() override;

    // A factory over a hot-key service.
    static CardChordManagerFactory factory(std::shared_ptr<desktop::HotKeyService> service, Later later = {});

private:
    void apply(const std::vector<CardChordBinding>& bindings);

    std::unique_ptr<desktop::HotKeyRegistrar> registrar_;
    std::shared_ptr<std::map<std::uint32_t, std::string>> ids_;
    std::function<void(const std::string&)> onPress_;
    HeldChordsLog heldLog_;
    Later later_;
    std::optional<std::vector<CardChordBinding>> pending_;  // waiting for `later`
    Lifetime alive_;
    bool stopped_ = false;
};

// The follow-up message panel.
class IslandComposer {
public:
    virtual ~IslandComposer() = default;
    virtual void show(const CodingSession& session) = 0;
    // Hides the panel and reports false through the visibility handler, also when hidden.
    virtual void close() = 0;
    // Closes and releases the panel for good.
    virtual void stop() = 0;
    // Told true when the panel shows and false when it closes.
    virtual void setVisibilityHandler(std::function<void(bool visible)> handler) = 0;
};

// Makes the composer; `showAttention` is called when the user asks for a session's request.
using IslandComposerFactory =
    std::function<std::unique_ptr<IslandComposer>(std::function<void(const CodingSession&)> showAttention)>;

// The two routes an island-typed Codex answer can take, and the desktop app's question
// panel. Every operation but the first blocks and is called off the main thread, one
// delivery at a time per session; errors come back as values.
class CodexAnswerClients {
public:
    struct Receipt {
        std::string threadID;
        std::string turnID;
        bool confirmed = false;  // the turn already shows the reply as an accepted message
        bool operator==(const Receipt&) const = default;
    };
    struct Failure {
        bool submissionUnconfirmed = false;  // the transport may have taken it: never send again
        std::string description;             // shown to the user
        bool operator==(const Failure&) const = default;
    };
    using Delivery = std::variant<Receipt, Failure>;
    struct PanelOutcome {
        bool closed = false;
        std::string reason;  // why the panel is not confirmed closed
        bool operator==(const PanelOutcome&) const = default;
    };

    virtual ~CodexAnswerClients() = default;
    // Whether the app-server control socket exists under that Codex home (no connection).
    virtual bool controlSocketAvailable(const std::filesystem::path& codexHome) const = 0;
    virtual Delivery replyThroughControlSocket(const std::filesystem::path& codexHome, const std::string& threadID,
                                               const CodexAnswerDraft& draft, double timeoutSeconds) = 0;
    virtual Delivery replyThroughDesktop(const std::string& threadID, const CodexAnswerDraft& draft,
                                         double timeoutSeconds) = 0;
    // An error counts as not confirmed.
    virtual bool desktopReplyConfirmed(const Receipt& receipt, const CodexAnswerDraft& draft, double timeoutSeconds) = 0;
    virtual PanelOutcome dismissAnsweredPanel(const std::string& threadID, const CodexAnswerDraft& draft) = 0;
};

// Where neither route exists (no control-socket client, no desktop app on this system).
class UnavailableCodexAnswerClients final : public CodexAnswerClients {
public:
    bool controlSocketAvailable(const std::filesystem::path&) const override { return false; }
    Delivery replyThroughControlSocket(const std::filesystem::path&, const std::string&, const CodexAnswerDraft&,
                                       double) override;
    Delivery replyThroughDesktop(const std::string&, const CodexAnswerDraft&, double) override;
    bool desktopReplyConfirmed(const Receipt&, const CodexAnswerDraft&, double) override { return false; }
    PanelOutcome dismissAnsweredPanel(const std::string&, const CodexAnswerDraft&) override;
};

// The text of a session's last assistant message, read from the tail of its transcript.
class SessionDigestReader {
public:
    virtual ~SessionDigestReader() = default;
    // Blocking, called off the main thread; nothing when there is none or the file cannot be read.
    virtual std::optional<std::string> lastAssistantMessage(const std::filesystem::path& transcript,
                                                            std::size_t maxBytes) const = 0;
};

// The reader over the transcript files themselves (a Claude Code transcript or a Codex rollout).
class TranscriptDigests final : public SessionDigestReader {
public:
    std::optional<std::string> lastAssistantMessage(const std::filesystem::path& transcript,
                                                    std::size_t maxBytes) const override;
};

}  // namespace veviva
