/*
 * Builds one launcher row for an application: icon, name, a second line, ability chips, a shortcut
 * recorder, an open button and a menu. The constructor makes the widgets from the inputs and ends
 * in refresh(), which sets what depends on the model's current state: the second line, the
 * recorder's chord, what is enabled and the menu. Shortcut edits, launches and removals go to the
 * model and leave in_ as it was. Whether the row has abilities decides the second line's fallback
 * and the wording of a removal.
 */
#include "ZizediZezi/Launcher/AppRow.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <filesystem>

namespace veviva {

namespace {

QString rowText(const std::string& text) { return QString::fromStdString(text); }

QColor chipColour(Ability::State state) {
    switch (state) {
    case Ability::State::ready: return kit::Palette::green;
    case Ability::State::limited: return kit::Palette::ink2;
    case Ability::State::setup: return kit::Palette::orange;
    }
    return kit::Palette::ink2;
}

const char* chipSymbol(Ability::State state) {
    switch (state) {
    case Ability::State::ready: return "checkmark";
    case Ability::State::limited: return "minus";
    case Ability::State::setup: return "exclamationmark.circle";
    }
    return "minus";
}

// The application's own icon: a desktop entry's Icon (a theme name or a file), else the
// file's icon from the desktop.
QPixmap applicationIcon(const std::string& path, int size) {
    // Stays null for a path that isn't a desktop entry, an entry that can't be read or one without
    // an Icon key; the file's icon from the desktop then takes its place.
    QIcon icon;
    if (path.ends_with(".desktop")) {
        if (auto keys = desktopentry::read(path); keys && keys->contains("Icon")) {
            const QString name = rowText(desktopentry::unescapeValue(keys->at("Icon")));
            icon = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
        }
    }
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileInfo(rowText(path)));
    return icon.pixmap(size, size);
}

// A row's second line: wrapped when it must be read whole (an error), else one line that
// ends in "…" where the controls beside it take the room.
class RowLine final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Elides only what is drawn: text() keeps the whole string, and the cut is worked out again at
    // each paint from the present width, so a wider row shows more of it.
    void paintEvent(QPaintEvent* event) override {
        if (wordWrap()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

}  // namespace

AbilityChips::AbilityChips(std::vector<Chip> chips, QWidget* parent) : QWidget(parent) {
    setObjectName("abilityChips");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (auto& chip : chips) {
        const Ability& a = chip.ability;
        auto* box = new QWidget(this);
        box->setObjectName(rowText("chip." + a.title));
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(3);
        auto* symbol = new QLabel(box);
        symbol->setPixmap(kit::Icons::pixmap(chipSymbol(a.state), 10, chipColour(a.state), devicePixelRatioF(),
                                             kit::Typography::Weight::bold));
        line->addWidget(symbol);
        auto* title = settingsform::label(rowText(a.title), box, kit::Typography::font(11),
                                          a.state == Ability::State::setup ? kit::Palette::orange : kit::Palette::ink2);
        line->addWidget(title);
        // The link needs both a title and something to call; with either missing the chip has no
        // button.
        if (a.actionTitle && chip.action) {
            auto* link = new QPushButton(rowText(*a.actionTitle), box);
            link->setObjectName(rowText("chip." + a.title + ".action"));
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            link->setFont(kit::Typography::font(11));
            link->setStyleSheet(
                QStringLiteral("QPushButton { border: none; padding: 0; color: %1; background: transparent; }")
                    .arg(settingsform::accent().name()));
            // The action is copied because `chips` ends with the constructor; box is the context,
            // so the connection goes when the chip does.
            connect(link, &QPushButton::clicked, box, [action = chip.action] { action(); });
            line->addWidget(link);
        }
        box->setToolTip(plainToolTip(rowText(a.help)));
        box->setAccessibleName(accessibleText(a));
        row->addWidget(box);
    }
    row->addStretch(1);
}

QString AbilityChips::accessibleText(const Ability& ability) { return rowText(ability.title + "：" + ability.help); }

AppRow::AppRow(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
    setObjectName(rowText("appRow." + in_.profile.id));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(10);

    icon_ = new QLabel(this);
    icon_->setObjectName(rowText("appRow." + in_.profile.id + ".icon"));
    icon_->setFixedSize(28, 28);
    icon_->setAlignment(Qt::AlignCenter);
    const bool exists = std::filesystem::exists(in_.profile.path);
    // A cli profile gets the terminal symbol whether or not its path exists; for the other kinds a
    // missing path gives the dashed symbol, an existing one the application's own icon.
    if (in_.profile.kind == AppKind::cli) {
        icon_->setPixmap(kit::Icons::pixmap("terminal", 21, kit::Palette::ink2, devicePixelRatioF()));
        icon_->setProperty("symbol", "terminal");
    } else if (!exists) {
        icon_->setPixmap(kit::Icons::pixmap("app.dashed", 21, kit::Palette::ink2, devicePixelRatioF()));
        icon_->setProperty("symbol", "app.dashed");
    } else {
        icon_->setPixmap(applicationIcon(in_.profile.path, 28));
    }
    row->addWidget(icon_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_ = settingsform::label(rowText(in_.profile.name), this, kit::Typography::font(13, kit::Typography::Weight::medium),
                                kit::Palette::ink);
    name_->setObjectName(rowText("appRow." + in_.profile.id + ".name"));
    texts->addWidget(name_);
    second_ = new RowLine(this);
    second_->setTextFormat(Qt::PlainText);
    second_->setFont(kit::Typography::font(11));
    second_->setObjectName(rowText("appRow." + in_.profile.id + ".second"));
    // One line that gives way to the controls beside it; the whole text is its tooltip.
    second_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With an ignored width the texts ask for no room of their own and take what the layout's
    // stretch gives them, so a long name can't push the recorder and buttons out of the row.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(second_);
    if (!in_.abilities.empty()) texts->addWidget(new AbilityChips(in_.abilities, this));
    row->addLayout(texts, 1);

    recorder_ = new ShortcutRecorder(in_.profile.hotKey, in_.keyCodes, this);
    recorder_->setObjectName(rowText("appRow." + in_.profile.id + ".recorder"));
    recorder_->setFixedWidth(ShortcutRecorder::width);
    recorder_->button()->setAccessibleName(rowText(in_.profile.name + " 快捷键"));
    recorder_->onHotKeyChanged = [this](std::optional<HotKey> chord) {
        // The edit is tried on a copy. When the model refuses it, in_ still has the old chord and
        // the recorder is set back to it.
        AppProfile copy = in_.profile;
        copy.hotKey = chord;
        if (!in_.model->saveProfile(copy)) recorder_->setHotKey(in_.profile.hotKey);
    };
    recorder_->onRecordingChanged = [this](bool recording) {
        if (in_.recording) in_.recording(recording);
    };
    row->addWidget(recorder_, 0, Qt::AlignVCenter);

    open_ = new QPushButton("打开", this);
    open_->setObjectName(rowText("appRow." + in_.profile.id + ".open"));
    open_->setToolTip("打开应用；已运行时切到前台");
    connect(open_, &QPushButton::clicked, this, [this] { in_.model->launch(in_.profile, true, nullptr); });
    row->addWidget(open_, 0, Qt::AlignVCenter);

    more_ = new QToolButton(this);
    more_->setObjectName(rowText("appRow." + in_.profile.id + ".more"));
    more_->setAutoRaise(true);
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    more_->setIcon(QIcon(kit::Icons::pixmap("ellipsis", 16, kit::Palette::ink2, devicePixelRatioF())));
    more_->setAccessibleName(rowText(in_.profile.name + " 更多操作"));
    // setMenu() doesn't take ownership, so the menu is made a child of the button. It must be
    // there before refresh(), which fills it through rebuildMenu().
    more_->setMenu(new QMenu(more_));
    row->addWidget(more_, 0, Qt::AlignVCenter);
    // Comes last because it reaches into second_, recorder_, open_ and more_.
    refresh();
}

void AppRow::rebuildMenu() {
    QMenu* menu = more_->menu();
    // The items depend on the proxy setting and the profile, so the menu is emptied and filled
    // again; clear() also deletes the old actions it owns.
    menu->clear();
    const LauncherState& state = in_.model->current();
    menu->addAction("编辑启动设置…", this, [this] {
        if (in_.edit) in_.edit();
    });
    if (in_.profile.hotKey)
        menu->addAction("清除快捷键", this, [this] {
            AppProfile copy = in_.profile;
            copy.hotKey.reset();
            in_.model->saveProfile(copy);
        });
    // Offered only while the proxy is enabled; it launches with false where the open button passes
    // true.
    if (state.configuration.proxy.enabled)
        menu->addAction("按当前设置启动", this, [this] { in_.model->launch(in_.profile, false, nullptr); });
    if (in_.saved) {
        menu->addSeparator();
        menu->addAction(in_.abilities.empty() ? "移除" : "恢复默认启动设置", this, [this] { confirmRemoval(); });
    }
}

QStringList AppRow::menuTitles() const {
    QStringList titles;
    for (QAction* action : more_->menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

void AppRow::confirmRemoval() {
    const bool host = !in_.abilities.empty();
    const std::string title =
        host ? "清除“" + in_.profile.name + "”的快捷键和启动设置？" : "移除“" + in_.profile.name + "”的启动配置？";
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zadadizu"), rowText(title), QMessageBox::Cancel, this);
    box->setObjectName("appRow.confirm");
    // open() returns at once, so the box lives on the heap and deletes itself when closed;
    // meanwhile it blocks its parent window, not the whole program.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destroy = box->addButton(host ? "清除" : "移除", QMessageBox::DestructiveRole);
    destroy->setObjectName("appRow.confirm.remove");
    box->button(QMessageBox::Cancel)->setText("取消");
    QPointer<AppRow> self(this);
    // Model and id are captured by value, so the handler reads neither from the row when
    // removeProfile() runs. Cancel has no handler and just closes the box.
    connect(destroy, &QPushButton::clicked, box, [self, model = in_.model, id = in_.profile.id] {
        if (model) model->removeProfile(id);
    });
    box->open();
}

void AppRow::refresh() {
    const LauncherState& state = in_.model->current();
    const bool proxyOn = state.configuration.proxy.enabled;
    // An earlier refresh may have left wrapping or a tooltip from another case, so both are reset
    // before one is chosen.
    second_->setWordWrap(false);
    second_->setToolTip({});
    QColor colour = kit::Palette::ink2;
    QString text;
    // The first match wins: a shortcut error, orange and wrapped to be read whole; then the
    // carries text; then, only for a row without abilities, the subtitle made from the profile and
    // its record. A row with abilities and neither of the first two has no text, and the line is
    // hidden.
    if (auto error = state.hotKeyErrors.find(in_.profile.id); error != state.hotKeyErrors.end()) {
        text = rowText(error->second);
        colour = kit::Palette::orange;
        second_->setWordWrap(true);
    } else if (in_.carries) {
        text = rowText(*in_.carries);
        second_->setToolTip(plainToolTip(text));
    } else if (in_.abilities.empty()) {
        auto record = in_.model->record(in_.profile);
        text = rowText(hostrules::subtitle(in_.profile, record, proxyOn, std::filesystem::exists(in_.profile.path)));
        second_->setToolTip(plainToolTip(rowText(record ? record->message : in_.profile.path)));
    }
    QPalette palette = second_->palette();
    // RowLine paints its single line with this palette role, so the colour has to go there.
    palette.setColor(QPalette::WindowText, colour);
    second_->setPalette(palette);
    second_->setText(text);
    second_->setVisible(!text.isEmpty());
    // A refresh during recording leaves the recorder alone, so the stored chord isn't put over the
    // one being entered.
    if (!recorder_->button()->isRecording()) recorder_->setHotKey(in_.profile.hotKey);
    // While the model is busy or its configuration can't be used, recorder, open button and menu
    // are disabled together, since each can lead to a save, a launch or a removal.
    const bool enabled = !state.isBusy && state.configurationUsable;
    recorder_->setEnabled(enabled);
    open_->setEnabled(enabled);
    more_->setEnabled(enabled);
    rebuildMenu();
}

}  // namespace veviva
