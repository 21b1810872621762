#pragma once
// An agent's usage meter: its icon, the usage ring and, unless the owner asks for the ring
// only, the percentage of one window (with the window's label in the labelled form). A
// tap on an interactive meter switches which window the figure names, for that agent
// everywhere. UsageMeters is a row of non-interactive meters.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Island/UsageMeterRules.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;

namespace veviva {

// Draws an agent's icon in a square. The default draws the agent's symbol on a tinted tile.
using ProviderIconPainter = std::function<void(QPainter& painter, const QRectF& square, CodingProvider provider)>;
void paintProviderSymbol(QPainter& painter, const QRectF& square, CodingProvider provider);

class UsageMeter : public QWidget {
public:
    using Figure = UsageMeterRules::Figure;

    UsageMeter(std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);

    void setUsage(const AgentUsage& usage, Date now);
    void setMeterSize(double size);
    void setFigure(Figure figure);
    void setInteractive(bool interactive);
    void setProviderIconPainter(ProviderIconPainter painter);

    const AgentUsage& usage() const { return usage_; }
    double meterSize() const { return size_; }
    UserDefaults* defaults() const { return defaults_.get(); }
    bool showsShort() const;
    // What a tap does: switches the named window when the agent has both.
    void toggle();

    // The parts' frames in the widget, for drawing, taps and tests.
    struct Parts {
        QRectF icon;
        QRectF ring;
        QRectF percent;  // empty without a figure
        QRectF label;    // empty unless labelled
        QRectF tapArea;  // the ring and the figure
        QSizeF size;
    };
    Parts parts() const { return partsFor(figure_); }
    // The same for another figure (the meter's size in each of its forms).
    Parts partsFor(Figure figure) const;
    QString percentText() const;
    Figure figure() const { return figure_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refreshTexts();
    void setTexts();
    // Everything the meter shows that moves with the clock.
    struct Look {
        UsageMeterRules::ShownWindow shown;
        UsageMeterRules::RingLayers ring, bareRing;
        std::string tooltip, help;
        bool operator==(const Look&) const = default;
    };
    Look looks(Date now) const;

    std::shared_ptr<UserDefaults> defaults_;
    AgentUsage usage_;
    Date now_{};
    double size_ = 14;
    Figure figure_ = Figure::labelled;
    bool interactive_ = false;
    bool pressedInside_ = false;
    ProviderIconPainter iconPainter_ = paintProviderSymbol;
};

class UsageMeters : public QWidget {
public:
    UsageMeters(std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);

    void setUsage(const std::vector<AgentUsage>& usage, Date now);
    void setMeterSize(double size);
    void setFigure(UsageMeter::Figure figure);
    void setProviderIconPainter(ProviderIconPainter painter);
    const std::vector<UsageMeter*>& meters() const { return meters_; }

private:
    std::shared_ptr<UserDefaults> defaults_;
    QHBoxLayout* row_;
    std::vector<UsageMeter*> meters_;
    double size_ = 14;
    UsageMeter::Figure figure_ = UsageMeter::Figure::labelled;
    ProviderIconPainter iconPainter_;
};

}  // namespace veviva
