/*
 * Drives the kit's widgets with hand-made events and checks what they report, and compares kit
 * drawing pixel by pixel with the same picture drawn by plain Qt. Events go straight to a widget
 * through `QApplication::sendEvent`, which returns once filters and handlers have run, so results
 * can be read on the next line. Painting and layout that Qt postpones need `processEvents` first.
 * Each test makes the application before its first widget or pixmap, mostly through
 * `QuietAnimations`, which also stills the shared animation clock. `RecordedCursor` likewise
 * replaces a process-wide hook and puts it back when it goes out of scope.
 */
#include "ZizediZezi/Kit/BandedDraw.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/FloatingPanel.h"
#include "ZizediZezi/Kit/KeptGround.h"
#include "ZizediZezi/Kit/LaidOutLabel.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/ThinScrollBar.h"
#include "ZizediZezi/Kit/Typography.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

namespace {

using Shape = PanelCursorShape;

// Records every cursor the panels apply.
struct RecordedCursor {
    // One entry per call in call order; `nullopt` stands for no shape being asked for.
    std::vector<std::optional<Shape>> applied;
    // The applier holds `this`, so a recorder must stay where it was built and must not be copied
    // while it is installed.
    RecordedCursor() {
        PanelCursor::setApplier([this](std::optional<Shape> shape) { applied.push_back(shape); });
    }
    // Takes the applier away before `applied` dies; a later cursor change would otherwise append
    // to a destroyed vector.
    ~RecordedCursor() { PanelCursor::setApplier(nullptr); }
};

// For events that carry nothing but their type, such as Enter and Leave. `sendEvent` doesn't take
// ownership, so the event may live on the stack.
void send(QWidget* to, QEvent::Type type) {
    QEvent event(type);
    QApplication::sendEvent(to, &event);
}

// A mouse event delivered the way the event loop delivers it (through the filters).
bool click(QWidget* window, QPoint inWindow, Qt::MouseButton button = Qt::LeftButton) {
    // `childAt` gives the deepest visible child at the point, or null where the window has none,
    // and then the window itself takes the click.
    QWidget* target = window->childAt(inWindow);
    if (!target) target = window;
    const QPoint local = target->mapFrom(window, inWindow);
    // The last two mouse arguments are the button that changed and the buttons held after the
    // change. So the press names its button twice, while the release below holds none.
    QMouseEvent press(QEvent::MouseButtonPress, local, window->mapToGlobal(inWindow), button, button, Qt::NoModifier);
    const bool delivered = QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, window->mapToGlobal(inWindow), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    return delivered && press.isAccepted();
}

// Counts the presses it receives.
class Target : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    // An ignored press would travel on to the parent widget; accepting it ends the press at the
    // widget that was hit.
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

}  // namespace

// Follows two nested regions through enter, leave, disabling and deletion. `applied` grows only
// when the winning shape changes, so its length tells as much as its last entry.
TEST(PanelCursor, RegionsAskAndTheStrongestWins) {
    kittest::QuietAnimations quiet;
    RecordedCursor cursor;
    // Held by a pointer so that the test can destroy it midway. `text` is its child and lies over
    // it, as a piece of text in a link would.
    auto link = std::make_unique<QWidget>();
    auto* text = new QWidget(link.get());
    HoverCursor::attach(link.get(), Shape::link);
    HoverCursor::attach(text, Shape::text);

    send(link.get(), QEvent::Enter);
    send(text, QEvent::Enter);
    send(text, QEvent::Enter);  // repeated reports apply nothing
    send(link.get(), QEvent::Leave);  // still over the text
    EXPECT_EQ(cursor.applied, (std::vector<std::optional<Shape>>{Shape::link, Shape::text}));

    // A disabled view asks for nothing; one that goes away while hovered lets go.
    text->setEnabled(false);
    // The link's request ended with its Leave above, so once the text withdraws there is no
    // request left to fall back on.
    EXPECT_EQ(cursor.applied.back(), std::nullopt);
    text->setEnabled(true);
    send(text, QEvent::Enter);
    EXPECT_EQ(cursor.applied.back(), Shape::text);
    // Deleting a child also takes it out of its parent's list, so `link.reset()` below doesn't
    // delete it twice.
    delete text;
    EXPECT_EQ(cursor.applied.back(), std::nullopt);
    EXPECT_EQ(PanelCursor::rules().requestCount(), 0u);
    link.reset();
    // The five are link, text, none, text, none. Destroying the link adds no sixth, since it had
    // stopped asking.
    EXPECT_EQ(cursor.applied.size(), 5u);

    // A direct show does not count as the last shape applied through the regions.
    PanelCursor::show(Shape::link);
    EXPECT_EQ(PanelCursor::rules().shown(), std::nullopt);
}

// A press beside the card must reach `onOutsideClick` and stop there, while a press on the card
// must reach the card and leave the owner alone.
TEST(FloatingPanel, ClicksBesideTheCardGoToTheOwnerOnly) {
    kittest::QuietAnimations quiet;
    FloatingPanel panel(QSize(560, 420), "composer");
    // The panel is the card plus 64 points on each side: 560 + 128 = 688 and 420 + 128 = 548.
    EXPECT_EQ(panel.size(), QSize(688, 548));
    EXPECT_EQ(panel.windowTitle(), "composer");
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));

    auto* margin = new Target(&panel);  // something in the transparent margin
    margin->setGeometry(0, 0, 64, 548);
    auto* card = new Target(&panel);
    card->setGeometry(64, 64, 560, 420);
    int outside = 0;
    panel.onOutsideClick = [&] { ++outside; };
    panel.show();

    // Before the card is marked no click counts as outside.
    click(&panel, {10, 10});
    EXPECT_EQ(outside, 0);
    // With no card marked the press takes its usual way to the widget under it.
    EXPECT_EQ(margin->presses, 1);

    // Marking is what gives the panel a card to tell inside from outside; the same click at (10,
    // 10) now has another outcome.
    new CardMarker(card);
    EXPECT_EQ(panel.card(), card);
    click(&panel, {10, 10});
    click(&panel, {10, 12}, Qt::RightButton);
    // Two clicks send two presses and two releases, yet the count is two: a click counts once,
    // with either button.
    EXPECT_EQ(outside, 2);
    EXPECT_EQ(margin->presses, 1);  // dropped, not delivered
    // The card spans x 64 to 623 and y 64 to 483, so (100, 100) is on it.
    click(&panel, {100, 100});
    EXPECT_EQ(card->presses, 1);
    EXPECT_EQ(outside, 2);
    panel.hide();
}

// Cut to its card, the window never sees a click beside it: the pointer's global presses do.
TEST(FloatingPanel, GlobalPressesBesideTheCardWhileShownGoToTheOwner) {
    kittest::QuietAnimations quiet;
    auto pointer = std::make_shared<desktop::SimulatedPointer>();
    pointer->setReportsMotion(true);
    FloatingPanel panel(QSize(200, 100), "task");
    auto* card = new Target(&panel);
    card->setGeometry(64, 64, 200, 100);
    new CardMarker(card);
    // The panel is given the pointer while still hidden; the observer counts below show that it
    // listens from `show` to `hide`.
    panel.hearPressesFrom(pointer);
    panel.move(300, 200);
    int outside = 0;
    panel.onOutsideClick = [&] { ++outside; };
    // Moves with no button held, then presses and lets go, so each call is one new press at a
    // global position.
    auto pressAt = [&](double x, double y, std::uint32_t button = desktop::mousebuttons::left) {
        pointer->moveTo({x, y});
        pointer->setPressedButtons(button);
        pointer->setPressedButtons(0);
    };

    // (310, 210) would be beside the card of a panel at (300, 200), so it is the hidden state
    // alone that keeps this press from counting.
    pressAt(310, 210);  // hidden: nobody listens
    EXPECT_EQ(pointer->motionObserverCount(), 0u);
    panel.show();
    // Read after `show` rather than taken from `move`, so the presses below stay right wherever
    // the window really ended up.
    const QPoint origin = panel.geometry().topLeft();
    pressAt(origin.x() + 10, origin.y() + 10);                                   // beside the card
    pressAt(origin.x() + 10, origin.y() + 12, desktop::mousebuttons::right);     // the other button
    // The card starts 64 points into the panel and is 200 by 100, so an offset of (100, 100) falls
    // on it.
    pressAt(origin.x() + 100, origin.y() + 100);                                 // on the card
    pressAt(origin.x() - 50, origin.y() - 50);                                   // outside the window
    pointer->moveTo({double(origin.x() + 5), double(origin.y() + 5)});           // a move, no press
    // The first two presses count. The card, the space outside the window and the bare move add
    // nothing.
    EXPECT_EQ(outside, 2);
    panel.hide();
    EXPECT_EQ(pointer->motionObserverCount(), 0u);
    pressAt(origin.x() + 10, origin.y() + 10);
    EXPECT_EQ(outside, 2);
}

// Checks the panel's place after two drags in a row, and that a drag lasts, as far as `dragging`
// tells, until the next press.
TEST(FloatingPanel, DraggingTheCardMovesThePanelByThePointersTravel) {
    kittest::QuietAnimations quiet;
    FloatingPanel panel(QSize(200, 100), "task");
    auto* card = new Target(&panel);
    card->setGeometry(64, 64, 200, 100);
    new CardMarker(card);
    dragsFloatingPanel(card);
    panel.move(300, 200);
    panel.show();

    // Takes global positions and works out the local one for each event, because the card moves
    // along with the panel and a local position kept from before would be stale.
    auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, card->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(card, &event);
    };
    const QPoint start = card->mapToGlobal(QPoint(20, 10));
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    mouse(QEvent::MouseMove, start + QPoint(5, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, start + QPoint(45, 30), Qt::LeftButton);
    // Travel counts from the first move, not from the press: (45, 30) less (5, 0) is (40, 30),
    // which takes the panel from (300, 200) to (340, 230).
    EXPECT_EQ(panel.pos(), QPoint(340, 230));
    mouse(QEvent::MouseButtonRelease, start + QPoint(45, 30), Qt::NoButton);
    // The release alone leaves the drag marked as going on.
    EXPECT_TRUE(panel.dragging());
    // The next mouse-down ends the drag; the next drag starts from the new place.
    click(&panel, card->mapTo(&panel, QPoint(5, 5)));
    EXPECT_FALSE(panel.dragging());
    const QPoint again = card->mapToGlobal(QPoint(20, 10));
    mouse(QEvent::MouseButtonPress, again, Qt::LeftButton);
    mouse(QEvent::MouseMove, again + QPoint(0, 2), Qt::LeftButton);
    mouse(QEvent::MouseMove, again + QPoint(-10, 12), Qt::LeftButton);
    // Again from the first move: (-10, 12) less (0, 2) is (-10, 10), added to (340, 230).
    EXPECT_EQ(panel.pos(), QPoint(330, 240));
    panel.hide();
}

// Without a tint the ink changes under the pointer; with one the foreground keeps the tint and the
// pressed state shows in the background.
TEST(GhostButton, ColoursByStateWithAndWithoutATint) {
    kittest::QuietAnimations quiet;
    GhostButton plain(false);
    plain.setText("打开");
    EXPECT_EQ(plain.foreground(), Palette::ink3);
    EXPECT_EQ(plain.background().alpha(), 0);
    // The old position (-1, -1) is outside the button, as when the pointer comes in. The event is
    // sent directly, so the button need not be shown.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
    QApplication::sendEvent(&plain, &enter);
    EXPECT_TRUE(plain.hovered());
    EXPECT_EQ(plain.foreground(), Palette::ink2);
    EXPECT_EQ(plain.background(), Palette::hover);

    const QColor rose = QColor::fromRgbF(0.82f, 0.41f, 0.47f);
    GhostButton tinted(true, rose);
    EXPECT_EQ(tinted.sizeHint(), QSize(24, 24));
    EXPECT_EQ(tinted.foreground(), rose);
    // Sets the pressed look without a mouse event.
    tinted.setDown(true);
    EXPECT_EQ(tinted.foreground(), rose);
    // The pressed background is the tint itself, thinned to about 0.14. `rgb()` leaves opacity
    // out, so the next check but one compares the colour alone.
    EXPECT_NEAR(tinted.background().alphaF(), 0.14, 0.01);
    EXPECT_EQ(tinted.background().rgb(), rose.rgb());
    EXPECT_EQ(plain.sizeHint().height(), 24);
}

// Sizes are asked for in pixels but may be fractional, which `QFontInfo::pixelSize`, a whole
// number, can't show.
TEST(Typography, SizesAreDeviceIndependentPixels) {
    kittest::QuietAnimations quiet;
    EXPECT_EQ(QFontInfo(Typography::font(12)).pixelSize(), 12);
    EXPECT_EQ(QFontInfo(Typography::font(17)).pixelSize(), 17);
    const QFont half = Typography::font(12.5, Typography::Weight::semibold);
    // Turns points back into pixels. At 96 dots an inch 12.5 pixels are 9.375 points, and 9.375 *
    // 96 / 72 is 12.5 again; the formula holds at other densities too.
    EXPECT_NEAR(half.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0, 12.5, 1e-9);
    EXPECT_EQ(half.weight(), QFont::DemiBold);
}

// Every font handed out stays the same font (a tabular-figures font is its own), so what Qt loaded
// for it (the faces for Chinese above all) is there for the next card.
TEST(Typography, FontsAreKeptAndFiguresFontsApart) {
    kittest::QuietAnimations quiet;
    const QFont first = Typography::font(11.5, Typography::Weight::semibold);
    EXPECT_EQ(Typography::font(11.5, Typography::Weight::semibold), first);
    EXPECT_EQ(Typography::font(11.5, Typography::Weight::semibold, true).pointSizeF(), first.pointSizeF());
    // Sizes half a pixel apart stay different fonts and aren't rounded together.
    EXPECT_NE(Typography::font(12, Typography::Weight::semibold), first);
    EXPECT_EQ(Typography::monospaced(12).family(), Typography::monospaced(12).family());
}

// A window that gains or loses the keyboard is not drawn again: the island's click would
// otherwise be drawn before it is answered.
TEST(Palette, AWindowSameWhenInactiveIsNotDrawnOnActivation) {
    kittest::QuietAnimations quiet;
    QWidget window;
    window.resize(120, 60);
    auto* child = new QWidget(&window);
    child->setGeometry(10, 10, 50, 30);
    window.show();
    // Lets the paints caused by showing the window happen now, before counting starts.
    QApplication::processEvents();
    // Watches from outside as an event filter; returning false lets the paint go on to its widget.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    window.installEventFilter(&paints);
    child->installEventFilter(&paints);
    // Sends the two activation events itself, so the result doesn't hang on the window system. A
    // repaint asked for by `update` is merely queued, hence `processEvents` after each.
    auto activate = [&] {
        for (QEvent::Type type : {QEvent::WindowActivate, QEvent::WindowDeactivate}) {
            QEvent event(type);
            QApplication::sendEvent(&window, &event);
            QApplication::processEvents();
        }
    };
    // First the opposite case: with an inactive colour that differs, activation must repaint. That
    // shows the filter does see such paints, so the zero further down means something.
    QPalette differing = window.palette();
    differing.setColor(QPalette::Inactive, QPalette::Window, Qt::red);
    window.setPalette(differing);
    QApplication::processEvents();
    // Setting the palette causes paints of its own; they are processed above and cleared here, so
    // that `activate` is counted alone.
    paints.count = 0;
    activate();
    ASSERT_GT(paints.count, 0) << "colours that differ draw the window again";

    kit::sameWhenInactive(&window);
    QApplication::processEvents();
    paints.count = 0;
    activate();
    EXPECT_EQ(paints.count, 0);
    EXPECT_EQ(window.palette().color(QPalette::Inactive, QPalette::Window), window.palette().color(QPalette::Active, QPalette::Window));
}

// Checks the handle's geometry, its drawing and its answer to the mouse inside a real scroll area,
// which sets the bar's range and page.
TEST(ThinScrollBar, TheHandleShowsThePageAndDragsAndPagesTheList) {
    kittest::QuietAnimations quiet;
    QScrollArea area;
    auto* bar = new ThinScrollBar(QColor(255, 255, 255, 60));
    // The scroll area takes ownership of the bar, as it does of `content` below, so neither is
    // deleted here.
    area.setVerticalScrollBar(bar);
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    // Taller than the area, so there is something to scroll; a resizable content widget would
    // otherwise shrink to the viewport.
    content->setMinimumHeight(400);
    area.setWidget(content);
    area.resize(200, 100);
    area.show();
    QApplication::processEvents();
    EXPECT_TRUE(area.styleSheet().isEmpty());
    EXPECT_EQ(bar->width(), ThinScrollBar::width_) << "the bar takes its own thin width";
    ASSERT_GT(bar->maximum(), 0);
    const QRect handle = bar->handleRect();
    EXPECT_EQ(handle.top(), 0);
    // Maximum plus page is the whole length. With a page of 100 in a whole of 400 the handle would
    // take a quarter of the bar; one pixel is allowed for rounding.
    EXPECT_NEAR(handle.height(), bar->height() * bar->pageStep() / double(bar->maximum() + bar->pageStep()), 1)
        << "the handle is as long as the page is of the whole";
    // Drawn on a transparent image at ratio 1, so image pixels match widget coordinates and alpha
    // tells drawn from empty.
    const QImage drawn = kittest::render(*bar, 1);
    EXPECT_GT(qAlpha(drawn.pixel(3, handle.center().y())), 0) << "the handle is drawn";
    EXPECT_EQ(qAlpha(drawn.pixel(3, bar->height() - 2)), 0) << "no track under it";

    auto mouse = [&](QEvent::Type type, int y, Qt::MouseButtons buttons) {
        const QPoint at(3, y);
        QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
    };
    // A drag of the handle to the bottom scrolls to the end; a press on the track pages back.
    mouse(QEvent::MouseButtonPress, handle.center().y(), Qt::LeftButton);
    // 50 points past the end of the bar: the value must stop at the maximum.
    mouse(QEvent::MouseMove, bar->height() + 50, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, bar->height() + 50, Qt::NoButton);
    EXPECT_EQ(bar->value(), bar->maximum());
    // `QRect::bottom` is the last row inside the rectangle, hence the height less one.
    EXPECT_EQ(bar->handleRect().bottom(), bar->height() - 1);
    const int end = bar->value();
    // The handle is now at the bottom, so y 1 is bare track above it, and a press there goes back
    // by exactly one page.
    mouse(QEvent::MouseButtonPress, 1, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 1, Qt::NoButton);
    EXPECT_EQ(bar->value(), end - bar->pageStep());
}

// Drawn in bands or whole, the picture is the same: on whole pixels, between them, scaled, at
// either pixel ratio and through the painter's opacity.
TEST(BandedDraw, APixmapInBandsLooksAsDrawnWhole) {
    // `QPixmap` needs the application to exist; no animation plays a part here, so the clock is
    // left alone.
    apptest::application();
    // 131 is prime, so equal bands of more than one row can't fill the height exactly and the last
    // one comes out shorter.
    QImage source(150, 131, QImage::Format_ARGB32_Premultiplied);
    // Colour and opacity change from pixel to pixel: (10, 20) gets red 90, green 100, blue 70 and
    // alpha 200. A band shifted by a row would therefore show.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixelColor(x, y, QColor::fromRgb((x * 7 + y) % 256, (y * 5) % 256, (x + y * 3) % 256, (x * y) % 256));
    struct Case {
        double ratio;
        QPointF at;
        double scale;
    };
    // At ratio 2 an x of 10.5 is device pixel 21, still whole, whereas 10.25 at ratio 1 falls
    // between two pixels. The last two cases scale the pixmap, so its edges and rows leave the
    // pixel grid.
    for (const Case& c : {Case{1, {10, 20}, 1}, Case{2, {10, 20}, 1}, Case{2, {10.5, 20}, 1}, Case{1, {10.25, 20.5}, 1},
                          Case{1, {10, 20}, 1.1}, Case{2, {3, 4}, 0.7}}) {
        QPixmap pixmap = QPixmap::fromImage(source);
        pixmap.setDevicePixelRatio(c.ratio);
        // Both ways share the target, painter state and place, so a difference can come from the
        // banding alone.
        const auto draw = [&](bool banded) {
            QImage target(QSize(200, 200) * c.ratio, QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(c.ratio);
            target.fill(QColor(20, 30, 40));
            QPainter p(&target);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Through an opacity below one, rows covered by two bands would come out too strong,
            // and a gap would show the background.
            p.setOpacity(0.6);
            p.scale(c.scale, c.scale);
            if (banded) drawInBands(p, c.at, pixmap);
            else p.drawPixmap(c.at, pixmap);
            return target;
        };
        // Images are compared exactly, with no tolerance for rounding at the seams.
        EXPECT_EQ(draw(true), draw(false)) << "ratio " << c.ratio << " at " << c.at.x() << "," << c.at.y() << " scale " << c.scale;
    }
}

// A card's ground drawn from its kept image looks as the rounded outline filled and stroked at
// once (within two levels of rounding), whole or in part, at one and two device pixels a point; it
// is made once per size and ratio however often the card is painted.
TEST(KeptGround, LooksAsTheOutlineDrawnAtOnceAndIsMadeOncePerSize) {
    kittest::QuietAnimations quiet;
    for (double ratio : {1.0, 2.0})
        for (const QSize size : {QSize(440, 236), QSize(300, 40)}) {
            // A new ground for each size and ratio, so `made` starts afresh and can be expected to
            // be one below.
            KeptGround ground(14, QColor::fromRgbF(1, 1, 1, 0.06f), QColor::fromRgbF(1, 1, 1, 0.12f), 0.5);
            // Holds physical pixels but is painted in points: 440 by 236 at ratio 2 is an image of
            // 880 by 472.
            auto canvas = [&] {
                QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(QColor(20, 30, 40));
                return image;
            };
            QImage direct = canvas();
            {
                // The block ends this painter before `direct` is read.
                QPainter p(&direct);
                p.setRenderHint(QPainter::Antialiasing);
                QPainterPath shape;
                // Pulled in by half a point, so that the stroke, one point wide and centred on the
                // outline, covers exactly the outermost point of the card.
                shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
                p.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.06f));
                p.strokePath(shape, QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
            }
            for (const QRect part : {QRect(QPoint(0, 0), size), QRect(20, 100, 60, 18), QRect(0, 0, 30, 30)}) {
                QImage kept = canvas();
                QPainter p(&kept);
                p.setClipRect(part);
                ground.paint(p, size);
                // The painter must be finished before the pixels of `kept` are read.
                p.end();
                int largest = 0;
                // Goes from points to physical pixels. `bottom` and `right` are inclusive, hence
                // the plus one: rows 100 to 117 become 200 to 235 at ratio 2. `std::min` keeps the
                // loops inside the image, and the four shifts take each colour channel and alpha
                // in turn.
                for (int y = static_cast<int>(part.top() * ratio); y < std::min(kept.height(), static_cast<int>((part.bottom() + 1) * ratio)); ++y)
                    for (int x = static_cast<int>(part.left() * ratio); x < std::min(kept.width(), static_cast<int>((part.right() + 1) * ratio)); ++x)
                        for (int shift : {0, 8, 16, 24})
                            largest = std::max(largest, std::abs(int((kept.pixel(x, y) >> shift) & 0xff) - int((direct.pixel(x, y) >> shift) & 0xff)));
                EXPECT_LE(largest, 2) << size.width() << "x" << size.height() << " @" << ratio << " part " << part.x() << "," << part.y();
            }
            // A clip narrows what is painted but doesn't call for another ground.
            EXPECT_EQ(ground.made(), 1) << "three paints, one ground";
        }
}

// A label that lays its text out once looks as Qt's label, pixel for pixel: wrapped or not,
// every alignment, line breaks, too little room, disabled; and lays out again only when its
// text or width changes.
TEST(LaidOutLabel, LooksAsQtsLabelAndLaysOutOnlyWhenItsTextOrWidthChanges) {
    kittest::QuietAnimations quiet;
    const QString texts[] = {QStringLiteral("让智能体在请求权限时能立刻告诉你，并把你的回答送回去。"),
                             QStringLiteral("Tells you at once when an agent asks, and sends your answer back to it."),
                             QStringLiteral("混合 text 和中文 wrap\n第二行 after a break"), QStringLiteral("短")};
    const Qt::Alignment aligns[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignTop,
                                    Qt::AlignRight | Qt::AlignBottom};
    // With the loops below this makes 288 combinations: 2 sizes, 4 texts, 2 widths, wrapped or
    // not, 3 alignments and 3 heights.
    for (double size : {12.0, 15.0})
        for (const QString& text : texts)
            for (int width : {140, 510})
                for (bool wrap : {true, false})
                    for (Qt::Alignment align : aligns)
                        for (double room : {1.1, 0.8, 0.4}) {
                            QWidget window;
                            window.resize(600, 200);
                            QLabel plain(text, &window);
                            LaidOutLabel kept(text, &window);
                            // Both labels are set up through the same `QLabel` calls, so they
                            // differ in their drawing alone.
                            for (QLabel* label : {&plain, static_cast<QLabel*>(&kept)}) {
                                label->setFont(Typography::font(size));
                                label->setWordWrap(wrap);
                                label->setFixedWidth(width);
                                label->setAlignment(align);
                                const int needed = wrap ? label->heightForWidth(width) : label->sizeHint().height();
                                // From ample to far too little: a needed height of 30 gives 33, 24
                                // and 12. The floor of 4 keeps very small labels from vanishing.
                                label->setFixedHeight(std::max(4, static_cast<int>(needed * room)));
                                // Size 12 is drawn enabled and size 15 disabled, which covers both
                                // looks without another loop.
                                label->setEnabled(size == 12);
                            }
                            window.show();
                            // `grab` draws one widget by itself, so it doesn't matter that the two
                            // labels lie on top of each other.
                            ASSERT_EQ(plain.grab().toImage(), kept.grab().toImage())
                                << text.toStdString() << " size " << size << " width " << width << " wrap " << wrap
                                << " align " << int(align) << " room " << room;
                        }

    QWidget window;
    LaidOutLabel label(texts[0], &window);
    label.setWordWrap(true);
    label.resize(200, 60);
    window.show();
    (void)label.grab();
    (void)label.grab();
    // Two paints of the same text at the same width share one layout.
    EXPECT_EQ(label.layouts(), 1);
    label.setText(texts[1]);
    (void)label.grab();
    EXPECT_EQ(label.layouts(), 2);
    label.resize(300, 60);
    (void)label.grab();
    // The height stays 60, so the change of width is what calls for the third layout.
    EXPECT_EQ(label.layouts(), 3);
}
