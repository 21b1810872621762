#pragma once
// A small round gauge of an agent's usage: the long window as an arc, the short window as
// a pie inside it; the window the owner's figure names at full strength, the other dimmer.
#include "VevivaCore/Hooks/AgentUsage.h"

#include <QWidget>
#include <optional>

namespace veviva {

class UsageRing : public QWidget {
public:
    explicit UsageRing(QWidget* parent = nullptr);

    void setUsage(const AgentUsage& usage, Date now);
    void setRingSize(double size);
    // Which window the owner's figure names; nothing when it shows no figure.
    void setShowsShort(std::optional<bool> showsShort);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws a ring `size` points wide at `origin`.
    static void paint(QPainter& painter, QPointF origin, const AgentUsage& usage, double size,
                      std::optional<bool> showsShort, Date now);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentUsage usage_;
    Date now_{};
    double size_ = 14;
    std::optional<bool> showsShort_;
};

}  // namespace veviva
