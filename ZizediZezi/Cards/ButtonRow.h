#pragma once
// A card's row of buttons: leading buttons from the left, trailing ones against the right
// edge, and a button that does not fit on the line goes to the next one. A key hint widens
// its button; the row then wraps instead of widening the card past the island.
#include <QLayout>
#include <vector>

namespace veviva::cards {

class ButtonRow : public QLayout {
public:
    // `gap`: the least room between the last leading and the first trailing button, beyond the spacing.
    explicit ButtonRow(int spacing = 8, int gap = 8);
    ~ButtonRow() override;

    void addLeading(QWidget* widget);
    void addTrailing(QWidget* widget);

    void addItem(QLayoutItem* item) override;  // leading
    int count() const override { return static_cast<int>(entries_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& area) override;

    // How many lines the buttons take at the width laid out last.
    int lineCount() const { return lines_; }

private:
    struct Entry {
        QLayoutItem* item;
        bool trailing;
    };
    // Lays the shown buttons out in `area` (only measures unless `apply`); returns the height used.
    int arrange(const QRect& area, bool apply) const;

    std::vector<Entry> entries_;
    int gap_;
    mutable int lines_ = 0;
};

}  // namespace veviva::cards
