#pragma once
// A plain rounded panel: a fill and a one-pixel line, drawn by itself (cheaper than a style
// sheet, and the same half-pixel inset everywhere so the line stays sharp) from a kept ground.
#include "ZizediZezi/Kit/KeptGround.h"

#include <QColor>
#include <QWidget>

namespace veviva::kit {

class RoundedBox : public QWidget {
public:
    RoundedBox(double radius, const QColor& fill, const QColor& line, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    KeptGround ground_;
};

}  // namespace veviva::kit
