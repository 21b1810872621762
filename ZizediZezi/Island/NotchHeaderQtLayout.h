#pragma once
// The expanded header's layout beside the notch, as a Qt layout: items are added in order
// (the lead, then the meters, then the actions) and measured through their size hints.
#include "VevivaCore/Island/NotchHeaderLayout.h"

#include <QLayout>
#include <vector>

namespace veviva {

class NotchHeaderQtLayout : public QLayout {
public:
    explicit NotchHeaderQtLayout(QWidget* parent = nullptr);
    ~NotchHeaderQtLayout() override;

    void setRules(const NotchHeaderLayout& rules);
    const NotchHeaderLayout& rules() const { return rules_; }
    NotchHeaderLayout::Plan plan(double width) const;

    // An item's size for a proposed width (nothing: no width proposed): its size hint,
    // narrowed towards the proposal but never below its minimum size.
    static Size measure(QLayoutItem* item, std::optional<double> width);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    std::vector<HeaderItem> headerItems() const;

    std::vector<QLayoutItem*> items_;
    NotchHeaderLayout rules_;
};

}  // namespace veviva
