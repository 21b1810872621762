/*
 * Builds the new-task window by hand: it paints its own shadow and card, and lays out a prompt
 * above a row of menu chips. Typed text goes into the model's draft, and changes of the model's
 * values come back through subscriptions, where refresh() rewrites chips, status and menus and
 * then calls layoutCard() to fit the card and the window's shape. The constructor gives the model
 * three callbacks to show, hide and query the window, and the destructor takes them back, so the
 * model must outlive the window. Two flags keep the window's own actions from being taken for the
 * user's: one while a draft is copied in, one while a folder is chosen.
 */
#include "ZizediZezi/Terminals/NewTaskView.h"
#include "PlatformQt/X11/X11FocusReturn.h"

#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Terminals/TerminalPalette.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veviva {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Writes #AARRGGBB, which style sheets read with the alpha first, so translucent fills keep their
// alpha. ink2, for example, becomes #ff9c9fa3.
QString css(const QColor& color) { return color.name(QColor::HexArgb); }

enum class Glyph { folder, shield, warningShield, star };

// Our own small symbols, drawn at twice the size for sharp edges.
QIcon glyph(Glyph kind, const QColor& color, int size = 14) {
    // At size 14 this is a 28 by 28 pixel map. The ratio of 2 lets the drawing below use 14
    // logical units.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    double s = size;
    switch (kind) {
    case Glyph::folder: {
        painter.setPen(pen);
        QPainterPath path;
        // The tab's top runs from x 1.5 to 5.5 and slopes down to the body's top edge at y 5. At
        // size 14 the body ends at 12.5 by 11.5.
        path.moveTo(1.5, 3.5);
        path.lineTo(5.5, 3.5);
        path.lineTo(7, 5);
        path.lineTo(s - 1.5, 5);
        path.lineTo(s - 1.5, s - 2.5);
        path.lineTo(1.5, s - 2.5);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Glyph::shield:
    case Glyph::warningShield: {
        painter.setPen(pen);
        QPainterPath path;
        path.moveTo(s / 2, 1.2);
        path.lineTo(s - 2, 3.2);
        // The two curves mirror each other around the middle and meet in the bottom tip, at (7,
        // 13) for size 14. Closing the path draws the last edge back up to the top point.
        path.cubicTo(s - 2, 8.5, s / 2 + 2, s - 2, s / 2, s - 1);
        path.cubicTo(s / 2 - 2, s - 2, 2, 8.5, 2, 3.2);
        path.closeSubpath();
        painter.drawPath(path);
        if (kind == Glyph::shield) {
            painter.drawPolyline(QPolygonF{{s * 0.33, s * 0.5}, {s * 0.46, s * 0.63}, {s * 0.68, s * 0.38}});
        } else {
            painter.drawLine(QPointF(s / 2, s * 0.3), QPointF(s / 2, s * 0.55));
            // A single point shows as a dot because the pen has a round cap.
            painter.drawPoint(QPointF(s / 2, s * 0.7));
        }
        break;
    }
    case Glyph::star: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPointF c(s / 2, s / 2);
        QPainterPath path(QPointF(c.x(), 1));
        // Each quarter takes the centre as its control point, so the sides bend inwards and leave
        // four sharp tips at the middle of the edges.
        path.quadTo(c, QPointF(s - 1, c.y()));
        path.quadTo(c, QPointF(c.x(), s - 1));
        path.quadTo(c, QPointF(1, c.y()));
        path.quadTo(c, QPointF(c.x(), 1));
        painter.drawPath(path);
        break;
    }
    }
    return QIcon(pixmap);
}

QString chipStyle() {
    return QStringLiteral(
               "QToolButton { color: %1; background: transparent; border: none; border-radius: 6px;"
               " padding: 4px 8px; font-size: 12px; }"
               "QToolButton:hover { background: %2; }"
               "QToolButton::menu-indicator { image: none; width: 0px; }")
        .arg(css(TerminalPalette::ink2()), css(TerminalPalette::field()));
}

// The menu gets the chip as its parent because setMenu() does not take ownership. It exists from
// the start, so rebuildMenus() can use chip->menu() without a test. InstantPopup opens it on a
// press, and the chip has no click action of its own.
QToolButton* makeChip(const QString& name, QWidget* parent) {
    auto* chip = new QToolButton(parent);
    chip->setObjectName(name);
    chip->setPopupMode(QToolButton::InstantPopup);
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setIconSize(QSize(14, 14));
    chip->setStyleSheet(chipStyle());
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMenu(new QMenu(chip));
    return chip;
}

// A soft shadow layer: concentric rounded outlines that fade outwards.
void shadowLayer(QPainter& painter, const QRectF& card, double radius, double alpha, double blur, double dy) {
    // One step for every two units of blur, and at least one: a blur of 28 gives 14 steps, a blur
    // of 2 gives 1.
    int steps = std::max(1, static_cast<int>(blur / 2));
    // Goes from the largest rectangle to the smallest. They are filled and overlap, so the
    // darkness adds up towards the card.
    for (int i = steps; i >= 1; --i) {
        double grow = blur * i / steps;
        QColor color(0, 0, 0);
        // With alpha 0.28 and blur 12 there are 6 steps: the outermost gets 0.28 / 6 * 1/6, about
        // 0.008, and the innermost about 0.047.
        color.setAlphaF(alpha / steps * (1.0 - static_cast<double>(i - 1) / steps));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(card.translated(0, dy).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                                radius + grow / 2);
    }
}

}  // namespace

NewTaskPromptEdit::NewTaskPromptEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("newTaskPrompt"));
    setPlaceholderText(QStringLiteral("描述要做的事…"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next widget instead of typing a tab into the prompt.
    setTabChangesFocus(true);
    QFont font = this->font();
    font.setPixelSize(16);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, TerminalPalette::ink());
    palette.setColor(QPalette::PlaceholderText, TerminalPalette::ink3());
    setPalette(palette);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    // Connected before the panel adds its own textChanged slot. Slots run in the order of
    // connection, so the height is already right when the panel lays out its card.
    connect(this, &QPlainTextEdit::textChanged, this, &NewTaskPromptEdit::fitToContent);
    fitToContent();
}

// Counts the lines as they are wrapped on screen, not just the paragraphs, and fixes the height
// from them. With a line spacing of 19, one line gives 28 pixels and eight or more give 182.
void NewTaskPromptEdit::fitToContent() {
    // From one line to eight, then it scrolls.
    int lines = 0;
    // A paragraph that has not been laid out yet counts as one line.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    // Scrolls only once it holds more than it can show.
    setVerticalScrollBarPolicy(lines > 8 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Clamped only after the scroll bar was decided, which needs the full count.
    lines = std::clamp(lines, 1, 8);
    int lineHeight = fontMetrics().lineSpacing() + 3;
    setFixedHeight(lines * lineHeight + 6);
}

// Translates the Qt key into the model's terms and carries out the action the model chooses.
// Submit and close never reach the base class, so Return leaves no line break behind when it
// submits.
void NewTaskPromptEdit::keyPressEvent(QKeyEvent* event) {
    using Key = NewTaskPanelModel::Key;
    Key key = Key::other;
    if (event->key() == Qt::Key_Return) key = Key::returnKey;
    else if (event->key() == Qt::Key_Enter) key = Key::keypadEnter;
    else if (event->key() == Qt::Key_Escape) key = Key::escape;
    bool shift = event->modifiers() & Qt::ShiftModifier;
    bool option = event->modifiers() & Qt::AltModifier;
    // The composing state goes along because Return or Escape may belong to the input method at
    // that moment.
    auto action = NewTaskPanelModel::keyAction(key, shift, option, composing_);
    switch (action) {
    case NewTaskPanelModel::KeyAction::passOn: QPlainTextEdit::keyPressEvent(event); return;
    // Inserted as text rather than by the base class's key handling, so the break starts a new
    // paragraph whichever modifiers were held.
    case NewTaskPanelModel::KeyAction::insertLineBreak: insertPlainText(QStringLiteral("\n")); return;
    case NewTaskPanelModel::KeyAction::submit:
    case NewTaskPanelModel::KeyAction::close:
        if (onAction) onAction(action);
        return;
    }
}

void NewTaskPromptEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class handles the event, so slots that run on its text changes see the
    // new state. An event that only commits text has an empty preedit string and ends the
    // composition.
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

// Builds the widgets first, then the connections, then the first refresh(). `icons` may be null
// and `terminalName` empty; refresh() has a fallback for both. The model is kept by reference.
NewTaskPanelWindow::NewTaskPanelWindow(NewTaskPanelModel& model, std::function<std::string()> terminalName,
                                       ProviderIconSource* icons, fs::path home)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      model_(model),
      terminalName_(std::move(terminalName)),
      icons_(icons),
      home_(std::move(home)) {
    setObjectName(QStringLiteral("newTaskPanel"));
    setWindowTitle(QStringLiteral("新建任务"));
    // The window keeps this size, 768 by 428, while the card inside grows with the prompt. The
    // margin of 64 on each side leaves room for the shadow.
    setFixedSize(cardWidth + 2 * margin, 428);

    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("newTaskCard"));
    card_->setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* promptRow = new QHBoxLayout;
    promptRow->setContentsMargins(18, 17, 18, 15);
    promptRow->setSpacing(12);
    star_ = new QLabel(card_);
    star_->setObjectName(QStringLiteral("newTaskStar"));
    star_->setPixmap(glyph(Glyph::star, TerminalPalette::ink3()).pixmap(14, 14));
    star_->setFixedSize(14, 22);
    star_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    prompt_ = new NewTaskPromptEdit(card_);
    // Only submit and close arrive here, because keyPressEvent() deals with the other actions
    // itself.
    prompt_->onAction = [this](NewTaskPanelModel::KeyAction action) {
        if (action == NewTaskPanelModel::KeyAction::submit) model_.submit();
        else if (action == NewTaskPanelModel::KeyAction::close) model_.close();
    };
    promptRow->addWidget(star_, 0, Qt::AlignTop);
    promptRow->addWidget(prompt_, 1);
    column->addLayout(promptRow);

    divider_ = new QFrame(card_);
    divider_->setObjectName(QStringLiteral("newTaskDivider"));
    divider_->setFixedHeight(1);
    divider_->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(css(TerminalPalette::line())));
    column->addWidget(divider_);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(8, 8, 8, 8);
    chips->setSpacing(2);
    projectChip_ = makeChip(QStringLiteral("projectChip"), card_);
    targetChip_ = makeChip(QStringLiteral("targetChip"), card_);
    targetChip_->setIconSize(QSize(15, 15));
    permissionChip_ = makeChip(QStringLiteral("permissionChip"), card_);
    dragArea_ = new QWidget(card_);
    dragArea_->setObjectName(QStringLiteral("newTaskDragArea"));
    dragArea_->setMinimumSize(12, 28);
    dragArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    status_ = new QLabel(card_);
    status_->setObjectName(QStringLiteral("newTaskStatus"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_->setMaximumWidth(300);
    status_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    retry_ = new QPushButton(QStringLiteral("已核对，可重试"), card_);
    retry_->setObjectName(QStringLiteral("newTaskRetry"));
    retry_->setCursor(Qt::PointingHandCursor);
    QColor tint = TerminalPalette::orange();
    QColor fill = tint;
    fill.setAlphaF(0.14);
    retry_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                         " border-radius: 6px; padding: 0px 8px; min-height: 24px; font-size: 12.5px; }"
                                         "QPushButton:hover, QPushButton:pressed { background: %2; }")
                              .arg(css(tint), css(fill)));
    connect(retry_, &QPushButton::clicked, this, [this] { model_.acknowledgeUncertainDelivery(); });
    chips->addWidget(projectChip_);
    chips->addWidget(targetChip_);
    chips->addWidget(permissionChip_);
    // The only stretching item in the row: it takes the spare width and pushes the status and the
    // retry button to the right.
    chips->addWidget(dragArea_, 1);
    chips->addWidget(status_);
    chips->addWidget(retry_);
    column->addLayout(chips);

    // The prompt and the chips get no filter, so they keep their own mouse handling. The casts
    // give the braced list a single element type.
    for (QWidget* handle : {static_cast<QWidget*>(star_), dragArea_, static_cast<QWidget*>(status_)})
        handle->installEventFilter(this);

    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        // Runs even while a draft is being copied in, because the prompt's height changes then
        // too.
        layoutCard();
        if (syncingDraft_) return;
        model_.setDraft(prompt_->toPlainText().toStdString());
    });

    subscriptions_ += model_.draft.subscribe([this](const std::string& draft) {
        // Typing comes back here as the model's new draft. The texts are equal then, and returning
        // leaves the cursor where the user has it.
        if (prompt_->toPlainText().toStdString() == draft) return;
        // setPlainText() emits textChanged before it returns. The flag stops that signal from
        // sending the same text to the model again.
        syncingDraft_ = true;
        prompt_->setPlainText(qs(draft));
        // Replacing the text puts the cursor at the start, so it is moved behind the last
        // character.
        prompt_->moveCursor(QTextCursor::End);
        syncingDraft_ = false;
    });
    subscriptions_ += model_.focusRequest.subscribe([this](int) {
        QPointer<NewTaskPanelWindow> self(this);
        // Waits for the next turn of the event loop, so the focus is set after the code that asked
        // for it, such as showing the window, has finished.
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            // setFocus() does nothing on a widget that already has the focus. Clearing it first
            // makes the request count again.
            self->prompt_->clearFocus();
            self->prompt_->setFocus(Qt::OtherFocusReason);
        });
    });
    // The passed value is ignored: refresh() reads everything from the model, so one generic
    // callback serves all the value types below.
    auto changed = [this](const auto&) { refresh(); };
    subscriptions_ += model_.project.subscribe(changed);
    subscriptions_ += model_.projects.subscribe(changed);
    subscriptions_ += model_.target.subscribe(changed);
    subscriptions_ += model_.fullAccess.subscribe(changed);
    subscriptions_ += model_.isSubmitting.subscribe(changed);
    subscriptions_ += model_.launchError.subscribe(changed);
    subscriptions_ += model_.deliveryUncertain.subscribe(changed);

    model_.presentPanel = [this] { present(); };
    model_.dismissPanel = [this] { hide(); };
    model_.panelIsKey = [this] { return isVisible() && isActiveWindow(); };
    if (!folderChooser) {
        folderChooser = [this](const std::optional<fs::path>& start) -> std::optional<fs::path> {
            // The dialog blocks until it is closed and gives an empty string when cancelled, which
            // becomes nullopt.
            QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择任务的项目文件夹"),
                                                               start ? qs(start->string()) : QString());
            if (chosen.isEmpty()) return std::nullopt;
            return fs::path(chosen.toStdString());
        };
    }
    refresh();
}

NewTaskPanelWindow::~NewTaskPanelWindow() {
    // The callbacks capture this window, so the model must not keep them beyond its life.
    model_.presentPanel = nullptr;
    model_.dismissPanel = nullptr;
    model_.panelIsKey = nullptr;
}

QRect NewTaskPanelWindow::cardRect() const { return card_->geometry(); }

// The radius of 14 is the same as in paintEvent(). The two must change together, or the cut-out no
// longer fits the painted corners.
Region NewTaskPanelWindow::cardRegion() const { return kit::roundedRegion(QRectF(cardRect()), 14); }

// The order matters: activating the layout brings the size hints up to date, adjustSize() uses
// them, and the region is then read from the card's new geometry.
void NewTaskPanelWindow::layoutCard() {
    card_->layout()->activate();
    card_->adjustSize();
    card_->move(margin, margin);
    shape_.setVisibleRegion(cardRegion());
    update();
}

void NewTaskPanelWindow::showEvent(QShowEvent* event) {
    // Cut before it maps: without a compositor its clear margin would show black.
    shape_.setVisibleRegion(cardRegion());
    shape_.apply();
    QWidget::showEvent(event);
}

// Rewrites everything the card shows from the model's present values, whichever of them changed,
// so it can be called at any time and any number of times.
void NewTaskPanelWindow::refresh() {
    using namespace NewTaskViewRules;
    auto project = model_.project();
    projectChip_->setText(qs(projectTitle(project)));
    projectChip_->setToolTip(qs(projectTooltip(project, home_)));
    projectChip_->setIcon(glyph(Glyph::folder, TerminalPalette::ink2()));

    std::string terminal = terminalName_ ? terminalName_() : "终端";
    TaskTarget target = model_.target();
    targetChip_->setText(qs(targetTitle(target, terminal)));
    targetChip_->setToolTip(qs(targetTooltip(model_.command())));
    // 30 pixels at a ratio of 2 make the 15 units that the target chip's icon size asks for.
    QPixmap tile(30, 30);
    tile.setDevicePixelRatio(2);
    tile.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is turned into an icon.
        QPainter painter(&tile);
        ProviderAppIcon::paintTile(painter, QRectF(0, 0, 15, 15), provider(target),
                                   icons_ ? icons_->providerIcon(provider(target)) : std::nullopt);
    }
    targetChip_->setIcon(QIcon(tile));

    bool fullAccess = model_.fullAccess();
    permissionChip_->setText(qs(permissionTitle(fullAccess)));
    permissionChip_->setToolTip(qs(permissionTooltip(fullAccess, target)));
    permissionChip_->setIcon(glyph(fullAccess ? Glyph::warningShield : Glyph::shield, TerminalPalette::ink2()));

    auto line = statusLine(model_.launchError(), model_.isSubmitting(), target);
    status_->setText(qs(line.text));
    // The status takes the width it needs (up to two lines of 300) before the empty area does.
    QFont statusFont = status_->font();
    // The same 11 pixels as in the style sheet set further down. Measuring with a copy of the font
    // does not depend on that sheet being applied already.
    statusFont.setPixelSize(11);
    int natural = QFontMetrics(statusFont).horizontalAdvance(status_->text()) + 4;
    // Set before the sum below, which asks whether the button is shown. isVisibleTo() answers for
    // the button itself even while the whole window is hidden.
    retry_->setVisible(model_.deliveryUncertain());
    // The row's fixed parts: 8 + 8 for its side margins, 12 for the smallest empty area and five
    // gaps of 2 between six items, plus the chips and the button.
    int taken = 16 + 12 + 5 * 2 + projectChip_->sizeHint().width() + targetChip_->sizeHint().width() +
                permissionChip_->sizeHint().width() + (retry_->isVisibleTo(this) ? retry_->sizeHint().width() : 0);
    // If the text wants 420 and the rest takes 380, the minimum is min(420, 300, 260) = 260. When
    // the chips alone fill the card it is 0, not negative.
    status_->setMinimumWidth(std::max(0, std::min({natural, 300, cardWidth - taken})));
    QColor color = line.tone == Tone::orange ? TerminalPalette::orange() : TerminalPalette::ink3();
    status_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(css(color)));
    rebuildMenus();
    layoutCard();
}

// Empties and refills the three menus. Their actions belong to the menus, so clear() also deletes
// them and nothing piles up from one refresh to the next.
void NewTaskPanelWindow::rebuildMenus() {
    QMenu* projects = projectChip_->menu();
    projects->clear();
    for (const auto& folder : model_.projects()) {
        // The folder is captured by value because the action outlives both the loop and the list
        // it was read from.
        projects->addAction(qs(NewTaskViewRules::menuName(folder, home_)), this,
                            [this, folder] { model_.setProject(folder); });
    }
    // No separator when there are no folders, so the menu does not start with a line.
    if (!model_.projects().empty()) projects->addSeparator();
    projects->addAction(QStringLiteral("选择其他文件夹…"), this, [this] { chooseFolder(); });

    QMenu* targets = targetChip_->menu();
    targets->clear();
    std::string terminal = terminalName_ ? terminalName_() : "终端";
    for (TaskTarget target : TaskTargets::allCases)
        targets->addAction(qs(NewTaskViewRules::targetTitle(target, terminal)), this,
                           [this, target] { model_.setTarget(target); });
    targets->addSeparator();
    targets->addAction(QStringLiteral("修改启动命令…"), this, [this] {
        // The panel stays on top of other windows, so it closes before the callback runs.
        model_.close();
        if (model_.onEditCommands) model_.onEditCommands();
    });

    QMenu* permissions = permissionChip_->menu();
    permissions->clear();
    permissions->addAction(QStringLiteral("默认权限"), this, [this] { model_.setFullAccess(false); });
    permissions->addAction(QStringLiteral("完全访问权限"), this, [this] { model_.setFullAccess(true); });
}

void NewTaskPanelWindow::present() {
    // Chooses the screen under the pointer, then the primary one. With neither, the window stays
    // where it was.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect visible = screen->availableGeometry();
        int x = visible.center().x() - width() / 2;
        // Takes the margin off so that the card, not the window, starts a fifth of the way down.
        // On a screen 1000 high the window goes to 136 and the card to 200.
        int y = visible.top() + static_cast<int>(0.2 * visible.height()) - margin;
        move(x, y);
    }
    // Must come before the window is activated, while the keyboard is still with the earlier
    // window.
    x11::focusreturn::note();  // where the keyboard goes back when the panel closes
    show();
    raise();
    activateWindow();
}

void NewTaskPanelWindow::chooseFolder() {
    // The dialog takes the activation away from this window, and changeEvent() would close the
    // panel without this flag.
    choosingFolder_ = true;
    auto chosen = folderChooser ? folderChooser(model_.project()) : std::nullopt;
    if (chosen) model_.folderChosen(*chosen);
    choosingFolder_ = false;
    // Asks for the keyboard back after the dialog, whether a folder was chosen or not.
    activateWindow();
}

// Paints from back to front: three shadows from tight to wide, the card over them, then the two
// border lines. The child widgets draw on top.
void NewTaskPanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF card = QRectF(cardRect());
    constexpr double radius = 14;
    shadowLayer(painter, card, radius, 0.22, 2, 1);
    shadowLayer(painter, card, radius, 0.28, 12, 8);
    shadowLayer(painter, card, radius, 0.22, 28, 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TerminalPalette::surface());
    painter.drawRoundedRect(card, radius, radius);
    // An outer hairline, then the inner border.
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 lies half on each side of its path. The shift of 0.5 puts this line just
    // outside the card and the next one just inside, and the radii follow.
    painter.setPen(QPen(QColor(0, 0, 0, 140), 1));
    painter.drawRoundedRect(card.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5, radius + 0.5);
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

void NewTaskPanelWindow::mousePressEvent(QMouseEvent* event) {
    // A click beside the card closes the panel and goes nowhere else.
    if (!cardRect().contains(event->position().toPoint())) {
        event->accept();
        model_.close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void NewTaskPanelWindow::changeEvent(QEvent* event) {
    // Hiding the window also ends its activation, so only a visible one counts. The folder dialog
    // and a change of the window's surface take the activation without the user leaving.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() && !choosingFolder_ &&
        !shape_.switchingSurface())
        model_.close();
    QWidget::changeEvent(event);
}

bool NewTaskPanelWindow::eventFilter(QObject* watched, QEvent* event) {
    // The star, the empty area and the status line move the panel.
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Screen coordinates, because the watched widget moves along with the window and its local
        // ones would shift during the drag.
        dragStart_ = mouse->globalPosition().toPoint();
        dragOrigin_ = pos();
        return true;
    }
    if (event->type() == QEvent::MouseMove && dragStart_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Measured from the press rather than from the last move, so no rounding adds up. With the
        // window at (100, 80), a press at (300, 200) and the pointer now at (320, 190), it goes to
        // (120, 70).
        move(dragOrigin_ + (mouse->globalPosition().toPoint() - *dragStart_));
        return true;
    }
    // Ends the drag, and later moves pass through because dragStart_ is empty again.
    if (event->type() == QEvent::MouseButtonRelease) dragStart_.reset();
    return QWidget::eventFilter(watched, event);
}

}  // namespace veviva
