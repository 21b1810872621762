#pragma once
// Read-only, selectable text that grows to show every line: the base of the tool previews,
// the approval detail and the rendered plan. It wraps long lines anywhere (commands and paths
// have no spaces to break at), never scrolls on its own, passes the wheel to the list around
// it, shows the text cursor, and reports links instead of following them.
#include "VevivaCore/Support/VisibleText.h"

#include <QTextBrowser>
#include <QTextCharFormat>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace veviva::cards {

class CardText : public QTextBrowser {
public:
    explicit CardText(QWidget* parent = nullptr);
    ~CardText() override;

    // The document's height for a width, measured on a copy so the view is not disturbed; each
    // width is measured once per content and kept (layouts ask many times while they settle).
    int heightForWidth(int width) const override;
    // How many widths were measured: a test's view of the kept heights.
    int measurements() const { return measurements_; }
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Called with a clicked link; nothing else follows it.
    void setOnLink(std::function<void(const QUrl&)> onLink) { onLink_ = std::move(onLink); }

    // Appends text with its invisible characters as tinted escapes.
    static void appendVisible(QTextCursor& cursor, std::string_view text, const QTextCharFormat& format,
                              visibletext::LineBreaks lineBreaks = visibletext::LineBreaks::keep);
    static QColor escapeColour();
    // The format an escape takes among text of `format`.
    static QTextCharFormat escapeFormat(const QTextCharFormat& format);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitHeight();
    void forgetMeasures();
    QTextDocument& measuringCopy() const;
    std::function<void(const QUrl&)> onLink_;
    mutable std::unique_ptr<QTextDocument> copy_;  // of the current content, made when first needed
    mutable std::map<int, int> heights_;           // by width
    mutable std::optional<int> idealWidth_;
    mutable int measurements_ = 0;
};

}  // namespace veviva::cards
