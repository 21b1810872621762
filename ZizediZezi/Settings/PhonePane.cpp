/*
 * Builds the settings pane for reaching the user's phone: a remote section for a DingTalk or
 * Feishu bot, a Bark push section with its list of push kinds, and a note that appears while both
 * are on. The constructor creates the widgets of both channels once, and refresh() then copies the
 * current state into them and decides what is visible. Edits travel the other way, since signal
 * handlers write straight into the remote's settings or the push notifier, with no save step.
 * Repaints come from the observed remote, from the push notifier's last error, or from handlers
 * that call refresh() themselves. Code that sets widgets from state must not set off those
 * handlers, or a repaint would write settings back.
 */
#include "ZizediZezi/Settings/PhonePane.h"

#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace veviva {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }
// The length is passed explicitly because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The cast is unchecked, so this may be called only on widgets whose layout is a QVBoxLayout, such
// as those made by group() and the section cards used below.
QVBoxLayout* columnOf(QWidget* widget) { return static_cast<QVBoxLayout*>(widget->layout()); }

// A plain column holding rows that show and hide together.
QWidget* group(QWidget* parent, const QString& name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* column = new QVBoxLayout(widget);
    // Zero margins keep nested rows aligned with rows placed directly in the card. The group is
    // not put into a layout here, so the caller adds it where the rows belong.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return widget;
}

// The palette is copied and put back with one role changed, so the label's other colours stay as
// they were.
void colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// At most two lines, in orange.
QLabel* twoLineWarning(QWidget* parent, const QString& name) {
    auto* label = settingsform::warning({}, parent);
    label->setObjectName(name);
    // The label shows error strings, and plain text keeps Qt from interpreting anything in them as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Two line spacings plus 2 pixels of slack: a spacing of 16 gives a cap of 34. A longer
    // message is cut off there instead of pushing the rows below it down.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    return label;
}

// QLineEdit::setText() moves the cursor to the end, so a refresh while the user types must leave a
// field alone when it already shows the stored value.
void setTextIfChanged(QLineEdit* field, const std::string& value) {
    if (field->text() != qt(value)) {
        const QSignalBlocker quiet(field);
        field->setText(qt(value));
    }
}

// toggled also fires on programmatic changes, and most switches here store a setting from it.
// Blocking signals lets refresh() mirror a setting without storing it again.
void setChecked(QAbstractButton* button, bool on) {
    if (button->isChecked() == on) return;
    const QSignalBlocker quiet(button);
    button->setChecked(on);
}

constexpr const char* larkHost = "open.larksuite.com";

}  // namespace

// refresh() must come after the builders, because it dereferences their widgets without null
// checks.
PhonePane::PhonePane(Services services, QWidget* parent)
    : Pane(QStringLiteral("phonePane"), parent), s_(std::move(services)), update_(this, [this] { refresh(); }) {
    buildRemote();
    buildPush();
    // The note starts empty because its wording contains the platform name, which follows the
    // chosen channel; refresh() fills it in.
    overlap_ = addSection("phone.overlap", {}, {});
    auto* note = settingsform::footnote({}, overlap_.card);
    note->setObjectName("phone.overlap.text");
    columnOf(overlap_.card)->addWidget(note);
    subscriptions_ += s_.remote->observe([this] { update_.request(); });
    // The last error is the one push value observed here. Handlers that change other push state on
    // which visible widgets depend therefore have to call refresh() themselves, as the push switch
    // and the device key do.
    subscriptions_ += s_.push->lastError().changes([this](const auto&) { update_.request(); });
    finish();
    refresh();
}

// Builds a row with a title and explanation on the left and a switch on the right. The switch
// takes `name` itself, while the row and the explanation get suffixes: "phone.quiet" gives
// "phone.quiet.row" and "phone.quiet.detail". `toggle` must not be null; connecting the switch is
// left to the caller.
QWidget* PhonePane::explained(QWidget* parent, QLayout* column, const QString& name, const QString& title,
                              const QString& detail, settingsform::Switch** toggle, QLabel** detailLabel) {
    auto* row = new QWidget(parent);
    row->setObjectName(name + ".row");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* text = new QWidget(row);
    auto* lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(rowLabel(title, text));
    auto* explanation = settingsform::footnote(detail, text);
    explanation->setObjectName(name + ".detail");
    lines->addWidget(explanation);
    // `detailLabel` may be null. It is passed only where refresh() rewrites the explanation later,
    // as for task groups and the AI chat.
    if (detailLabel) *detailLabel = explanation;
    auto* control = new settingsform::Switch(row);
    control->setObjectName(name);
    control->setAccessibleName(title);
    line->addWidget(text, 1);
    // Aligned to the top so the switch stays level with the title when the explanation wraps over
    // several lines.
    line->addWidget(control, 0, Qt::AlignTop);
    *toggle = control;
    column->addWidget(row);
    return row;
}

// Puts a caption on the left and an existing widget on the right. Only the row is named here, as
// "<name>.row"; the value's own object name is the caller's business. The returned row lets a
// caller hide caption and value together.
QWidget* PhonePane::labelled(QWidget* parent, QLayout* column, const QString& name, const QString& label, QWidget* value) {
    auto* row = new QWidget(parent);
    row->setObjectName(name + ".row");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(rowLabel(label, row), 0, Qt::AlignTop);
    line->addStretch(1);
    // The row becomes the parent and so the owner, which is why callers can pass widgets created
    // without a parent.
    value->setParent(row);
    line->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(row);
    return row;
}

// Creates only the widgets. The caller connects the button, and showTest() later sets its text,
// whether it is enabled, and the result beside it.
PhonePane::TestRow PhonePane::testRow(QWidget* parent, QLayout* column, const QString& name, const QString& title) {
    auto* row = new QWidget(parent);
    row->setObjectName(name + ".row");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    TestRow made;
    made.button = new QPushButton(title, row);
    made.button->setObjectName(name);
    made.button->setFont(kit::Typography::font(12));
    made.button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    made.result = new TestResult(row);
    made.result->setObjectName(name + ".result");
    line->addWidget(made.button, 0, Qt::AlignVCenter);
    line->addWidget(made.result, 1, Qt::AlignVCenter);
    line->addStretch(0);
    column->addWidget(row);
    return made;
}

void PhonePane::buildRemote() {
    remote_ = addSection("phone.remote", "钉钉 / 飞书", " ");  // the footer names the channel
    QWidget* card = remote_.card;
    auto* column = columnOf(card);
    explained(card, column, "phone.enabled", "手机远程",
              "和自己的钉钉或飞书机器人聊天：收到提醒，直接审批、回答、给任务发消息、开新任务，收发图片和文件。", &enabled_);
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { s_.remote->settings().setEnabled(on); });

    // Everything below the main switch goes into this one group, so refresh() can hide it all with
    // a single call while the remote is off.
    remoteRows_ = group(card, "phone.remoteRows");
    column->addWidget(remoteRows_);
    auto* rows = columnOf(remoteRows_);

    // Each builder appends to the same column, so the order of these calls is the order of the
    // rows on screen.
    buildChannelChoice(rows);
    buildDingTalkFields(rows);
    buildFeishuFields(rows);
    buildBinding(rows);
    buildRemoteOptions(rows);
    buildQuietHours(rows);
}

// A secret's field with its warning line; an edit is written through `write`.
void PhonePane::secretRow(QWidget* parent, QLayout* into, const QString& name, const QString& label, KeyField** field,
                          QLabel** error, std::function<void(std::string)> write) {
    *field = new KeyField(label, parent);
    (*field)->setObjectName(name);
    (*field)->input()->setPlaceholderText("只存在这台电脑上");
    (*field)->setMinimumWidth(260);
    labelled(parent, into, name, label, *field);
    *error = twoLineWarning(parent, name + ".error");
    // The warning is a separate widget under the field's row. refresh() fills it from the matching
    // error in the settings and hides it when there is none.
    into->addWidget(*error);
    // textEdited fires for the user's edits but not for setText(), so each keystroke is stored
    // while a refresh is not echoed back.
    connect((*field)->input(), &QLineEdit::textEdited, this, [write](const QString& text) { write(text.toStdString()); });
}

// A platform's how-to, folded under its toggle.
void PhonePane::guide(QWidget* parent, QLayout* into, int index, const QString& title, const QString& text) {
    auto* toggle = new QToolButton(parent);
    toggle->setObjectName(index == 0 ? "phone.dingtalk.guide" : "phone.feishu.guide");
    toggle->setText(title);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    into->addWidget(toggle);
    auto* content = settingsform::footnote(text, parent);
    content->setObjectName(toggle->objectName() + ".text");
    content->setContentsMargins(0, 4, 0, 0);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    into->addWidget(content);
    // `index` is the slot in both arrays, 0 for DingTalk and 1 for Feishu. refresh() walks the two
    // arrays in step, so a toggle and its text must share an index.
    guides_[index] = toggle;
    guideTexts_[index] = content;
    // Both guides share one open flag, so a guide opened for one channel is also open after
    // switching to the other. refresh() brings the second toggle in line with signals blocked;
    // otherwise that change would run this handler again.
    connect(toggle, &QToolButton::toggled, this, [this](bool open) {
        guideOpen_ = open;
        refresh();
    });
}

// A plain text field; an edit is written through `write`.
QLineEdit* PhonePane::field(QWidget* parent, QLayout* into, const QString& name, const QString& label,
                            const QString& placeholder, std::function<void(std::string)> write) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(260);
    // The visible caption is a separate label in the row, so the field carries the same text
    // itself for assistive tools.
    edit->setAccessibleName(label);
    labelled(parent, into, name, label, edit);
    connect(edit, &QLineEdit::textEdited, this, [write](const QString& text) { write(text.toStdString()); });
    return edit;
}

void PhonePane::buildChannelChoice(QVBoxLayout* rows) {
    auto* choices = new QWidget(remoteRows_);
    auto* choiceLine = new QHBoxLayout(choices);
    choiceLine->setContentsMargins(0, 0, 0, 0);
    choiceLine->setSpacing(0);
    auto* buttons = new QButtonGroup(choices);
    dingTalkChoice_ = new QPushButton("钉钉", choices);
    feishuChoice_ = new QPushButton("飞书", choices);
    dingTalkChoice_->setObjectName("phone.channel.dingtalk");
    feishuChoice_->setObjectName("phone.channel.feishu");
    for (auto* button : {dingTalkChoice_, feishuChoice_}) {
        button->setCheckable(true);
        buttons->addButton(button);
        choiceLine->addWidget(button);
    }
    labelled(remoteRows_, rows, "phone.channel", "渠道", choices);
    // clicked is used because setChecked() does not emit it. With toggled, choosing Feishu would
    // also fire for the DingTalk button as the group unchecks it, and that handler would ask for
    // DingTalk again.
    connect(dingTalkChoice_, &QPushButton::clicked, this,
            [this] { s_.remote->settings().setChannelKind(RemoteChannelKind::dingtalk); });
    connect(feishuChoice_, &QPushButton::clicked, this,
            [this] { s_.remote->settings().setChannelKind(RemoteChannelKind::feishu); });
}

void PhonePane::buildDingTalkFields(QVBoxLayout* rows) {
    // Both channels' fields exist at all times and write to separate settings; refresh() shows the
    // group of the selected channel.
    dingTalkFields_ = group(remoteRows_, "phone.dingtalk");
    auto* ding = columnOf(dingTalkFields_);
    guide(
        dingTalkFields_, ding, 0, "如何创建钉钉机器人？",
        "在钉钉开放平台建一个企业内部应用，添加机器人能力，消息接收模式选 Stream 模式，然后发布；把应用的 Client ID 和 Client Secret 填在下面。");
    clientID_ = field(dingTalkFields_, ding, "phone.clientID", "Client ID", "原 AppKey，以 ding 开头",
                      [this](std::string v) { s_.remote->settings().setClientID(std::move(v)); });
    secretRow(dingTalkFields_, ding, "phone.secret", "Client Secret", &secret_, &secretError_,
              [this](std::string v) { s_.remote->settings().setSecret(std::move(v)); });
    robotCode_ = field(dingTalkFields_, ding, "phone.robotCode", "RobotCode", "可不填，默认取机器人消息里的值",
                       [this](std::string v) { s_.remote->settings().setRobotCode(std::move(v)); });
    cardTemplate_ = field(dingTalkFields_, ding, "phone.cardTemplate", "卡片模板 ID", "可不填，形如 …-….schema",
                          [this](std::string v) { s_.remote->settings().setCardTemplateID(std::move(v)); });
    // A template ID is not a secret, so this row comes from field(), which has no warning line,
    // and one is added by hand. refresh() treats it like the two secret errors.
    cardTemplateError_ = twoLineWarning(dingTalkFields_, "phone.cardTemplate.error");
    ding->addWidget(cardTemplateError_);
    auto* templateNote = settingsform::footnote(
        "填了钉钉卡片平台上的卡片模板，审批、提问和助理的确认以带按钮的卡片发出，任务群顶部置顶任务卡；"
        "不填时以消息发出，点消息里的链接处理，也不置顶任务卡。",
        dingTalkFields_);
    templateNote->setObjectName("phone.cardTemplate.note");
    ding->addWidget(templateNote);
    rows->addWidget(dingTalkFields_);
}

void PhonePane::buildFeishuFields(QVBoxLayout* rows) {
    feishuFields_ = group(remoteRows_, "phone.feishu");
    auto* fei = columnOf(feishuFields_);
    guide(
        feishuFields_, fei, 1, "如何创建飞书机器人？",
        QString("在飞书开放平台（Lark 用 ") + larkHost +
            "）建一个企业自建应用，添加机器人能力；权限管理里开通 im:message、im:message:send_as_bot、im:message.p2p_msg:readonly、"
            "im:message.group_msg、im:chat、im:resource、im:message.reactions:write_only；事件与回调都选「使用长连接接收」，订阅 "
            "im.message.receive_v1、im.message.message_read_v1、im.chat.disbanded_v1、application.bot.menu_v6 和回调 "
            "card.action.trigger；然后发布版本，把 App ID 和 App Secret 填在下面。");
    domain_ = new QComboBox(feishuFields_);
    domain_->setObjectName("phone.domain");
    for (auto domain : Feishu::allDomains) domain_->addItem(qt(Feishu::label(domain)));
    labelled(feishuFields_, fei, "phone.domain", "版本", domain_);
    // The items were added in the order of Feishu::allDomains, so the chosen index leads straight
    // back to the domain. Sorting the items or inserting others would break that mapping.
    connect(domain_, &QComboBox::activated, this,
            [this](int index) { s_.remote->settings().setFeishuDomain(Feishu::allDomains[std::size_t(index)]); });
    appID_ = field(feishuFields_, fei, "phone.appID", "App ID", "以 cli_ 开头",
                   [this](std::string v) { s_.remote->settings().setFeishuAppID(std::move(v)); });
    secretRow(feishuFields_, fei, "phone.appSecret", "App Secret", &appSecret_, &appSecretError_,
              [this](std::string v) { s_.remote->settings().setFeishuSecret(std::move(v)); });
    rows->addWidget(feishuFields_);
}

void PhonePane::buildBinding(QVBoxLayout* rows) {
    // Created without a parent; labelled() hands it to its row.
    connection_ = new QLabel;
    connection_->setObjectName("phone.connection");
    connection_->setWordWrap(true);
    connection_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connection_->setMaximumWidth(380);
    labelled(remoteRows_, rows, "phone.connection", "连接", connection_);

    auto* bindValue = new QWidget;
    auto* bindLine = new QHBoxLayout(bindValue);
    bindLine->setContentsMargins(0, 0, 0, 0);
    binding_ = new QLabel(bindValue);
    binding_->setObjectName("phone.binding");
    // Selectable so the user can copy the /bind command with its code.
    binding_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label can show the owner's name, which must appear as typed and not be read as markup.
    binding_->setTextFormat(Qt::PlainText);
    unbind_ = new QPushButton("解除", bindValue);
    unbind_->setObjectName("phone.unbind");
    newCode_ = new QPushButton("换一个", bindValue);
    newCode_->setObjectName("phone.newCode");
    for (auto* button : {unbind_, newCode_}) button->setFont(kit::Typography::font(11));
    bindLine->addWidget(binding_);
    bindLine->addWidget(unbind_);
    bindLine->addWidget(newCode_);
    labelled(remoteRows_, rows, "phone.binding", "绑定", bindValue);
    bindNote_ = settingsform::footnote("绑定码 10 分钟内有效，只能在单聊里发。", remoteRows_);
    bindNote_->setObjectName("phone.binding.note");
    bindNote_->setAlignment(Qt::AlignRight);
    rows->addWidget(bindNote_);
    connect(unbind_, &QPushButton::clicked, this, [this] { s_.remote->unbind(); });
    connect(newCode_, &QPushButton::clicked, this, [this] { s_.remote->newBindCode(); });

    entries_ = twoLineWarning(nullptr, "phone.entries");
    entries_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    entries_->setMaximumWidth(380);
    // The row is kept, not just the label, so that the caption disappears too when there is no
    // error to show.
    entriesRow_ = labelled(remoteRows_, rows, "phone.entries", "聊天下方入口", entries_);
}

// The test message, task groups, the AI chat and its memory.
void PhonePane::buildRemoteOptions(QVBoxLayout* rows) {
    remoteTestRow_ = testRow(remoteRows_, rows, "phone.remoteTest", "发送测试消息");
    connect(remoteTestRow_.button, &QPushButton::clicked, this, &PhonePane::sendRemoteTest);

    // The explanation is left empty because its wording depends on the channel; refresh() supplies
    // it through groupsDetail_.
    explained(remoteRows_, rows, "phone.groups", "每个任务一个群", {}, &groups_, &groupsDetail_);
    connect(groups_, &QCheckBox::toggled, this, [this](bool on) { s_.remote->settings().setPerTaskGroups(on); });
    // Field and note sit in one group because they matter only for DingTalk with a group per task;
    // refresh() shows them under exactly that condition.
    coolAppRow_ = group(remoteRows_, "phone.coolApp");
    coolApp_ = field(coolAppRow_, columnOf(coolAppRow_), "phone.coolAppCode", "群聊酷应用编码",
                     "COOLAPP-1-…，开发者后台 › 应用 › 酷应用扩展",
                     [this](std::string v) { s_.remote->settings().setCoolAppCode(std::move(v)); });
    coolAppNote_ = settingsform::footnote(
        "机器人要靠应用的群聊酷应用进群：在开发者后台本应用的「酷应用扩展 › 扩展到群会话」建一个、发布，把编码填在这里。没填时照旧都发单聊。",
        coolAppRow_);
    coolAppNote_->setObjectName("phone.coolAppCode.note");
    columnOf(coolAppRow_)->addWidget(coolAppNote_);
    rows->addWidget(coolAppRow_);

    explained(remoteRows_, rows, "phone.aiChat", "AI 对话", {}, &aiChat_, &aiDetail_);
    connect(aiChat_, &QCheckBox::toggled, this, [this](bool on) { s_.remote->settings().setAiChat(on); });
    auto* memory = new QPushButton("在文件管理器中显示");
    memory->setObjectName("phone.memory");
    memory->setFont(kit::Typography::font(11));
    memoryRow_ = labelled(remoteRows_, rows, "phone.memory", "记忆", memory);
    connect(memory, &QPushButton::clicked, this, [this] {
        const auto folder = s_.store.rootURL() / "memory";
        std::error_code ignored;
        // The folder may not exist yet, so it is created before being shown. The error_code
        // overload keeps a failure from throwing out of the click handler; the error is dropped
        // and the reveal is still attempted.
        std::filesystem::create_directories(folder, ignored);
        // The callback may be empty, in which case the click does no more than create the folder.
        if (s_.reveal) s_.reveal(folder);
    });
}

// Away-only, quiet hours and the month's calls.
void PhonePane::buildQuietHours(QVBoxLayout* rows) {
    explained(remoteRows_, rows, "phone.awayOnly", "仅在离开这台电脑时主动发消息",
              "在手机上对话过的任务（一小时内）照常回报；你发的指令随时都会处理。", &awayOnly_);
    connect(awayOnly_, &QCheckBox::toggled, this, [this](bool on) { s_.remote->settings().setAwayOnly(on); });
    explained(remoteRows_, rows, "phone.quiet", "免打扰", "这段时间只发审批、提问和失败；完成的任务攒到结束时发一条早报。",
              &quiet_);
    connect(quiet_, &QCheckBox::toggled, this, [this](bool on) { s_.remote->settings().setQuietEnabled(on); });
    quietRange_ = new QWidget(remoteRows_);
    quietRange_->setObjectName("phone.quietRange");
    auto* range = new QHBoxLayout(quietRange_);
    range->setContentsMargins(0, 0, 0, 0);
    quietFrom_ = new QComboBox(quietRange_);
    quietTo_ = new QComboBox(quietRange_);
    quietFrom_->setObjectName("phone.quietFrom");
    quietTo_->setObjectName("phone.quietTo");
    // Item n is hour n, from "0:00" at index 0 to "23:00" at index 23. The handlers below store
    // the index as the hour and refresh() uses the hour as the index, so nothing may be added
    // before or between these items.
    for (auto* box : {quietFrom_, quietTo_})
        for (int hour = 0; hour < 24; ++hour) box->addItem(QString::number(hour) + ":00");
    range->addWidget(rowLabel("从", quietRange_));
    range->addWidget(quietFrom_);
    range->addSpacing(12);
    range->addWidget(rowLabel("到", quietRange_));
    range->addWidget(quietTo_);
    range->addStretch(1);
    rows->addWidget(quietRange_);
    connect(quietFrom_, &QComboBox::activated, this, [this](int hour) { s_.remote->settings().setQuietFrom(hour); });
    connect(quietTo_, &QComboBox::activated, this, [this](int hour) { s_.remote->settings().setQuietTo(hour); });

    calls_ = new QLabel;
    calls_->setObjectName("phone.calls");
    calls_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    labelled(remoteRows_, rows, "phone.calls", "本月接口调用", calls_);
}

void PhonePane::buildPush() {
    bark_ = addSection(
        "phone.bark", "Bark",
        "设备密钥在 Bark 首页的测试链接里：复制 https://…/这段密钥/… 中间那一段，不是设置里的 Device Token。默认使用 "
        "Bark 公共服务，也可以填自建的 HTTPS 服务器，Zadadizu 会向它的 /push 发送。");
    auto* column = columnOf(bark_.card);
    explained(bark_.card, column, "phone.push", "Bark 推送",
              "只推送提醒，审批和回答仍在电脑上完成；需要在 iPhone 上安装免费的 Bark App。", &pushEnabled_);
    // Enabling push shows or hides the rows, the footer and the list of kinds, and the constructor
    // observes none of this, so the handler repaints directly.
    connect(pushEnabled_, &QCheckBox::toggled, this, [this](bool on) {
        s_.push->setEnabled(on);
        refresh();
    });
    pushRows_ = group(bark_.card, "phone.pushRows");
    column->addWidget(pushRows_);
    auto* rows = columnOf(pushRows_);
    server_ = new QLineEdit;
    server_->setObjectName("phone.server");
    server_->setPlaceholderText(qt(BarkPush::defaultServer));
    server_->setMinimumWidth(260);
    labelled(pushRows_, rows, "phone.server", "服务器", server_);
    connect(server_, &QLineEdit::textEdited, this, [this](const QString& text) { s_.push->setServer(text.toStdString()); });
    deviceKey_ = new KeyField("设备密钥");
    deviceKey_->setObjectName("phone.deviceKey");
    deviceKey_->input()->setPlaceholderText("Bark 首页测试链接中间那段");
    deviceKey_->setMinimumWidth(260);
    labelled(pushRows_, rows, "phone.deviceKey", "设备密钥", deviceKey_);
    // The repaint is needed because the test button depends on the key: it is enabled once the key
    // is not empty. The server field has no such dependent, so its handler only stores the text.
    connect(deviceKey_->input(), &QLineEdit::textEdited, this, [this](const QString& text) {
        s_.push->setDeviceKey(text.toStdString());
        refresh();
    });
    pushTestRow_ = testRow(pushRows_, rows, "phone.pushTest", "发送测试推送");
    connect(pushTestRow_.button, &QPushButton::clicked, this, &PhonePane::sendPushTest);
    barkKinds_ = addSection(
        "phone.barkKinds", "Bark 推送什么",
        "关闭预览时只推送「需要审批」「任务已完成」这类通用文字。开启后，会话标题和内容片段会以明文经过你选择的 Bark "
        "服务器：不会公开，但服务器运营者可以看到。同一条推送 30 秒内只发一次。");
    auto* kinds = columnOf(barkKinds_.card);
    for (PushKind kind : PushKinds::allCases) {
        auto* toggle = new settingsform::Switch(barkKinds_.card);
        toggle->setObjectName(QString("phone.kind.") + qt(rawValue(kind)));
        toggle->setAccessibleName(qt(PushKinds::title(kind)));
        kinds->addLayout(settingsform::row(rowLabel(qt(PushKinds::title(kind)), barkKinds_.card), toggle));
        // Kept by kind so refresh() can check each switch against the notifier's current set.
        kinds_[kind] = toggle;
        // Takes a copy of the current set, changes this one kind and stores the whole set, so the
        // other kinds keep their state. `kind` is captured by value because the handler outlives
        // the loop.
        connect(toggle, &QCheckBox::toggled, this, [this, kind](bool on) {
            auto set = s_.push->kinds();
            if (on) set.insert(kind);
            else set.erase(kind);
            s_.push->setKinds(std::move(set));
        });
    }
    explained(barkKinds_.card, kinds, "phone.pushAway", "仅在离开这台电脑时推送",
              "屏幕锁定或熄灭，或 2 分钟没有键盘鼠标操作，即视为离开。", &pushAway_);
    connect(pushAway_, &QCheckBox::toggled, this, [this](bool on) { s_.push->setAwayOnly(on); });
    explained(barkKinds_.card, kinds, "phone.previews", "包含内容预览",
              "附上会话标题和内容的前 240 个字，换行和控制字符在本机去掉。", &previews_);
    connect(previews_, &QCheckBox::toggled, this, [this](bool on) { s_.push->setPreviews(on); });
}

// The three active states speak for themselves. Only `off` falls through, where the text separates
// a configured remote that is not connected from one still lacking credentials, and names the
// fields that the selected channel needs.
QString PhonePane::connectionText(const RazuvuVuzi& remote) {
    const auto& status = remote.status().current();
    switch (status.kind) {
    case RemoteStatus::Kind::connected: return "✓ 已连接";
    case RemoteStatus::Kind::connecting: return "连接中…";
    case RemoteStatus::Kind::failed: return qt(status.failure);
    case RemoteStatus::Kind::off: break;
    }
    if (remote.configured()) return "未连接";
    return remote.settings().channelKind().current() == RemoteChannelKind::feishu
               ? "填好 App ID 和 App Secret 后自动连接"
               : "填好 Client ID 和 Client Secret 后自动连接";
}

// The order of the tests matters. An owner wins over any state of the bind code, and closed or
// expired codes are caught before the last line, so the user is not told to send a code that no
// longer works.
QString PhonePane::bindingText(const RazuvuVuzi& remote) {
    if (!remote.ownerID().empty())
        return remote.ownerName().current().empty() ? "已绑定" : "已绑定 " + qt(remote.ownerName().current());
    if (remote.bindClosed().current()) return "绑定码错了 5 次，已停止绑定";
    if (remote.bindCodeLapsed()) return "绑定码已过期";
    return "在" + qt(remote.platformName()) + "里给机器人发 /bind " + qt(remote.bindCode().current());
}

// With a monthly limit the text reads like "1200 / 5000"; without one it is just the count.
QString PhonePane::callsText(const RazuvuVuzi& remote) {
    const QString count = QString::number(remote.callsThisMonth().current());
    if (auto limit = remote.monthlyCalls()) return count + " / " + QString::number(*limit);
    return count;
}

// True from 80 percent of the monthly limit, and false when there is no limit. Multiplying both
// sides avoids fractions: for a limit of 5000, 4000 calls give 40000 >= 40000 and warn, while 3999
// give 39990 and do not. The limit is widened to 64 bits before it is multiplied.
bool PhonePane::callsWarn(const RazuvuVuzi& remote) {
    auto limit = remote.monthlyCalls();
    return limit && remote.callsThisMonth().current() * 10 >= std::int64_t(*limit) * 8;
}

// An error that mentions the permission anywhere in its text is replaced by a hint to grant it;
// other errors are shown unchanged.
QString PhonePane::entriesText(const std::string& error) {
    if (error.find("Robot.SingleChat.ReadWrite") != std::string::npos)
        return "需要给应用开通 Robot.SingleChat.ReadWrite 权限";
    return qt(error);
}

// Shared by both test rows. `disabled` is the caller's own condition, such as not being bound or
// having no device key; a running test disables the button as well, so a second one cannot be
// started from it meanwhile.
void PhonePane::showTest(const TestRow& row, const TestState& state, bool disabled,
                         const std::optional<std::string>& lastError, const QString& title) {
    const bool running = state.kind == TestState::Kind::running;
    row.button->setText(running ? "发送中…" : title);
    row.button->setEnabled(!disabled && !running);
    // A finished test takes precedence over the last recorded error. While idle or running there
    // is no result yet, so a recorded error fills the place; it thus stays visible during a new
    // test.
    if ((state.kind == TestState::Kind::idle || running) && lastError) row.result->setState(TestState::failed(*lastError));
    else row.result->setState(state);
    // Read after setState(), because whether the result is shown depends on the text that call has
    // just produced.
    row.result->setVisible(!row.result->text().isEmpty());
}

void PhonePane::sendRemoteTest() {
    // The running state is set and drawn before sending, so even a callback made from within
    // sendTest() would have its result shown last.
    remoteTest_ = TestState::running();
    refresh();
    auto alive = alive_.watch();
    s_.remote->sendTest([this, alive](std::optional<std::string> failure) {
        // The reply can arrive after the pane is gone, and `this` is a bare pointer, so the check
        // has to come before any member is used. An empty `failure` means success.
        if (!alive) return;
        remoteTest_ =
            failure ? TestState::failed(*failure) : TestState::passed("已发出，请查看" + s_.remote->platformName() + "。");
        refresh();
    });
}

void PhonePane::sendPushTest() {
    pushTest_ = TestState::running();
    refresh();
    // Same guard as in sendRemoteTest(): the callback checks it before touching the pane. Success
    // here says that Bark accepted the message, not that the phone showed it, hence the wording.
    auto alive = alive_.watch();
    s_.push->sendTest([this, alive](std::optional<std::string> failure) {
        if (!alive) return;
        pushTest_ = failure ? TestState::failed(*failure) : TestState::passed("Bark 已接受，请查看手机。");
        refresh();
    });
}

// Rewrites the pane from current state and keeps no record of what changed, so it can be called at
// any time and repeatedly. A new widget that depends on state needs its update here, with signals
// blocked if its handler writes a setting.
void PhonePane::refresh() {
    RazuvuVuzi& remote = *s_.remote;
    const bool on = remote.settings().enabled().current();
    const bool feishu = remote.settings().channelKind().current() == RemoteChannelKind::feishu;
    const QString name = qt(remote.platformName());
    setChecked(enabled_, on);
    remoteRows_->setVisible(on);
    // Qt ignores unchecking the checked button of an exclusive group. When the channel goes from
    // DingTalk to Feishu this line therefore has no effect, and checking Feishu on the next one
    // clears DingTalk. In the other direction this line does the work.
    setChecked(dingTalkChoice_, !feishu);
    setChecked(feishuChoice_, feishu);
    dingTalkFields_->setVisible(!feishu);
    feishuFields_->setVisible(feishu);
    for (std::size_t i = 0; i < guides_.size(); ++i) {
        setChecked(guides_[i], guideOpen_);
        guides_[i]->setArrowType(guideOpen_ ? Qt::DownArrow : Qt::RightArrow);
        guideTexts_[i]->setVisible(guideOpen_);
    }
    setTextIfChanged(clientID_, remote.settings().clientID().current());
    setTextIfChanged(secret_->input(), remote.settings().secret().current());
    setTextIfChanged(robotCode_, remote.settings().robotCode().current());
    setTextIfChanged(appID_, remote.settings().feishuAppID().current());
    setTextIfChanged(appSecret_->input(), remote.settings().feishuSecret().current());
    {
        const QSignalBlocker quiet(domain_);
        // The indexes follow Feishu::allDomains, from which the box was filled, so Lark has to
        // remain its second entry.
        domain_->setCurrentIndex(remote.settings().feishuDomain().current() == Feishu::Domain::lark ? 1 : 0);
    }
    setTextIfChanged(cardTemplate_, remote.settings().cardTemplateID().current());
    for (auto [label, error] : {std::pair{secretError_, &remote.settings().secretError()},
                                std::pair{appSecretError_, &remote.settings().feishuSecretError()},
                                std::pair{cardTemplateError_, &remote.settings().cardTemplateError()}}) {
        label->setText(error->current() ? qt(*error->current()) : QString());
        label->setVisible(error->current().has_value());
    }

    connection_->setText(connectionText(remote));
    const auto kind = remote.status().current().kind;
    colour(connection_, kind == RemoteStatus::Kind::connected ? kit::Palette::green
                        : kind == RemoteStatus::Kind::failed  ? kit::Palette::orange
                                                              : kit::Palette::ink2);
    // A failure text can be long, so it is held to two lines. The maximum has to be lifted again
    // in the other states, or the cap would outlast the failure.
    connection_->setMaximumHeight(kind == RemoteStatus::Kind::failed ? connection_->fontMetrics().lineSpacing() * 2 + 2
                                                                     : QWIDGETSIZE_MAX);
    const bool bound = !remote.ownerID().empty();
    // True when nobody is bound and the code is unusable, the same cases in which bindingText()
    // returns a warning, so the orange colour and the text agree. Keep the two in step.
    const bool blocked = !bound && (remote.bindClosed().current() || remote.bindCodeLapsed());
    binding_->setText(bindingText(remote));
    colour(binding_, blocked ? kit::Palette::orange : kit::Palette::ink2);
    unbind_->setVisible(bound);
    newCode_->setVisible(!bound);
    bindNote_->setVisible(!bound);

    const auto& entriesError = remote.shortcutsError().current();
    entriesRow_->setVisible(entriesError.has_value());
    entries_->setText(entriesError ? entriesText(*entriesError) : QString());

    std::optional<std::string> lastRemote;
    if (remote.lastError().current()) lastRemote = "最近一次发送失败：" + *remote.lastError().current();
    // Sending a test requires a bound owner, so the button is disabled until there is one.
    showTest(remoteTestRow_, remoteTest_, !bound, lastRemote, "发送测试消息");

    setChecked(groups_, remote.settings().perTaskGroups().current());
    groupsDetail_->setText(QString("每个任务自动建一个群「[A•项目] 会话标题」，它的审批、提问、回复都发到群里；在群里") +
                           (feishu ? "直接" : " @机器人 ") +
                           "说话就是发给这个任务。单聊只用来和助理聊。任务从列表消失、终端也关了，一小时后群自动解散。");
    coolAppRow_->setVisible(!feishu && remote.settings().perTaskGroups().current());
    setTextIfChanged(coolApp_, remote.settings().coolAppCode().current());
    const std::string& code = remote.settings().coolAppCode().current();
    // A code made up only of spaces and tabs counts as missing: for "  " the search finds nothing
    // and the note stays. Any other character hides it.
    coolAppNote_->setVisible(code.find_first_not_of(" \t") == std::string::npos);

    setChecked(aiChat_, remote.settings().aiChat().current());
    // The AI configuration is loaded on each refresh and not observed, so the text reflects the
    // model setup as of the latest repaint.
    aiDetail_->setText(
        AISummaryConfig::load(s_.store).hasModel()
            ? "直接说话，AI 听懂后替你审批、转达、开任务，一两句回话；记得这台电脑、你和每个任务的要点。完成消息也由 AI 压成一两句。"
            : "需要先在「AI 模型」里配好模型；没配时，直接发的文字转给正在对话的任务。");
    memoryRow_->setVisible(remote.settings().aiChat().current());
    setChecked(awayOnly_, remote.settings().awayOnly().current());
    setChecked(quiet_, remote.settings().quietEnabled().current());
    quietRange_->setVisible(remote.settings().quietEnabled().current());
    // The hour doubles as the item index, so the stored values are expected to lie between 0 and
    // 23.
    for (auto [box, hour] : {std::pair{quietFrom_, remote.settings().quietFrom().current()},
                             std::pair{quietTo_, remote.settings().quietTo().current()}}) {
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(hour);
    }
    calls_->setText(callsText(remote));
    colour(calls_, callsWarn(remote) ? kit::Palette::orange : kit::Palette::ink2);

    remote_.footer->setText("Zadadizu 只主动连出，不开放端口，只听绑定的那个人；消息带命令、改动和回复的摘要，经" + name +
                            "服务器转发。手机发来的图片和文件存在「" + qt(RazuvuVuzi::inboxName(s_.home)) +
                            "」，随下一条消息交给任务。有任务在跑或等你时，电脑不会因空闲而睡眠（合盖仍会睡）。");
    remote_.footer->setVisible(on);

    PushNotifier& push = *s_.push;
    const bool pushOn = push.enabled();
    setChecked(pushEnabled_, pushOn);
    pushRows_->setVisible(pushOn);
    // The footer and the box of kinds lie outside pushRows_, so hiding that group does not cover
    // them and each needs its own call.
    bark_.footer->setVisible(pushOn);
    barkKinds_.box->setVisible(pushOn);
    setTextIfChanged(server_, push.server());
    setTextIfChanged(deviceKey_->input(), push.deviceKey());
    std::optional<std::string> lastPush;
    if (push.lastError().current()) lastPush = "最近一次推送失败：" + *push.lastError().current();
    showTest(pushTestRow_, pushTest_, push.deviceKey().empty(), lastPush, "发送测试推送");
    for (auto& [kind, toggle] : kinds_) setChecked(toggle, push.kinds().contains(kind));
    setChecked(pushAway_, push.awayOnly());
    setChecked(previews_, push.previews());

    overlap_.box->setVisible(on && pushOn);
    // The label is looked up by the object name given in the constructor. If the two names ever
    // differ, the lookup returns null and the note silently stays empty, so change them together.
    if (auto* note = overlap_.card->findChild<QLabel*>("phone.overlap.text"))
        note->setText(name + "和 Bark 都开着：同一个审批或完成两边都会收到。" + name + "已经能提醒，通常关掉 Bark 即可。");
}

}  // namespace veviva
