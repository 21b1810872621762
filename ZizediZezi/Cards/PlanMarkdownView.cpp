#include "ZizediZezi/Cards/PlanMarkdownView.h"

#include "VevivaCore/Cards/InlineMarkdown.h"
#include "VevivaCore/Island/BrandIcon.h"
#include "VevivaCore/Support/VisibleText.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QDesktopServices>
#include <QMimeData>
#include <QRawFont>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace veviva::cards {

namespace {

using kit::Typography::Weight;

using kit::Typography::monospaced;

QTextBlockFormat paragraphFormat(double lineSpacing, double bottom, double top = 0) {
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setBottomMargin(bottom);
    format.setTopMargin(top);
    return format;
}

PlanMarkdownView::LinkOpener& opener() {
    static PlanMarkdownView::LinkOpener open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return open;
}

// Writes blocks one after another; after a frame or table the cursor already sits in an
// empty block, which the next block takes over instead of adding a line.
class Writer {
public:
    explicit Writer(QTextDocument& document) : document_(document), cursor_(&document) {}

    QTextCursor& paragraph(const QTextBlockFormat& format, const QTextCharFormat& chars = {}) {
        if (fresh_) {
            cursor_.setBlockFormat(format);
            cursor_.setBlockCharFormat(chars);
        } else {
            cursor_.insertBlock(format, chars);
        }
        fresh_ = false;
        written_ = true;
        return cursor_;
    }
    QTextCursor& frameCursor() {
        written_ = true;
        return cursor_;
    }
    void afterFrame() {
        cursor_ = document_.rootFrame()->lastCursorPosition();
        fresh_ = true;
    }
    bool written() const { return written_; }
    bool endsWithFrame() const { return fresh_ && written_; }
    QTextCursor& cursor() { return cursor_; }

private:
    QTextDocument& document_;
    QTextCursor cursor_;
    bool fresh_ = true;
    bool written_ = false;
};

// A format keeps its hash once worked out, and each insert copies it along; a format whose
// hash was never asked for is hashed again at every insert, all of a link's address with it
// (32,000 bytes times 8,000 runs). Comparing it with another format works the hash out.
void keepHash(const QTextCharFormat& format) {
    static const QTextCharFormat other = [] {
        QTextCharFormat any;
        any.setProperty(QTextFormat::UserProperty, true);
        return any;
    }();
    (void)(format == other);
}

// The text of one paragraph or code block, gathered before it goes in so that its places to
// wrap are found over the whole of it.
//
// A word wider than its line (an address, a hash, thousands of styled letters with no space)
// is broken anywhere; but the layout looks for the end of the word again for every line, so
// the lines cost the square of the word's length: seconds for a 56 KB plan. A zero-width
// space after each character past the first thousand of such a word gives the same lines at
// once: the word still starts on a line of its own (its first thousand characters fit on no
// line), then fills each line to its end, as before.
class WrappedText {
public:
    void add(std::string_view text, const QTextCharFormat& format, const QTextCharFormat& escape) {
        for (const auto& piece : visibletext::pieces(text)) {
            text_ += QString::fromStdString(piece.text);
            pieces_.push_back({text_.size(), piece.escape ? escape : format});
        }
    }
    void write(QTextCursor& cursor) const {
        const std::vector<qsizetype> marks = wrapPlaces();
        auto mark = marks.begin();
        qsizetype from = 0;
        // A mark goes between two marked characters: one only after a stretch left as it was
        // would let its line break there, and not where it broke before.
        bool lastMarked = true;
        for (const auto& [end, format] : pieces_) {
            if (mark == marks.end() || *mark >= end) {
                cursor.insertText(text_.sliced(from, end - from), format);
                from = end;
                continue;
            }
            const std::optional<QTextCharFormat>& own = markFormatOf(format);
            const bool sameFace = own && *own == format;
            const qsizetype start = from;
            const bool afterMarked = lastMarked;
            lastMarked = own.has_value();
            QString part;
            for (; mark != marks.end() && *mark < end; ++mark) {
                if (!own || (*mark == start && !afterMarked)) continue;
                if (sameFace) {
                    part += QStringView(text_).sliced(from, *mark - from);
                    part += PlanMarkdownView::wrapMark;
                } else {
                    // The mark in a face of its own, between the text's own pieces.
                    if (*mark > from) cursor.insertText(text_.sliced(from, *mark - from), format);
                    cursor.insertText(QString(PlanMarkdownView::wrapMark), *own);
                }
                from = *mark;
            }
            part += QStringView(text_).sliced(from, end - from);
            from = end;
            cursor.insertText(part, format);
        }
    }

private:
    // Where a mark goes: before every character boundary past the first `unbrokenCharacters`
    // of a stretch with no place to wrap.
    std::vector<qsizetype> wrapPlaces() const {
        std::vector<qsizetype> places;
        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text_);
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text_);
        qsizetype start = 0;
        for (qsizetype next = lines.toNextBoundary(); next != -1; next = lines.toNextBoundary()) {
            // A character takes one code unit or more.
            if (next - start > PlanMarkdownView::unbrokenCharacters) {
                characters.setPosition(start);
                int count = 0;
                for (qsizetype at = characters.toNextBoundary(); at != -1 && at < next; at = characters.toNextBoundary())
                    if (++count >= PlanMarkdownView::unbrokenCharacters) places.push_back(at);
            }
            start = next;
        }
        return places;
    }

    // A paragraph's thousands of runs share a few formats: each is looked at once.
    const std::optional<QTextCharFormat>& markFormatOf(const QTextCharFormat& format) const {
        for (const auto& [seen, own] : markFormats_)
            if (seen == format) return own;
        return markFormats_.emplace_back(format, markFormat(format)).second;
    }

    // The format of the marks in text of `format`: the same when its face draws the mark, else
    // the same in a face that draws it, too small to make the line taller (a code face without
    // the mark would draw it with another face, whose height can). None when no face at hand
    // draws it, or when the text is shaded: a mark of its own face splits the shade into one
    // piece a character, whose edges overlap. Such text is left as it is.
    static std::optional<QTextCharFormat> markFormat(const QTextCharFormat& format) {
        if (drawsMark(format.font())) return format;
        if (format.hasProperty(QTextFormat::BackgroundBrush)) return std::nullopt;
        QFont tiny = kit::Typography::font(1);
        tiny.setPixelSize(1);
        if (!drawsMark(tiny)) return std::nullopt;
        QTextCharFormat own = format;
        own.setFont(tiny);
        keepHash(own);
        return own;
    }

    static bool drawsMark(const QFont& font) {
        static auto* known = new std::map<QString, bool>;  // by font, for the life of the process
        const QString key = font.key();
        auto found = known->find(key);
        if (found == known->end())
            found = known->emplace(key, QRawFont::fromFont(font).supportsCharacter(PlanMarkdownView::wrapMark)).first;
        return found->second;
    }

    QString text_;
    std::vector<std::pair<qsizetype, QTextCharFormat>> pieces_;  // where each ends in the text
    mutable std::vector<std::pair<QTextCharFormat, std::optional<QTextCharFormat>>> markFormats_;
};

}  // namespace

double MarkdownStyle::headingSpaceBefore(int level) const {
    if (level <= 2) return relaxed ? 13.0 : 11.0;
    return relaxed ? 9.0 : 7.0;
}

double MarkdownStyle::headingSize(int level) const {
    if (level == 1) return relaxed ? 16.0 : 15.5;
    if (level == 2) return relaxed ? 14.5 : 14.0;
    return bodySize();
}

QColor MarkdownStyle::text() { return QColor::fromRgbF(1, 1, 1, 0.84f); }
QColor MarkdownStyle::strong() { return QColor(Qt::white); }
QColor MarkdownStyle::muted() { return QColor::fromRgbF(1, 1, 1, 0.55f); }
QColor MarkdownStyle::line() { return QColor::fromRgbF(1, 1, 1, 0.16f); }
QColor MarkdownStyle::fill() { return QColor::fromRgbF(1, 1, 1, 0.06f); }
QColor MarkdownStyle::link() { return QColor::fromRgbF(0.42f, 0.68f, 1.0f); }
QColor MarkdownStyle::code() { return kit::toQColor(BrandIcon::mint()); }

void MarkdownStyle::appendInline(QTextCursor& cursor, const std::string& text, const QFont& font, const QColor& colour) {
    QTextCharFormat base;
    base.setFont(font);
    base.setForeground(colour);
    const auto runs = InlineMarkdown::parse(text);
    WrappedText paragraph;
    // What the agent wrote shows with its hidden characters as escapes, styled or plain.
    if (!runs) {
        paragraph.add(text, base, CardText::escapeFormat(base));
        paragraph.write(cursor);
        return;
    }
    // One format per style and link, shared by its runs: a link's text may be thousands of
    // runs over one long address, which is read into the document once, not once per run.
    using Style = std::tuple<bool, bool, bool, bool, const std::string*>;
    std::map<Style, std::pair<QTextCharFormat, QTextCharFormat>> formats;  // plain and escape
    for (const auto& run : *runs) {
        const Style style{run.strong, run.emphasis, run.code, run.strikethrough, run.link.get()};
        auto made = formats.find(style);
        if (made == formats.end()) {
            const QTextCharFormat format = runFormat(run, base, font);
            made = formats.emplace(style, std::pair{format, CardText::escapeFormat(format)}).first;
            keepHash(made->second.first);
            keepHash(made->second.second);
        }
        paragraph.add(run.text, made->second.first, made->second.second);
    }
    paragraph.write(cursor);
}

QTextCharFormat MarkdownStyle::runFormat(const InlineMarkdown::Run& run, const QTextCharFormat& base, const QFont& font) {
    QTextCharFormat format = base;
    QFont runFont = font;
    if (run.strong) {
        runFont = kit::Typography::font(1, Weight::semibold);
        runFont.setPointSizeF(font.pointSizeF());
        format.setForeground(strong());
    }
    if (run.emphasis) runFont.setItalic(true);
    if (run.code) {
        // One design point smaller than the text around it.
        runFont = monospaced(1);
        runFont.setPointSizeF(std::max(1.0, font.pointSizeF() - kit::Typography::font(1).pointSizeF()));
        format.setForeground(code());
        format.setBackground(fill());
    }
    format.setFont(runFont);
    if (run.strikethrough) format.setFontStrikeOut(true);
    if (run.link) {
        ++destinationsRead_;
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(*run.link));
        format.setForeground(link());
    }
    return format;
}

void MarkdownStyle::render(QTextDocument& document, const std::vector<PlanMarkdown::Block>& blocks) const {
    using namespace PlanMarkdown;
    document.clear();
    document.setDocumentMargin(0);
    // One edit for the whole plan: the layout follows once at its end, not after every run,
    // which made a paragraph of thousands of styled runs quadratic.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    Writer writer(document);
    const QFont body = kit::Typography::font(bodySize());
    for (const Block& block : blocks) {
        if (const auto* heading = std::get_if<Heading>(&block)) {
            const double before = writer.written() ? headingSpaceBefore(heading->level) : 0;
            QTextCursor& cursor = writer.paragraph(paragraphFormat(lineSpacing(), headingSpacing(), before));
            appendInline(
                cursor, heading->text,
                kit::Typography::font(headingSize(heading->level), heading->level <= 2 ? Weight::bold : Weight::semibold),
                strong());
        } else if (const auto* bullet = std::get_if<Bullet>(&block)) {
            const double first = std::min(bullet->indent, 4) * 14.0;
            QTextBlockFormat format = paragraphFormat(lineSpacing(), bulletSpacing());
            format.setLeftMargin(first + 13);
            format.setTextIndent(-13);
            // Tab stops count from where the first line starts (the marker), so the text after
            // the tab lines up with the wrapped lines at the left margin.
            format.setTabPositions({QTextOption::Tab(13, QTextOption::LeftTab)});
            QTextCursor& cursor = writer.paragraph(format);
            QTextCharFormat marker;
            marker.setFont(body);
            marker.setForeground(muted());
            cursor.insertText("\u2022\t", marker);
            appendInline(cursor, bullet->text, body, text());
        } else if (const auto* code = std::get_if<Code>(&block)) {
            QTextFrameFormat frame;
            frame.setBackground(fill());
            frame.setPadding(8);
            frame.setBorder(0);
            frame.setTopMargin(0);
            frame.setBottomMargin(blockSpacing());
            QTextCursor& cursor = writer.frameCursor();
            QTextFrame* box = cursor.insertFrame(frame);
            QTextCursor inside = box->firstCursorPosition();
            QTextBlockFormat lines;
            lines.setLineHeight(1.0, QTextBlockFormat::LineDistanceHeight);
            inside.setBlockFormat(lines);
            QTextCharFormat chars;
            chars.setFont(monospaced(codeSize()));
            chars.setForeground(MarkdownStyle::text());
            WrappedText written;
            written.add(code->text, chars, CardText::escapeFormat(chars));
            written.write(inside);
            writer.afterFrame();
        } else if (const auto* table = std::get_if<Table>(&block)) {
            std::vector<std::vector<std::string>> rows;
            if (!table->header.empty()) rows.push_back(table->header);
            rows.insert(rows.end(), table->rows.begin(), table->rows.end());
            std::size_t columns = 0;
            for (const auto& row : rows) columns = std::max(columns, row.size());
            if (rows.empty() || columns == 0) continue;
            QTextTableFormat format;
            format.setBorderCollapse(true);
            format.setBorder(0.5);
            format.setBorderBrush(line());
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setCellSpacing(0);
            format.setCellPadding(0);
            format.setBottomMargin(blockSpacing());
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            QTextCursor& cursor = writer.frameCursor();
            QTextTable* grid = cursor.insertTable(static_cast<int>(rows.size()), static_cast<int>(columns), format);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const bool header = r == 0 && !table->header.empty();
                for (std::size_t c = 0; c < columns; ++c) {
                    QTextTableCell cell = grid->cellAt(static_cast<int>(r), static_cast<int>(c));
                    QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                    cellFormat.setTopPadding(4);
                    cellFormat.setBottomPadding(4);
                    cellFormat.setLeftPadding(7);
                    cellFormat.setRightPadding(7);
                    cellFormat.setBorder(0.5);
                    cellFormat.setBorderBrush(line());
                    cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                    cellFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                    if (header) cellFormat.setBackground(fill());
                    cell.setFormat(cellFormat);
                    QTextCursor inside = cell.firstCursorPosition();
                    const std::string text = c < rows[r].size() ? rows[r][c] : std::string();
                    appendInline(inside, text,
                                 kit::Typography::font(tableSize(), header ? Weight::semibold : Weight::regular),
                                 header ? strong() : MarkdownStyle::text());
                }
            }
            writer.afterFrame();
        } else if (const auto* quote = std::get_if<Quote>(&block)) {
            // A one-cell table draws the bar: only its left border is set.
            QTextTableFormat format;
            format.setBorder(0);
            format.setCellSpacing(0);
            format.setCellPadding(0);
            format.setBorderCollapse(true);
            format.setBottomMargin(blockSpacing());
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            QTextCursor& cursor = writer.frameCursor();
            QTextTable* box = cursor.insertTable(1, 1, format);
            QTextTableCell cell = box->cellAt(0, 0);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            QColor bar = MarkdownStyle::code();
            bar.setAlphaF(0.6f);
            cellFormat.setLeftBorder(2);
            cellFormat.setLeftBorderBrush(bar);
            cellFormat.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            cellFormat.setLeftPadding(10);
            cell.setFormat(cellFormat);
            QTextCursor inside = cell.firstCursorPosition();
            inside.setBlockFormat(paragraphFormat(lineSpacing(), 0));
            appendInline(inside, quote->text, body, muted());
            writer.afterFrame();
        } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
            QTextCursor& cursor = writer.paragraph(paragraphFormat(lineSpacing(), blockSpacing()));
            appendInline(cursor, paragraph->text, body, text());
        } else if (std::holds_alternative<Rule>(block)) {
            // A thin line: the block's trailing ruler, drawn in the view's line colour.
            QTextBlockFormat format = paragraphFormat(lineSpacing(), blockSpacing());
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                               QTextLength(QTextLength::PercentageLength, 100));
            QTextCharFormat tiny;
            tiny.setFont(kit::Typography::font(4));
            QTextCursor& cursor = writer.paragraph(format, tiny);
            cursor.insertText(" ", tiny);
        }
    }
    if (writer.endsWithFrame()) {
        // The empty block Qt keeps after a last frame takes no room.
        QTextBlockFormat none;
        none.setLineHeight(0, QTextBlockFormat::FixedHeight);
        writer.cursor().setBlockFormat(none);
        QTextCharFormat tiny;
        QFont small = kit::Typography::font(1);
        tiny.setFont(small);
        writer.cursor().setBlockCharFormat(tiny);
    }
    edit.endEditBlock();
}

PlanMarkdownView::PlanMarkdownView(QWidget* parent) : CardText(parent) {
    setObjectName("planMarkdown");
    // The view sets the width it lays the plan out at: measuring a height lays the plan out for
    // painting too, and a resize to a width already laid out lays out nothing. Measured on a
    // copy and laid out again at each resize, a long plan was shaped three times over.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    QPalette colours = palette();
    colours.setColor(QPalette::Dark, MarkdownStyle::line());  // the rule's colour
    setPalette(colours);
    setOnLink([](const QUrl& url) {
        if (opensLink(url) && opener()) opener()(url);
    });
}

QMimeData* PlanMarkdownView::createMimeDataFromSelection() const {
    // What is copied is the plan's text, without the marks that only tell the layout where to wrap.
    const QTextDocumentFragment selection = textCursor().selection();
    auto* data = new QMimeData;
    data->setText(selection.toPlainText().remove(wrapMark));
    data->setHtml(selection.toHtml().remove(wrapMark));
    return data;
}

void PlanMarkdownView::setLinkOpener(LinkOpener open) { opener() = std::move(open); }

bool PlanMarkdownView::opensLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void PlanMarkdownView::setBlocks(const std::vector<PlanMarkdown::Block>& blocks, bool relaxed) {
    if (relaxed_ && *relaxed_ == relaxed && blocks == blocks_) return;
    blocks_ = blocks;
    relaxed_ = relaxed;
    sizes_.clear();
    // Written with no width, the plan is not laid out until a width is asked for.
    laidOutAt_.reset();
    document()->setPageSize(QSizeF());
    MarkdownStyle{relaxed}.render(*document(), blocks_);
    ++renders_;
    updateGeometry();
}

int PlanMarkdownView::heightForWidth(int width) const {
    const int w = std::max(1, width);
    const auto key = std::make_pair(w, relaxed_.value_or(false));
    if (const auto found = sizes_.find(key); found != sizes_.end()) return found->second;
    layOutAt(w);
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    sizes_[key] = height;
    return height;
}

void PlanMarkdownView::layOutAt(int width) const {
    width = std::max(1, width);
    if (laidOutAt_ == width) return;
    laidOutAt_ = width;
    ++layouts_;
    const_cast<PlanMarkdownView*>(this)->setLineWrapColumnOrWidth(width);
}

void PlanMarkdownView::paintEvent(QPaintEvent* event) {
    // Laid out at the width painted, not at each width the view passes through on its way there
    // nor at the last width a height was asked for.
    layOutAt(viewport()->width());
    CardText::paintEvent(event);
}

}  // namespace veviva::cards
