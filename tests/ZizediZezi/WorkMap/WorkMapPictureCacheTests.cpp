#include "ZizediZezi/WorkMap/WorkMapPictureCache.h"

#include <QPixmap>
#include <QRegion>

#include "tests/ZizediZezi/AppTestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

using Key = WorkMapPictureCache::Key;

const Key base{.revision = 3,
               .scale = 1.5,
               .fraction = {0.25, 0.5},
               .grid = 24,
               .size = {400, 300},
               .background = 0xff202020,
               .pixelRatio = 1};
const QRect window(0, 0, 400, 300);

// A picture whose every pixel says where it lies (its place modulo 256), counting what it was
// asked to draw.
struct Drawer {
    QImage tile = [] {
        QImage image(256, 256, QImage::Format_RGB32);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) image.setPixel(x, y, qRgb(x, y, 0));
        return image;
    }();
    int calls = 0;
    QRegion drawn;
    WorkMapPictureCache::Draw draw() {
        return [this](QPainter& painter, const std::vector<QRect>& parts) {
            ++calls;
            for (const QRect& part : parts) {
                drawn += part;
                const QPoint offset((part.left() % 256 + 256) % 256, (part.top() % 256 + 256) % 256);
                painter.drawTiledPixmap(part, QPixmap::fromImage(tile), offset);
            }
        };
    }
};

// The picture's pixel at picture coordinates `at` is the one drawn there.
bool showsItsOwnPlace(const WorkMapPictureCache& cache, QPoint at) {
    const QRgb pixel = cache.image().pixel(at - cache.rect().topLeft());
    return qRed(pixel) == ((at.x() % 256 + 256) % 256) && qGreen(pixel) == ((at.y() % 256 + 256) % 256);
}

}  // namespace

TEST(WorkMapPictureCache, KeepsItsPictureWhileNothingChanges) {
    apptest::application();
    WorkMapPictureCache cache;
    Drawer drawer;
    EXPECT_FALSE(cache.holds(base));
    cache.remake(base, window, {3780, 3780}, drawer.draw());
    ASSERT_TRUE(cache.holds(base));
    EXPECT_EQ(drawer.calls, 1);
    const qint64 image = cache.image().cacheKey();
    // The same window and nothing moved: nothing is drawn, the image stays the same.
    cache.follow(window, drawer.draw());
    cache.redraw({}, drawer.draw());
    cache.follow(window.translated(30, -20), drawer.draw());  // a small drag stays within it
    EXPECT_EQ(drawer.calls, 1);
    EXPECT_EQ(cache.image().cacheKey(), image);
    EXPECT_TRUE(cache.holds(base));
    // What moved is drawn again, cut to the picture, each part once.
    drawer.drawn = {};
    cache.redraw({QRect(10, 10, 20, 20), QRect(10, 10, 20, 20), QRect(-1000, -1000, 5, 5)}, drawer.draw());
    EXPECT_EQ(drawer.drawn, QRegion(10, 10, 20, 20));
    EXPECT_TRUE(showsItsOwnPlace(cache, {15, 15}));
}

TEST(WorkMapPictureCache, IsDrawnAgainWhenWhatItShowsChanges) {
    apptest::application();
    WorkMapPictureCache cache;
    Drawer drawer;
    cache.remake(base, window, {3780, 3780}, drawer.draw());
    struct Case {
        const char* change;
        Key key;
    };
    const auto changed = [](auto edit) {
        Key key = base;
        edit(key);
        return key;
    };
    const std::vector<Case> cases{
        {"the content (layout, folds, texts)", changed([](Key& k) { k.revision = 4; })},
        {"the window's size", changed([](Key& k) {
             k.size = {401, 300};
         })},
        {"the pixel ratio", changed([](Key& k) { k.pixelRatio = 2; })},
        {"the scale", changed([](Key& k) { k.scale = 1.25; })},
        {"a fraction of a pixel", changed([](Key& k) {
             k.fraction = {0.5, 0.5};
         })},
        {"the grid", changed([](Key& k) { k.grid = 0; })},
        {"the background", changed([](Key& k) { k.background = 0xffffffff; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_FALSE(cache.holds(c.key));
        drawer.calls = 0;
        cache.remake(c.key, window, {3780, 3780}, drawer.draw());
        EXPECT_TRUE(cache.holds(c.key));
        EXPECT_FALSE(cache.holds(base));
        EXPECT_EQ(drawer.calls, 1);
        cache.remake(base, window, {3780, 3780}, drawer.draw());
    }
    cache.clear();
    EXPECT_FALSE(cache.holds(base));
}

// However far the map is dragged, the picture keeps the window and a quarter of it all round,
// moves what it holds of the new place and draws only the strips it uncovers.
TEST(WorkMapPictureCache, StaysTheWindowsSizeAndDrawsOnlyWhatADragUncovers) {
    apptest::application();
    WorkMapPictureCache cache;
    Drawer drawer;
    cache.remake(base, window, {3780, 3780}, drawer.draw());
    EXPECT_EQ(cache.rect(), QRect(-100, -75, 600, 450));
    EXPECT_EQ(cache.image().size(), QSize(600, 450));
    EXPECT_EQ(cache.image().dotsPerMeterX(), 3780);

    // Past its edge by 150 pixels to the right: 150 columns are new, the rest moved over.
    drawer.drawn = {};
    QRect view = window.translated(250, 0);
    cache.follow(view, drawer.draw());
    EXPECT_EQ(cache.rect(), QRect(150, -75, 600, 450));
    EXPECT_EQ(drawer.drawn, QRegion(500, -75, 250, 450));
    for (QPoint at : {QPoint(150, -75), QPoint(300, 100), QPoint(499, 374), QPoint(749, 0)})
        EXPECT_TRUE(showsItsOwnPlace(cache, at)) << at.x() << "," << at.y();

    // Far away: the whole picture is new, and no larger.
    for (int step = 1; step <= 3; ++step) {
        view = window.translated(step * 5000, step * -3000);
        cache.follow(view, drawer.draw());
        EXPECT_EQ(cache.image().size(), QSize(600, 450));
        EXPECT_TRUE(cache.rect().contains(view));
    }
    EXPECT_TRUE(showsItsOwnPlace(cache, view.center()));
    EXPECT_TRUE(cache.holds(base));
}

// Started ahead of the frame that needs it, the picture is drawn a band at a time, the window's
// rows before what lies around it, and once all is drawn it holds exactly what a picture made
// at once holds; a drag or a redraw of a picture still owing bands draws them first.
TEST(WorkMapPictureCache, DrawnAheadInBandsHoldsWhatAPictureMadeAtOnceHolds) {
    apptest::application();
    Drawer once;
    WorkMapPictureCache whole;
    whole.remake(base, window, {3780, 3780}, once.draw());

    WorkMapPictureCache cache;
    Drawer drawer;
    cache.start(base, window, {3780, 3780});
    EXPECT_TRUE(cache.startedFor(base));
    EXPECT_FALSE(cache.holds(base)) << "nothing drawn yet";
    EXPECT_FALSE(cache.startedFor(Key{base.revision + 1}));
    EXPECT_EQ(drawer.calls, 0);
    // A budget of nothing still draws a band: the first of the window's rows.
    EXPECT_FALSE(cache.drawAhead(drawer.draw(), std::chrono::milliseconds(0)));
    EXPECT_EQ(drawer.drawn, QRegion(0, 0, window.width(), WorkMapPictureCache::aheadBand));
    while (!drawer.drawn.contains(window)) {
        const QRegion before = drawer.drawn;
        ASSERT_FALSE(cache.drawAhead(drawer.draw(), std::chrono::milliseconds(0)));
        EXPECT_TRUE(window.contains((drawer.drawn - before).boundingRect())) << "the window's rows first";
    }
    while (!cache.drawAhead(drawer.draw(), std::chrono::milliseconds(0))) {}
    EXPECT_TRUE(cache.holds(base));
    EXPECT_EQ(drawer.drawn, QRegion(cache.rect())) << "every pixel drawn";
    EXPECT_EQ(cache.image(), whole.image());
    EXPECT_EQ(cache.rect(), whole.rect());

    // Owing bands, a drag or a redraw draws them before what it draws itself.
    for (const bool drag : {true, false}) {
        SCOPED_TRACE(drag ? "a drag" : "a redraw");
        WorkMapPictureCache owing;
        Drawer late;
        owing.start(base, window, {3780, 3780});
        owing.drawAhead(late.draw(), std::chrono::milliseconds(0));
        if (drag) owing.follow(window.translated(250, 0), late.draw());
        else owing.redraw({QRect(10, 10, 20, 20)}, late.draw());
        EXPECT_TRUE(owing.holds(base));
        for (QPoint at : {QPoint(-100, -75), QPoint(300, 100), QPoint(499, 374)}) {
            if (owing.rect().contains(at)) {
                EXPECT_TRUE(showsItsOwnPlace(owing, at)) << at.x() << "," << at.y();
            }
        }
    }
}

// Made again for what it shows now over the image it had (the window's size unchanged), at once
// or a band at a time, the picture holds exactly what a new one made at once holds.
TEST(WorkMapPictureCache, MadeAgainOverItsImageHoldsWhatANewOneHolds) {
    apptest::application();
    Drawer once;
    WorkMapPictureCache fresh;
    fresh.remake(base, window, {3780, 3780}, once.draw());
    Key before = base;
    before.revision = base.revision - 1;
    const WorkMapPictureCache::Draw white = [](QPainter& painter, const std::vector<QRect>& parts) {
        for (const QRect& part : parts) painter.fillRect(part, Qt::white);
    };
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "a band at a time" : "at once");
        WorkMapPictureCache cache;
        Drawer drawer;
        cache.remake(before, window, {3780, 3780}, white);
        if (ahead) {
            cache.start(base, window, {3780, 3780});
            EXPECT_FALSE(cache.holds(base));
            while (!cache.drawAhead(drawer.draw(), std::chrono::milliseconds(0))) {}
        } else {
            cache.remake(base, window, {3780, 3780}, drawer.draw());
        }
        EXPECT_TRUE(cache.holds(base));
        EXPECT_EQ(cache.rect(), fresh.rect());
        EXPECT_EQ(cache.image(), fresh.image());
    }
}
