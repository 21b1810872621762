/*
 * Two dialogs edit launcher data through a shared LauncherModel, helped by small functions for
 * names, fonts and colours. The profile editor fills its fields from a profile handed in, and on
 * saving builds a new profile from them for the model to take or refuse; only a taken one closes
 * the dialog by that route. The connection dialog follows the model's state: each notification
 * rewrites its labels, while the bypass field is filled once and written back at the end. In both
 * constructors a widget must exist before a handler or subscription that touches it can run.
 */
#include "ZizediZezi/Launcher/LaunchSheets.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "VevivaCore/Support/DateText.h"
#include "VevivaCore/Support/Text.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veviva {

namespace {

// Decodes UTF-8, so Chinese text from the model arrives intact; toStdString() on the way back
// encodes UTF-8 again.
QString sheetText(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = settingsform::footnote(text, parent);
    return label;
}

// setFamilies() replaces the families of the kit's font and keeps its size. The style hint matters
// only where neither named family is installed.
QFont monospaced(int size) {
    QFont font = kit::Typography::font(size);
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

std::string applicationName(const std::filesystem::path& file) {
    // An entry that can't be read, has no Name or has an empty one falls through to the file name,
    // so a profile still gets a usable name. The extension is compared case-sensitively.
    if (file.extension() == ".desktop")
        if (auto keys = desktopentry::read(file); keys && keys->contains("Name") && !keys->at("Name").empty())
            return desktopentry::unescapeValue(keys->at("Name"));
    // Only the last extension goes: "tool-1.2.AppImage" gives "tool-1.2".
    return file.stem().string();
}

// The comma goes in front of an entry once something is already written: "localhost" and "::1"
// give "localhost,::1", and an empty list gives "". ConnectionDetails::finish() compares the typed
// text with this very form, so a changed separator or added space must suit that field too.
std::string joinedBypass(const ProxyConfiguration& proxy) {
    std::string out;
    for (const auto& entry : proxy.bypass) out += (out.empty() ? "" : ",") + entry;
    return out;
}

// There is no default case, so a compiler with switch warnings can point out a new tint. Until it
// is handled here, such a tint gets the secondary colour.
QColor tintColour(ProxyTint tint) {
    switch (tint) {
    case ProxyTint::green: return kit::Palette::green;
    case ProxyTint::orange: return kit::Palette::orange;
    case ProxyTint::secondary: break;
    }
    return kit::Palette::ink2;
}

// MARK: - The profile editor

const char* const ProfileEditor::newName = "新应用";

ProfileEditor::ProfileEditor(std::shared_ptr<LauncherModel> model, AppProfile original, std::shared_ptr<Workspace> workspace,
                             PathChooser choosePath, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      original_(std::move(original)),
      workspace_(std::move(workspace)),
      chooser_(std::move(choosePath)) {
    setObjectName("profileEditor");
    setWindowTitle("启动设置");
    settingsform::applyPaneStyle(this);
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);
    column->addWidget(settingsform::label("启动设置", this, kit::Typography::font(15, kit::Typography::Weight::semibold),
                                          kit::Palette::ink));

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    name_ = new QLineEdit(sheetText(original_.name), this);
    name_->setObjectName("profileEditor.name");
    form->addRow(rowLabel("名称", this), name_);
    kind_ = new QComboBox(this);
    kind_->setObjectName("profileEditor.kind");
    // The order of the two items is a rule: index 1 means the command line tool, and choosePath(),
    // built() and the note's visibility all test that index, not the item data.
    kind_->addItem("图形 App", QStringLiteral("gui"));
    kind_->addItem("命令行工具", QStringLiteral("cli"));
    kind_->setCurrentIndex(original_.kind == AppKind::cli ? 1 : 0);
    form->addRow(rowLabel("类型", this), kind_);
    auto* pathRow = new QHBoxLayout;
    path_ = new QLineEdit(sheetText(original_.path), this);
    path_->setObjectName("profileEditor.path");
    auto* choose = new QPushButton("选择…", this);
    choose->setObjectName("profileEditor.choose");
    connect(choose, &QPushButton::clicked, this, [this] { this->choosePath(); });
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(choose);
    form->addRow(rowLabel("路径", this), pathRow);
    column->addLayout(form);

    options_ = new QToolButton(this);
    options_->setObjectName("profileEditor.options");
    options_->setText("启动选项");
    options_->setCheckable(true);
    options_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    options_->setArrowType(Qt::RightArrow);
    options_->setAutoRaise(true);
    column->addWidget(options_);
    optionsBox_ = new QWidget(this);
    auto* options = new QVBoxLayout(optionsBox_);
    options->setContentsMargins(0, 8, 0, 0);
    options->setSpacing(10);
    cliNote_ = caption("命令会在终端中交互运行。", optionsBox_);
    cliNote_->setObjectName("profileEditor.cliNote");
    options->addWidget(cliNote_);
    options->addWidget(caption("额外参数 · 每行一个", optionsBox_));
    arguments_ = new QPlainTextEdit(optionsBox_);
    arguments_->setObjectName("profileEditor.arguments");
    arguments_->setFont(monospaced(13));
    arguments_->setFixedHeight(64);
    // A newline separates arguments in both directions: joined here, split again in built().
    QStringList lines;
    for (const auto& argument : original_.arguments) lines << sheetText(argument);
    arguments_->setPlainText(lines.join('\n'));
    options->addWidget(arguments_);
    notes_ = new QLineEdit(sheetText(original_.notes.value_or("")), optionsBox_);
    notes_->setObjectName("profileEditor.notes");
    notes_->setPlaceholderText("备注");
    notes_->setAccessibleName("备注");
    options->addWidget(notes_);
    // Hidden to match the unchecked button and its right arrow; toggled fires only on a change, so
    // the first state has to be set by hand.
    optionsBox_->setVisible(false);
    column->addWidget(optionsBox_);
    connect(options_, &QToolButton::toggled, this, [this](bool open) {
        options_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        optionsBox_->setVisible(open);
        // The width is fixed, so only the height follows the opened or closed box.
        adjustSize();
    });
    // The index was set before this connection existed, so the handler is run once by hand for the
    // initial kind. The note lies inside the options box and needs that open as well to be seen.
    const auto followKind = [this] { cliNote_->setVisible(kind_->currentIndex() == 1); };
    connect(kind_, &QComboBox::currentIndexChanged, this, followKind);
    followKind();

    error_ = settingsform::warning({}, this);
    error_->setObjectName("profileEditor.error");
    // Plain text keeps a message holding "<" or "&", such as one quoting a path, from being read
    // as markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setVisible(false);
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("profileEditor.cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    save_ = new QPushButton("保存", this);
    save_->setObjectName("profileEditor.save");
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    settingsform::finishPane(this);
}

// Without a chooser the button does nothing, and a cancelled panel leaves both fields as they
// were.
void ProfileEditor::choosePath() {
    if (!chooser_) return;
    const AppKind kind = kind_->currentIndex() == 1 ? AppKind::cli : AppKind::gui;
    auto chosen = chooser_(kind, this);
    if (!chosen) return;
    path_->setText(sheetText(chosen->string()));
    const QString name = name_->text();
    // Only an empty name or the untouched initial one is replaced. Choosing an entry named
    // "Firefox" turns "新应用" into "Firefox", but a name the user typed stays.
    if (name.isEmpty() || name == newName) name_->setText(sheetText(applicationName(*chosen)));
}

// Starts from an empty profile, not from a copy of original_. What the dialog has no field for
// (id, launch method, hot key) must therefore be carried over line by line, and so must any such
// field added to AppProfile later, or saving drops it. Nothing is stored here; save() does that.
AppProfile ProfileEditor::built() const {
    AppProfile p;
    p.id = original_.id;
    p.name = text::trim(name_->text().toStdString());
    p.kind = kind_->currentIndex() == 1 ? AppKind::cli : AppKind::gui;
    p.path = text::trim(path_->text().toStdString());
    // Each non-empty line is one argument, untrimmed and not split at spaces: "--open", a blank
    // line and "my file" give two arguments, "--open" and "my file".
    for (const QString& line : arguments_->toPlainText().split('\n'))
        if (!line.isEmpty()) p.arguments.push_back(line.toStdString());
    // The editor offers no choice of method; the stored one stays.
    p.launchMethod = original_.launchMethod;
    // Looked up afresh from the path as typed, so the identifier follows a changed path. It stays
    // unset for command line tools, without a workspace, or when no bundle is found.
    if (p.kind == AppKind::gui && workspace_)
        if (auto bundle = workspace_->bundle(p.path)) p.bundleIdentifier = bundle->identifier;
    // An empty field leaves the note unset, which matches how a missing note is shown. Unlike name
    // and path, the note is not trimmed.
    const std::string notes = notes_->text().toStdString();
    if (!notes.empty()) p.notes = notes;
    p.hotKey = original_.hotKey;
    return p;
}

// The model decides whether the profile is acceptable; this dialog checks nothing itself. After a
// refusal it stays open with the entries untouched, so the user can correct them and save again.
bool ProfileEditor::save() {
    if (model_->saveProfile(built())) {
        accept();
        return true;
    }
    error_->setText(sheetText(model_->errorMessage().value_or("")));
    error_->setVisible(true);
    // The error takes room of its own: the window grows rather than squeezing the fields.
    adjustSize();
    return false;
}

// MARK: - Connection details

ConnectionDetails::ConnectionDetails(std::shared_ptr<LauncherModel> model,
                                     std::function<void(const std::filesystem::path&)> reveal, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), revealFile_(std::move(reveal)) {
    setObjectName("connectionDetails");
    setWindowTitle("连接详情");
    settingsform::applyPaneStyle(this);
    setFixedWidth(470);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);
    column->addWidget(settingsform::label("连接详情", this, kit::Typography::font(15, kit::Typography::Weight::semibold),
                                          kit::Palette::ink));
    // The labels start out empty; refresh() supplies their text and the headline's colour.
    endpoint_ = settingsform::label({}, this, monospaced(13), kit::Palette::ink);
    endpoint_->setObjectName("connectionDetails.endpoint");
    column->addWidget(endpoint_);
    headline_ = settingsform::label({}, this, kit::Typography::font(13), kit::Palette::ink2);
    headline_->setObjectName("connectionDetails.headline");
    column->addWidget(headline_);
    message_ = settingsform::label({}, this, kit::Typography::font(12), kit::Palette::ink2);
    message_->setObjectName("connectionDetails.message");
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message_);
    checkedAt_ = caption({}, this);
    checkedAt_->setObjectName("connectionDetails.checkedAt");
    column->addWidget(checkedAt_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    // Filled once only. refresh() leaves this field alone, so a probe that ends while the user is
    // typing does not overwrite the entry.
    bypass_ = new QLineEdit(sheetText(joinedBypass(model_->configuration().proxy)), this);
    bypass_->setObjectName("connectionDetails.bypass");
    bypass_->setPlaceholderText("直连地址");
    bypass_->setAccessibleName("直连地址");
    column->addWidget(bypass_);
    column->addWidget(caption("地址用逗号分隔。修改代理后，已有 App 需要退出重开才会采用新配置。", this));
    column->addWidget(caption("Zadadizu 使用已有代理，不修改系统代理。代理检查不代表目标 App 的全部流量经过代理。", this));
    auto* buttons = new QHBoxLayout;
    reveal_ = new QPushButton("显示配置文件", this);
    reveal_->setObjectName("connectionDetails.reveal");
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (revealFile_) revealFile_(model_->store().configURL());
    });
    auto* finished = new QPushButton("完成", this);
    finished->setObjectName("connectionDetails.done");
    finished->setDefault(true);
    connect(finished, &QPushButton::clicked, this, [this] { finish(); });
    buttons->addWidget(reveal_);
    buttons->addStretch(1);
    buttons->addWidget(finished);
    column->addLayout(buttons);
    settingsform::finishPane(this);
    // Must come after the labels are made, since refresh() writes to them. The subscription is the
    // last member, so it is destroyed before model_ and before the base class deletes the labels.
    subscription_ = model_->state.subscribe([this](const LauncherState&) { refresh(); });
}

void ConnectionDetails::refresh() {
    endpoint_->setText(sheetText(model_->endpointDescription()));
    headline_->setText(sheetText(model_->proxyHeadline()));
    // Changing a copy of the label's palette replaces the text colour and keeps its other roles.
    QPalette palette = headline_->palette();
    palette.setColor(QPalette::WindowText, tintColour(model_->proxyColor()));
    headline_->setPalette(palette);
    const auto& result = model_->current().status.proxy;
    // Until a probe result exists both rows are hidden, so any older text in them is not seen.
    message_->setVisible(result.has_value());
    checkedAt_->setVisible(result.has_value());
    if (result) {
        message_->setText(sheetText(result->message));
        checkedAt_->setText(sheetText(datetext::format(result->checkedAt, "y年M月d日 HH:mm:ss")));
    }
}

void ConnectionDetails::finish() {
    // Compared with the list stored now, not with the one shown at opening. An unchanged list
    // closes the dialog without a save.
    const ProxyConfiguration proxy = model_->configuration().proxy;
    const std::string typed = bypass_->text().toStdString();
    if (typed == joinedBypass(proxy)) {
        accept();
        return;
    }
    // Address and protocol are passed back as stored, so only the bypass list is new. If the model
    // refuses, the dialog stays open.
    if (model_->saveProxy(LauncherModel::addressText(proxy), proxy.protocol, typed)) accept();
}

}  // namespace veviva
