/*
 * Shows read-only text at its full height by answering the layout's questions from a measured copy
 * of the document. heightForWidth and sizeHint share that copy, made on first need, and keep their
 * results. When the content or the font changes, forgetMeasures drops them and updateGeometry
 * makes the layout ask again. After a resize, fitHeight requests another pass if the height does
 * not match the width. Clicked links go to onLink_ through anchorClicked.
 */
#include "ZizediZezi/Cards/CardText.h"

#include "ZizediZezi/Kit/PanelCursor.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>
#include <cmath>
#include <memory>

namespace veviva::cards {

CardText::CardText(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The browser would otherwise load a clicked link into itself and replace the text;
    // anchorClicked is still sent.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    kit::HoverCursor::attach(viewport(), PanelCursorShape::text);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (onLink_) onLink_(url);
    });
    // The layout around asks for the height at the width it gives; measuring here, at whatever
    // width the view had before, laid a long text out once more for nothing.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        forgetMeasures();
        updateGeometry();
    });
}

CardText::~CardText() = default;

void CardText::forgetMeasures() {
    // The copy, the heights and the ideal width derive from the same content and font, so they are
    // dropped together.
    copy_.reset();
    heights_.clear();
    idealWidth_.reset();
}

QTextDocument& CardText::measuringCopy() const {
    if (!copy_) copy_.reset(document()->clone());
    return *copy_;
}

int CardText::heightForWidth(int width) const {
    // A negative width would turn wrapping off in the document, so the least width measured is 1.
    width = std::max(1, width);
    if (const auto kept = heights_.find(width); kept != heights_.end()) return kept->second;
    QTextDocument& copy = measuringCopy();
    copy.setTextWidth(width);
    const int height = static_cast<int>(std::ceil(copy.size().height()));
    ++measurements_;
    heights_.emplace(width, height);
    return height;
}

QSize CardText::sizeHint() const {
    if (!idealWidth_) {
        QTextDocument& copy = measuringCopy();
        // -1 lays the copy out unwrapped, so idealWidth is that of the longest line. The hint is
        // capped below: 900 becomes 420 with the height for 420, while 120 stays 120.
        // heightForWidth sets its own width on the copy before it measures.
        copy.setTextWidth(-1);
        idealWidth_ = static_cast<int>(std::ceil(copy.idealWidth()));
    }
    const int width = std::min(*idealWidth_, 420);
    return {width, heightForWidth(width)};
}

void CardText::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    // Another font lays the same text out anew.
    if (event->type() == QEvent::FontChange) {
        forgetMeasures();
        updateGeometry();
    }
}

// The height follows the width through heightForWidth; a minimum taken at an earlier,
// narrower width would leave empty lines below the text.
QSize CardText::minimumSizeHint() const { return {40, 8}; }

void CardText::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

// Asks only on a mismatch, so a layout that has settled is not set going again.
void CardText::fitHeight() {
    // Asks the layout around it for the height of the current width.
    if (width() > 0 && height() != heightForWidth(width())) updateGeometry();
}

void CardText::wheelEvent(QWheelEvent* event) { event->ignore(); }

QColor CardText::escapeColour() { return QColor::fromRgbF(1.0f, 0.68f, 0.28f); }

void CardText::appendVisible(QTextCursor& cursor, std::string_view text, const QTextCharFormat& format,
                             visibletext::LineBreaks lineBreaks) {
    for (const auto& piece : visibletext::pieces(text, lineBreaks))
        cursor.insertText(QString::fromStdString(piece.text), piece.escape ? escapeFormat(format) : format);
}

QTextCharFormat CardText::escapeFormat(const QTextCharFormat& format) {
    // Starts from the surrounding format, so the font stays and only the colours differ.
    QTextCharFormat escape = format;
    escape.setForeground(escapeColour());
    QColor back = escapeColour();
    back.setAlphaF(0.16f);
    escape.setBackground(back);
    return escape;
}

}  // namespace veviva::cards
