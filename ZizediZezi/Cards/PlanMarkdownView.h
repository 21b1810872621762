#pragma once
// Draws plan blocks as one read-only, selectable text: headings, bullets with hanging
// indents, shaded code, quotes with a mint bar, thin rules and tables, with inline emphasis,
// code spans, strikethrough and links. Compact in the plan card, roomier (`relaxed`) in the
// result bubble. Links open only when they are http or https; the rendering is kept per
// block list and style, and measured heights per width and style. The plan is laid out in the
// view's own document, once per width asked for, and that layout is the one painted.
#include "VevivaCore/Cards/InlineMarkdown.h"
#include "VevivaCore/Cards/PlanMarkdown.h"

#include "ZizediZezi/Cards/CardText.h"

#include <QColor>
#include <QFont>
#include <QTextDocument>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace veviva::cards {

// The metrics and colours of the rendering, and the rendering itself.
struct MarkdownStyle {
    bool relaxed = false;

    double bodySize() const { return relaxed ? 13.0 : 12.5; }
    double lineSpacing() const { return relaxed ? 3.0 : 1.5; }
    double blockSpacing() const { return relaxed ? 7.0 : 5.0; }
    double headingSpacing() const { return relaxed ? 4.0 : 3.0; }
    double headingSpaceBefore(int level) const;
    double headingSize(int level) const;
    double bulletSpacing() const { return relaxed ? 3.0 : 2.0; }
    double codeSize() const { return relaxed ? 11.5 : 11.0; }
    double tableSize() const { return relaxed ? 12.5 : 12.0; }

    static QColor text();
    static QColor strong();
    static QColor muted();
    static QColor line();
    static QColor fill();
    static QColor link();
    static QColor code();

    void render(QTextDocument& document, const std::vector<PlanMarkdown::Block>& blocks) const;
    // Appends the inline Markdown of `text`; text it cannot read goes in plain.
    static void appendInline(QTextCursor& cursor, const std::string& text, const QFont& font, const QColor& colour);
    // How many link destinations were read into documents so far: a test's view of the work.
    static std::size_t destinationsRead() { return destinationsRead_; }

private:
    static QTextCharFormat runFormat(const InlineMarkdown::Run& run, const QTextCharFormat& base, const QFont& font);
    static inline std::size_t destinationsRead_ = 0;
};

class PlanMarkdownView : public CardText {
public:
    explicit PlanMarkdownView(QWidget* parent = nullptr);

    // Re-renders only when the blocks or the style changed.
    void setBlocks(const std::vector<PlanMarkdown::Block>& blocks, bool relaxed);
    const std::vector<PlanMarkdown::Block>& blocks() const { return blocks_; }
    int renderCount() const { return renders_; }
    std::size_t cachedSizes() const { return sizes_.size(); }

    int heightForWidth(int width) const override;
    // How many times the plan was laid out: a test's view of the work.
    int layouts() const { return layouts_; }

    // Long stretches of text with no place to wrap carry this zero-width mark after each
    // character past the first `unbrokenCharacters`: the lines are the same, found at once.
    // The agent's own zero-width characters show as escapes, so every mark is one of these.
    static constexpr QChar wrapMark = QChar(0x200B);
    static constexpr int unbrokenCharacters = 1000;

    // Where an http or https link goes; anything else is never opened.
    using LinkOpener = std::function<void(const QUrl&)>;
    static void setLinkOpener(LinkOpener opener);
    static bool opensLink(const QUrl& url);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the plan out at `width` unless it already is.
    void layOutAt(int width) const;

    std::vector<PlanMarkdown::Block> blocks_;
    std::optional<bool> relaxed_;
    int renders_ = 0;
    mutable std::map<std::pair<int, bool>, int> sizes_;
    mutable std::optional<int> laidOutAt_;
    mutable int layouts_ = 0;
};

}  // namespace veviva::cards
