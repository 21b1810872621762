/*
 * Builds the controls for the island and fills them from the monitor and from ai.json. Most
 * controls are bound to a monitor field when they are created; the display picker, the style cards
 * and the summaries switch have handlers of their own. Whatever depends on several values, such as
 * footers, missing-requirement lines and enabled states, is worked out in refresh. The constructor
 * creates the controls first, then reads ai.json, then subscribes to changes and refreshes,
 * because refresh looks up controls by name and needs ai_ loaded. Later changes in the monitor
 * reach refresh through update_.
 */
#include "ZizediZezi/Settings/IslandPane.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Settings/IslandPaneRules.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Settings/SettingsBinding.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <system_error>

namespace veviva {

namespace R = IslandPaneRules;
using namespace settingsbinding;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The cast is unchecked, so it holds only for cards whose layout is a QVBoxLayout.
QVBoxLayout* columnOf(QFrame* card) { return static_cast<QVBoxLayout*>(card->layout()); }

}  // namespace

// update_ is handed refresh here, but nothing requests it until the end of the constructor, when
// the controls that refresh looks up exist. The monitor must not be null.
IslandPane::IslandPane(Services services, QWidget* parent)
    : Pane(QStringLiteral("islandPane"), parent), services_(std::move(services)), update_(this, [this] { refresh(); }) {
    CodexMonitorModel& m = *services_.monitor;

    // Where the island shows.
    auto place = addSection("island.placeSection", {});
    auto* shown = rowLabel("在屏幕顶部显示灵动岛", place.card);
    subscriptions_ += bindSwitch(addSwitch(place.card, "enabled", shown), m.island.enabled);
    auto* screen = addPicker(place.card, "screen", "显示屏");
    // The display's id is kept as item data under UserRole + 1, apart from the visible label. When
    // nothing is selected the index is -1, the data is invalid and nothing is written. An id equal
    // to the stored one is not written again.
    connect(screen, &QComboBox::currentIndexChanged, this, [this, screen](int index) {
        const QVariant id = screen->itemData(index, Qt::UserRole + 1);
        if (id.isValid() && services_.monitor->island.screenID() != id.toString().toStdString())
            services_.monitor->island.screenID.set(id.toString().toStdString());
    });
    // Created empty, because the text depends on the monitor's display message; refresh fills it
    // in.
    screenFooter_ = settingsform::footnote({}, place.box);
    screenFooter_->setObjectName("island.screenFooter");
    screenFooter_->setTextFormat(Qt::PlainText);
    screenFooter_->setContentsMargins(4, 0, 4, 0);
    place.box->layout()->addWidget(screenFooter_);

    // Holds every section after the first one. refresh hides this single widget when the island is
    // off, while the section with the main switch stays in reach.
    details_ = new QWidget(content());
    details_->setObjectName("island.details");
    auto* more = new QVBoxLayout(details_);
    more->setContentsMargins(0, 0, 0, 0);
    more->setSpacing(4);
    column()->addWidget(details_);

    // The look.
    auto look = addSection(
        "island.lookSection", "外观",
        "详细：收起时显示状态、数量和任务名。简洁：只保留状态图标和数量，给顶部面板上的图标让出空间。面板尺寸影响展开后的任务列表；结果浮层是指针停在任务行「查看结果」图标上时弹出的最终回复气泡，超出高度时出现滚动条。",
        more);
    preview_ = new IslandStylePreview({&m, services_.defaults, services_.screens, services_.clock}, look.card);
    columnOf(look.card)->addWidget(preview_);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    struct StyleText {
        IslandCompactStyle style;
        const char* title;
        const char* detail;
    };
    // One card for each style, kept in cards_ so that refresh can mark the one in use. The click
    // handler copies the style, since s ends with the loop.
    for (const StyleText& s : {StyleText{IslandCompactStyle::detailed, "详细（默认）", "状态、数量和任务名一目了然"},
                               StyleText{IslandCompactStyle::clean, "简洁", "给顶部面板让路"}}) {
        auto* card = new ChoiceCard(new IslandStyleThumbnail(s.style), s.title, s.detail, look.card);
        card->setObjectName(QStringLiteral("island.style.") + QString::fromUtf8(rawValue(s.style).data()));
        // Refreshing right after the write moves the selection mark at once, without waiting for
        // the update through update_.
        connect(card, &QAbstractButton::clicked, this, [this, style = s.style] {
            services_.monitor->island.compactStyle.set(style);
            refresh();
        });
        cards_[s.style] = card;
        cards->addWidget(card, 1);
    }
    columnOf(look.card)->addLayout(cards);
    subscriptions_ += bindPicker(addPicker(look.card, "fontDelta", "内容字号"), m.island.fontDelta, R::fontOptions());
    subscriptions_ += bindPicker(addPicker(look.card, "maxWidth", "最大面板宽度"), m.island.maxWidth, R::maxWidthOptions());
    subscriptions_ +=
        bindPicker(addPicker(look.card, "maxHeight", "最大面板高度"), m.island.maxHeight, R::maxHeightOptions());
    subscriptions_ += bindPicker(addPicker(look.card, "resultHeight", "结果浮层高度"), m.island.completionCardHeight,
                                 R::resultHeightOptions());

    // What the rows show.
    auto content = addSection("island.contentSection", "任务内容",
                              "开启任务摘要后，每个任务最近的对话片段会发送到你配置的语言模型。", more);
    subscriptions_ +=
        bindSwitch(addSwitch(content.card, "previews", rowLabel("显示 AI 最新回复", content.card)), m.island.showPreviews);
    // This switch is not bound to a monitor field like its neighbours: its toggled signal goes to
    // setSummaries, which writes the file and may have to put the switch back.
    auto* summaries =
        addSwitch(content.card, "summaries",
                  addFeature(content.card, "summaries", "任务摘要", "每个任务下显示一句带 ✦ 的现状，代替原始回复。"));
    summaryNote_ = settingsform::warning({}, content.card);
    summaryNote_->setObjectName("island.summaries.note");
    summaryNote_->setTextFormat(Qt::PlainText);
    summaryNote_->hide();
    columnOf(content.card)->addWidget(summaryNote_);
    connect(summaries, &QCheckBox::toggled, this, [this](bool on) { setSummaries(on); });
    subscriptions_ += bindSwitch(
        addSwitch(content.card, "workMap",
                  addFeature(content.card, "workMap", "今日图谱",
                             "灵动岛顶栏和托盘菜单里出现「今日图谱」，按项目串起今天的会话，可让 AI 总结今天做了什么。")),
        m.workMapEnabled);

    // Usage.
    auto usage = addSection(
        "island.usageSection", "用量",
        "用量只取各工具在本机已有的数据：Claude Code 来自它传给状态栏的 5 小时 / 7 天额度，Codex 来自本机会话记录；Zadadizu 不会为此请求 Anthropic 或 OpenAI 的服务。关闭「读取 Claude Code 用量」即恢复原来的状态栏设置。",
        more);
    subscriptions_ +=
        bindSwitch(addSwitch(usage.card, "showUsage", rowLabel("在顶栏显示用量", usage.card)), m.island.showUsage);
    // Its missing line carries the monitor's usageBridgeError, and refresh disables the switch
    // while usage is not shown in the top bar.
    subscriptions_ += bindSwitch(
        addSwitch(usage.card, "usageBridge",
                  addFeature(usage.card, "usageBridge", "读取 Claude Code 用量",
                             "在 Claude Code 的状态栏命令外加一层，保存它交给状态栏的用量数据；你的状态栏照常显示。")),
        m.claudeUsageBridge);

    // Approvals and questions.
    auto attention = addSection("island.attentionSection", "审批与提问", {}, more);
    subscriptions_ += bindSwitch(addSwitch(attention.card, "autoExpand",
                                           addFeature(attention.card, "autoExpand", "收到审批或提问时展开",
                                                      "卡片显示在灵动岛顶部，处理完或按 Esc 收起前保持展开。")),
                                 m.island.autoExpandOnAttention);
    // Meaningful only together with the switch above it, so refresh disables it while automatic
    // expansion is off.
    subscriptions_ += bindSwitch(addSwitch(attention.card, "smartSuppression",
                                           addFeature(attention.card, "smartSuppression", "Agent 终端在前台时不自动展开",
                                                      "你正看着发起请求的那个终端标签页时，直接在终端处理；灵动岛只计数。")),
                                 m.island.smartSuppression);
    subscriptions_ += bindSwitch(
        addSwitch(attention.card, "cardShortcuts",
                  addFeature(attention.card, "cardShortcuts", "卡片快捷键", "不用先点卡片，直接按键允许、拒绝或选择选项。")),
        m.island.attentionShortcutsEnabled);
    subscriptions_ += bindPicker(addPicker(attention.card, "modifier", "修饰键"), m.island.attentionShortcutModifier,
                                 R::modifierOptions());
    // The text names the chosen modifier's rules, so it is created empty here and set by refresh.
    attentionFooter_ = settingsform::footnote({}, attention.box);
    attentionFooter_->setObjectName("island.attentionSection.footer");
    attentionFooter_->setTextFormat(Qt::PlainText);
    attentionFooter_->setContentsMargins(4, 0, 4, 0);
    attention.box->layout()->addWidget(attentionFooter_);

    // Archiving.
    auto archive = addSection(
        "island.archiveSection", "归档",
        "已结束的任务看过之后（打开、查看结果或标为已读）再过这段时间，自动移出灵动岛；没看过的一直保留，运行中和等你处理的不会归档。选「不归档」时，已结束的任务一直留着，直到你右键「归档」；每个工具最多列出最近 40 个。也可以随时右键任务「归档」立即移走。归档的任务仍在「历史记录」中，有新动态时自动回到灵动岛。",
        more);
    subscriptions_ +=
        bindPicker(addPicker(archive.card, "autoArchive", "已读后自动归档"), m.autoArchiveMinutes, R::archiveOptions());
    finish();

    // Must come after the summary note is created, which readAI hides, and before the first
    // refresh, which reads ai_.
    readAI();
    // aiSaved is optional. When the model pane saves, the file is read again, so a model just
    // entered there clears the missing-model lines here without reopening the pane.
    if (services_.aiSaved)
        subscriptions_ += services_.aiSaved->changes([this](const std::uint64_t&) {
            readAI();
            refresh();
        });
    // The signal comes before the monitor has stored the new value, so refresh is requested
    // through update_ and not called directly.
    willChange_ = m.willChange.subscribe([this] { update_.request(); });
    refresh();
}

// Creates a switch, puts it in a row and registers it under the name that refresh and control()
// use. The name also gives the object name: "usageBridge" becomes "island.usageBridge". A plain
// label's text serves as the accessible name; other label widgets must bring an accessible name of
// their own.
QCheckBox* IslandPane::addSwitch(QFrame* card, const std::string& name, QWidget* label) {
    auto* toggle = new settingsform::Switch(card);
    toggle->setObjectName(qt("island." + name));
    const auto* feature = qobject_cast<QLabel*>(label);
    toggle->setAccessibleName(feature ? feature->text() : label->accessibleName());
    columnOf(card)->addLayout(settingsform::row(label, toggle));
    switches_[name] = toggle;
    return toggle;
}

// Like addSwitch, but for a combo box. The drop-down list is a widget of its own, so it gets its
// own object name ending in ".list". The options are added by the caller's binding or, for the
// displays, by refresh.
QComboBox* IslandPane::addPicker(QFrame* card, const std::string& name, const QString& label) {
    auto* picker = new QComboBox(card);
    picker->setObjectName(qt("island." + name));
    picker->view()->setObjectName(qt("island." + name + ".list"));
    picker->setAccessibleName(label);
    picker->setMinimumWidth(180);
    auto* title = rowLabel(label, card);
    columnOf(card)->addLayout(settingsform::row(title, picker));
    pickers_[name] = picker;
    return picker;
}

// Creates the label to pass on to addSwitch under the same name. It is kept in features_ because
// refresh sets its line about what the feature still lacks.
FeatureLabel* IslandPane::addFeature(QFrame* card, const std::string& name, const QString& title, const QString& detail) {
    auto* label = new FeatureLabel(title, detail, card);
    label->setObjectName(qt("island." + name + ".label"));
    label->missingLine()->setObjectName(qt("island." + name + ".missing"));
    features_[name] = label;
    return label;
}

// Returns null for an unknown name, as do the three lookups below. refresh uses at() instead,
// which throws if an expected control was never added.
QCheckBox* IslandPane::control(const std::string& name) const {
    auto found = switches_.find(name);
    return found == switches_.end() ? nullptr : found->second;
}

QComboBox* IslandPane::picker(const std::string& name) const {
    auto found = pickers_.find(name);
    return found == pickers_.end() ? nullptr : found->second;
}

FeatureLabel* IslandPane::feature(const std::string& name) const {
    auto found = features_.find(name);
    return found == features_.end() ? nullptr : found->second;
}

ChoiceCard* IslandPane::styleCard(IslandCompactStyle style) const {
    auto found = cards_.find(style);
    return found == cards_.end() ? nullptr : found->second;
}

// Replaces the pane's copy of the file, including whether it could be read. A note about an
// earlier failed save no longer applies, so it is hidden.
void IslandPane::readAI() {
    ai_ = AISummaryConfig::loadChecked(services_.store);
    summaryNote_->hide();
}

// Ends in one of two ways: the file is written and ai_ follows it, or a failure text is shown and
// ai_.config.enabled keeps its old value. The refresh at the end then draws the switch from ai_.
// For example, if summaries are off, the user turns them on and the write throws, ai_ still says
// off and the switch goes back to off.
void IslandPane::setSummaries(bool on) {
    std::optional<std::string> failure;
    // A file that could not be read is not written to. The pane keeps refusing until readAI loads
    // it successfully.
    if (ai_.unreadable) {
        failure = unreadableText;
    } else {
        try {
            // Only the switch changes: an endpoint the model pane saved meanwhile stays.
            if (AISummaryConfig::update(services_.store, [on](AISummaryConfig& stored) { stored.enabled = on; })) {
                // Loading again picks up an endpoint or model saved elsewhere, which hasModel
                // depends on. The switch is then set to the value just written.
                ai_ = AISummaryConfig::loadChecked(services_.store);
                ai_.config.enabled = on;
            } else {
                // The file became unreadable after the last load. Remembering this makes the next
                // attempt stop before it tries to write.
                ai_.unreadable = true;
                failure = unreadableText;
            }
        } catch (const std::exception& error) {
            failure = settingsform::unsavedText("ai.json", error).toStdString();
        }
    }
    summaryNote_->setText(failure ? qt(*failure) : QString());
    summaryNote_->setVisible(failure.has_value());
    refresh();
}

// Draws the state that the bindings do not cover, from the monitor and ai_. It can be called at
// any time after construction and writes no setting, because signals are blocked around the
// controls whose handlers would.
void IslandPane::refresh() {
    CodexMonitorModel& m = *services_.monitor;
    const bool enabled = m.island.enabled();
    details_->setVisible(enabled);

    auto* screen = pickers_.at("screen");
    {
        // Clearing, adding and selecting all change the current index. Blocked, the constructor's
        // handler does not take the rebuilding for a choice by the user.
        const QSignalBlocker quiet(screen);
        const auto options = R::screenOptions(m.displays(), m.island.screenID());
        screen->clear();
        // Stays -1 if no option carries the stored id. It must still be applied below, because
        // adding the first item to an empty combo box selects it. With options A, B and C and B
        // stored, the result is 1.
        int chosen = -1;
        for (const auto& option : options) {
            screen->addItem(qt(option.label));
            screen->setItemData(screen->count() - 1, qt(option.value), Qt::UserRole + 1);
            if (option.value == m.island.screenID()) chosen = screen->count() - 1;
        }
        screen->setCurrentIndex(chosen);
        // The picker sits outside details_ and stays visible when the island is off, so it is
        // disabled instead.
        screen->setEnabled(enabled);
    }
    screenFooter_->setText(qt(R::screenFooter(m.islandDisplayMessage())));

    for (auto& [style, card] : cards_) card->setSelected(style == m.island.compactStyle());

    {
        auto* summaries = switches_.at("summaries");
        // Without the blocker, putting the switch back after a failed save would emit toggled and
        // run setSummaries again.
        const QSignalBlocker quiet(summaries);
        summaries->setChecked(ai_.config.enabled);
    }
    // Summaries and the work map both need a configured model, so one answer serves both of their
    // missing lines.
    const bool hasModel = ai_.config.hasModel();
    features_.at("summaries")->setMissing(R::summaryMissing(ai_.config.enabled, hasModel));
    features_.at("workMap")->setMissing(R::workMapMissing(m.workMapEnabled(), hasModel));
    features_.at("usageBridge")->setMissing(m.usageBridgeError());

    // These controls depend on another switch. Only whether they can be used changes here; their
    // stored values are kept for when the other switch is turned on again.
    switches_.at("usageBridge")->setEnabled(m.island.showUsage());
    switches_.at("smartSuppression")->setEnabled(m.island.autoExpandOnAttention());
    pickers_.at("modifier")->setEnabled(m.island.attentionShortcutsEnabled());
    attentionFooter_->setText(qt(R::attentionFooter(m.island.attentionShortcutModifier())));
}

}  // namespace veviva
