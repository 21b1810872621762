#include "ZizediZezi/Wiring/IslandWindow.h"

#include "Platform/Clock.h"
#include "PlatformQt/QtKeyCodes.h"
#include "PlatformQt/QtPanelWindow.h"
#include "VevivaCore/Composer/ComposerServices.h"
#include "VevivaCore/Composer/ConversationComposer.h"
#include "VevivaCore/Island/IslandServices.h"
#include "VevivaCore/Island/SystemCodexAnswerClients.h"
#include "ZizediZezi/Cards/AttentionCardsView.h"
#include "ZizediZezi/Cards/AttentionSection.h"
#include "ZizediZezi/Cards/TaskComposer.h"
#include "ZizediZezi/Composer/ConversationComposerView.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Wiring/IslandActions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace veviva {

namespace {

// Every key press of the application passes here first (as a local key monitor): those meant
// for the island's panel go to the controller before any widget of it, so a scroll area never
// takes the arrows and a button never takes Return.
class KeyForwarder final : public QObject {
public:
    explicit KeyForwarder(std::function<bool(QObject*, QEvent*)> handle) : handle_(std::move(handle)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::KeyPress && handle_(watched, event);
    }

private:
    std::function<bool(QObject*, QEvent*)> handle_;
};

}  // namespace

IslandWindow::IslandWindow(Dependencies dependencies) : d_(std::move(dependencies)) {
    if (!d_.awaited) d_.awaited = d_.executor;
    monitor_ = std::make_shared<MonitorModelIslandMonitor>(d_.model, d_.registry, d_.voiceSpeaking);
    cardMonitor_ = std::make_unique<MonitorModelCardMonitor>(d_.model);
    details_ = std::make_unique<MonitorIslandDetails>(d_.model, d_.titles, d_.hostAppName, d_.sessionColours);
    actions_ = std::make_unique<MonitorIslandActions>(
        MonitorIslandActions::Dependencies{d_.model, d_.mainQueue, &cards::TaskComposer::confirmRemove});

    const DesktopPlatform& platform = *d_.platform;
    IslandControllerDependencies c;
    c.mainQueue = d_.mainQueue;
    c.executor = d_.executor;
    c.awaited = d_.awaited;
    c.makePanel = [this] { return makePanel(); };
    c.screens = platform.screens;
    c.fullScreen = platform.fullScreen;
    c.pointer = platform.pointer;
    c.modifierKeys = platform.modifierKeys;
    c.restingPointerInterval = 0;  // our windows report every crossing, a warped pointer's too
    c.beeper = platform.beeper;
    c.clipboard = platform.clipboard;
    c.sounds = d_.sounds;
    if (d_.terminals) c.terminalFocus = std::make_shared<TerminalFocusCheck>(d_.terminals, d_.awaited, d_.mainQueue);
    // The chords are grabbed on a zero timer, after the posted paint of the card's first frame.
    if (const auto chords = platform.cardHotKeys ? platform.cardHotKeys : platform.hotKeys)
        c.makeCardChords = RegistrarCardChords::factory(
            chords, [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); });
    c.codexClients = std::make_shared<SystemCodexAnswerClients>();
    c.digests = std::make_shared<TranscriptDigests>();
    c.userHome = d_.terminals ? d_.terminals->home : std::filesystem::path();
    c.openSettings = d_.openSettings;
    c.openWorkMap = d_.openWorkMap;
    c.pocketClaims = d_.pocketClaims;
    c.makeComposer = [this](std::function<void(const CodingSession&)> showAttention) -> std::unique_ptr<IslandComposer> {
        ConversationComposerServices services;
        services.mainQueue = d_.mainQueue;
        services.executor = d_.awaited;
        services.routes = std::make_shared<LiveComposerRoutes>(d_.codex, d_.terminals);
        services.beeper = d_.platform->beeper;
        services.clipboard = d_.platform->clipboard;
        services.screens = d_.platform->screens;
        services.pointer = d_.platform->pointer;
        auto composer = std::make_unique<ConversationComposer>(std::make_shared<MonitorModelComposerMonitor>(*d_.model),
                                                               std::move(showAttention), std::move(services));
        composer->setWindowFactory(ConversationComposerWindow::factory(d_.icons.get(), d_.platform->desktopPointer));
        return composer;
    };
    controller_ = std::make_unique<CodexIslandController>(monitor_, std::move(c));
    cardController_ = std::make_unique<IslandCardController>(*controller_, d_.model, platform.clipboard);

    // The section follows the attention row and every published change of the monitor.
    auto later = [this](const auto&) { scheduleSectionUpdate(); };
    subscriptions_ += controller_->attentionKey.changes(later);
    subscriptions_ += controller_->codexDrafts.changes(later);
    subscriptions_ += controller_->codexSubmissions.changes(later);
    subscriptions_ += controller_->questionSteps.changes(later);
    // Opening, the section is made before the root view measures and opens the list (the root
    // view's own subscription comes after this one): the card is whole in the first frame.
    subscriptions_ += controller_->expanded.changes([this](bool expanded) {
        if (expanded) updateSection(false);
        else scheduleSectionUpdate();
    });
    subscriptions_ += controller_->showsKeycaps.changes([this](bool) {
        if (section_) section_->cards()->refreshKeycaps();
    });
    // Which hints show depends on where the keyboard is.
    subscriptions_ += controller_->keyboardActive.changes([this](bool) {
        if (section_) section_->cards()->refreshKeycaps();
    });
    subscriptions_ += d_.model->willChange.subscribe([this] { scheduleSectionUpdate(); });
}

IslandWindow::~IslandWindow() {
    alive_.end();
    subscriptions_.clear();
    if (!stopped_) controller_->stop();
    controller_.reset();
    delete root_.data();
}

void IslandWindow::stop() {
    if (stopped_) return;
    stopped_ = true;
    subscriptions_.clear();
    controller_->stop();
}

std::shared_ptr<desktop::PanelWindow> IslandWindow::makePanel() {
    if (!d_.platform->makePanel) return nullptr;
    auto panel = d_.platform->makePanel();
    if (!panel) return nullptr;
    QWidget* content = panel->content();
    content->setObjectName("island");
    // A click gives the panel the keyboard; nothing of the island is drawn again for it.
    kit::sameWhenInactive(content->window());
    auto* root = new IslandRootView(d_.defaults, content);
    root_ = root;
    // The root view fills the content: where it paints plain black, the window needs no underlay.
    panel->setFilledArea([root = QPointer<IslandRootView>(root)](const QRect& area) {
        return root && root->isVisible() && root->paintsPlain(area);
    });
    if (d_.platform->reduceMotion) root->setReduceMotion(d_.platform->reduceMotion->enabled().current());
    root->setIconSource(d_.icons.get());
    section_ = new cards::AttentionSection(*cardMonitor_, *cardController_);
    section_->setIconPainter(ProviderAppIcon::tilePainter(d_.icons.get()));
    if (d_.titles) section_->observeTitles(*d_.titles);
    section_->hide();
    root->expandedContent()->setAttentionSection(section_);
    keyFilter_ = std::make_unique<KeyForwarder>(
        [this, content](QObject* receiver, QEvent* event) { return handleKey(content, receiver, event); });
    qApp->installEventFilter(keyFilter_.get());
    // Bound once the controller holds the panel: the controller asks for it while it starts showing.
    auto alive = alive_.watch();
    d_.mainQueue->post([this, alive] {
        if (!alive || !root_) return;
        root_->bind(*controller_, monitor_.get(), details_.get());
        root_->setViewActions(actions_.get());
        root_->resize(root_->parentWidget()->size());
        root_->show();
        updateSection();
    });
    return panel;
}

bool IslandWindow::handleKey(QWidget* content, QObject* receiver, QEvent* event) {
    // Only the panel's keys, once each: at the widget Qt gives the key first (the focused one,
    // else the panel itself), not again as it travels up to the parents.
    auto* target = qobject_cast<QWidget*>(receiver);
    QWidget* window = content->window();
    if (!target || target->window() != window) return false;
    // The panel's own focus widget, as Qt delivers the key: an unmanaged panel holds the
    // keyboard without becoming the application's focus.
    QWidget* focus = window->focusWidget();
    if (target != (focus ? focus : window)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto& codes = d_.platform->keyCodes;
    const auto code = codes ? codes->macKeyCode(*key) : QtKeyCodes::macKeyCodeOfUSKey(key->key(), key->modifiers());
    if (!code) return false;
    const bool typing =
        focus && content->isAncestorOf(focus) &&
        (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus));
    return controller_->handleKeyDown(CodexIslandController::KeyDown{
        .keyCode = *code, .modifierFlags = QtKeyCodes::modifierFlags(key->modifiers()), .textInputFocused = typing});
}

void IslandWindow::scheduleSectionUpdate() {
    if (sectionUpdateScheduled_ || stopped_) return;
    sectionUpdateScheduled_ = true;
    auto alive = alive_.watch();
    d_.mainQueue->post([this, alive] {
        if (!alive) return;
        // The attention as the monitor's change leaves it (a new card, whether the island is
        // about to open for it), while this update is still the one scheduled.
        if (!stopped_) controller_->syncScheduledAttention();
        sectionUpdateScheduled_ = false;
        updateSection();
        // The compact strip follows every change of the monitor too, once per turn.
        if (root_) root_->refreshCompact();
        if (d_.icons) d_.icons->prune();
    });
}

void IslandWindow::updateSection(bool refreshList) {
    if (!section_ || !root_ || stopped_) return;
    const auto row = controller_->attentionRowID();
    const bool shown = row.has_value() && d_.model->island.enabled();
    if (shown) {
        AttentionSectionModel::Inputs inputs;
        inputs.now = d_.clock->now();
        inputs.queueCount = controller_->attentionQueueCount();
        // The host tag and the Codex question card name the application the session runs in.
        inputs.hostApplication = d_.hostAppName;
        auto snapshot = attentionSnapshot(*d_.model, controller_.get());
        for (const auto& session : snapshot.sessions)
            if (!session.codexQuestions.empty())
                snapshot.clientLabels[session.id()] = SessionLabels::originalClientLabel(session, d_.hostAppName);
        section_->setState(std::move(snapshot), *row, inputs);
    }
    const bool changed = section_->isHidden() == shown;
    section_->setVisible(shown);
    // Hidden first, so their going lays nothing out.
    if (!row) section_->clear();
    // A new request at the head is brought into view, wherever the list was scrolled.
    const auto key = controller_->attentionKey();
    const bool newHead = shown && key != revealedKey_;
    revealedKey_ = shown ? key : std::nullopt;
    if (!refreshList) {
        // What a hover made ready no longer holds the section as it is now.
        if (changed || shown) root_->forgetPrepared();
        return;
    }
    if (changed || shown || controller_->expanded()) root_->refreshExpanded(newHead);
    else root_->forgetPrepared();
}

}  // namespace veviva
