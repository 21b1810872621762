#pragma once
// The small symbol of a session status in the island: the status's glyph in its colour,
// pulsing while its owner asks for it and bouncing when the island nudges (once) or
// raises its reminder alarm (three times) about a waiting request.
#include "VevivaCore/Island/IslandStatusStyle.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "ZizediZezi/Kit/SymbolEffects.h"

#include <QPixmap>
#include <QWidget>

#include <utility>

namespace veviva {

class StatusSymbol : public QWidget {
public:
    explicit StatusSymbol(CodingSessionStatus status = CodingSessionStatus::unknown, QWidget* parent = nullptr);

    void setStatus(CodingSessionStatus status);
    void setPulsing(bool pulsing);
    void setCanAnimate(bool canAnimate);
    void setNudge(long long nudge);
    void setAlarm(long long alarm);
    // The counters a new symbol starts from: only later changes bounce it.
    void startAt(long long nudge, long long alarm);
    // The glyph's size, from the font of the place that shows it.
    void setSymbolSize(double size);

    CodingSessionStatus status() const { return status_; }
    const kit::SymbolEffects& effects() const { return effects_; }
    QColor colour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    CodingSessionStatus status_;
    bool pulsing_ = false;
    bool canAnimate_ = true;
    long long nudge_ = 0;
    long long alarm_ = 0;
    double symbolSize_ = 12;
    StatusSymbolEffects applied_;
    kit::SymbolEffects effects_;
    Subscription motionSwitch_;
    QPixmap drawn_;  // the glyph at rest
    std::pair<CodingSessionStatus, double> drawnFor_{};
};

}  // namespace veviva
