/*
 * Builds the settings page for the language model: fields for the endpoint, model and key, a
 * button that tries them out, and a privacy note. An edit in one of the three fields runs save(),
 * which merges them into the stored configuration, and then refreshButton(), which decides whether
 * a test may start. A test uses what the fields hold at that moment, not what the store holds. Its
 * progress lives in testState_, and setTestState() passes each change on to the result label and
 * the button.
 */
#include "ZizediZezi/Settings/AssistantPane.h"

#include "VevivaCore/AI/SessionSummarizer.h"
#include "VevivaCore/AI/SummaryLine.h"
#include "VevivaCore/Support/Paths.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veviva {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Used both at load time and in save(), which has to put this wording back after an exception
// message has replaced it.
const char* unreadableText = "ai.json 无法读取，未保存。";

const QColor& orange = kit::Palette::orange;

// The eye of the key field: open while the key is hidden, struck through when shown.
QIcon eyeIcon(bool struck) { return QIcon(kit::Icons::pixmap(struck ? "eye.slash" : "eye", 16, kit::Palette::ink2, 2)); }

// "~/.config/Veviva" rather than the whole home path.
QString displayedFolder(const std::filesystem::path& folder) {
    QString path = qt(folder.string());
    QString home = qt(paths::userHome().string());
    // The home folder must match as a whole path component: with the home /home/ann,
    // /home/ann/.config/x becomes ~/.config/x, but /home/anna/x stays as it is. An empty home is
    // skipped, since every absolute path would then match the prefix "/".
    if (!home.isEmpty() && (path == home || path.startsWith(home + "/"))) path = "~" + path.mid(home.size());
    return path;
}

}  // namespace

TestResult::TestResult(QWidget* parent) : QLabel(parent) {
    setObjectName("testResult");
    setWordWrap(true);
    QFont smaller = font();
    smaller.setPointSizeF(smaller.pointSizeF() * 0.85);
    setFont(smaller);
    // Must follow setFont(), because setState() works out the maximum height from the current
    // font's metrics.
    setState(TestState::idle());
}

// Idle and running both clear the text, so the colour left over from an earlier result doesn't
// show.
void TestResult::setState(const TestState& state) {
    state_ = state;
    QPalette palette = this->palette();
    switch (state.kind) {
    case TestState::Kind::passed:
        setText("✓ " + qt(state.text));
        // Reads a palette role this method never changes, so a pass after a failure doesn't
        // inherit the orange left in WindowText.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        break;
    case TestState::Kind::failed:
        setText(qt(state.text));
        palette.setColor(QPalette::WindowText, orange);
        break;
    case TestState::Kind::idle:
    case TestState::Kind::running: setText({}); break;
    }
    setPalette(palette);
    // At most two lines.
    setMaximumHeight(fontMetrics().lineSpacing() * 2 + 2);
}

KeyField::KeyField(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    input_ = new QLineEdit(this);
    input_->setObjectName("keyInput");
    input_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    eye_ = new QToolButton(this);
    eye_->setObjectName("eyeButton");
    eye_->setAutoRaise(true);
    eye_->setFixedWidth(22);
    eye_->setIconSize(QSize(16, 16));
    row->addWidget(input_, 1);
    row->addWidget(eye_);
    connect(eye_, &QToolButton::clicked, this, &KeyField::toggle);
    refresh();
}

void KeyField::toggle() {
    revealed_ = !revealed_;
    refresh();
}

// Derives the echo mode, icon and labels from revealed_ alone, so they can't disagree. Switching
// the echo mode leaves the text itself untouched and so triggers no save.
void KeyField::refresh() {
    input_->setEchoMode(revealed_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(eyeIcon(revealed_));
    eye_->setToolTip(revealed_ ? "隐藏" : "显示");
    eye_->setAccessibleName((revealed_ ? "隐藏 " : "显示 ") + title_);
}

// testModel() passes on this fixed exchange in place of text from a real session.
std::string AssistantPane::sampleTranscript() { return "用户：把按钮改成蓝色\n助手：已修改并通过构建"; }

AssistantPane::AssistantPane(ConfigStore store, std::shared_ptr<ChatService> chat, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), chat_(std::move(chat)) {
    setObjectName("assistantPane");
    // Reads through the member, as the store parameter has already been moved from.
    auto loaded = AISummaryConfig::loadChecked(store_);
    // No widget here edits this flag; it is kept so that settings() can return a complete
    // configuration.
    enabled_ = loaded.config.enabled;

    settingsform::applyPaneStyle(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(6);

    layout->addWidget(settingsform::header("语言模型", this));
    auto* modelSection = settingsform::section(this, "modelSection");
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The cast relies on section() giving its widget a QVBoxLayout; plain QLayout has no
    // addLayout().
    static_cast<QVBoxLayout*>(modelSection->layout())->addLayout(form);
    endpoint_ = new QLineEdit(qt(loaded.config.endpoint), modelSection);
    endpoint_->setObjectName("endpoint");
    endpoint_->setPlaceholderText("https://…/chat/completions");
    model_ = new QLineEdit(qt(loaded.config.model), modelSection);
    model_->setObjectName("model");
    key_ = new KeyField("API Key", modelSection);
    key_->input()->setText(qt(loaded.config.apiKey));
    form->addRow("接口地址", endpoint_);
    form->addRow("模型", model_);
    form->addRow("API Key", key_);

    auto* testRow = new QHBoxLayout;
    testButton_ = new QPushButton("测试连接", modelSection);
    testButton_->setObjectName("testButton");
    testButton_->setFont(kit::Typography::font(12));
    result_ = new TestResult(modelSection);
    testRow->addWidget(testButton_, 0, Qt::AlignVCenter);
    testRow->addWidget(result_, 1, Qt::AlignVCenter);
    form->addRow(testRow);

    // A file we cannot read is kept as it is; the pane says why nothing is saved.
    unreadable_ = settingsform::warning(unreadableText, modelSection);
    unreadable_->setObjectName("unreadableNote");
    unreadable_->setVisible(loaded.unreadable);
    form->addRow(unreadable_);
    layout->addWidget(modelSection);

    auto* modelNote = settingsform::footnote(
        "支持任何兼容 OpenAI Chat Completions 的 HTTPS 接口。只在用到它的功能开启时调用：灵动岛的任务摘要与今日图谱、提醒的语音措辞、手机的 AI 对话。",
        this);
    modelNote->setObjectName("modelNote");
    layout->addWidget(modelNote);

    layout->addSpacing(12);
    layout->addWidget(settingsform::header("隐私", this));
    auto* privacySection = settingsform::section(this, "privacySection");
    auto* privacy = settingsform::footnote(
        "功能开启后，每个任务最近的对话片段（约 4000 字，不含思考过程与工具输出）会发送到上面的接口。配置只保存在本机 " +
            displayedFolder(store_.rootURL()) + "，仅你的账户可读。",
        privacySection);
    privacy->setObjectName("privacyNote");
    privacySection->layout()->addWidget(privacy);
    layout->addWidget(privacySection);
    layout->addStretch(1);

    // Connected after the fields are filled, so putting in the loaded values doesn't count as an
    // edit.
    for (QLineEdit* field : {endpoint_, model_, key_->input()})
        connect(field, &QLineEdit::textChanged, this, [this] {
            save();
            refreshButton();
        });
    connect(testButton_, &QPushButton::clicked, this, &AssistantPane::testModel);
    settingsform::finishPane(this);
    // While this flag is set, save() returns at once, so it is cleared only when the page is
    // complete.
    loading_ = false;
    refreshButton();
}

AISummaryConfig AssistantPane::settings() const {
    return {.enabled = enabled_,
            .endpoint = endpoint_->text().toStdString(),
            .apiKey = key_->input()->text().toStdString(),
            .model = model_->text().toStdString()};
}

void AssistantPane::save() {
    if (loading_) return;
    auto current = settings();
    try {
        // Only this pane's fields change; what another pane wrote meanwhile stays.
        bool saved = AISummaryConfig::update(store_, [&](AISummaryConfig& stored) {
            // Only three fields are copied: enabled_ may be out of date by now, so the stored flag
            // is left alone.
            stored.endpoint = current.endpoint;
            stored.apiKey = current.apiKey;
            stored.model = current.model;
        });
        unreadable_->setText(unreadableText);
        unreadable_->setVisible(!saved);
        // The callback is optional and runs only when the update reports success.
        if (saved && onSaved) onSaved();
    } catch (const std::exception& error) {
        // Said under the fields the user just changed; the next change tries again.
        unreadable_->setText(settingsform::unsavedText("ai.json", error));
        unreadable_->setVisible(true);
    }
}

void AssistantPane::refreshButton() {
    bool running = testState_.kind == TestState::Kind::running;
    testButton_->setText(running ? "测试中…" : "测试连接");
    testButton_->setEnabled(!running && settings().hasModel());
}

// The state is stored first because refreshButton() reads testState_.
void AssistantPane::setTestState(TestState state) {
    testState_ = std::move(state);
    result_->setState(testState_);
    refreshButton();
}

void AssistantPane::testModel() {
    // Repeats the button's own conditions, so a direct call can't start a second test or send an
    // incomplete configuration.
    if (testState_.kind == TestState::Kind::running || !settings().hasModel()) return;
    // Set before the request goes out, so that even an immediate reply replaces the running state
    // and not the other way round.
    setTestState(TestState::running());
    // The reply may arrive after the pane has been destroyed; the guarded pointer is then null and
    // the outcome is dropped.
    QPointer<AssistantPane> pane(this);
    auto request = SessionSummarizer::request(sampleTranscript(), "已完成");
    chat_->chat(request, settings(), [pane](ChatOutcome outcome) {
        if (!pane) return;
        if (outcome.ok()) {
            // Shows the summary text parsed from the reply, not the raw reply.
            pane->setTestState(TestState::passed(SummaryLine::parse(outcome.text).text));
        } else {
            pane->setTestState(TestState::failed("失败：" + outcome.error->description()));
        }
    });
}

}  // namespace veviva
