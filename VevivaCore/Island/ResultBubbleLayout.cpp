/*
 * Turns an anchor rectangle and measured content sizes into the bubble's frame, and later a bubble
 * size and tail position into outline points. The tail position from place is left unclamped;
 * shape passes it through tailCentre, so callers hand it on as it is. Nothing is kept between
 * calls.
 */
#include "VevivaCore/Island/ResultBubbleLayout.h"

#include <algorithm>

namespace veviva {

ResultBubbleLayout ResultBubbleLayout::place(const Inputs& in) {
    ResultBubbleLayout layout;
    const double p = in.withFiles ? 12 : 32;
    // The upper bound wins over the 200 minimum on narrow containers; never below zero.
    const double width =
        std::max(0.0, std::min(std::min(in.container.width - 40, 460.0), std::max(200.0, in.idealWidth + p)));
    layout.headerHeight = in.withFiles ? 10 : 30;
    layout.contentInset = in.withFiles ? 6 : 16;
    const double body = std::max(0.0, std::min(in.maxBodyHeight, in.bodyHeight));
    const double height = layout.headerHeight + body + 12 + tail;
    layout.scrolls = in.bodyHeight > in.maxBodyHeight;

    double top = 0;
    // Without files a body of 40 makes the height 30 + 40 + 12 + 7 = 89; an anchor ending at 100
    // then needs a panel of at least 200 to have the bubble below it.
    if (in.anchor.maxY() + 3 + height <= in.panelHeight - 8) {
        top = in.anchor.maxY() + 3;
        layout.tailOnTop = true;
    } else {
        top = std::max(4.0, in.anchor.minY() - 3 - height);
        layout.tailOnTop = false;
    }
    // For containers at least 40 wide the width leaves 20 free on both sides, so the two limits
    // cannot conflict.
    const double left = std::min(in.container.width - width - 20, std::max(20.0, in.anchor.midX() - width / 2));
    layout.frame = {left, top, width, height};
    layout.tailX = in.anchor.midX() - left;
    return layout;
}

double ResultBubbleLayout::tailCentre(double width, double tailX) {
    return std::min(width - radius - tail - 2, std::max(tailX, tail + radius + 2));
}

ResultBubbleLayout::Shape ResultBubbleLayout::shape(Size size, double tailX, bool tailOnTop) {
    Shape s;
    const double bodyHeight = std::max(0.0, size.height - tail);
    s.body = {0, tailOnTop ? tail : 0, size.width, bodyHeight};
    const double tx = tailCentre(size.width, tailX);
    if (tailOnTop) {
        s.base1 = {tx - tail, s.body.minY() + 0.5};
        s.apex = {tx, 0};
        s.base2 = {tx + tail, s.body.minY() + 0.5};
    } else {
        s.base1 = {tx - tail, s.body.maxY() - 0.5};
        s.apex = {tx, size.height};
        s.base2 = {tx + tail, s.body.maxY() - 0.5};
    }
    return s;
}

}  // namespace veviva
