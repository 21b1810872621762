// The work map's still chrome, drawn from the images it keeps of itself.
#include "ZizediZezi/WorkMap/WorkMapChrome.h"

#include "tests/ZizediZezi/WorkMap/WorkMapRig.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace settingstest;
using namespace workmaptest;
using Kind = WorkMapView::Item::Kind;

// The still chrome is copied from images it keeps of itself: after each change, at one and two
// pixels a point, it looks as the same widget made afresh in the new state.
TEST(WorkMapChrome, KeptDrawingsFollowWhatTheyShow) {
    kittest::QuietAnimations quiet;
    // One change to a widget: `before` makes the widget that is drawn and then altered by
    // `change`, `after` makes another that has been in the final state from its first drawing.
    // Both have to end up looking the same.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> before, after;
        std::function<void(QWidget&)> change;
    };
    // Returns a maker rather than a chip, since each pixel ratio needs a new one. The count is
    // captured by value because the maker outlives this call.
    const auto chip = [](long long count) {
        return [count] {
            auto out = std::make_unique<TallyChip>("checkmark.circle.fill", kit::Palette::green, QStringLiteral("完成"));
            out->setCount(count);
            out->resize(80, 18);  // as its row would hold it
            return std::unique_ptr<QWidget>(std::move(out));
        };
    };
    // The maker keeps the bare symbol pointer, so the text has to outlive it; the string literals
    // below do.
    const auto button = [](const char* symbol, bool enabled) {
        return [symbol, enabled] {
            auto out = std::make_unique<MapToolButton>(symbol, QStringLiteral("帮助"));
            out->setEnabled(enabled);
            return std::unique_ptr<QWidget>(std::move(out));
        };
    };
    // Each change casts to the class its own `before` makes. The static_cast checks nothing at run
    // time, so the two have to be kept in step.
    const std::vector<Case> cases = {
        {"a chip's count", chip(3), chip(1804), [](QWidget& w) { static_cast<TallyChip&>(w).setCount(1804); }},
        {"a button's symbol", button("text.alignleft", true), button("rectangle.compress.vertical", true),
         [](QWidget& w) { static_cast<MapToolButton&>(w).setSymbol("rectangle.compress.vertical"); }},
        {"a button switched off", button("plus", true), button("plus", false), [](QWidget& w) { w.setEnabled(false); }},
        {"a zoom control at another size", [] { return std::unique_ptr<QWidget>(std::make_unique<ZoomControl>()); },
         [] {
             auto out = std::make_unique<ZoomControl>();
             out->resize(out->size() + QSize(30, 6));
             return std::unique_ptr<QWidget>(std::move(out));
         },
         [](QWidget& w) { w.resize(w.size() + QSize(30, 6)); }},
        {"a zoom control's percentage", [] { return std::unique_ptr<QWidget>(std::make_unique<ZoomControl>()); },
         [] {
             auto out = std::make_unique<ZoomControl>();
             out->setPercent(QStringLiteral("125%"));
             return std::unique_ptr<QWidget>(std::move(out));
         },
         [](QWidget& w) { static_cast<ZoomControl&>(w).setPercent(QStringLiteral("125%")); }},
    };
    for (const Case& c : cases)
        for (double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ratio));
            auto kept = c.before();
            const QImage first = kittest::render(*kept, ratio, Qt::black);
            // Drawn a second time with nothing changed, so that the kept image is in use before
            // the change. A widget that went on copying its old image afterwards would then be
            // caught.
            kittest::render(*kept, ratio, Qt::black);
            c.change(*kept);
            const QImage changed = kittest::render(*kept, ratio, Qt::black);
            auto fresh = c.after();
            const QImage expected = kittest::render(*fresh, ratio, Qt::black);
            ASSERT_EQ(changed.size(), expected.size());
            // The resized zoom control has no earlier image of the same size, and
            // largestDifference() gives 255 for unequal sizes, which would pass the check without
            // proving anything.
            if (first.size() == expected.size()) {
                EXPECT_GT(largestDifference(first, expected), 16) << "the change shows";
            }
            // Up to 2 levels of a channel are let through as rounding. The change itself had to
            // exceed 16 above, so an image left stale cannot slip in under this limit.
            EXPECT_LE(largestDifference(changed, expected), 2);
        }
    // A kept label looks as the label drawn each time.
    ZoomControl zoom;
    zoom.setPercent(QStringLiteral("125%"));
    kittest::render(zoom, 1);  // laid out
    QLabel* kept = zoom.percentLabel();
    // An ordinary label with the same text, font, palette, alignment and size, so that a
    // difference can come only from the way the label is drawn. The size is copied after the
    // render above, which lays the control out.
    QLabel plain(kept->text());
    plain.setFont(kept->font());
    plain.setPalette(kept->palette());
    plain.setAlignment(kept->alignment());
    plain.setFixedSize(kept->size());
    for (double ratio : {1.0, 2.0}) {
        const QImage a = kittest::render(*kept, ratio, Qt::black), b = kittest::render(plain, ratio, Qt::black);
        EXPECT_LE(largestDifference(a, b), 2) << ratio;
    }
}
