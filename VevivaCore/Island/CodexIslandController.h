#pragma once
// The one object behind the island: when it shows, expands and collapses, which request's
// card heads it, which sessions it lists and in what order, what the keyboard and the card
// chords do, how an island-typed Codex answer is sent and confirmed, and when the result
// bubble shows. It holds no widget: its published fields drive the views, which call its
// operations. The attention, the forms and the pointer are its own; the shown card
// (IslandShownCard), the keys (IslandKeyboard), the Codex answers (IslandCodexAnswers) and the
// result bubble (IslandResultBubbles) are parts it owns and forwards to. Everything runs on the main thread; timed steps
// wait on the injected main queue, blocking work runs on the injected executor.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/FullScreen.h"
#include "Platform/Desktop/PanelWindow.h"
#include "Platform/Desktop/Pointer.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SystemServices.h"
#include "Platform/Geometry.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Island/IslandHoverState.h"
#include "VevivaCore/Island/IslandMonitor.h"
#include "VevivaCore/Island/IslandServices.h"
#include "VevivaCore/Sessions/AttentionQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class IslandCodexAnswers;
class IslandKeyboard;
class IslandResultBubbles;
class IslandShownCard;

// What the controller is built on. Missing members get a quiet stand-in (no sound, no
// composer, no chords, no terminal check, no Codex routes, no transcript reader), the
// system's clock and shared background pool.
struct IslandControllerDependencies {
    std::shared_ptr<MainQueue> mainQueue;  // required
    // A monotonic reading for hover deadlines and hold times; default: the steady clock.
    std::shared_ptr<Clock> clock;
    std::shared_ptr<BackgroundExecutor> executor;
    // Where answers the user sent are delivered and confirmed; default: `executor` when given,
    // else BackgroundExecutor::awaited().
    std::shared_ptr<BackgroundExecutor> awaited;
    desktop::PanelWindowFactory makePanel;  // without it the island never shows
    std::shared_ptr<const desktop::Screens> screens;
    std::shared_ptr<const desktop::FullScreenMonitor> fullScreen;
    std::shared_ptr<const desktop::PointerSource> pointer;
    // The keyboard's held modifiers wherever the keyboard is: the card's key hints and the
    // switcher follow it. Without it they read the pointer's samples.
    std::shared_ptr<const desktop::ModifierKeys> modifierKeys;
    // At rest, with a source that reports motion, the pointer is still sampled this often
    // (seconds; 0: never): a pointer warped by another program makes no motion report.
    double restingPointerInterval = 1.0;
    std::shared_ptr<desktop::Beeper> beeper;
    std::shared_ptr<desktop::Clipboard> clipboard;
    std::shared_ptr<IslandSoundPlayer> sounds;
    std::shared_ptr<AgentTerminalFocus> terminalFocus;
    CardChordManagerFactory makeCardChords;
    IslandComposerFactory makeComposer;
    std::shared_ptr<CodexAnswerClients> codexClients;
    std::shared_ptr<const SessionDigestReader> digests;
    // The screen rectangles of the tray pocket's open drop-down bar, in desktop coordinates.
    std::function<std::vector<Rect>()> pocketClaims;
    // The user's home, for the default Codex home (home/.codex).
    std::filesystem::path userHome;
    std::function<void()> openSettings;
    std::function<void()> openWorkMap;
};

class CodexIslandController {
public:
    static constexpr std::size_t listLimit = 12;
    // Between the row and the request's identity in an attention key.
    static constexpr char attentionKeySeparator = '\x01';
    static constexpr const char* cardChordSignature = "ZVCA";
    // How long a card must have been on screen before a global chord acts on it.
    static constexpr double cardChordSettleSeconds = 1.0;
    static constexpr std::size_t finalReplyMaxBytes = 256000;
    // How often the pointer is sampled while the hover needs it.
    static constexpr double pointerInterval = 0.05;
    // How long the chosen modifier is held before the cards show their key hints.
    static constexpr double keycapHoldSeconds = 0.3;
    // Reported moves are sampled at most this often (the first after a pause at once).
    static constexpr double motionSampleDelay = 0.01;

    // The number-row keys 1 to 9 (Mac key codes) and their list positions.
    static const std::map<std::uint32_t, int>& digitKeyCodes();
    // The controller made last, while it lives (the tray pocket reads the compact strip).
    static CodexIslandController* live();

    // The card at the head of the expanded island.
    struct ShownCard {
        enum class Kind {
            hookApproval,
            hookQuestion,
            hookPlan,
            serverApproval,
            serverQuestion,
            desktopApproval,
            desktopQuestion,
            codexQuestion,
            codexPlan,
        };
        Kind kind = Kind::hookApproval;
        // The request's row; for the two Codex session cards the session's identity.
        std::string rowID;
        std::optional<IslandHookRequest> hook;
        std::optional<IslandAppServerRequest> server;
        std::optional<IslandDesktopApproval> desktopApproval;
        std::optional<IslandDesktopQuestion> desktopQuestion;
        std::optional<CodingSession> session;
        bool operator==(const ShownCard&) const = default;
    };

    // Where an island-typed Codex answer stands.
    struct CodexSubmissionStatus {
        enum class Kind { failed, uncertain, submitted, idle, sending };
        Kind kind = Kind::idle;
        std::string text;                        // failed, uncertain: what the user is told
        std::optional<std::string> panelNotice;  // submitted: the question panel was not confirmed closed
        bool operator==(const CodexSubmissionStatus&) const = default;

        static CodexSubmissionStatus idle() { return {}; }
        static CodexSubmissionStatus sending() { return {Kind::sending, {}, {}}; }
        static CodexSubmissionStatus failed(std::string text) { return {Kind::failed, std::move(text), {}}; }
        static CodexSubmissionStatus uncertain(std::string text) { return {Kind::uncertain, std::move(text), {}}; }
        static CodexSubmissionStatus submitted(std::optional<std::string> notice) {
            return {Kind::submitted, {}, std::move(notice)};
        }
    };
    struct CodexSubmission {
        std::vector<CodexQuestion> questions;  // the question list it was made for
        CodexSubmissionStatus status;
        bool operator==(const CodexSubmission&) const = default;
    };

    // A finished session's final reply, or the files it produced, beside its row.
    struct ResultBubble {
        std::string key;  // "result:" or "files:" and the session's identity
        CodingSession session;
        std::optional<std::string> summary;
        std::optional<std::string> symbol;
        std::string reply;  // Markdown; "" in the files bubble
        bool loading = false;
        std::vector<std::filesystem::path> files;
        bool operator==(const ResultBubble&) const = default;
    };

    // A key pressed while the island's panel has the keyboard.
    struct KeyDown {
        std::uint32_t keyCode = 0;
        std::uint32_t modifierFlags = 0;  // KeyEvent flags
        bool textInputFocused = false;    // a card's text field has the keyboard focus
    };
    // How a card shortcut reached the island.
    enum class ShortcutSource { globalChord, islandKeys };

    CodexIslandController(std::shared_ptr<IslandMonitor> monitor, IslandControllerDependencies dependencies);
    CodexIslandController(const CodexIslandController&) = delete;
    CodexIslandController& operator=(const CodexIslandController&) = delete;
    // Releases everything; stops nothing (stop() is the teardown).
    ~CodexIslandController();

    // ---- Published state: assigned only on a real change ----
    Published<bool> expanded{false};
    Published<bool> isPointerInside{false};
    Published<bool> hoverArmed{false};
    Published<int> attentionNudge{0};
    Published<int> attentionAlarm{0};
    Published<bool> blocked{false};
    Published<double> notchHeight{0};
    Published<double> notchWidth{0};
    Published<Size> compactSize{Size{330, 30}};
    Published<Size> expandedSize{Size{680, 258}};
    Published<double> panelHeight{612};
    Published<bool> keyboardActive{false};
    // The head request's terminal check is out, and the island opens for it unless the check
    // finds its terminal in front (or once the check's limit passes): the compact form's frames
    // would be covered by the opening's a moment later.
    Published<bool> openPending{false};
    Published<std::map<std::string, CodexAnswerDraft>> codexDrafts;
    Published<std::map<std::string, CodexSubmission>> codexSubmissions;
    Published<std::optional<std::vector<std::string>>> frozenIDs;
    // The pointer in the panel's content (origin top left), while it matters to the views.
    Published<std::optional<Point>> pointer;
    Published<std::optional<std::string>> attentionKey;
    Published<int> attentionQueueCount{0};
    Published<std::map<std::string, int>> questionSteps;
    Published<bool> showsKeycaps{false};
    Published<std::optional<ResultBubble>> resultBubble;
    Published<std::optional<std::string>> keyboardRowID;

    // ---- State, wiring and lifecycle ----
    void setVisible(bool visible);
    void hide();
    void stop();
    // The application shell: the new-task panel shows or hides (then a sync runs).
    void setNewTaskVisible(bool visible);
    // The root view measured the expanded content.
    void setContentHeight(double height);
    // What the views draw now, in the panel's content coordinates (the surface at this frame of
    // a morph, the bubbles): without a compositor the panel is cut to it, and it is where the
    // panel takes clicks, whatever the hover state. Until a view reports one, the outline of
    // the current form with its bubbles stands for it.
    void setDrawnRegion(std::optional<Region> region);
    // Where the panel takes clicks now (content coordinates), the pocket's bar aside.
    Region clickRegion() const;
    std::shared_ptr<desktop::PanelWindow> panel() const { return panel_; }
    bool isPanelVisible() const;
    Rect compactFrame() const { return compactFrame_; }
    Rect expandedFrame() const { return expandedFrame_; }
    bool newTaskVisible() const { return newTaskVisible_; }
    bool conversationVisible() const { return conversationVisible_; }
    void openSettings() const;
    void openWorkMap() const;

    // ---- Pointer ----
    void samplePointer();
    // A menu of the island (a row's context menu) opened or closed: while it is open the island
    // stays open, as if the pointer were on it; closed, the pointer counts again.
    void setMenuOpen(bool open);
    bool menuOpen() const { return menuOpen_; }
    bool holdsOpen() const;
    // A click on the compact strip: the island opens, taking the keyboard where a click does
    // (PanelWindow::takesKeyboardOnClick).
    void compactPressed();

    // ---- Attention ----
    void scheduleAttentionSync();
    void syncAttention();
    // Runs a scheduled sync now, so that what follows the monitor sees its outcome this turn.
    void syncScheduledAttention();
    std::optional<std::string> attentionIdentity(const std::string& rowID) const;
    // Brings the row's card to the head and the keyboard to the island; `byClick`: only where a
    // click takes the keyboard.
    void promoteAttention(const std::string& rowID, const std::string& identity, bool byClick = false);
    void collapseByUser();
    // Gets out of the way of the new-task panel: collapsed at once and not opened again by a
    // pointer that is still inside, without marking the attention row as collapsed.
    void collapseForNewTask();
    void renderExpanded(bool wanted);
    // Keys that wait for the terminal check before they may open the island.
    bool isCheckingTerminal(const std::string& key) const { return focusChecks_.count(key) > 0; }

    // ---- Displayed sessions and opening ----
    std::vector<CodingSession> displayedSessions() const;
    std::vector<CodingSession> listedSessions() const;
    std::optional<std::string> attentionRowID() const;
    // The row of a session's request: its app-server request, else its desktop approval,
    // else the session itself.
    std::string requestRow(const CodingSession& session) const;
    void thawOrder();
    void open(const CodingSession& session);
    // A session whose request has a card brings the card to the head (`byClick` as for
    // promoteAttention); any other opens.
    void showAttention(const CodingSession& session, bool byClick = false);
    void openConversation(const CodingSession& session);
    void openDesktopApproval(const std::string& rowID);

    // ---- Keyboard and switcher ----
    // True when the island took the key.
    bool handleKeyDown(const KeyDown& event);
    void switcherPressed(const HotKey& hotKey);
    void expandFromKeyboard();
    void moveKeyboardSelection(int delta);
    void endSwitcher();
    bool switcherRunning() const;

    // ---- Shown card and card hot keys ----
    std::optional<ShownCard> shownCard() const;
    std::vector<CardShortcut> cardShortcuts() const;
    std::vector<IslandQuestion> questions(const ShownCard& card) const;
    int questionStep(const std::string& rowID, int count) const;
    void setQuestionStep(int step, const std::string& rowID);
    void didChoose(const IslandQuestion& question, const std::vector<IslandQuestion>& questions, const std::string& rowID);
    void updateCardHotKeys();
    std::optional<std::string> keycap(const CardShortcut& shortcut) const;
    // What the card chords are registered under now.
    const std::string& cardHotKeySignature() const;
    void performCardShortcut(const std::string& bindingID, ShortcutSource source = ShortcutSource::globalChord);

    // ---- Codex answers ----
    CodexAnswerDraft codexDraft(const CodingSession& session) const;
    // The question card stores its draft back.
    void storeCodexDraft(const CodingSession& session, const CodexAnswerDraft& draft);
    CodexSubmissionStatus codexSubmissionStatus(const CodingSession& session) const;
    bool canSubmitCodexAnswer(const CodingSession& session) const;
    void submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session);
    void handoffAnswer(const std::string& reply, const CodingSession& session);
    // The card's primary action: deliver when the island can, else hand off.
    void sendCodexAnswers(const CodingSession& session);
    static bool canReplyToAsyncQuestion(const CodingSession& session);

    // ---- Result bubble ----
    void resultHeadline(const CodingSession& session, bool hovering);
    void filesChip(const CodingSession& session, bool hovering);
    void toggleResultBubble(const CodingSession& session);
    void toggleFilesBubble(const CodingSession& session);
    void showResultBubble(const CodingSession& session);
    void showFilesBubble(const CodingSession& session);
    void hideResultBubble();
    void scheduleResultBubbleHide();
    // The bubble view: where it lies (panel content coordinates) and whether the pointer is on it.
    void setResultBubbleRect(std::optional<Rect> rect);
    void setResultBubbleHovered(bool hovered);
    bool isOverResultBubble() const;
    // Desktop coordinates.
    std::optional<Rect> speakingBubbleFrame() const;

    // ---- What the island's views do through the controller ----
    // The row menu's open item: brings the session forward and nothing else.
    void openInPlace(const CodingSession& session);
    void markRead(const CodingSession& session);
    // Puts text on the clipboard (the session id, the bubble's reply).
    void copyText(const std::string& text);
    void playSound(IslandInterfaceSound sound);

private:
    // The parts reach the controller's state and one another through it.
    friend class IslandCodexAnswers;
    friend class IslandKeyboard;
    friend class IslandResultBubbles;
    friend class IslandShownCard;

    // Construction.
    template <class F>
    auto guarded(F work) const;
    void screensChanged();

    // attentionIdentity() with the row's session already found (nullptr: none).
    std::optional<std::string> attentionIdentity(const std::string& rowID, const CodingSession* session) const;

    // Lifecycle and panel.
    std::optional<desktop::ScreenInfo> islandScreen() const;
    bool isFullScreen(const desktop::ScreenInfo& screen) const;
    void makePanel();
    void positionPanel();
    void keyStateChanged();
    Date now() const { return clock_->now(); }

    // Pointer.
    void startPointerTracking();
    void stopPointerTracking();
    void runPointerTimer(double interval);
    void pointerMoved();
    void updatePointerPolling();
    std::optional<desktop::PointerSample> readPointer() const;
    Rect hoverRegion() const;
    bool isClaimedByPocket(Point point) const;
    std::optional<Point> contentPoint(Point desktopPoint) const;
    void updatePointerPassThrough();
    void applyPassThrough(std::optional<Point> point);
    void scheduleExpansionSample();
    std::vector<std::string> firstOrderedIDs() const;
    // The modifiers held now: the modifier source's, else the pointer sample's.
    std::uint32_t modifiersHeldNow(const std::optional<desktop::PointerSample>& sample) const;

    // Attention.
    std::optional<std::int32_t> agentPID(const std::string& key) const;
    void startTerminalCheck(const std::string& key);
    void terminalCheckAnswered(const std::string& key, std::uint64_t token, bool inFront);
    // holdsOpen() for `key` at the head, its terminal check aside.
    bool opensFor(const std::string& key) const;
    void updateOpenPending();
    void updateReminder();
    void restartReminder();
    void remind();

    // Injected.
    std::shared_ptr<IslandMonitor> monitor_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<BackgroundExecutor> awaited_;
    IslandControllerDependencies services_;

    // Plain state.
    std::set<std::string> collapsedAttentionKeys_;
    std::set<std::string> knownAttentionKeys_;
    std::set<std::string> quietAttentionKeys_;
    // Keys whose terminal check has not answered yet, with the check's token.
    std::map<std::string, std::uint64_t> focusChecks_;
    std::uint64_t nextFocusToken_ = 0;
    Subscriptions subscriptions_;
    Subscription screensObserver_;
    Subscription spacesObserver_;
    Subscription keyObserver_;
    bool keyMonitorInstalled_ = false;
    std::shared_ptr<desktop::PanelWindow> panel_;
    std::unique_ptr<IslandComposer> conversationComposer_;
    bool newTaskVisible_ = false;
    bool conversationVisible_ = false;
    AttentionQueue attentionQueue_;
    ScheduledWork attentionSyncTask_;
    RepeatingTimer reminderTimer_;
    int blockedCount_ = 0;
    Rect compactFrame_;
    Rect expandedFrame_;
    RepeatingTimer pointerTimer_;
    // Where the pointer source reports motion, the timer runs only while the hover needs it.
    bool pointerTracking_ = false;
    double pointerTimerInterval_ = 0;
    Subscription motionObserver_;
    ScheduledWork motionSample_;
    IslandHoverState hoverState_;
    double contentHeight_ = 258;
    std::optional<Region> drawnRegion_;
    // The pointer at the last sample, for the pass-through between samples.
    std::optional<Point> lastPointer_;
    std::optional<Date> lastSampleAt_;
    ScheduledWork expansionSample_;
    bool menuOpen_ = false;
    bool stopped_ = false;

    // The parts, one per concern.
    std::unique_ptr<IslandCodexAnswers> answers_;
    std::unique_ptr<IslandResultBubbles> bubbles_;
    std::unique_ptr<IslandKeyboard> keyboard_;
    std::unique_ptr<IslandShownCard> card_;

    Lifetime life_;
    bool openedOverMenu_ = false;  // expanded from the keyboard while the menu was open
};

// Work for a callback that may outlive the controller: it does nothing once the controller is gone.
template <class F>
auto CodexIslandController::guarded(F work) const {
    return [life = life_.watch(), work = std::move(work)](auto&&... args) {
        if (!life) return;
        work(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace veviva
