#pragma once
// A rounded panel's ground (its fill and, if any, its one-pixel line) made once per size and
// pixel ratio and kept. A card is painted again under everything that changes inside it (a
// button lit, a keycap, a spinner, a pulsing glyph): rasterizing its whole rounded outline for
// those few pixels cost more than the change. The ground is made and drawn in bands of a few
// rows, because Qt hands a taller fill or image to its thread pool and waits for it, and those
// wakes cost more than the pixels (on a busy machine, far more). The rows between a tall
// ground's rounded ends are all alike: only the ends and one band of those rows are made, and
// the band is drawn down the middle, so a ground costs the same at any height.
#include <QColor>
#include <QPixmap>

class QPainter;

namespace veviva::kit {

class KeptGround {
public:
    // `inset`: how far inside the widget's rectangle the outline runs (0.5 keeps a line sharp).
    KeptGround(double radius, QColor fill, QColor line = Qt::transparent, double inset = 0);

    // Draws the ground of a widget of `size` points, made when the size or the painter's pixel
    // ratio differ from the kept one's.
    void paint(QPainter& painter, QSize size);
    // How many times the ground was made, and the device pixels of the last one made.
    int made() const { return made_; }
    QSize madePixels() const { return image_.size(); }

private:
    double radius_;
    QColor fill_, line_;
    double inset_;
    QPixmap image_;
    QSize madeFor_;  // in points
    bool whole_ = true;
    int made_ = 0;
};

}  // namespace veviva::kit
