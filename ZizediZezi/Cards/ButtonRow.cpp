/*
 * Lays buttons out in lines that break when the width runs out. arrange does both the measuring
 * and the placing, so the height told to the parent and the later placement follow the same
 * breaks. Entries keep the order in which they were added, and that order decides which one moves
 * to the next line. The row owns the layout items, not the widgets inside them.
 */
#include "ZizediZezi/Cards/ButtonRow.h"

#include <QWidget>
#include <algorithm>

namespace veviva::cards {

ButtonRow::ButtonRow(int spacing, int gap) : gap_(gap) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// Deleting a QWidgetItem leaves its widget alone; the widget belongs to its parent.
ButtonRow::~ButtonRow() {
    for (const Entry& entry : entries_) delete entry.item;
}

void ButtonRow::addLeading(QWidget* widget) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), false});
    invalidate();
}

void ButtonRow::addTrailing(QWidget* widget) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), true});
    invalidate();
}

void ButtonRow::addItem(QLayoutItem* item) {
    entries_.push_back({item, false});
    invalidate();
}

QLayoutItem* ButtonRow::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return entries_[static_cast<std::size_t>(index)].item;
}

// The caller takes over the item, since the destructor frees only what is still in entries_.
QLayoutItem* ButtonRow::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = entries_[static_cast<std::size_t>(index)].item;
    entries_.erase(entries_.begin() + index);
    invalidate();
    return item;
}

QSize ButtonRow::sizeHint() const {
    // Everything on one line.
    int width = 0, height = 0;
    bool any = false, leading = false;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty()) continue;
        const QSize size = entry.item->sizeHint();
        if (any) width += spacing() + (entry.trailing && leading ? gap_ : 0);
        if (!entry.trailing) leading = true;
        width += size.width();
        height = std::max(height, size.height());
        any = true;
    }
    return {width, height};
}

QSize ButtonRow::minimumSize() const {
    // The widest button: every other one can go to a line of its own.
    int width = 0, height = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty()) continue;
        width = std::max(width, entry.item->minimumSize().width());
        height = std::max(height, entry.item->minimumSize().height());
    }
    return {width, height};
}

// The height of 0 does not matter: arrange reads only the position and width of the area.
int ButtonRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void ButtonRow::setGeometry(const QRect& area) {
    // The base class stores the rectangle, which geometry() returns afterwards.
    QLayout::setGeometry(area);
    arrange(area, true);
}

int ButtonRow::arrange(const QRect& area, bool apply) const {
    struct Line {
        std::vector<const Entry*> entries;
        int width = 0;
        int height = 0;
    };
    std::vector<Line> lines;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty()) continue;
        const QSize size = entry.item->sizeHint();
        // A button wider than the row is cut to it: a hint of 200 in a row of 120 counts as 120
        // and takes a line of its own.
        const int width = std::min(size.width(), area.width());
        if (!lines.empty()) {
            Line& line = lines.back();
            const bool afterLeading = !line.entries.back()->trailing;
            // The gap is added only where a trailing button follows a leading one. With spacing
            // and gap of 8, buttons of 60 and 80 need 60 + 8 + 8 + 80 = 156: they share a row of
            // 160 but break at 150.
            const int needed = line.width + spacing() + (entry.trailing && afterLeading ? gap_ : 0) + width;
            if (needed <= area.width()) {
                line.entries.push_back(&entry);
                line.width = needed;
                line.height = std::max(line.height, size.height());
                continue;
            }
        }
        // The first button of a line is taken without a fit test, so no line is empty and back()
        // above has an entry to read.
        lines.push_back(Line{{&entry}, width, size.height()});
    }
    lines_ = static_cast<int>(lines.size());
    int y = area.y();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const Line& line = lines[n];
        if (n) y += spacing();
        if (apply) {
            // The trailing widths are summed first so that these buttons can be placed left to
            // right and still end at the edge. Widths of 50 and 70 with spacing 8 make 128, so in
            // a row of 300 they start at 172.
            int trailingWidth = 0;
            for (const Entry* entry : line.entries)
                if (entry->trailing)
                    trailingWidth +=
                        (trailingWidth ? spacing() : 0) + std::min(entry->item->sizeHint().width(), area.width());
            int x = area.x();
            // QRect::right() is one less than the true edge, hence the + 1.
            int trailingX = area.right() + 1 - trailingWidth;
            for (const Entry* entry : line.entries) {
                const QSize hint = entry->item->sizeHint();
                const QSize size(std::min(hint.width(), area.width()), hint.height());
                int& at = entry->trailing ? trailingX : x;
                // Lower buttons are centred in the line: one of height 24 in a line of 28 sits 2
                // down.
                entry->item->setGeometry(QRect(QPoint(at, y + (line.height - size.height()) / 2), size));
                at += size.width() + spacing();
            }
        }
        y += line.height;
    }
    return y - area.y();
}

}  // namespace veviva::cards
