/*
 * Lets pure layout rules drive a row of Qt items. Each query wraps the items in measuring
 * callbacks, hands them to the rules object, and turns the answer back into whole Qt pixels,
 * rounding sizes up so nothing is cut. Height depends on width, so size queries and final
 * placement go through the same rules.
 */
#include "ZizediZezi/Island/NotchHeaderQtLayout.h"

#include "ZizediZezi/Kit/QtGeometry.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace veviva {

NotchHeaderQtLayout::NotchHeaderQtLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// A QLayout subclass owns its items and must delete them itself. Deleting an item leaves its
// widget alone, which belongs to the parent widget.
NotchHeaderQtLayout::~NotchHeaderQtLayout() {
    for (QLayoutItem* item : items_) delete item;
}

void NotchHeaderQtLayout::setRules(const NotchHeaderLayout& rules) {
    rules_ = rules;
    invalidate();
}

// With a hint of 120 and a minimum of 60, a proposal of 80 gives 80, 40 gives 60 and 200 gives
// 120. An empty item, such as one whose widget is hidden, measures zero.
Size NotchHeaderQtLayout::measure(QLayoutItem* item, std::optional<double> width) {
    if (item->isEmpty()) return {};
    const QSize hint = item->sizeHint();
    const QSize least = item->minimumSize();
    double w = hint.width();
    if (width) w = std::max<double>(least.width(), std::min<double>(*width, hint.width()));
    const double h = item->hasHeightForWidth() ? item->heightForWidth(static_cast<int>(std::ceil(w))) : hint.height();
    return {w, h};
}

// The callbacks hold plain item pointers, so the list is built afresh for each query and not kept
// past a takeAt().
std::vector<HeaderItem> NotchHeaderQtLayout::headerItems() const {
    std::vector<HeaderItem> out;
    for (QLayoutItem* item : items_) out.push_back({[item](std::optional<double> width) { return measure(item, width); }});
    return out;
}

NotchHeaderLayout::Plan NotchHeaderQtLayout::plan(double width) const { return rules_.arrange(headerItems(), width); }

void NotchHeaderQtLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

QLayoutItem* NotchHeaderQtLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller; the destructor no longer sees the item.
QLayoutItem* NotchHeaderQtLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

QSize NotchHeaderQtLayout::sizeHint() const {
    const Size size = rules_.sizeThatFits(headerItems(), std::nullopt);
    return {static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))};
}

// The zero width lets the parent shrink freely, leaving the rules to decide what gives way.
QSize NotchHeaderQtLayout::minimumSize() const { return {0, heightForWidth(0)}; }

int NotchHeaderQtLayout::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(rules_.sizeThatFits(headerItems(), static_cast<double>(width)).height));
}

void NotchHeaderQtLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // The result is read by index, one optional frame for each item in the order added.
    const auto frames = rules_.place(headerItems(), kit::fromQt(QRectF(rect)));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // An item that is not placed keeps no room.
        const QRectF frame = frames[i] ? kit::toQt(*frames[i]) : QRectF(rect.topLeft(), QSizeF(0, 0));
        items_[i]->setGeometry(frame.toRect());
    }
}

}  // namespace veviva
