/*
 * Lays out a tool preview once, in the constructor, from its own copy of the data. content() looks
 * at which alternative the preview holds and fills one rounded block with the matching layout;
 * leftover input, if present, follows below the block. Edits and new files share fileHeader(),
 * which splits the path and takes a ready-made badge. The texts taken from the preview go through
 * the escaping helpers before they reach a label or a document. Nothing is refreshed later, so
 * another preview needs another view.
 */
#include "ZizediZezi/Cards/ToolPreviewView.h"

#include "ZizediZezi/Cards/CardText.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/KeptGround.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextTable>
#include <QVBoxLayout>
#include <filesystem>

namespace veviva::cards {

namespace {

using Kind = ToolPreview::DiffLine::Kind;
// Shared by the block's ground and the file header's top corners, so that the header's fill
// follows the block's outline. Changing it for one alone would make the corners disagree.
constexpr double radius = 10;

using kit::IslandPalette::white;
QColor secondary() { return white(0.55); }

using kit::Typography::monospaced;

// The rounded, faintly lit box every content block sits in; it clips what it holds.
class CodeBlock : public QWidget {
public:
    explicit CodeBlock(QWidget* parent = nullptr) : QWidget(parent), ground_(radius, white(0.035)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Painted at the current size, so the ground follows the block when wrapped text makes it
        // taller.
        ground_.paint(painter, size());
    }

private:
    kit::KeptGround ground_;
};

// The file header: name, folder cut at its start, badge; its background rounds the block's top.
class FileHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = rect();
        QPainterPath shape;
        // The outline starts at the bottom left and runs clockwise. Only the two upper corners are
        // curves; the lower ones stay square because the block's content continues directly
        // beneath.
        shape.moveTo(area.left(), area.bottom() + 1);
        shape.lineTo(area.left(), area.top() + radius);
        shape.quadTo(area.topLeft(), QPointF(area.left() + radius, area.top()));
        shape.lineTo(area.right() + 1 - radius, area.top());
        shape.quadTo(QPointF(area.right() + 1, area.top()), QPointF(area.right() + 1, area.top() + radius));
        shape.lineTo(area.right() + 1, area.bottom() + 1);
        shape.closeSubpath();
        painter.fillPath(shape, white(0.04));
        // The icon is painted, not laid out: 13 wide from x = 10. The row's left margin in
        // fileHeader() has to keep that place free.
        kit::Icons::paint(painter, QRectF(10, area.center().y() - 6.5, 13, 13), "doc.text", secondary());
    }
};

// A one-line label that keeps the end of its text and cuts the start.
class HeadElidedLabel : public QLabel {
public:
    HeadElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        // With an ignored width policy and no minimum, the layout may squeeze this label to
        // nothing, so a long folder never widens the card.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        // Elided anew on each paint for the width of the moment, which is why the whole text is
        // kept in full_ and not in QLabel's own text. Cutting at the start keeps the folders
        // nearest to the file in sight.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(full_, Qt::ElideLeft, width()));
    }

private:
    QString full_;
};

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* view = new QLabel(text, parent);
    view->setFont(font);
    // The palette is copied, changed in one role and set back, so the other colours stay as
    // inherited.
    QPalette colours = view->palette();
    colours.setColor(QPalette::WindowText, colour);
    view->setPalette(colours);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return view;
}

QTextCharFormat charFormat(const QFont& font, const QColor& colour) {
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    return format;
}

}  // namespace

// Used for the badge, the row marks and, thinned out, the row backgrounds, so that a change here
// reaches all three.
QColor ToolPreviewView::added() { return QColor(64, 196, 110); }
QColor ToolPreviewView::removed() { return QColor(240, 96, 96); }

// Context lines count for neither number: two added, one removed and five context lines give "+2
// −1". This is plain text; the coloured badge in content() is put together separately, with the
// same counting.
QString ToolPreviewView::diffBadge(const std::vector<ToolPreview::DiffLine>& lines) {
    const auto count = [&](Kind kind) {
        return std::count_if(lines.begin(), lines.end(), [kind](const auto& line) { return line.kind == kind; });
    };
    return QString("+%1 \u2212%2").arg(count(Kind::added)).arg(count(Kind::removed));
}

ToolPreviewView::ToolPreviewView(const ToolPreview& preview, QWidget* parent) : QWidget(parent), preview_(preview) {
    setObjectName("toolPreview");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // content() reads preview_, which the initialiser list has already filled by now.
    layout->addWidget(content());
    if (preview_.remaining) {
        auto* rest = new QVBoxLayout;
        rest->setSpacing(4);
        rest->addWidget(label("其余参数", kit::Typography::font(11, kit::Typography::Weight::medium), secondary(), this));
        auto* json = new CardText(this);
        json->setObjectName("remaining");
        // A fresh cursor stands at the start of the empty document and moves along with what is
        // inserted.
        QTextCursor cursor(json->document());
        CardText::appendVisible(cursor, *preview_.remaining, charFormat(monospaced(11.5), secondary()));
        rest->addWidget(json);
        layout->addLayout(rest);
    }
}

// Splits the raw path first and escapes the pieces afterwards, so that escape sequences cannot
// influence where the name begins. Line breaks are escaped as well, since a path is one line
// whatever it contains. The full path stays readable in the tooltip when the folder is cut.
QWidget* ToolPreviewView::fileHeader(const std::string& path, const QString& badgeHTML) {
    auto* header = new FileHeader;
    header->setObjectName("fileHeader");
    const std::string shown = visibletext::escaped(path, visibletext::LineBreaks::escape);
    header->setToolTip(QString::fromStdString(shown));
    const std::filesystem::path file(path);
    const std::string name = visibletext::escaped(file.filename().string(), visibletext::LineBreaks::escape);
    std::string folder = file.has_filename() ? file.parent_path().string() : std::string();
    // parent_path() has no slash at its end except for the root. "/etc/hosts" gives "/etc" and so
    // "/etc/"; "/hosts" gives "/" and is left alone; a bare "hosts" has no folder and gets no
    // slash.
    if (!folder.empty() && folder != "/") folder += "/";
    folder = visibletext::escaped(folder, visibletext::LineBreaks::escape);

    auto* row = new QHBoxLayout(header);
    // 10 + 13 + 6 = 29 on the left: the inset, the width of the icon FileHeader paints there, and
    // the gap to the name.
    row->setContentsMargins(10 + 13 + 6, 7, 10, 7);
    row->setSpacing(6);
    auto* nameLabel = label(QString::fromStdString(name), kit::Typography::font(11.5, kit::Typography::Weight::semibold),
                            Qt::white, header);
    nameLabel->setObjectName("fileName");
    nameLabel->setWordWrap(true);
    row->addWidget(nameLabel);
    auto* folderLabel = new HeadElidedLabel(QString::fromStdString(folder), header);
    folderLabel->setObjectName("folder");
    folderLabel->setFont(kit::Typography::font(11.5));
    QPalette colours = folderLabel->palette();
    colours.setColor(QPalette::WindowText, secondary());
    folderLabel->setPalette(colours);
    // The stretch gives the folder all the width the name and the badge leave over, which also
    // pushes the badge to the right edge.
    row->addWidget(folderLabel, 1);
    row->addSpacing(6);
    auto* badge = new QLabel(badgeHTML, header);
    badge->setObjectName("badge");
    badge->setFont(kit::Typography::font(11.5));
    // The badge is read as markup, so callers must pass only text they have built themselves; both
    // do, from counts, colour names and fixed words.
    badge->setTextFormat(Qt::RichText);
    row->addWidget(badge);
    return header;
}

// std::get_if gives null for an alternative that is not held, so one branch runs at most. Each
// branch sets the margins of the stack itself, because some contents must touch the block's edges
// and others need padding.
QWidget* ToolPreviewView::content() {
    auto* block = new CodeBlock(this);
    block->setObjectName("previewBlock");
    auto* stack = new QVBoxLayout(block);
    stack->setSpacing(0);

    if (const auto* command = std::get_if<ToolPreview::Command>(&preview_.content)) {
        stack->setContentsMargins(0, 0, 0, 0);
        auto* text = new CardText(block);
        text->setObjectName("command");
        // The padding comes from the document here, as the stack's margins are zero.
        text->document()->setDocumentMargin(10);
        QTextCursor cursor(text->document());
        // The prompt is inserted first and in the dimmer colour; the command then continues on the
        // same line from the cursor's new position.
        cursor.insertText("$ ", charFormat(monospaced(12), secondary()));
        CardText::appendVisible(cursor, command->text, charFormat(monospaced(12), Qt::white));
        stack->addWidget(text);
    } else if (const auto* diff = std::get_if<ToolPreview::Diff>(&preview_.content)) {
        stack->setContentsMargins(0, 0, 0, 6);
        const QString badge = QString("<span style='color:%1'>+%2</span><span style='color:%3'> \u2212%4</span>")
                                  .arg(added().name())
                                  .arg(std::count_if(diff->lines.begin(), diff->lines.end(),
                                                     [](const auto& l) { return l.kind == Kind::added; }))
                                  .arg(removed().name())
                                  .arg(std::count_if(diff->lines.begin(), diff->lines.end(),
                                                     [](const auto& l) { return l.kind == Kind::removed; }));
        stack->addWidget(fileHeader(diff->path, badge));
        auto* rows = new CardText(block);
        rows->setObjectName("diffRows");
        QTextCursor cursor(rows->document());
        // insertTable() returns null for zero rows, and the loop below would have no table to work
        // on. An edit without lines shows its header over an empty text.
        if (!diff->lines.empty()) {
            QTextTableFormat tableFormat;
            tableFormat.setBorder(0);
            tableFormat.setCellSpacing(0);
            tableFormat.setCellPadding(0);
            // The table spans the full width. The mark column is fixed at 26, of which the
            // paddings of 10 and 6 leave 10 for the mark; the text column takes the rest, so
            // wrapped text never runs under the marks.
            tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            tableFormat.setColumnWidthConstraints(
                {QTextLength(QTextLength::FixedLength, 26), QTextLength(QTextLength::VariableLength, 0)});
            QTextTable* table = cursor.insertTable(static_cast<int>(diff->lines.size()), 2, tableFormat);
            const QFont font = monospaced(11.5);
            for (int i = 0; i < static_cast<int>(diff->lines.size()); ++i) {
                const auto& line = diff->lines[static_cast<std::size_t>(i)];
                // An invalid colour stands for a context line: it gets no background, and its mark
                // falls back to the secondary colour.
                const QColor tint = line.kind == Kind::added ? added() : line.kind == Kind::removed ? removed() : QColor();
                for (int column = 0; column < 2; ++column) {
                    QTextTableCell cell = table->cellAt(i, column);
                    QTextTableCellFormat format = cell.format().toTableCellFormat();
                    format.setTopPadding(1);
                    format.setBottomPadding(1);
                    format.setLeftPadding(column == 0 ? 10 : 0);
                    // Centres the mark beside a text that wraps over several lines.
                    if (column == 0) format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                    format.setRightPadding(column == 0 ? 6 : 10);
                    if (tint.isValid()) {
                        QColor back = tint;
                        // Both cells get the same thin tint and the table has no cell spacing, so
                        // the two backgrounds join into one band.
                        back.setAlphaF(0.12f);
                        format.setBackground(back);
                    }
                    cell.setFormat(format);
                }
                QTextCursor glyph = table->cellAt(i, 0).firstCursorPosition();
                QTextBlockFormat centred;
                centred.setAlignment(Qt::AlignHCenter);
                glyph.setBlockFormat(centred);
                const QString mark = line.kind == Kind::added ? "+" : line.kind == Kind::removed ? "\u2212" : " ";
                glyph.insertText(mark, charFormat(font, tint.isValid() ? tint : secondary()));
                // A break inside the line's text is shown as an escape, which keeps one diff line
                // in one paragraph.
                QTextCursor text = table->cellAt(i, 1).firstCursorPosition();
                const QColor ink = line.kind == Kind::context ? secondary() : QColor(Qt::white);
                // A blank line still gets a space, so that its cell carries the diff font.
                if (line.text.empty()) text.insertText(" ", charFormat(font, ink));
                else CardText::appendVisible(text, line.text, charFormat(font, ink), visibletext::LineBreaks::escape);
            }
        }
        stack->addWidget(rows);
    } else if (const auto* file = std::get_if<ToolPreview::NewFile>(&preview_.content)) {
        stack->setContentsMargins(0, 0, 0, 0);
        // Breaks plus one: "a\nb" has one break and counts as 2 lines, and a text without any
        // break counts as 1.
        const long lines = std::count(file->text.begin(), file->text.end(), '\n') + 1;
        stack->addWidget(
            fileHeader(file->path, QString("<span style='color:%1'>新文件 · %2 行</span>").arg(added().name()).arg(lines)));
        auto* text = new CardText(block);
        text->setObjectName("newFileText");
        text->document()->setDocumentMargin(10);
        QTextCursor cursor(text->document());
        CardText::appendVisible(cursor, file->text, charFormat(monospaced(11.5), Qt::white));
        stack->addWidget(text);
    } else if (const auto* link = std::get_if<ToolPreview::Link>(&preview_.content)) {
        // There is no header in this layout, so the padding comes from the stack on all four
        // sides.
        stack->setContentsMargins(10, 10, 10, 10);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* globe = new QLabel(block);
        globe->setObjectName("globe");
        globe->setPixmap(kit::Icons::pixmap("globe", 13, secondary(), devicePixelRatioF()));
        globe->setAlignment(Qt::AlignTop);
        // Lowers the globe a little, towards the middle of the first text line; both are aligned
        // to the top, so it stays there when the link wraps.
        globe->setContentsMargins(0, 2, 0, 0);
        row->addWidget(globe, 0, Qt::AlignTop);
        auto* text = new CardText(block);
        text->setObjectName("link");
        QTextCursor cursor(text->document());
        CardText::appendVisible(cursor, link->text, charFormat(kit::Typography::font(12.5), Qt::white),
                                visibletext::LineBreaks::escape);
        row->addWidget(text, 1);
        stack->addLayout(row);
    }
    return block;
}

}  // namespace veviva::cards
