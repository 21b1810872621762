#include "ZizediZezi/Kit/PanelCursor.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

namespace {

using Shape = PanelCursorShape;

// Records every cursor the panels apply.
struct RecordedCursor {
    std::vector<std::optional<Shape>> applied;
    RecordedCursor() {
        PanelCursor::setApplier([this](std::optional<Shape> shape) { applied.push_back(shape); });
    }
    ~RecordedCursor() { PanelCursor::setApplier(nullptr); }
};

void send(QWidget* to, QEvent::Type type) {
    QEvent event(type);
    QApplication::sendEvent(to, &event);
}

}  // namespace

TEST(PanelCursor, RegionsAskAndTheStrongestWins) {
    kittest::QuietAnimations quiet;
    RecordedCursor cursor;
    auto link = std::make_unique<QWidget>();
    auto* text = new QWidget(link.get());
    HoverCursor::attach(link.get(), Shape::link);
    HoverCursor::attach(text, Shape::text);

    send(link.get(), QEvent::Enter);
    send(text, QEvent::Enter);
    send(text, QEvent::Enter);        // repeated reports apply nothing
    send(link.get(), QEvent::Leave);  // still over the text
    EXPECT_EQ(cursor.applied, (std::vector<std::optional<Shape>>{Shape::link, Shape::text}));

    // A disabled view asks for nothing; one that goes away while hovered lets go.
    text->setEnabled(false);
    EXPECT_EQ(cursor.applied.back(), std::nullopt);
    text->setEnabled(true);
    send(text, QEvent::Enter);
    EXPECT_EQ(cursor.applied.back(), Shape::text);
    delete text;
    EXPECT_EQ(cursor.applied.back(), std::nullopt);
    EXPECT_EQ(PanelCursor::rules().requestCount(), 0u);
    link.reset();
    EXPECT_EQ(cursor.applied.size(), 5u);

    // A direct show does not count as the last shape applied through the regions.
    PanelCursor::show(Shape::link);
    EXPECT_EQ(PanelCursor::rules().shown(), std::nullopt);
}
