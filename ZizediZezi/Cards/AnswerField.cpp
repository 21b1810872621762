/*
 * Wraps a masked one-line editor or a growing multi-line editor in a painted rounded row, and lets
 * the owner treat both alike. The constructor makes just one of secret_ and plain_ and leaves the
 * other null for good, so the methods branch on which one is set. A user's edit travels from the
 * editor's signal to onEdited, while setText blocks that signal and stays silent. Focus changes,
 * presses, Return and resizes inside the editor come back through the event filter, which repaints
 * the outline, calls the owner or refits the height.
 */
#include "ZizediZezi/Cards/AnswerField.h"

#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>

namespace veviva::cards {

namespace {

void styleEditor(QWidget* editor, double fontSize) {
    editor->setFont(kit::Typography::font(fontSize));
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Qt::white);
    colours.setColor(QPalette::PlaceholderText, CardStyle::white(0.35));
    colours.setColor(QPalette::Highlight, CardButton::blue());
    editor->setPalette(colours);
    editor->setAttribute(Qt::WA_TranslucentBackground);
}

}  // namespace

AnswerField::AnswerField(const Options& options, QWidget* parent) : QWidget(parent), maxLines_(options.maxLines) {
    setObjectName("answerField");
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(9);
    if (options.showsPencil)
        row->addWidget(new SymbolView("square.and.pencil", 12, CardStyle::white(0.5), this), 0, Qt::AlignVCenter);
    if (options.secret) {
        secret_ = new QLineEdit(this);
        secret_->setObjectName("secretEditor");
        secret_->setEchoMode(QLineEdit::Password);
        secret_->setFrame(false);
        secret_->setPlaceholderText(options.placeholder);
        secret_->setContextMenuPolicy(Qt::NoContextMenu);
        secret_->setDragEnabled(false);
        styleEditor(secret_, options.fontSize);
        // textEdited fires for the user's own changes and not for setText, unlike the textChanged
        // that the plain editor uses below.
        connect(secret_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (onEdited) onEdited(text);
        });
        connect(secret_, &QLineEdit::returnPressed, this, [this] {
            if (onSubmit) onSubmit();
        });
        secret_->installEventFilter(this);
        row->addWidget(secret_, 1);
    } else {
        plain_ = new QPlainTextEdit(this);
        plain_->setObjectName("textEditor");
        plain_->setFrameShape(QFrame::NoFrame);
        plain_->setPlaceholderText(options.placeholder);
        plain_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        plain_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        plain_->setTabChangesFocus(true);
        // fitLines adds a fixed 4 pixels to the line heights, which leaves no room for the
        // document's default margin.
        plain_->document()->setDocumentMargin(0);
        styleEditor(plain_, options.fontSize);
        plain_->viewport()->setAutoFillBackground(false);
        connect(plain_, &QPlainTextEdit::textChanged, this, [this] {
            fitLines();
            if (onEdited) onEdited(plain_->toPlainText());
        });
        plain_->installEventFilter(this);
        // The viewport receives the mouse presses, the editor itself the keys and focus changes,
        // so the filter sits on both.
        plain_->viewport()->installEventFilter(this);
        row->addWidget(plain_, 1);
        fitLines();
    }
    setMinimumHeight(38);
}

QWidget* AnswerField::editor() const { return secret_ ? static_cast<QWidget*>(secret_) : plain_; }

QString AnswerField::text() const { return secret_ ? secret_->text() : plain_->toPlainText(); }

void AnswerField::setText(const QString& text) {
    if (this->text() == text) return;
    // Blocking keeps onEdited from reporting a change the owner made itself. It also silences the
    // handler that calls fitLines, hence the direct call below.
    const QSignalBlocker block(editor());
    if (secret_) secret_->setText(text);
    else {
        plain_->setPlainText(text);
        plain_->moveCursor(QTextCursor::End);
        fitLines();
    }
}

void AnswerField::setEditable(bool editable) { editor()->setEnabled(editable); }

bool AnswerField::hasFocusInside() const { return editor()->hasFocus(); }

// Counts lines as wrapped, not as paragraphs, with at least one for a block not yet laid out. With
// maxLines_ 3 and a line spacing of 16, five lines are held to 3 and give ceil(16 * 3 + 4) = 52
// pixels; the rest scrolls. maxLines_ must be at least 1, since std::clamp needs its bounds in
// order.
void AnswerField::fitLines() {
    if (!plain_) return;
    const QFontMetricsF metrics(plain_->font());
    int lines = 0;
    for (QTextBlock block = plain_->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, maxLines_);
    plain_->setFixedHeight(static_cast<int>(std::ceil(metrics.lineSpacing() * lines + 4)));
}

QSize AnswerField::sizeHint() const {
    const QSize inner = editor()->sizeHint();
    // The 18 is the row's top and bottom margins of 9 each: a plain editor 52 high asks for 70,
    // and one of 16 gets the floor of 38.
    return {200, std::max(38, (plain_ ? plain_->height() : inner.height()) + 18)};
}

void AnswerField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = hasFocusInside();
    const double width = focused ? 1.5 : 1.0;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 9, 9);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.35f));
    painter.setPen(QPen(focused ? CardButton::blue() : CardStyle::white(0.12), width));
    painter.drawPath(shape);
}

void AnswerField::mousePressEvent(QMouseEvent* event) {
    // A click anywhere on the row gives the field the keyboard.
    if (onFocused) onFocused();
    if (editor()->isEnabled()) editor()->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

bool AnswerField::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: update(); break;
    case QEvent::MouseButtonPress:
        if (onFocused && !hasFocusInside()) onFocused();
        break;
    case QEvent::KeyPress:
        if (watched == plain_) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Swallowing Return makes it submit without adding a line break; with Shift it passes
            // on and breaks the line. The masked editor submits through returnPressed instead.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
                if (onSubmit) onSubmit();
                return true;
            }
        }
        break;
    case QEvent::Resize:
        // A new width wraps the text differently, so the lines are counted again.
        if (watched == plain_) fitLines();
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace veviva::cards
