#pragma once
// The expanded header's usage meter: the interactive meter (labelled when there is room,
// the percent alone otherwise) that the user drags sideways to change the order of the
// agents' meters. The order is written under "islandUsageOrder" at the end of every drag;
// the owner re-sorts the row and the meter springs from where it was dropped into its place.
#include "VevivaCore/Hooks/UsageOrder.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/UsageMeter.h"

#include <functional>
#include <string>
#include <vector>

namespace veviva {

class ReorderableMeter : public UsageMeter {
public:
    static constexpr double minimumDragDistance = 6;

    explicit ReorderableMeter(std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);

    // This meter's usage among every meter of the row, in the order shown.
    void setRow(const AgentUsage& usage, const std::vector<AgentUsage>& all, double size, Date now);
    const std::vector<AgentUsage>& row() const { return all_; }
    bool draggable() const { return all_.size() >= 2; }

    // The horizontal shift from the place the layout gave it.
    double offset() const { return offset_.value(); }
    bool dragging() const { return dragging_; }
    // Starts at `offset` from its place and springs back to it.
    void springFrom(double offset);

    // The stored order string ("" when none is stored).
    static std::string storedOrder(const UserDefaults* defaults);

    // After a drag ended and the order was stored: the result, and where the meter's left
    // edge stood (in the parent's coordinates) when it was dropped.
    std::function<void(const UsageOrder::DragResult&, double droppedAt)> onDropped;

    QSize sizeHint() const override;         // labelled
    QSize minimumSizeHint() const override;  // the percent alone

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyOffset();

    std::vector<AgentUsage> all_;
    kit::Animation offset_;
    QPoint home_;
    std::optional<QPointF> pressAt_;  // global
    bool dragging_ = false;
};

}  // namespace veviva
