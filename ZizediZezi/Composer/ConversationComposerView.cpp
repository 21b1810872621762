/*
 * Shows one agent conversation as a floating card, with a field for continuing it, and hosts that
 * card in its own window. The view holds no draft or delivery state: it reads both from the
 * ConversationComposer, whose change notifications lead to refresh(), while edits, keys and
 * buttons call back into the composer. A flag held during refresh() keeps the view's own writes to
 * the field from returning as user edits. Conversation rows are rebuilt only when the lines or the
 * provider differ from those shown. The window reports outside clicks, Esc and lost activation to
 * the composer, and steers the keyboard to the field.
 */
#include "ZizediZezi/Composer/ConversationComposerView.h"

#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veviva {

namespace {

using kit::Palette::field;
using kit::Palette::ink;
using kit::Palette::ink2;
using kit::Palette::ink3;
using kit::Palette::line;
using kit::Palette::lineStrong;
using kit::Palette::surface;
using Weight = kit::Typography::Weight;

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* makeLabel(const QString& text, double size, Weight weight, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(kit::Typography::font(size, weight));
    QPalette palette = label->palette();
    // Both text roles get the colour, so the label has it whichever of the two is used for
    // drawing. setColour() below keeps the same pair in step.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
    return label;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

// A selectable text with the text cursor.
void makeSelectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
    label->setWordWrap(true);
    // Left to itself, QLabel guesses the format and would render a message such as "<b>x</b>" as
    // markup; here it appears as typed.
    label->setTextFormat(Qt::PlainText);
}

// The user's line: a rounded bubble on the field colour.
class Bubble final : public QWidget {
public:
    Bubble(const QString& text, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("composerUserBubble"));
        auto* layout = new QHBoxLayout(this);
        // sizeHint() reads these margins back, so a change here carries over to the bubble's
        // width.
        layout->setContentsMargins(12, 6, 12, 6);
        label = makeLabel(text, 13, Weight::regular, ink, this);
        label->setObjectName(QStringLiteral("composerRowText"));
        makeSelectable(label);
        layout->addWidget(label);
    }
    QLabel* label;

    // As wide as its text on one line: the row gives it that, or all it has beside the 56
    // points kept free, and the text breaks only there.
    QSize sizeHint() const override {
        const QMargins margins = layout()->contentsMargins();
        int widest = 0;
        // Measures each line of the message by itself, since the bubble needs room only for the
        // widest. Lines of 40 and 90 give 90 + 12 + 12 + 2 = 116, where the last 2 are slack
        // against wrapping by a rounding difference.
        for (const QString& line : label->text().split(u'\n'))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const int width = widest + margins.left() + margins.right() + 2;
        // The height is asked of the layout for exactly this width, so the hint describes the text
        // unwrapped.
        return {width, heightForWidth(width)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(field);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The message box: a rounded field-coloured frame with a border that brightens with focus.
QColor blend(const QColor& from, const QColor& to, double t) {
    // Linear in each channel, alpha included: t = 0 gives the first colour, t = 1 the second, and
    // an alpha going from 0.2 to 0.6 stands at 0.3 for t = 0.25.
    auto at = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(at(from.redF(), to.redF())), float(at(from.greenF(), to.greenF())),
                            float(at(from.blueF(), to.blueF())), float(at(from.alphaF(), to.alphaF())));
}

// The frame behind the message field and the footer. focus_ moves between 0 and 1, and its value
// mixes the two border colours.
class ComposerBox final : public QWidget {
public:
    explicit ComposerBox(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("composerBox"));
        focus_.setOnChange([this] { update(); });
    }
    // Asks where the animation is heading, not where it stands, so the answer is right while it
    // still runs. setFocused() relies on this: a repeated call with the same state does not start
    // the fade again.
    bool focused() const { return focus_.target() > 0.5; }
    void setFocused(bool focused) {
        if (focused != this->focused()) focus_.animate(focused ? 1 : 0, kit::Curve::easeOut(0.15));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-wide border on whole pixels. The further 1 at the bottom
        // makes room for the shadow, which is the same shape moved down by 1 and drawn first.
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 64));
        painter.drawRoundedRect(box.translated(0, 1), 10, 10);
        painter.setBrush(field);
        painter.setPen(QPen(blend(line, lineStrong, focus_.value()), 1));
        painter.drawRoundedRect(box, 10, 10);
    }

private:
    kit::Animation focus_;
};

// The small spinner shown instead of the send button while the agent is busy.
class BusyIndicator final : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("composerBusy"));
        // The same size as the send button it takes turns with, so the footer does not shift when
        // they swap.
        setFixedSize(28, 28);
        setAccessibleName(QStringLiteral("运行中，暂不能发送"));
    }

protected:
    // The beat runs only while the widget is shown, so a hidden spinner causes no repaints.
    void showEvent(QShowEvent*) override { beat_.setRunning(true); }
    void hideEvent(QHideEvent*) override { beat_.setRunning(false); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(lineStrong);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        painter.translate(rect().center());
        // A step of 30 degrees every 80 ms; still while animations are off.
        painter.rotate(static_cast<int>(beat_.elapsed() / 0.08) % 12 * 30);
        // Eight bars, 45 degrees apart, with alpha rising from 40 to 40 + 7 * 25 = 215. The last
        // one drawn is the brightest, which reads as a head with a fading tail.
        for (int i = 0; i < 8; ++i) {
            painter.setBrush(QColor(255, 255, 255, 40 + i * 25));
            painter.drawRoundedRect(QRectF(-1, -7, 2, 4), 1, 1);
            painter.rotate(45);
        }
    }

private:
    // 12.5 is 1 / 0.08, the rate at which the angle in paintEvent() takes its steps; change the
    // two together.
    kit::Beat beat_{[this](double) { update(); }, 12.5};
};

}  // namespace

// The header's title and place on one line. The place gives way first, down to a third of the
// line (a long title would hide it whole), and then the title ends in "…" as well.
class ComposerHeaderNames final : public QWidget {
public:
    static constexpr int gap = 4 + 4;  // the stack's spacing and the place's own padding

    explicit ComposerHeaderNames(QWidget* parent) : QWidget(parent) {
        title = new cards::ElidedLabel(kit::Typography::font(13, Weight::medium), ink, this);
        title->setObjectName(QStringLiteral("composerTitle"));
        place = new cards::ElidedLabel(kit::Typography::font(13, Weight::regular), ink3, this);
        place->setObjectName(QStringLiteral("composerPlace"));
        // The names take whatever width the header leaves them and never force it wider; the
        // height is fixed to the hint, the taller of the two labels.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void setTexts(const QString& titleText, const QString& placeText) {
        title->setText(titleText);
        place->setText(placeText);
        updateGeometry();
        // Needed besides updateGeometry(): new texts often leave the widget's size as it was, and
        // then no resize event comes to place the labels.
        arrange();
    }
    QSize sizeHint() const override {
        return {title->sizeHint().width() + gap + place->sizeHint().width(), lineHeight(title, place)};
    }
    QSize minimumSizeHint() const override { return {0, lineHeight(title, place)}; }

    cards::ElidedLabel* title;
    cards::ElidedLabel* place;

protected:
    void resizeEvent(QResizeEvent*) override { arrange(); }

private:
    static int lineHeight(QLabel* a, QLabel* b) { return std::max(a->sizeHint().height(), b->sizeHint().height()); }
    // Places both labels by hand. With 300 available, a title of 250 and a place of 150 do not
    // fit; the place is granted min(150, 100) = 100, the title gets 300 - 8 - 100 = 192, and the
    // place starts at 200. A title of only 100 is held at its own width by the clamp, and the
    // place then gets 192. The lower bound 0 keeps a very narrow line from giving a negative
    // width.
    void arrange() {
        const int line = width();
        const int wanted = title->sizeHint().width();
        const int placeWanted = place->text().isEmpty() ? 0 : place->sizeHint().width();
        int titleWidth = wanted;
        if (wanted + gap + placeWanted > line)
            titleWidth = std::clamp(line - gap - std::min(placeWanted, line / 3), 0, wanted);
        title->setGeometry(0, 0, titleWidth, height());
        place->setGeometry(titleWidth + gap, 0, std::max(0, line - titleWidth - gap), height());
    }
};

// ---- The message field ----

ComposerMessageEdit::ComposerMessageEdit(ConversationComposer& composer, QWidget* parent)
    : QPlainTextEdit(parent), composer_(composer) {
    setObjectName(QStringLiteral("composerField"));
    setPlaceholderText(QStringLiteral("继续这条对话…"));
    setFont(kit::Typography::font(13));
    setFrameShape(QFrame::NoFrame);
    // Tab moves on to the buttons instead of entering a tab character.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    QPalette palette = this->palette();
    // A transparent base lets the fill painted by ComposerBox show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::PlaceholderText, ink3);
    setPalette(palette);
    // The box's layout already supplies the padding, and a document margin would add to the height
    // that fitToContent() calculates.
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitToContent(); });
    // The constructor changes no text, so the empty field has to be fitted once by hand.
    fitToContent();
}

void ComposerMessageEdit::fitToContent() {
    // From two lines to six, then it scrolls.
    int lines = 0;
    // Adds up laid-out lines, not paragraphs, so a long wrapped paragraph makes the field grow
    // too. A block that has no lines laid out yet counts as one.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    // Decided before the clamp, because afterwards the count can no longer exceed 6.
    setVerticalScrollBarPolicy(lines > 6 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    lines = std::clamp(lines, 2, 6);
    // With a line spacing of 16, two lines give 2 * 18 + 4 = 40 and six give 112. The height is
    // fixed, so the conversation above takes up the difference.
    setFixedHeight(lines * (fontMetrics().lineSpacing() + 2) + 4);
}

// Only Return, Enter and Esc are offered to the composer; everything else goes straight to the
// text edit. While an input method is composing, Return and Enter finish the composition, and only
// Esc goes on, with the composing state passed along.
void ComposerMessageEdit::keyPressEvent(QKeyEvent* event) {
    ComposerKey key = ComposerKey::other;
    if (event->key() == Qt::Key_Return) key = ComposerKey::returnKey;
    else if (event->key() == Qt::Key_Enter) key = ComposerKey::keypadEnter;
    else if (event->key() == Qt::Key_Escape) key = ComposerKey::escape;
    if (key == ComposerKey::other) return QPlainTextEdit::keyPressEvent(event);
    bool composing = isComposing();
    if (composing && key != ComposerKey::escape) {
        // The input method's own Return: what it shows becomes text, nothing is sent.
        commitPreedit();
        return;
    }
    bool shift = event->modifiers() & Qt::ShiftModifier;
    bool alt = event->modifiers() & Qt::AltModifier;
    // The composer decides what the key means. It is handed a way to insert a line break at the
    // cursor, and a key it does not take falls through to the normal editing below.
    bool handled = composer_.handleKey(key, shift, alt, composing, [this] { insertPlainText(QStringLiteral("\n")); });
    if (!handled) QPlainTextEdit::keyPressEvent(event);
}

void ComposerMessageEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Recorded before the base class runs, so that a handler set off by the resulting text change
    // already sees the new state. The event that ends a composition has an empty preedit and
    // clears the record.
    preedit_ = event->preeditString();
    QPlainTextEdit::inputMethodEvent(event);
}

void ComposerMessageEdit::commitPreedit() {
    // A copy is needed because commit() may deliver an input method event at once, and that
    // overwrites preedit_.
    QString pending = preedit_;
    if (auto* method = QGuiApplication::inputMethod()) method->commit();
    // Without a platform input method nobody else commits it.
    if (isComposing() && preedit_ == pending) {
        // Reached only if the preedit is still the same after commit(), so text that the platform
        // has already committed is not inserted twice. The event carries no new preedit, which
        // ends the composition.
        QInputMethodEvent commit;
        commit.setCommitString(pending);
        inputMethodEvent(&commit);
    }
}

// ---- The card ----

ConversationComposerView::ConversationComposerView(ConversationComposer& composer, ProviderIconSource* icons,
                                                   QWidget* parent)
    : QWidget(parent), composer_(composer), icons_(icons) {
    setObjectName(QStringLiteral("composerCard"));
    setFixedSize(cardWidth, cardHeight);
    // The callback checks send_ because the animation exists before buildInputBox() makes the
    // button.
    sendBlend_ = std::make_unique<kit::Animation>(0, [this] {
        if (send_) send_->update();
    });
    // Each step of the animation is written to the scroll bar as a rounded position.
    scrollMotion_ = std::make_unique<kit::Animation>(
        0, [this] { scroll_->verticalScrollBar()->setValue(int(std::lround(scrollMotion_->value()))); });
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(buildHeader());
    body->addWidget(makeDivider());
    // The only part with a stretch: it absorbs the height that the notice and the growing field
    // take or give back within the fixed card.
    body->addWidget(buildConversationArea(), 1);
    body->addWidget(buildNotice());
    body->addWidget(buildInputBox());
    // The order matters from here: the connections need the widgets built above, and the first
    // refresh() needs both those and the connections' guard against its own edits.
    connectControls();
    followComposer();
    refresh();
}

// The title, the place, the status and the buttons; the header also drags the card.
QWidget* ConversationComposerView::buildHeader() {
    // Creates the header's parts but puts none of them into the layout; refresh() fills the layout
    // anew each time. As children of the header they stay alive in between.
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("composerHeader"));
    headerLayout_ = new QHBoxLayout(header_);
    headerLayout_->setContentsMargins(6, 6, 6, 6);
    headerLayout_->setSpacing(0);
    names_ = new ComposerHeaderNames(header_);
    title_ = names_->title;
    place_ = names_->place;
    status_ = new StatusChip(CodingSessionStatus::unknown, header_);
    status_->setObjectName(QStringLiteral("composerStatus"));
    headerButton_ = new kit::GhostButton(false, std::nullopt, header_);
    headerButton_->setObjectName(QStringLiteral("composerHeaderButton"));
    headerButton_->setText(QStringLiteral("打开原任务"));
    // Takes turns with headerButton_: refresh() shows one or the other, and both run the same
    // action.
    pendingButton_ = new kit::GhostButton(false, kit::Palette::orange, header_);
    pendingButton_->setObjectName(QStringLiteral("composerPendingButton"));
    pendingButton_->setText(QStringLiteral("处理待办"));
    closeButton_ = new kit::GhostButton(true, std::nullopt, header_);
    closeButton_->setObjectName(QStringLiteral("composerClose"));
    closeButton_->setSymbol("xmark");
    closeButton_->setToolTip(QStringLiteral("关闭（esc）"));
    closeButton_->setAccessibleName(QStringLiteral("关闭对话框"));
    kit::dragsFloatingPanel(header_);
    return header_;
}

QWidget* ConversationComposerView::makeDivider() {
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // Without this the plain widget would not paint its Window colour, and the line would be
    // invisible.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, line);
    divider->setPalette(dividerPalette);
    return divider;
}

// The scrolling column the conversation's rows go into.
QWidget* ConversationComposerView::buildConversationArea() {
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("composerConversation"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Keeps the rows as wide as the viewport, so that long texts wrap instead of running out of
    // view; sideways scrolling is off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    rows_ = new QWidget();
    rows_->setObjectName(QStringLiteral("composerRows"));
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(12, 10, 12, 4);
    rowsLayout_->setSpacing(10);
    // rows_ is created without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(rows_);
    return scroll_;
}

// Starts without content: refresh() supplies text, colour and symbol, and hides the whole strip
// when there is nothing to say.
QWidget* ConversationComposerView::buildNotice() {
    notice_ = new QWidget(this);
    notice_->setObjectName(QStringLiteral("composerNotice"));
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(16, 6, 16, 0);
    noticeLayout->setSpacing(5);
    noticeIcon_ = new QLabel(notice_);
    noticeIcon_->setFixedSize(12, 12);
    noticeText_ = makeLabel({}, 11, Weight::regular, ink3, notice_);
    noticeText_->setObjectName(QStringLiteral("composerNoticeText"));
    noticeText_->setWordWrap(true);
    noticeLayout->addWidget(noticeIcon_, 0, Qt::AlignTop);
    noticeLayout->addWidget(noticeText_, 1);
    return notice_;
}

// The message field and, under it, the copy, acknowledge, busy and send controls.
QWidget* ConversationComposerView::buildInputBox() {
    auto* boxHolder = new QWidget(this);
    auto* holderLayout = new QVBoxLayout(boxHolder);
    holderLayout->setContentsMargins(6, 6, 6, 6);
    box_ = new ComposerBox(boxHolder);
    // The filter serves both widgets: presses on the box move the focus into the field, and focus
    // changes of the field light up the box's border.
    box_->installEventFilter(this);
    holderLayout->addWidget(box_);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(12, 11, 12, 10);
    boxLayout->setSpacing(8);
    field_ = new ComposerMessageEdit(composer_, box_);
    field_->installEventFilter(this);
    boxLayout->addWidget(field_);
    auto* footer = new QHBoxLayout();
    footer->setSpacing(6);
    footer->addStretch(1);
    copy_ = new kit::GhostButton(false, kit::Palette::orange, box_);
    copy_->setObjectName(QStringLiteral("composerCopy"));
    copy_->setText(QStringLiteral("复制草稿并打开"));
    acknowledge_ = new kit::GhostButton(false, kit::Palette::orange, box_);
    acknowledge_->setObjectName(QStringLiteral("composerAcknowledge"));
    acknowledge_->setText(QStringLiteral("已核对，继续编辑"));
    busy_ = new BusyIndicator(box_);
    send_ = new kit::PressButton(
        [this](QPainter& painter, const QRectF& area, const kit::PressButton&) {
            // Runs from 0, when nothing can be sent, to 1, when it can, and blends the ground and
            // the arrow together so that the symbol keeps its contrast on the way.
            const double ready = sendBlend_->value();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(blend(lineStrong, ink, ready));
            painter.drawRoundedRect(area, 8, 8);
            QRectF symbol(area.center().x() - 7, area.center().y() - 7, 14, 14);
            kit::Icons::paint(painter, symbol, "arrow.up", blend(ink3, surface, ready), kit::Typography::Weight::bold);
        },
        QSize(28, 28), box_);
    send_->setObjectName(QStringLiteral("composerSend"));
    footer->addWidget(copy_);
    footer->addWidget(acknowledge_);
    footer->addWidget(busy_);
    footer->addWidget(send_);
    boxLayout->addLayout(footer);
    return boxHolder;
}

void ConversationComposerView::connectControls() {
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        // refresh() writes the draft into the field, which emits this signal too. Without the
        // check that write would go back to the composer as an edit in the middle of a redraw.
        if (refreshing_) return;
        composer_.setDraft(field_->toPlainText().toStdString());
    });
    connect(send_, &QAbstractButton::clicked, this, [this] { composer_.submit(); });
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { composer_.close(); });
    connect(copy_, &QAbstractButton::clicked, this, [this] { composer_.copyDraftAndOpenOriginal(); });
    connect(acknowledge_, &QAbstractButton::clicked, this, [this] { composer_.acknowledgeUncertainDelivery(); });
    // Shared by both header buttons; the pending state is checked at the click, not taken from
    // which button was pressed. The session is read before anything closes, as it is still needed
    // afterwards.
    auto headerAction = [this] {
        auto session = composer_.currentSession();
        if (!session) return;
        if (composer_.hasPendingRequest()) {
            // Closed first, so the island can bring the waiting card forward.
            composer_.close();
            // The callback may be unset, in which case the card just closes.
            if (composer_.showAttention()) composer_.showAttention()(*session);
            return;
        }
        // The card closes only if opening the original succeeded, and otherwise stays up with the
        // draft in view.
        if (composer_.monitor().open(*session)) composer_.close();
    };
    connect(headerButton_, &QAbstractButton::clicked, this, headerAction);
    connect(pendingButton_, &QAbstractButton::clicked, this, headerAction);
}

// Redraws on every change of what the card shows; a focus request puts the caret in the field.
void ConversationComposerView::followComposer() {
    // Takes the changed value of any type and ignores it, since refresh() reads everything afresh.
    // One redraw therefore serves all the sources below, and a new source needs only one more
    // line.
    auto redraw = [this](const auto&) { refresh(); };
    subscriptions_ += composer_.selectedSession.changes(redraw);
    subscriptions_ += composer_.drafts.changes(redraw);
    subscriptions_ += composer_.delivery.changes(redraw);
    subscriptions_ += composer_.contextLines.changes(redraw);
    subscriptions_ += composer_.monitorRevision.changes(redraw);
    subscriptions_ += composer_.focusRequest.changes([this](const auto&) {
        // Off and on again, so that the field takes the focus even when it had it.
        field_->clearFocus();
        // Waits for the next turn of the event loop, so the focus is set after the current event
        // is finished. Passing this as context drops the call if the view is gone by then.
        QTimer::singleShot(0, this, [this] { focusField(); });
    });
}

ConversationComposerView::~ConversationComposerView() = default;

QAbstractButton* ConversationComposerView::sendButton() const { return send_; }
QAbstractButton* ConversationComposerView::headerButton() const { return headerButton_; }
QAbstractButton* ConversationComposerView::pendingButton() const { return pendingButton_; }
QAbstractButton* ConversationComposerView::closeButton() const { return closeButton_; }
QAbstractButton* ConversationComposerView::copyButton() const { return copy_; }
QAbstractButton* ConversationComposerView::acknowledgeButton() const { return acknowledge_; }
QWidget* ConversationComposerView::conversationArea() const { return scroll_; }

// Governs the look and state of the send button. An uncertain delivery blocks it even with a draft
// present, as the earlier message may have arrived; the acknowledge button is shown for that
// state.
bool ConversationComposerView::sendReady() const {
    auto kind = composer_.currentDelivery().kind;
    return composer_.canSend() && composer_.hasDraft() && kind != ComposerDelivery::Kind::sending &&
           kind != ComposerDelivery::Kind::uncertain;
}

void ConversationComposerView::focusField() {
    field_->setFocus(Qt::OtherFocusReason);
    // Set directly as well, because the field gets no FocusIn event while its window is inactive
    // or hidden, as when present() calls this before showing.
    static_cast<ComposerBox*>(box_)->setFocused(true);
}

void ConversationComposerView::refresh() {
    // Stays set until the last line. A return added in between would leave it on, and later typing
    // would no longer reach the draft.
    refreshing_ = true;
    auto session = composer_.currentSession();
    bool pending = composer_.hasPendingRequest();

    // Header.
    if (shownProvider_ != (session ? std::optional(session->provider) : std::nullopt)) {
        // The icon is tied to one provider, so it is replaced when the provider changes and
        // removed when there is no session; otherwise it is kept over redraws.
        delete icon_;
        icon_ = nullptr;
        shownProvider_ = session ? std::optional(session->provider) : std::nullopt;
    }
    while (headerLayout_->count() > 0) delete headerLayout_->takeAt(0);
    // The loop above frees layout items only. Deleting a widget's item does not delete the widget,
    // so the header's parts survive and are added again below in their order.
    if (session && !icon_) {
        icon_ = new ProviderAppIcon(session->provider, 16, std::nullopt, icons_, header_);
        icon_->setObjectName(QStringLiteral("composerProviderIcon"));
    }
    // The gaps are the stack's 4 points plus each item's own padding, laid out here as one
    // spacing each: the layout would add its spacing around every spacer item as well.
    if (icon_) {
        headerLayout_->addSpacing(4);
        headerLayout_->addWidget(icon_);
        headerLayout_->addSpacing(4);
    }
    headerLayout_->addSpacing(2);
    names_->setTexts(
        !session                 ? QStringLiteral("选择会话")
        : session->title.empty() ? QStringLiteral("未命名任务")
                                 : q(session->title),
        session ? q(ComposerView::projectName(*session) + " · " + ComposerView::sourceLabel(*session)) : QString());
    headerLayout_->addWidget(names_, 1);
    headerLayout_->addSpacing(4 + 8 + 4);
    // Without a session the chip is hidden and also left out of the layout, so no gap remains in
    // its place.
    status_->setVisible(bool(session));
    if (session) {
        status_->setStatus(session->status);
        headerLayout_->addWidget(status_);
        headerLayout_->addSpacing(2 + 4);
    }
    headerButton_->setVisible(!pending);
    pendingButton_->setVisible(pending);
    headerLayout_->addWidget(headerButton_);
    headerLayout_->addWidget(pendingButton_);
    headerLayout_->addSpacing(4);
    headerLayout_->addWidget(closeButton_);

    // Conversation.
    auto lines = ComposerView::conversation(composer_.contextLines.current(), session);
    auto provider = session ? std::optional(session->provider) : std::nullopt;
    // The speaker's name follows the session's agent.
    if (lines != shownLines_ || provider != rowsProvider_ || rowsLayout_->count() == 0) {
        // Rebuilding discards a text selection and scrolls to the end, so it happens only on a
        // real change. The empty-layout test forces the first build even if there are no lines;
        // every build ends with a stretch, so the layout is not empty again afterwards.
        rowsProvider_ = provider;
        rebuildConversation(lines);
    }

    // Notice.
    auto state = composer_.currentDelivery();
    auto notice = ComposerView::notice(state, session);
    // Hiding is enough when there is no notice: the old text stays in the label unseen and is
    // replaced before the strip shows again.
    notice_->setVisible(bool(notice));
    if (notice) {
        QColor colour = notice->tone == ComposerView::NoticeTone::quiet  ? ink3
                        : notice->tone == ComposerView::NoticeTone::good ? kit::Palette::green
                                                                         : kit::Palette::orange;
        noticeText_->setText(q(notice->text));
        setColour(noticeText_, colour);
        noticeIcon_->setPixmap(kit::Icons::pixmap(notice->symbol, 12, colour, devicePixelRatioF()));
    }

    // Field and footer.
    QString draft = q(composer_.currentDraft());
    // While the user types, the draft comes back from the composer equal to the field, and the
    // field is left alone. Setting the text regardless would throw away the caret position and the
    // undo history on each keystroke.
    if (field_->toPlainText() != draft) {
        field_->setPlainText(draft);
        // setPlainText() leaves the caret at the start; typing should go on after the restored
        // draft.
        field_->moveCursor(QTextCursor::End);
    }
    // While a message is on its way or its fate is unknown, the text has to remain what was
    // submitted.
    bool locked = state.kind == ComposerDelivery::Kind::sending || state.kind == ComposerDelivery::Kind::uncertain;
    field_->setReadOnly(locked);
    field_->setEnabled(!locked);
    bool canSend = composer_.canSend();
    bool busy = composer_.isBusy();
    // Offered only when a draft would otherwise be stuck: it cannot be sent from here, and neither
    // a pending request nor a running turn explains the wait.
    copy_->setVisible(!canSend && !pending && !busy && composer_.hasDraft());
    acknowledge_->setVisible(state.kind == ComposerDelivery::Kind::uncertain);
    busy_->setVisible(busy);
    busy_->setToolTip(q(composer_.capabilityExplanation()));
    // The exact opposite of the spinner's visibility, so that one of the two always fills the
    // corner.
    send_->setVisible(!busy);
    send_->setEnabled(sendReady());
    // Compared with the animation's target, so a redraw halfway through the fade does not start it
    // over.
    if (sendReady() != (sendBlend_->target() > 0.5)) sendBlend_->animate(sendReady() ? 1 : 0, kit::Curve::easeOut(0.2));
    // When sending is impossible, the tooltip gives the reason instead of the label.
    send_->setToolTip(q(canSend ? composer_.sendLabel() : composer_.capabilityExplanation()));
    send_->setAccessibleName(q(composer_.sendLabel()));
    send_->update();
    refreshing_ = false;
}

void ConversationComposerView::rebuildConversation(const std::vector<std::string>& lines) {
    shownLines_ = lines;
    while (auto* item = rowsLayout_->takeAt(0)) {
        // Rows are deleted at once and not later, so rowTexts() and its companions never find old
        // rows beside new ones. The closing stretch has no widget, hence the test.
        if (auto* widget = item->widget()) delete widget;
        delete item;
    }
    auto session = composer_.currentSession();
    if (lines.empty()) {
        auto* empty = makeLabel(QStringLiteral("暂无可读取的对话记录。消息仍会发送到上方这条会话。"), 13, Weight::regular,
                                ink3, rows_);
        empty->setObjectName(QStringLiteral("composerEmpty"));
        empty->setWordWrap(true);
        rowsLayout_->addWidget(empty);
    }
    // The same number of bytes is cut from every line, whoever speaks, so the other speaker's
    // prefix must be as long as userPrefix.
    const std::size_t prefix = ConversationComposer::userPrefix.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // substr() throws if it starts beyond the end; the min turns a line shorter than the
        // prefix into an empty text.
        QString text = q(line.substr(std::min(prefix, line.size())));
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix without scanning the line.
        bool user = line.rfind(ConversationComposer::userPrefix, 0) == 0;
        auto* row = new QWidget(rows_);
        row->setObjectName(QStringLiteral("composerRow"));
        // The row carries its facts as properties, which rowIsUser() and rowSpeakers() read back.
        row->setProperty("user", user);
        if (user) {
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(56, 0, 0, 0);
            // Pushes a short bubble to the right, while the left margin of 56 limits a long one.
            layout->addStretch(1);
            auto* bubble = new Bubble(text, row);
            layout->addWidget(bubble);
            row->setProperty("speaker", false);
        } else {
            auto* layout = new QVBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            // Takes the whole list and the index, because the answer can depend on the
            // neighbouring lines.
            bool speaker = ComposerView::showsSpeaker(lines, i);
            row->setProperty("speaker", speaker);
            if (speaker) {
                auto* labelRow = new QHBoxLayout();
                labelRow->setSpacing(4);
                auto* name = makeLabel(session ? q(std::string(label(session->provider))) : QStringLiteral("助手"), 12,
                                       Weight::medium, ink, row);
                name->setObjectName(QStringLiteral("composerSpeaker"));
                labelRow->addWidget(name);
                labelRow->addWidget(makeLabel(QStringLiteral("回复"), 12, Weight::regular, ink2, row));
                labelRow->addStretch(1);
                layout->addLayout(labelRow);
            }
            auto* body = makeLabel(text, 13, Weight::regular, ink, row);
            body->setObjectName(QStringLiteral("composerRowText"));
            makeSelectable(body);
            layout->addWidget(body);
        }
        rowsLayout_->addWidget(row);
    }
    // Takes the spare height below the rows, so a short conversation stays at the top with its
    // normal spacing.
    rowsLayout_->addStretch(1);
    // The newest line sits at the bottom edge: at once when the conversation first shows, eased after.
    const bool eased = scrolledOnce_ && isVisible();
    // Deferred because the scroll bar learns its new maximum only once the rows are laid out. The
    // choice between jump and easing is made now and carried along.
    QTimer::singleShot(0, this, [this, eased] {
        auto* bar = scroll_->verticalScrollBar();
        // Records whether this scroll was made in view. After a rebuild while hidden it is false,
        // so the next one jumps again.
        scrolledOnce_ = isVisible();
        if (!eased) {
            // The animation is brought to the same position as the bar, so that no earlier motion
            // pulls it back.
            scrollMotion_->set(bar->maximum());
            bar->setValue(bar->maximum());
            return;
        }
        // Starts from where the bar really is, since the user may have scrolled by hand since the
        // last motion.
        scrollMotion_->set(bar->value());
        scrollMotion_->animate(bar->maximum(), kit::Palette::easeOut());
    });
}

// Reads the widgets, not shownLines_, and so gives what is on display, in order and without
// prefixes. The placeholder for an empty conversation has another object name and is not included.
std::vector<QString> ConversationComposerView::rowTexts() const {
    std::vector<QString> texts;
    for (auto* row : rows_->findChildren<QWidget*>(QStringLiteral("composerRow"), Qt::FindDirectChildrenOnly))
        if (auto* text = row->findChild<QLabel*>(QStringLiteral("composerRowText"))) texts.push_back(text->text());
    return texts;
}

// One entry for each row, in the same order as rowTexts() and rowIsUser(), so the three can be
// matched by index.
std::vector<bool> ConversationComposerView::rowSpeakers() const {
    std::vector<bool> speakers;
    for (auto* row : rows_->findChildren<QWidget*>(QStringLiteral("composerRow"), Qt::FindDirectChildrenOnly))
        speakers.push_back(row->property("speaker").toBool());
    return speakers;
}

std::vector<bool> ConversationComposerView::rowIsUser() const {
    std::vector<bool> users;
    for (auto* row : rows_->findChildren<QWidget*>(QStringLiteral("composerRow"), Qt::FindDirectChildrenOnly))
        users.push_back(row->property("user").toBool());
    return users;
}

void ConversationComposerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF card = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(surface);
    painter.drawRoundedRect(card, 14, 14);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    // The outline lies half a pixel inside the fill to land on whole pixels; its radius is smaller
    // by the same half, 14 - 0.5 = 13.5, so the curves run parallel.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
}

bool ConversationComposerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_ && event->type() == QEvent::MouseButtonPress) {
        focusField();
        // The press is consumed here. The field's focus events below are only observed and go on
        // to the field, which needs them for its caret.
        return true;
    }
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        static_cast<ComposerBox*>(box_)->setFocused(event->type() == QEvent::FocusIn);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The window ----

ConversationComposerWindow::ConversationComposerWindow(ConversationComposer& composer, ProviderIconSource* icons)
    : kit::FloatingPanel(QSize(ConversationComposerView::cardWidth, ConversationComposerView::cardHeight),
                         QStringLiteral("Zadadizu 对话")),
      composer_(composer) {
    setObjectName(QStringLiteral("composerPanel"));
    view_ = new ConversationComposerView(composer, icons, this);
    view_->move(margin, margin);
    new kit::CardMarker(view_);
    setCard(view_);
    // Closing goes through the composer, like every other way of closing the card, so its state
    // and the window stay in agreement.
    onOutsideClick = [this] { composer_.close(); };
}

ConversationComposerWindow::~ConversationComposerWindow() = default;

void ConversationComposerWindow::moveTo(desktop::Point origin) {
    // Rounds to the nearest pixel where a bare cast would cut towards zero: 10.6 becomes 11, not
    // 10.
    move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
}

void ConversationComposerWindow::present() {
    // The field is the window's focus before it shows: whenever the window takes the
    // keyboard, typing goes there without a click.
    view_->focusField();
    show();
    raise();
    activateWindow();
}

void ConversationComposerWindow::changeEvent(QEvent* event) {
    // Activation changes count only while the window is visible and not in the middle of switching
    // its surface; otherwise such a passing loss would be reported as the user leaving.
    if (event->type() == QEvent::ActivationChange && QWidget::isVisible() && !shape().switchingSurface()) {
        if (!isActiveWindow()) composer_.windowResignedKey();
        else if (!view_->field()->hasFocus()) view_->focusField();
    }
    kit::FloatingPanel::changeEvent(event);
}

void ConversationComposerWindow::keyPressEvent(QKeyEvent* event) {
    // Esc from anywhere in the card; the field handles its own keys first.
    if (event->key() == Qt::Key_Escape) {
        // No text needs inserting for Esc, so the line-break callback is left empty, and no
        // composition is reported.
        composer_.handleKey(ComposerKey::escape, false, false, false, {});
        return;
    }
    kit::FloatingPanel::keyPressEvent(event);
}

std::function<std::unique_ptr<ComposerWindow>(ConversationComposer&)> ConversationComposerWindow::factory(
    ProviderIconSource* icons, std::shared_ptr<const desktop::PointerSource> pointer) {
    // Each call makes a new window for the given composer. The pointer source is shared and kept
    // alive by the returned function; icons is a plain pointer and must outlive both that function
    // and the windows it makes.
    return [icons, pointer](ConversationComposer& composer) {
        auto window = std::make_unique<ConversationComposerWindow>(composer, icons);
        window->hearPressesFrom(pointer);
        return window;
    };
}

}  // namespace veviva
