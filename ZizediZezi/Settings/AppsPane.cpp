/*
 * Builds the settings page for the programs that host coding agents, the user's other applications
 * and the proxy used for launches. One tab's page exists at a time: choosing another deletes it
 * and builds the next, and pointers reset to null tell refresh() which controls are there. Model
 * changes, hot key changes and a one-second timer ask update_ for a refresh, which copies state
 * into the widgets and remakes the rows only when their inputs have changed and no shortcut is
 * being recorded. Edits go the other way, into the launcher model, the defaults store or the
 * monitor's hot key map. Files dropped on the pane become application profiles.
 */
#include "ZizediZezi/Settings/AppsPane.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/Editors.h"
#include "VevivaCore/Terminals/NewTaskPanelModel.h"
#include "VevivaCore/Terminals/TerminalCommand.h"
#include "VevivaCore/Terminals/TerminalRemote.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Launcher/AppRow.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veviva {

namespace fs = std::filesystem;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

const char* const terminalHostsFooter =
    "Claude Code、Codex、Gemini CLI 的命令行版跑在终端里，也跑在 VS Code、Cursor "
    "等编辑器的集成终端里；编辑器里还跑 Claude Code、Codex 扩展。✓ 可用，橙色还差一步，点一下补上，灰色是这个终端的限制。"
    "tmux 里的 Agent 先切到它的分栏，再回到显示它的终端。Zadadizu 只读取窗口和分栏的位置，不读取终端内容。";
const char* const otherAppsFooter =
    "可以把一个或多个 App 从文件管理器拖到这一页添加。每个应用都能录快捷键：未运行时启动，已运行时切到前台。"
    "录制时按 Esc 取消、Delete 清除；普通按键须搭配 Super、Ctrl 或 Alt，F1–F20 可单独使用。";
const char* const proxyFooter =
    "仅对之后通过 Zadadizu 新启动的应用生效，终端、App 和其他应用都算。Zadadizu 使用已有代理，不修改系统代理。";

// Compares the stored text with rawValue() of each tab, the same text setTab() writes. Text that
// matches none gives nullopt, and the constructor then keeps the initial value of tab_.
std::optional<AppsTab> tabFromRaw(const std::string& raw) {
    for (AppsTab tab : {AppsTab::terminal, AppsTab::app, AppsTab::proxy})
        if (rawValue(tab) == raw) return tab;
    return std::nullopt;
}

QString tabTitle(AppsTab tab) {
    switch (tab) {
    case AppsTab::terminal: return "终端";
    case AppsTab::app: return "App";
    case AppsTab::proxy: return "代理";
    }
    // Reached only by a value outside the three cases, which then gets an empty title.
    return {};
}

// The dashed drop border over the pane; clicks pass through.
class DropBorder final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The 2-pixel pen is centred on a rectangle 7 pixels inside the edge, so the line covers 6 to
    // 8 pixels in and is not cut off by the widget's bounds.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(settingsform::accent(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), 12, 12);
    }
};

// The layout made here is a QHBoxLayout, and callers rely on that when they static_cast
// row->layout() to set spacing or add a stretch. Changing the layout class here would break those
// casts.
QWidget* hline(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return row;
}

}  // namespace

// Order matters: the tab, canFrame_ and hosts_ are read before buildPage() because the rows are
// made from them, and overlay_ exists before it because buildPage() raises the overlay. The
// subscriptions and the timer start once there is a page to refresh.
AppsPane::AppsPane(Services services, QWidget* parent)
    : QWidget(parent), s_(std::move(services)), update_(this, [this] { refresh(); }) {
    setObjectName("appsPane");
    settingsform::applyPaneStyle(this);
    setAcceptDrops(true);
    // A stored tab is taken only if it still names one; no defaults store, no value or an unknown
    // value leaves tab_ as it was.
    if (s_.defaults)
        if (auto stored = s_.defaults->stringValue(tabKey))
            if (auto tab = tabFromRaw(*stored)) tab_ = *tab;
    // The services are optional std::functions, and calling an empty one throws, so each is tested
    // first. Without canFrame the answer is false; without a workspace the host list stays empty.
    canFrame_ = s_.canFrame && s_.canFrame();
    if (s_.workspace) hosts_ = Host::all(*s_.workspace, s_.editors ? s_.editors() : std::vector<Editor>{}, s_.extensionID);

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 14, 0, 0);
    layout_->setSpacing(10);
    auto* picker = new QWidget(this);
    picker->setObjectName("apps.tabs");
    picker->setFixedWidth(260);
    picker->setAccessibleName("分类");
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    for (AppsTab tab : {AppsTab::terminal, AppsTab::app, AppsTab::proxy}) {
        auto* button = new QPushButton(tabTitle(tab), picker);
        button->setObjectName(qt("apps.tab." + std::string(rawValue(tab))));
        button->setCheckable(true);
        button->setChecked(tab == tab_);
        // The button's id is the enum value itself. tabButton() and the idClicked handler cast
        // between the two, so the ids have to stay in step with AppsTab.
        tabs_->addButton(button, static_cast<int>(tab));
        segments->addWidget(button);
    }
    // One height for the three: a Latin title ("App") would otherwise be shorter than the
    // Chinese ones, whose fallback font's lines are taller, and sit lower in the row.
    int segmentHeight = 0;
    for (QAbstractButton* button : tabs_->buttons()) segmentHeight = std::max(segmentHeight, button->sizeHint().height());
    for (QAbstractButton* button : tabs_->buttons()) button->setFixedHeight(segmentHeight);
    // idClicked comes from user clicks, not from setChecked(), so setTab() can check the button
    // itself without calling itself again.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<AppsTab>(id)); });
    layout_->addWidget(picker, 0, Qt::AlignHCenter);

    overlay_ = new DropBorder(this);
    overlay_->setObjectName("apps.dropBorder");
    // The overlay covers the whole pane, so without this attribute it would take the clicks meant
    // for the controls below it while it is shown.
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->hide();

    buildPage();
    subscription_ = s_.model->state.changes([this](const LauncherState&) { update_.request(); });
    if (s_.monitor) {
        // Both the chords and their errors are watched, since a chord can stay the same while its
        // error appears or goes.
        monitorSubscriptions_ += s_.monitor->launchHotKeys.subscribe([this](const auto&) { update_.request(); });
        monitorSubscriptions_ += s_.monitor->launchHotKeyErrors.subscribe([this](const auto&) { update_.request(); });
    }
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(1000);
}

// Recordings are ended here, while the pane's members still exist. The child widgets are destroyed
// later, in QWidget's destructor, when recordings_ and s_ are already gone and the recorders'
// callbacks, which capture this, could no longer use them.
AppsPane::~AppsPane() {
    timer_.stop();
    for (auto* recorder : commandRecorders_) recorder->button()->stopRecording();
    for (const auto& row : rows_)
        if (row) row->recorder()->button()->stopRecording();
}

QAbstractButton* AppsPane::tabButton(AppsTab tab) const { return tabs_->button(static_cast<int>(tab)); }

// Stores the choice first, so that it is kept even when the tab is already shown and the method
// returns early. dropFiles() also comes through here, which is why the button is checked by hand:
// no click has done it.
void AppsPane::setTab(AppsTab tab) {
    if (s_.defaults) s_.defaults->set(tabKey, std::string(rawValue(tab)));
    tabButton(tab)->setChecked(true);
    // Rebuilding the tab already on screen would throw away its widgets, including text typed into
    // the proxy address and not yet saved.
    if (tab == tab_ && page_) return;
    tab_ = tab;
    buildPage();
}

// An empty string means no choice was stored, or there is no store. It equals the value of the
// first entry in the terminal picker, so that entry is then the one selected.
std::string AppsPane::chosenTerminal() const {
    return s_.defaults ? s_.defaults->stringValue(std::string(TerminalCommand::agentTerminalKey)).value_or("") : "";
}

// Replaces the whole page. Recorders are stopped and the cached pointers cleared before the old
// page is deleted, since refresh() takes a non-null pointer as a control it may touch. The problem
// section is built for each tab, then the tab's own sections, and a refresh() at the end fills in
// the values.
void AppsPane::buildPage() {
    for (auto* recorder : commandRecorders_) recorder->button()->stopRecording();
    commandRecorders_.clear();
    rows_.clear();
    problem_ = nullptr;
    proxySwitch_ = nullptr;
    add_ = nullptr;
    empty_ = nullptr;
    terminalPicker_ = nullptr;
    commandsFooter_ = nullptr;
    address_ = nullptr;
    protocol_ = nullptr;
    check_ = nullptr;
    rowsBox_ = nullptr;
    // Forgetting the loaded proxy makes the next refresh() fill the new page's fields; otherwise
    // an unchanged configuration would look already loaded and the address would stay blank.
    loadedProxy_.reset();
    if (page_) delete page_.data();
    page_ = new Pane(qt("appsPane." + std::string(rawValue(tab_))), this);

    auto problem = page_->addSection("apps.problem", {});
    problem_ = problem.box;
    // The cast relies on a section's card being laid out by a QVBoxLayout, as do the same casts in
    // the tab builders.
    auto* problemColumn = static_cast<QVBoxLayout*>(problem.card->layout());
    problemMessageRow_ = hline(problem.card);
    auto* messageLayout = static_cast<QHBoxLayout*>(problemMessageRow_->layout());
    auto* warningSign = new QLabel(problemMessageRow_);
    warningSign->setPixmap(
        kit::Icons::pixmap("exclamationmark.triangle.fill", 14, kit::Palette::orange, devicePixelRatioF()));
    messageLayout->addWidget(warningSign, 0, Qt::AlignTop);
    problemText_ = settingsform::label({}, problemMessageRow_, kit::Typography::font(11), kit::Palette::ink);
    problemText_->setObjectName("apps.problem.text");
    problemText_->setWordWrap(true);
    problemText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLayout->addWidget(problemText_, 1);
    auto* close = new QToolButton(problemMessageRow_);
    close->setObjectName("apps.problem.close");
    close->setAutoRaise(true);
    close->setIcon(QIcon(kit::Icons::pixmap("xmark", 12, kit::Palette::ink2, devicePixelRatioF())));
    close->setAccessibleName("关闭提示");
    connect(close, &QToolButton::clicked, this, [this] { s_.model->dismissError(); });
    messageLayout->addWidget(close, 0, Qt::AlignTop);
    problemColumn->addWidget(problemMessageRow_);
    problemButtonsRow_ = hline(problem.card);
    revealConfig_ = new QPushButton("显示配置文件", problemButtonsRow_);
    revealConfig_->setObjectName("apps.problem.reveal");
    connect(revealConfig_, &QPushButton::clicked, this, [this] {
        if (s_.reveal) s_.reveal(s_.model->store().configURL());
    });
    reload_ = new QPushButton("重新载入", problemButtonsRow_);
    reload_->setObjectName("apps.problem.reload");
    connect(reload_, &QPushButton::clicked, this, [this] { s_.model->reloadConfiguration(); });
    problemButtonsRow_->layout()->addWidget(revealConfig_);
    problemButtonsRow_->layout()->addWidget(reload_);
    static_cast<QHBoxLayout*>(problemButtonsRow_->layout())->addStretch(1);
    problemColumn->addWidget(problemButtonsRow_);

    switch (tab_) {
    case AppsTab::terminal: buildTerminalTab(); break;
    case AppsTab::app: buildAppTab(); break;
    case AppsTab::proxy: buildProxyTab(); break;
    }
    page_->finish();
    layout_->addWidget(page_, 1);
    // The new page was created after the overlay and so lies above it; raising the overlay keeps
    // the drop border visible over the page.
    overlay_->raise();
    // The new rowsBox_ is empty, but the signature may equal that of the old page's rows. Clearing
    // it keeps refreshRows() from taking the empty box as up to date.
    signature_.clear();
    refresh();
}

// MARK: - Rows

std::vector<AbilityChips::Chip> AppsPane::chips(const Host& host) {
    // Turns the host's abilities into chips. The abilities depend on the chosen terminal,
    // canFrame_ and this host's place in installing_ and failed_, which is why rowsSignature()
    // includes all of these: a value used here but missing there would leave old chips on screen.
    std::vector<AbilityChips::Chip> out;
    for (const Ability& ability : hostrules::abilities(
             host, chosenTerminal(), canFrame_, installing_.contains(host.bundleID), failed_.contains(host.bundleID))) {
        AbilityChips::Chip chip{ability, nullptr};
        // The chip gets an action only when its ability asks for an extension and there is a
        // service to install it. The host is captured by value because tick() replaces hosts_,
        // which would leave a reference dangling.
        if (ability.action == Ability::Action::installExtension && s_.installExtension)
            chip.action = [this, host] { install(host); };
        out.push_back(std::move(chip));
    }
    return out;
}

// Starts one installation per host: insert() reports false when the id is already in installing_,
// so a second click does nothing. The editor is looked up by its bundle path at this moment, and
// if it is no longer listed the id is taken out again, which lets the user try later.
void AppsPane::install(const Host& host) {
    if (!host.editorBundle || !installing_.insert(host.bundleID).second) return;
    std::optional<Editor> editor;
    for (const Editor& e : s_.editors ? s_.editors() : std::vector<Editor>{})
        if (e.bundleURL == *host.editorBundle) editor = e;
    if (!editor) {
        installing_.erase(host.bundleID);
        return;
    }
    // The installation may finish after the settings window is gone, so the callback holds a
    // QPointer and returns when the pane has been destroyed.
    QPointer<AppsPane> self(this);
    s_.installExtension(*editor, [self, id = host.bundleID](bool ok) {
        if (!self) return;
        if (ok) self->failed_.erase(id);
        else self->failed_.insert(id);
        // The id goes before tick() runs, because tick() reads the hosts again only when
        // installing_ is empty. With two installations running, the first to finish leaves one id
        // behind, and the list is read again once the second ends.
        self->installing_.erase(id);
        self->tick();
    });
    update_.request();
}

// Makes one row and records it in rows_, which rows(), row() and the refresh code go through. The
// row belongs to rowsBox_, so rowsBox_ must exist by now. The profile is captured by value, as the
// model's list can change while the row is shown.
AppRow* AppsPane::makeRow(const AppProfile& profile, bool saved, std::optional<std::string> carries, const Host* host) {
    AppRow::Inputs in;
    in.model = s_.model;
    in.profile = profile;
    in.saved = saved;
    in.carries = std::move(carries);
    if (host) in.abilities = chips(*host);
    in.edit = [this, profile] { openEditor(profile); };
    in.recording = [this](bool recording) {
        // Counts running recordings up and down, so every true must be followed by a false. While
        // the count is above zero refreshRows() leaves the rows alone; the request at the end of a
        // recording picks up any rebuild that was held back.
        recordings_ += recording ? 1 : -1;
        if (s_.recording) s_.recording(recording);
        if (!recording) update_.request();
    };
    in.keyCodes = s_.keyCodes;
    auto* row = new AppRow(std::move(in), rowsBox_);
    rows_.push_back(row);
    return row;
}

// Adds a row for each installed host of the group, then one toggle that stands for those not
// installed. Editors and terminals form one group, since anything that is not an app matches
// Kind::terminal. For example, with two terminals installed and one editor absent, the column gets
// two rows and a toggle for the one missing host.
void AppsPane::addHostRows(QVBoxLayout* column, Host::Kind kind) {
    const auto inGroup = [kind](const Host& host) {
        return kind == Host::Kind::app ? host.kind == Host::Kind::app : host.kind != Host::Kind::app;
    };
    const auto& profiles = s_.model->current().configuration.profiles;
    // Points into hosts_, which is sound only because hosts_ is not replaced before this method
    // returns. Nothing that outlives the call may keep these pointers.
    std::vector<const Host*> missing;
    for (const Host& host : hosts_) {
        if (!inGroup(host)) continue;
        if (!host.installed()) {
            missing.push_back(&host);
            continue;
        }
        auto [profile, saved] = hostrules::profile(host, profiles);
        std::optional<std::string> carries;
        if (host.kind != Host::Kind::terminal) carries = host.carries();
        column->addWidget(makeRow(profile, saved, carries, &host));
    }
    if (missing.empty()) return;
    auto* toggle = new QToolButton(rowsBox_);
    toggle->setObjectName(kind == Host::Kind::app ? "apps.missing.app" : "apps.missing.terminal");
    toggle->setText(qt(hostrules::missingLabel(missing.size(), kind)));
    toggle->setCheckable(true);
    // showMissing_ belongs to the pane rather than to the row box, so the list opens the way the
    // user left it each time the rows are remade.
    toggle->setChecked(showMissing_.contains(kind));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(toggle->isChecked() ? Qt::DownArrow : Qt::RightArrow);
    toggle->setAutoRaise(true);
    connect(toggle, &QToolButton::toggled, this, [this, kind](bool open) {
        if (open) showMissing_.insert(kind);
        else showMissing_.erase(kind);
        signature_.clear();
        update_.request();
    });
    column->addWidget(toggle);
    if (!toggle->isChecked()) return;
    for (const Host* host : missing) {
        auto* line = hline(rowsBox_);
        line->setObjectName(qt("apps.missing." + host->bundleID));
        auto* layout = static_cast<QHBoxLayout*>(line->layout());
        layout->setContentsMargins(0, 2, 0, 2);
        layout->addWidget(settingsform::label(qt(host->name), line, kit::Typography::font(13), kit::Palette::ink));
        if (host->kind == Host::Kind::editor)
            layout->addWidget(settingsform::label("编辑器", line, kit::Typography::font(11), kit::Palette::ink3));
        layout->addStretch(1);
        QStringList titles;
        // The last two arguments are false because an absent host has no installation running or
        // failed here; its abilities are shown as plain text, without actions.
        for (const Ability& a : hostrules::abilities(*host, chosenTerminal(), canFrame_, false, false))
            titles << qt(a.title);
        layout->addWidget(settingsform::label(titles.join(" · "), line, kit::Typography::font(11), kit::Palette::ink2));
        column->addWidget(line);
    }
}

// Serialises what the rows are made from, so that comparing two strings tells whether a rebuild is
// needed. Anything new that changes how a row or chip is built has to be added here, or the change
// will not show until something else alters the string.
std::string AppsPane::rowsSignature() const {
    Json j = Json::array();
    for (const Host& h : hosts_) j.push_back({h.bundleID, h.url ? h.url->string() : "", h.hasExtension});
    j.push_back(Json(s_.model->current().configuration.profiles));
    j.push_back({std::vector<std::string>(installing_.begin(), installing_.end()),
                 std::vector<std::string>(failed_.begin(), failed_.end()), chosenTerminal(), canFrame_,
                 showMissing_.contains(Host::Kind::terminal), showMissing_.contains(Host::Kind::app)});
    return j.dump();
}

// Called at the end of every refresh(). With an unchanged signature, or during a recording, the
// present rows just refresh themselves; otherwise all of them are deleted and made again for the
// current tab. The proxy tab has no rowsBox_ and returns at once.
void AppsPane::refreshRows() {
    if (!rowsBox_) return;
    // Rows are remade only when what they stand for changed, and never under a recording.
    const std::string signature = rowsSignature();
    // signature_ is not updated on this path. If the inputs changed during a recording, the stored
    // value stays the old one, so the first refresh after the recording still sees a difference
    // and rebuilds.
    if (signature == signature_ || recordings_ > 0) {
        for (const auto& row : rows_)
            if (row) row->refresh();
        return;
    }
    signature_ = signature;
    for (const auto& row : rows_)
        if (row) row->recorder()->button()->stopRecording();
    rows_.clear();
    // Only direct children are deleted, as each takes its own descendants with it. The loop below
    // then removes whatever items are left in the layout, so that new rows start from an empty
    // column.
    for (QWidget* child : rowsBox_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    auto* column = static_cast<QVBoxLayout*>(rowsBox_->layout());
    while (column->count()) delete column->takeAt(0);
    empty_ = nullptr;
    if (tab_ == AppsTab::terminal) {
        addHostRows(column, Host::Kind::terminal);
    } else if (tab_ == AppsTab::app) {
        const auto others = hostrules::otherProfiles(hosts_, s_.model->current().configuration.profiles);
        for (const AppProfile& profile : others) column->addWidget(makeRow(profile, true, std::nullopt, nullptr));
        if (others.empty()) {
            empty_ = new QLabel(rowsBox_);
            empty_->setObjectName("apps.empty");
            empty_->setAlignment(Qt::AlignCenter);
            empty_->setContentsMargins(0, 12, 0, 12);
            empty_->setFont(kit::Typography::font(12));
            column->addWidget(empty_);
            // The new label has no text or colour yet. Passing the current state again fills in
            // both, also when the rows are remade in the middle of a drag.
            setDropping(dropping_);
        }
    }
    settingsform::finishPane(rowsBox_);
}

// Skips entries that have become null, so the result can be shorter than rows_.
std::vector<AppRow*> AppsPane::rows() const {
    std::vector<AppRow*> out;
    for (const auto& row : rows_)
        if (row) out.push_back(row);
    return out;
}

// Returns null when no living row carries the id, which is also the case for a profile that
// belongs to another tab.
AppRow* AppsPane::row(const std::string& profileID) const {
    for (const auto& row : rows_)
        if (row && row->profile().id == profileID) return row;
    return nullptr;
}

// MARK: - Tabs

void AppsPane::buildTerminalTab() {
    auto hosts = page_->addSection("apps.hosts", "终端宿主", terminalHostsFooter);
    rowsBox_ = new QWidget(hosts.card);
    rowsBox_->setObjectName("apps.rows");
    auto* rowsColumn = new QVBoxLayout(rowsBox_);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(4);
    hosts.card->layout()->addWidget(rowsBox_);

    auto commands = page_->addSection("apps.commands", "在终端启动 Agent", " ");
    // The footer is kept because refresh() writes its text, which names the chosen terminal.
    commandsFooter_ = commands.footer;
    auto* column = static_cast<QVBoxLayout*>(commands.card->layout());
    // The choices of terminal: the user's own, and those found here.
    struct Choice {
        std::string value;
        std::string title;
    };
    // The first entry has an empty value and is there in every case, so a picker is worth showing
    // only from two choices on. A stored terminal that is no longer found matches no entry, and
    // index 0 is shown while the stored value stays untouched.
    std::vector<Choice> choices{{"", "终端"}};
    if (s_.hasTmux && s_.hasTmux()) choices.push_back({std::string(TerminalCommand::tmuxTerminalID), "tmux"});
    for (const Host& host : hosts_)
        if (host.installed() && (host.name == "kitty" || host.name == "WezTerm"))
            choices.push_back({host.bundleID, host.name});
    if (choices.size() > 1) {
        terminalPicker_ = new QComboBox(commands.card);
        terminalPicker_->setObjectName("apps.terminalPicker");
        terminalPicker_->setAccessibleName("在哪个终端启动");
        int current = 0;
        for (std::size_t i = 0; i < choices.size(); ++i) {
            terminalPicker_->addItem(qt(choices[i].title), qt(choices[i].value));
            if (choices[i].value == chosenTerminal()) current = static_cast<int>(i);
        }
        terminalPicker_->setCurrentIndex(current);
        connect(terminalPicker_, &QComboBox::activated, this, [this](int index) {
            if (s_.defaults)
                s_.defaults->set(std::string(TerminalCommand::agentTerminalKey),
                                 terminalPicker_->itemData(index).toString().toStdString());
            // The chosen terminal decides which abilities the hosts show, so the rows have to be
            // made again.
            signature_.clear();
            update_.request();
        });
        column->addLayout(settingsform::row(rowLabel("在哪个终端启动", commands.card), terminalPicker_));
    }
    for (TaskTarget target : {TaskTarget::claudeITerm, TaskTarget::codexITerm}) {
        auto* block = new QWidget(commands.card);
        block->setObjectName(qt("apps.command." + std::string(target == TaskTarget::claudeITerm ? "claude" : "codex")));
        auto* blockRow = new QHBoxLayout(block);
        blockRow->setContentsMargins(0, 2, 0, 2);
        blockRow->setSpacing(12);
        // The agent's icon and name in a column as wide in both blocks, so their lines align.
        auto* lead = new QWidget(block);
        lead->setObjectName(qt(block->objectName().toStdString() + ".lead"));
        lead->setFixedWidth(118);
        auto* leadRow = new QHBoxLayout(lead);
        leadRow->setContentsMargins(0, 0, 0, 0);
        leadRow->setSpacing(8);
        const CodingProvider provider = target == TaskTarget::claudeITerm ? CodingProvider::claude : CodingProvider::codex;
        leadRow->addWidget(new ProviderAppIcon(provider, 18, std::nullopt, s_.icons, lead));
        auto* name = settingsform::label(target == TaskTarget::claudeITerm ? "Claude Code" : "Codex", lead,
                                         kit::Typography::font(13, kit::Typography::Weight::medium), kit::Palette::ink);
        name->setObjectName(qt(block->objectName().toStdString() + ".name"));
        leadRow->addWidget(name);
        leadRow->addStretch(1);
        blockRow->addWidget(lead, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(6);
        for (bool full : {false, true}) {
            // This key names the command in the defaults store and the chord and error in the
            // monitor's maps, so all of them must be looked up with exactly this string.
            const std::string key = NewTaskPanelModel::commandKey(target, full);
            auto* line = hline(block);
            auto* lineLayout = static_cast<QHBoxLayout*>(line->layout());
            lineLayout->setSpacing(10);
            auto* label =
                settingsform::label(full ? "完全访问" : "默认权限", line, kit::Typography::font(11), kit::Palette::ink2);
            label->setFixedWidth(50);
            lineLayout->addWidget(label);
            auto* field = new QLineEdit(line);
            field->setObjectName(qt("apps.commandField." + key));
            field->setAccessibleName(full ? "完全访问" : "默认权限");
            // The placeholder shows the default command while the field is empty. Clearing the
            // field stores an empty string rather than removing the key.
            field->setPlaceholderText(qt(defaultCommand(target, full).value_or("")));
            QFont mono = kit::Typography::font(12);
            mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
            field->setFont(mono);
            if (s_.defaults) field->setText(qt(s_.defaults->stringValue(key).value_or("")));
            connect(field, &QLineEdit::textEdited, this, [this, key](const QString& text) {
                if (s_.defaults) s_.defaults->set(key, text.toStdString());
            });
            lineLayout->addWidget(field, 1);
            std::optional<HotKey> chord;
            if (s_.monitor)
                if (auto it = s_.monitor->launchHotKeys().find(key); it != s_.monitor->launchHotKeys().end())
                    chord = it->second;
            auto* recorder = new ShortcutRecorder(chord, s_.keyCodes, line);
            recorder->setObjectName(qt("apps.commandRecorder." + key));
            recorder->button()->setAccessibleName(qt(std::string("在终端启动 ") +
                                                     (target == TaskTarget::claudeITerm ? "Claude Code" : "Codex") +
                                                     (full ? "（完全访问）" : "")));
            // Edits a copy of the map and sets it as a whole, leaving the other chords as they
            // are. A cleared shortcut arrives as nullopt and removes its entry, so the map holds
            // no empty chords.
            recorder->onHotKeyChanged = [this, key](std::optional<HotKey> chord) {
                if (!s_.monitor) return;
                auto map = s_.monitor->launchHotKeys();
                if (chord) map[key] = *chord;
                else map.erase(key);
                s_.monitor->launchHotKeys.set(map);
            };
            recorder->onRecordingChanged = [this](bool recording) {
                recordings_ += recording ? 1 : -1;
                if (s_.recording) s_.recording(recording);
            };
            // refresh() reads this property to find the recorder's chord. The error label below
            // carries the same property, which is how refresh() tells it from the page's other
            // labels.
            recorder->setProperty("commandKey", qt(key));
            commandRecorders_.push_back(recorder);
            lineLayout->addWidget(recorder);
            lines->addWidget(line);
            auto* error = settingsform::warning({}, block);
            error->setObjectName(qt("apps.commandError." + key));
            error->setTextFormat(Qt::PlainText);
            // The 60 pixels are the 50 of the permission label plus the 10 of spacing after it, so
            // the error starts under the command field. Change all three together.
            error->setContentsMargins(60, 0, 0, 0);
            error->setProperty("commandKey", qt(key));
            error->hide();
            lines->addWidget(error);
        }
        blockRow->addLayout(lines, 1);
        column->addWidget(block);
    }
}

void AppsPane::buildAppTab() {
    // No application of the kind has a build for this system, so its section is left out.
    if (std::any_of(hosts_.begin(), hosts_.end(), [](const Host& h) { return h.kind == Host::Kind::app; })) {
        auto apps = page_->addSection(
            "apps.appHosts", "App 宿主",
            "Codex 有自己的 App：里面的任务点一下直接打开，运行位置选「Codex」开的任务完成后也可在这里接手。");
        (void)apps;
    }
    // The section is given no title because the heading shares a line with the add button; that
    // line is put in at index 0 below, above the card.
    auto others = page_->addSection("apps.others", {}, otherAppsFooter);
    auto* header = hline(others.box);
    header->layout()->addWidget(settingsform::header("其他应用", header));
    static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
    add_ = new QPushButton("添加应用", header);
    add_->setObjectName("apps.add");
    add_->setIcon(QIcon(kit::Icons::pixmap("plus", 12, kit::Palette::ink, devicePixelRatioF())));
    add_->setFont(kit::Typography::font(11));
    connect(add_, &QPushButton::clicked, this, [this] {
        // Each click starts from a new profile with its own id. Nothing is saved here; the profile
        // is just handed to the editor.
        openEditor(AppProfile{.id = uuid::make(),
                              .name = ProfileEditor::newName,
                              .kind = AppKind::gui,
                              .launchMethod = LaunchMethod::environment});
    });
    header->layout()->addWidget(add_);
    static_cast<QVBoxLayout*>(others.box->layout())->insertWidget(0, header);
    rowsBox_ = new QWidget(others.card);
    rowsBox_->setObjectName("apps.rows");
    auto* rowsColumn = new QVBoxLayout(rowsBox_);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(4);
    others.card->layout()->addWidget(rowsBox_);
}

// Builds the switch with its status line, and below it the address controls, which refresh() shows
// only while the proxy is on. The values are left blank here and come from the model through
// refresh() and loadProxy().
void AppsPane::buildProxyTab() {
    auto section = page_->addSection("apps.proxy", {}, proxyFooter);
    auto* column = static_cast<QVBoxLayout*>(section.card->layout());
    auto* label = new QWidget(section.card);
    auto* lines = new QVBoxLayout(label);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(rowLabel("启动时使用代理", label));
    auto* state = hline(label);
    static_cast<QHBoxLayout*>(state->layout())->setSpacing(5);
    proxyDot_ = new QLabel(state);
    proxyDot_->setFixedSize(6, 6);
    state->layout()->addWidget(proxyDot_);
    proxySummary_ = settingsform::label({}, state, kit::Typography::font(11), kit::Palette::ink2);
    proxySummary_->setObjectName("apps.proxy.summary");
    state->layout()->addWidget(proxySummary_);
    static_cast<QHBoxLayout*>(state->layout())->addStretch(1);
    lines->addWidget(state);
    proxyOff_ =
        settingsform::label("为新启动的应用传入已有代理软件的地址。", label, kit::Typography::font(11), kit::Palette::ink2);
    lines->addWidget(proxyOff_);
    proxySwitch_ = new settingsform::Switch(section.card);
    proxySwitch_->setObjectName("apps.proxy.switch");
    proxySwitch_->setAccessibleName("启动时使用代理");
    // Runs when the user flips the switch. refresh() blocks the signal when it sets the switch
    // from the model, so the model's own value is not sent back to it.
    connect(proxySwitch_, &QCheckBox::toggled, this, [this](bool on) {
        s_.model->setProxyEnabled(on);
        update_.request();
    });
    column->addLayout(settingsform::row(label, proxySwitch_));

    proxyRows_ = new QWidget(section.card);
    auto* rows = new QVBoxLayout(proxyRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* controls = hline(proxyRows_);
    protocol_ = new QComboBox(controls);
    protocol_->setObjectName("apps.proxy.protocol");
    protocol_->setAccessibleName("代理协议");
    protocol_->addItem("HTTP");
    protocol_->addItem("SOCKS5");
    protocol_->setFixedWidth(92);
    address_ = new QLineEdit(controls);
    address_->setObjectName("apps.proxy.address");
    address_->setAccessibleName("代理地址");
    address_->setPlaceholderText("127.0.0.1:7897");
    address_->setFixedWidth(170);
    check_ = new QPushButton("检查", controls);
    check_->setObjectName("apps.proxy.check");
    controls->layout()->addWidget(protocol_);
    controls->layout()->addWidget(address_);
    controls->layout()->addWidget(check_);
    rows->addLayout(settingsform::row(rowLabel("代理地址", proxyRows_), controls));
    auto* detailsRow = hline(proxyRows_);
    detailsRow->layout()->addWidget(
        settingsform::label("App 流量未验证", detailsRow, kit::Typography::font(11), kit::Palette::ink2));
    static_cast<QHBoxLayout*>(detailsRow->layout())->addStretch(1);
    auto* detailsButton = new QPushButton("连接详情…", detailsRow);
    detailsButton->setObjectName("apps.proxy.details");
    detailsButton->setFont(kit::Typography::font(11));
    connect(detailsButton, &QPushButton::clicked, this, [this] { openDetails(); });
    detailsRow->layout()->addWidget(detailsButton);
    rows->addWidget(detailsRow);
    column->addWidget(proxyRows_);
    // textEdited and activated come from the user and not from setText() or setCurrentIndex(), so
    // loadProxy() can fill the fields without asking for another refresh. The refresh asked for
    // here updates the caption of the check button.
    connect(address_, &QLineEdit::textEdited, this, [this] { update_.request(); });
    connect(protocol_, &QComboBox::activated, this, [this] { update_.request(); });
    connect(check_, &QPushButton::clicked, this, [this] {
        // Edited fields are saved, while untouched ones are only checked. refresh() picks the
        // button's caption with the same test, so the caption and the action agree. The bypass
        // list cannot be edited here and is passed on from the stored configuration.
        if (proxyChanged()) {
            s_.model->saveProxy(address_->text().toStdString(),
                                protocol_->currentIndex() == 1 ? ProxyProtocol::socks5 : ProxyProtocol::http,
                                joinedBypass(s_.model->configuration().proxy));
        } else {
            s_.model->checkProxy();
        }
        update_.request();
    });
}

// MARK: - Proxy edit

void AppsPane::loadProxy() {
    if (!address_) return;
    const ProxyConfiguration proxy = s_.model->configuration().proxy;
    loadedProxy_ = proxy;
    protocol_->setCurrentIndex(proxy.protocol == ProxyProtocol::socks5 ? 1 : 0);
    address_->setText(qt(LauncherModel::addressText(proxy)));
}

// Compares the fields with the stored configuration, not with what was first loaded, so typing an
// address and then restoring the old one counts as no change. The address is compared as text in
// the form addressText() gives, so an extra space counts as a change.
bool AppsPane::proxyChanged() const {
    if (!address_) return false;
    const ProxyConfiguration proxy = s_.model->configuration().proxy;
    const ProxyProtocol typed = protocol_->currentIndex() == 1 ? ProxyProtocol::socks5 : ProxyProtocol::http;
    return typed != proxy.protocol || address_->text().toStdString() != LauncherModel::addressText(proxy);
}

// MARK: - Refresh

void AppsPane::refresh() {
    if (!page_) return;
    const LauncherState& state = s_.model->current();
    const bool editable = !state.isBusy && state.configurationUsable;
    problem_->setVisible(state.errorMessage.has_value() || !state.configurationUsable);
    problemMessageRow_->setVisible(state.errorMessage.has_value());
    problemText_->setText(qt(state.errorMessage.value_or("")));
    problemButtonsRow_->setVisible(!state.configurationUsable);

    if (proxySwitch_) {
        const bool on = state.configuration.proxy.enabled;
        {
            // setChecked() would emit toggled, whose handler calls setProxyEnabled(); without the
            // blocker, showing the state would write it back to the model.
            const QSignalBlocker quiet(proxySwitch_);
            proxySwitch_->setChecked(on);
        }
        proxySwitch_->setEnabled(editable);
        proxyDot_->setVisible(on);
        proxySummary_->setVisible(on);
        proxyOff_->setVisible(!on);
        proxySummary_->setText(qt(s_.model->proxySummary()));
        const QColor colour = tintColour(s_.model->proxyColor());
        proxyDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(colour.name()));
        proxyRows_->setVisible(on);
        // Loading comes before the caption is chosen, since proxyChanged() would otherwise compare
        // fields that are not filled in yet.
        if (!loadedProxy_ || *loadedProxy_ != state.configuration.proxy) loadProxy();
        check_->setText(proxyChanged() ? "保存并检查" : "检查");
        check_->setEnabled(editable && !state.isCheckingProxy);
    }
    if (add_) add_->setEnabled(editable);
    if (commandsFooter_) {
        std::string name = "终端";
        // Index 0 is the default terminal and keeps the general name; a later entry puts its own
        // title into the text.
        if (terminalPicker_ && terminalPicker_->currentIndex() > 0) name = terminalPicker_->currentText().toStdString();
        commandsFooter_->setText(
            qt("按快捷键在「" + name +
               "」新窗口运行这一行，直接进入 Agent。「新建任务」也用这些命令：先切到项目目录，"
               "再在后面带上「-- '任务描述'」，按所选权限取一行。可换成自己的包装命令，留空用灰色的默认命令。"
               "运行位置选「Codex」时不开终端，由 Zadadizu 直接交给 Codex。"));
    }
    if (s_.monitor) {
        const auto& chords = s_.monitor->launchHotKeys();
        const auto& errors = s_.monitor->launchHotKeyErrors();
        for (auto* recorder : commandRecorders_) {
            const std::string key = recorder->property("commandKey").toString().toStdString();
            // A recorder in use is left as it is, so that a refresh, which comes at least once a
            // second, does not replace the chord being entered.
            if (!recorder->button()->isRecording()) {
                auto it = chords.find(key);
                recorder->setHotKey(it == chords.end() ? std::nullopt : std::optional<HotKey>(it->second));
            }
        }
        if (page_)
            for (QLabel* error : page_->findChildren<QLabel*>()) {
                const QVariant key = error->property("commandKey");
                if (!key.isValid()) continue;
                auto it = errors.find(key.toString().toStdString());
                error->setText(it == errors.end() ? QString() : qt(it->second));
                error->setVisible(it != errors.end());
            }
    }
    refreshRows();
}

// Looks for changes made outside the pane, such as an editor installed while the window is open.
// The host list is left as it was while an extension is being installed. Most ticks change
// nothing, and the signature then keeps the rows from being remade.
void AppsPane::tick() {
    canFrame_ = s_.canFrame && s_.canFrame();
    if (installing_.empty() && s_.workspace)
        hosts_ = Host::all(*s_.workspace, s_.editors ? s_.editors() : std::vector<Editor>{}, s_.extensionID);
    update_.request();
}

// MARK: - Sheets

void AppsPane::openEditor(const AppProfile& profile) {
    if (editor_) editor_->close();
    editor_ = new ProfileEditor(s_.model, profile, s_.workspace, s_.choosePath, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->setWindowModality(Qt::WindowModal);
    editor_->open();
}

void AppsPane::openDetails() {
    if (details_) details_->close();
    details_ = new ConnectionDetails(s_.model, s_.reveal, this);
    details_->setAttribute(Qt::WA_DeleteOnClose);
    details_->setWindowModality(Qt::WindowModal);
    details_->open();
}

// MARK: - Dropping apps

void AppsPane::setDropping(bool dropping) {
    dropping_ = dropping;
    overlay_->setVisible(dropping);
    overlay_->raise();
    if (!empty_) return;
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, dropping ? settingsform::accent() : kit::Palette::ink2);
    empty_->setPalette(palette);
    empty_->setText(dropping ? "松开即可添加" : "把 App 从文件管理器拖到这里，或点「添加应用」");
}

// Returns false, with nothing changed, when the model is busy or its configuration cannot be used.
// Otherwise it opens the app tab and saves a profile for each file that qualifies. True means the
// drop was taken, even if every file was skipped.
bool AppsPane::dropFiles(const std::vector<fs::path>& files) {
    const LauncherState& state = s_.model->current();
    if (state.isBusy || !state.configurationUsable) return false;
    setTab(AppsTab::app);
    std::set<std::string> hostPaths;
    for (const Host& host : hosts_)
        if (host.url) hostPaths.insert(host.url->string());
    for (const fs::path& file : files) {
        const std::string path = file.string();
        // The extension is compared exactly, so "Tool.desktop" passes while "Tool.txt" and
        // "Tool.DESKTOP" are skipped. Paths of known hosts are left out too, as those are not
        // other applications.
        if ((file.extension() != ".desktop" && file.extension() != ".app") || hostPaths.contains(path)) continue;
        // Read again for each file rather than once before the loop, since saveProfile() below may
        // have changed the list. A path that is already saved is skipped, so dropping an
        // application again adds no second entry.
        const auto& profiles = s_.model->current().configuration.profiles;
        if (std::any_of(profiles.begin(), profiles.end(), [&](const AppProfile& p) { return p.path == path; })) continue;
        AppProfile profile{
            .id = uuid::make(), .kind = AppKind::gui, .path = path, .launchMethod = LaunchMethod::environment};
        profile.name = applicationName(file);
        if (s_.workspace)
            if (auto bundle = s_.workspace->bundle(file)) profile.bundleIdentifier = bundle->identifier;
        s_.model->saveProfile(profile);
    }
    return true;
}

// Any drag with URLs is accepted here; dropFiles() later sorts out which files are applications.
void AppsPane::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setDropping(true);
}

void AppsPane::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropping(false);
    QWidget::dragLeaveEvent(event);
}

// A drop brings no leave event, so the border is hidden here as well. URLs that are not local
// files are left out.
void AppsPane::dropEvent(QDropEvent* event) {
    setDropping(false);
    std::vector<fs::path> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    // Saved after the drop ends, so the drag source is not kept waiting.
    QMetaObject::invokeMethod(
        this, [this, files] { dropFiles(files); }, Qt::QueuedConnection);
}

void AppsPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is not part of the layout, so its size has to follow the pane's by hand.
    overlay_->setGeometry(rect());
}

}  // namespace veviva
