// Sheets of every symbol state, meter and button state at 1× and 2×, saved under the build
// folder for people to look at; the tests check their structure only.
#include "Platform/Files/UserDefaults.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/UsageMeter.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QHoverEvent>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace std::chrono;

namespace {

// One labelled picture on a sheet. The image carries its own device pixel ratio, which the sheet
// uses to work out its size in points.
struct Tile {
    QString caption;
    QImage image;
};

// Lays the tiles out in rows on the island's dark surface, each with its caption below.
QImage sheet(const std::vector<Tile>& tiles, double dpr, int columns) {
    const int cellWidth = 150, pad = 8, captionHeight = 14;
    int cellHeight = 0;
    for (const Tile& tile : tiles)
        cellHeight = std::max(cellHeight, static_cast<int>(tile.image.height() / tile.image.devicePixelRatio()));
    // All cells are as high as the tallest tile needs, measured in points. An image 56 pixels high
    // at 2× counts as 28, and with the caption and both pads the cell becomes 28 + 14 + 16 = 58.
    cellHeight += captionHeight + 2 * pad;
    // Rounds up so that a partly filled last row still gets its space: 14 tiles in 3 columns give
    // (14 + 2) / 3 = 5 rows.
    const int rows = static_cast<int>((tiles.size() + columns - 1) / columns);
    // The buffer is allocated in device pixels, and the ratio set on it before the painter opens
    // lets all drawing below use points. Three columns are 450 points wide, or 900 pixels at 2×.
    QImage out(QSize(columns * cellWidth, rows * cellHeight) * dpr, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(QColor(12, 12, 14));
    QPainter painter(&out);
    painter.setFont(kit::Typography::font(9));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // Tiles fill the sheet row by row: index 4 in 3 columns lands in column 1 of row 1, at x =
        // 150.
        const double x = static_cast<double>(i % columns) * cellWidth;
        const double y = static_cast<double>(i / columns) * cellHeight;
        painter.drawImage(QPointF(x + pad, y + pad), tiles[i].image);
        painter.setPen(kit::Palette::ink3);
        // The caption is anchored to the bottom of the cell, so captions line up across a row even
        // when the images differ in height.
        painter.drawText(QRectF(x + pad, y + cellHeight - pad - captionHeight, cellWidth - 2 * pad, captionHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, tiles[i].caption);
    }
    return out;
}

// A fixed instant, so the meters do not depend on when the tests run.
const Date now = Date(seconds(1'750'000'000));

}  // namespace

TEST(KitGallery, StatusSymbolsInEveryStateAndEffect) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    for (double dpr : {1.0, 2.0}) {
        std::vector<Tile> tiles;
        for (CodingSessionStatus status : CodingSessionStatuses::allCases) {
            const auto style = IslandStatusStyle::of(status);
            // The length is passed explicitly, so the conversion does not rely on a terminating
            // zero.
            const QString word = QString::fromUtf8(style.word.data(), static_cast<int>(style.word.size()));
            struct State {
                const char* name;
                std::function<void(StatusSymbol&)> apply;
            };
            // Each state starts its effect and then moves the clock into it, since an effect
            // caught at its very start could look the same as rest. The pulse is taken half a
            // period in, the nudge after 0.07 s; the first state does nothing.
            const State states[] = {
                {"", [](StatusSymbol&) {}},
                {" 脉动",
                 [&](StatusSymbol& s) {
                     s.setPulsing(true);
                     clock.advance(kit::SymbolEffects::pulsePeriod / 2);
                 }},
                {" 弹跳",
                 [&](StatusSymbol& s) {
                     s.setNudge(1);
                     clock.advance(0.07);
                 }},
            };
            for (const State& state : states) {
                // The clock runs only from before the symbol is built until it has been rendered;
                // while disabled it could not hold an effect midway.
                clock.setDisabled(false);
                StatusSymbol symbol(status);
                symbol.setSymbolSize(18);
                symbol.resize(symbol.sizeHint());
                state.apply(symbol);
                const QImage image = kittest::render(symbol, dpr);
                // Switched off before the checks, because a failing ASSERT leaves the function at
                // once and would otherwise leave the shared clock running.
                clock.setDisabled(true);
                // Every state stays inside its frame and is drawn in the status colour.
                ASSERT_EQ(image.size(), symbol.size() * dpr);
                const QRect bounds = kittest::alphaBounds(image, 8);
                EXPECT_FALSE(bounds.isEmpty()) << word.toStdString();
                // At least one clear column is required on each side: in an image 36 pixels wide
                // the drawing must stay within columns 1 to 34. Touching an edge would suggest
                // that the effect had been clipped.
                EXPECT_GT(bounds.left(), 0) << word.toStdString();
                EXPECT_LT(bounds.right(), image.width() - 1) << word.toStdString();
                EXPECT_TRUE(kittest::near(kittest::strongestColour(image), symbol.colour(), 4)) << word.toStdString();
                tiles.push_back({word + state.name, image});
            }
        }
        // Three columns match the three states, so each status takes up one row of the sheet.
        kittest::save(sheet(tiles, dpr, 3), dpr == 1 ? "status-symbols@1x" : "status-symbols@2x");
    }
}

TEST(KitGallery, UsageMetersInEveryFigureAndLevel) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    struct Case {
        QString caption;
        AgentUsage usage;
        UsageMeter::Figure figure;
        bool showsShort;
    };
    auto usage = [](CodingProvider provider, std::vector<UsageWindow> windows) {
        return AgentUsage{provider, std::move(windows), now - minutes(1)};
    };
    // The first two cases differ only in the setting that picks the window. Zero percent and no
    // window at all are kept apart, because 0 is still a figure to show.
    const std::vector<Case> cases = {
        {"Codex 7d+5h labelled", usage(CodingProvider::codex, {{"5h", 12, std::nullopt}, {"7d", 55, std::nullopt}}),
         UsageMeter::Figure::labelled, false},
        {"Codex shows 5h", usage(CodingProvider::codex, {{"5h", 12, std::nullopt}, {"7d", 55, std::nullopt}}),
         UsageMeter::Figure::labelled, true},
        {"Claude 5h only 0%", usage(CodingProvider::claude, {{"5h", 0, std::nullopt}}), UsageMeter::Figure::labelled, false},
        {"Claude 7d 92% percent", usage(CodingProvider::claude, {{"7d", 92, std::nullopt}}), UsageMeter::Figure::percent,
         false},
        {"Gemini ring only", usage(CodingProvider::gemini, {{"5h", 50, std::nullopt}, {"7d", 80, std::nullopt}}),
         UsageMeter::Figure::none, false},
        {"Cursor no window", usage(CodingProvider::cursor, {}), UsageMeter::Figure::labelled, false},
    };
    for (double dpr : {1.0, 2.0})
        for (double size : {10.0, 14.0}) {
            std::vector<Tile> tiles;
            for (const Case& c : cases) {
                // The setting is kept per provider in defaults shared by all cases, so it is
                // written every time. Otherwise the `true` from the second Codex case would carry
                // over to the first one on the next sheet.
                defaults->set(UsageMeterRules::showsShortKey(c.usage.provider), c.showsShort);
                UsageMeter meter(defaults);
                meter.setMeterSize(size);
                meter.setFigure(c.figure);
                meter.setUsage(c.usage, now);
                // Sized only after the size, figure and usage are set, as the hint is expected to
                // follow from them.
                meter.resize(meter.sizeHint());
                const QImage image = kittest::render(meter, dpr);
                const UsageMeter::Parts parts = meter.parts();
                EXPECT_EQ(image.size(), meter.sizeHint() * dpr);
                EXPECT_LE(parts.size.width(), meter.width());
                // The icon, the ring and the figure each show and do not overlap.
                EXPECT_FALSE(parts.icon.intersects(parts.ring));
                // An empty rectangle means that the meter placed no figure, so there is nothing to
                // compare with the ring.
                if (!parts.percent.isEmpty()) {
                    EXPECT_FALSE(parts.ring.intersects(parts.percent));
                }
                // The parts are in points but QImage::copy() counts device pixels, so position and
                // size are scaled: an icon at (0, 2) and 10 wide is cut from (0, 4) and 20 wide at
                // 2×.
                const QImage iconPart =
                    image.copy((parts.icon.toRect().topLeft() * dpr).x(), (parts.icon.toRect().topLeft() * dpr).y(),
                               static_cast<int>(parts.icon.width() * dpr), static_cast<int>(parts.icon.height() * dpr));
                // The tile is faint; the agent's symbol on it is not.
                EXPECT_GT(kittest::coverage(iconPart), 0.1) << c.caption.toStdString();
                EXPECT_FALSE(kittest::alphaBounds(iconPart, 120).isEmpty()) << c.caption.toStdString();
                // Samples just under the ring's centre, 1.5 points at size 10 and 2.1 at size 14.
                // Something must be painted there in every case, even for the agent without a
                // window.
                EXPECT_GT(kittest::pixelAt(image, parts.ring.center() + QPointF(0, size * 0.15)).alpha(), 0);
                // Besides skipping the ring-only meter, the check on the text guards the
                // dereference of `shown.window` below, since an agent without windows has no
                // percentage to look up.
                if (c.figure != UsageMeter::Figure::none && !meter.percentText().isEmpty()) {
                    const auto shown = UsageMeterRules::shown(c.usage, now, c.showsShort);
                    const QImage figure =
                        image.copy(QRectF(parts.percent.topLeft() * dpr, parts.percent.size() * dpr).toRect());
                    EXPECT_TRUE(kittest::near(kittest::strongestColour(figure),
                                              kit::toQColor(UsageMeterRules::colour(shown.window->usedPercent)), 8))
                        << c.caption.toStdString();
                }
                tiles.push_back({c.caption, image});
            }
            // Size and scale both go into the name, as in "usage-meters-10@2x", so the four sheets
            // do not overwrite one another.
            kittest::save(sheet(tiles, dpr, 3),
                          "usage-meters-" + std::to_string(static_cast<int>(size)) + (dpr == 1 ? "@1x" : "@2x"));
        }
}

TEST(KitGallery, ButtonsInEveryState) {
    kittest::QuietAnimations quiet;
    for (double dpr : {1.0, 2.0}) {
        std::vector<Tile> tiles;
        struct Case {
            QString caption;
            bool square;
            std::optional<QColor> tint;
            const char* symbol;
            QString text;
        };
        const Case cases[] = {
            {"square", true, std::nullopt, "xmark", ""},
            {"square rose", true, kit::IslandPalette::cardRose, "arrow.clockwise", ""},
            {"text", false, std::nullopt, "", "在编辑器中打开"},
            {"text+icon blue", false, kit::IslandPalette::cardBlue, "doc.on.doc", "拷贝"},
        };
        // Four cases in three states make twelve tiles, one case to a row, and the two press tiles
        // follow in a fifth row.
        for (const Case& c : cases)
            for (int state = 0; state < 3; ++state) {
                // The button is rendered through a parent filled with the surface colour, because
                // at rest its own fill has to be indistinguishable from what lies behind it. The
                // parent also owns the button and deletes it at the end of each pass.
                QWidget surface;
                surface.setAutoFillBackground(true);
                QPalette palette;
                palette.setColor(QPalette::Window, kit::Palette::surface);
                surface.setPalette(palette);
                auto* button = new kit::GhostButton(c.square, c.tint, &surface);
                button->setSymbol(c.symbol);
                button->setText(c.text);
                button->resize(button->sizeHint());
                button->move(6, 6);
                // Leaves a margin of 6 points on every side, so a button 24 high sits in a surface
                // 36 high.
                surface.resize(button->width() + 12, button->height() + 12);
                if (state == 1) {
                    // The hover is sent straight to the button, coming from a point outside it, so
                    // the result does not depend on a real pointer.
                    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
                    QApplication::sendEvent(button, &enter);
                }
                if (state == 2) button->setDown(true);
                QImage image(surface.size() * dpr, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dpr);
                surface.render(&image);
                // The label stays inside the 24 point high button.
                EXPECT_EQ(button->height(), 24);
                // With the button at (6, 6), this point lies 2 points inside its corner, on the
                // fill and away from the label.
                const QColor fill = kittest::pixelAt(image, QPointF(8, 8));
                // Only the resting colour is known exactly. For hover and press the expected
                // colour stays invalid and is not compared; the fill merely has to differ from the
                // surface.
                const QColor expected = state == 0 ? kit::Palette::surface : QColor();
                if (state == 0) {
                    EXPECT_TRUE(kittest::near(fill, expected)) << c.caption.toStdString();
                } else {
                    EXPECT_FALSE(kittest::near(fill, kit::Palette::surface, 1)) << c.caption.toStdString();
                }
                static const char* const names[] = {" 静止", " 悬停", " 按下"};
                tiles.push_back({c.caption + names[state], image});
            }
        // Press style: the content shrinks a little while pressed.
        QRect rest;
        // The resting pass must come first, as it records the bounds that the pressed pass is
        // measured against.
        for (bool down : {false, true}) {
            kit::PressButton press(
                [](QPainter& p, const QRectF& area, const kit::PressButton&) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(kit::Palette::green);
                    p.drawRoundedRect(area.adjusted(1, 1, -1, -1), 8, 8);
                },
                QSize(80, 28));
            press.resize(press.sizeHint());
            press.setDown(down);
            // Qt's setDown() changes the state without emitting pressed(), so the signal is sent
            // by hand, as a real press would do.
            if (down) Q_EMIT press.pressed();
            const QImage image = kittest::render(press, dpr);
            // A scale of 0.96 takes 3.2 points off the 80-point width, which is enough to show in
            // whole-pixel bounds even at 1×.
            EXPECT_EQ(press.pressScale(), down ? 0.96 : 1.0);
            const QRect bounds = kittest::alphaBounds(image, 8);
            if (down) {
                EXPECT_GT(bounds.left(), rest.left());
                EXPECT_LT(bounds.width(), rest.width());
            } else {
                rest = bounds;
            }
            tiles.push_back({down ? "press 按下" : "press 静止", image});
        }
        kittest::save(sheet(tiles, dpr, 3), dpr == 1 ? "buttons@1x" : "buttons@2x");
    }
}
