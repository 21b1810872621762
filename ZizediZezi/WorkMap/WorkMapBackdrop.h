#pragma once
// What lies under the work map: the window's background with its dot grid, and the chrome's
// fade below the header. The grid's dots are drawn once for an area larger than asked for and
// copied; the background and its dots are kept as one opaque image while they stay put.
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <QTransform>

namespace veviva {

// Where the map falls in device pixels: the whole pixels of its centre, moved as one image,
// and the rest, drawn; "picture" coordinates are device pixels less the whole part.
struct MapPicture {
    QTransform base;  // the painter's own, to device pixels
    QPoint whole;
    QPointF fraction;
    double scale = 1;
    bool plain = true;  // a scale and a move only
    QRect view;         // the window
};

class WorkMapBackdrop {
public:
    // The dots' spacing in device pixels; none: no grid at this scale.
    double spacing() const { return gridSpacing_; }
    void setSpacing(double spacing) { gridSpacing_ = spacing; }

    // The dots at the map centre's fraction plus whole spacings, drawn once for an area a quarter
    // of the window larger all round than asked for.
    void paintGrid(QPainter& p, const MapPicture& picture, const QRect& area);
    void makeGrid(const MapPicture& picture, const QRect& area);
    // The dots' image, in device pixels less the map centre's whole pixels, and where it lies.
    const QImage& grid() const { return gridImage_; }
    const QRect& gridRect() const { return gridFor_.rect; }
    void dropGrid() { gridImage_ = {}; }

    // The window's background and its dots as one opaque image, kept while they stay put.
    void paintBackdrop(QPainter& p, const MapPicture& picture);
    // The same made (or kept) without drawing it.
    void makeBackdrop(const MapPicture& picture);
    void dropBackdrop() { backdrop_ = {}; }

    // The chrome's backdrop: the background fading out below the header, `width` wide.
    void paintFade(QPainter& p, int width);
    // The rows the fade covers, from the window's top.
    static constexpr int fadeHeight = 120;

private:
    struct BackdropKey {
        double spacing = 0;
        QPointF fraction;
        double scale = 0;
        QRect view;
        QRgb background = 0;
        bool operator==(const BackdropKey&) const = default;
    };
    BackdropKey backdropKey_;
    QImage fade_;  // the chrome's backdrop under the header
    QRgb fadeBackground_ = 0;
    QImage backdrop_;         // while the map is drawn directly: the background and its dots
    QImage gridImage_;        // the dot grid, in device pixels less the map centre's whole pixels
    double gridSpacing_ = 0;  // in device pixels; none: no grid at this scale
    struct GridFor {
        double spacing = 0;
        QPointF fraction;
        double scale = 0;
        QRect rect;
    } gridFor_;
};

}  // namespace veviva
