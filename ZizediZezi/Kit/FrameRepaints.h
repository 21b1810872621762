#pragma once
// Widgets drawn again for a frame of the animation clock: asked for while the clock ticks, they
// are painted and sent to the window system together as the tick ends, one paint of each window
// over the widgets' own rectangles, in the wake that brought the frame (an update() would post
// an event and take the event loop round once more). Asked for outside a tick: an update().
class QWidget;

namespace veviva::kit::FrameRepaints {

void repaint(QWidget* widget);

// The clock's side: a tick begins, and ends (what was asked for is painted then).
void beginTick();
void endTick();

}  // namespace veviva::kit::FrameRepaints
