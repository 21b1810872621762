/*
 * Gathers repaint requests while a tick is open and, when it closes, merges them into one region
 * per window, so a window holding several such widgets is painted once.
 */
#include "ZizediZezi/Kit/FrameRepaints.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace veviva::kit::FrameRepaints {

namespace {

bool ticking = false;
std::vector<QPointer<QWidget>> asked;

}  // namespace

void repaint(QWidget* widget) {
    if (!widget) return;
    if (!ticking) {
        widget->update();
        return;
    }
    if (std::find(asked.begin(), asked.end(), widget) == asked.end()) asked.emplace_back(widget);
}

void beginTick() { ticking = true; }

void endTick() {
    // Cleared before painting, so a repaint() called from a paint handler below becomes a plain
    // update().
    ticking = false;
    std::vector<std::pair<QPointer<QWidget>, QRegion>> windows;
    for (const QPointer<QWidget>& widget : std::exchange(asked, {})) {
        // The QPointer is null if the widget was destroyed after asking; hidden ones are dropped
        // too.
        if (!widget || !widget->isVisible()) continue;
        QWidget* window = widget->window();
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        auto at = std::find_if(windows.begin(), windows.end(), [&](const auto& entry) { return entry.first == window; });
        if (at == windows.end()) windows.emplace_back(window, area);
        else at->second += area;
    }
    for (const auto& [window, region] : windows)
        if (window) window->repaint(region);
}

}  // namespace veviva::kit::FrameRepaints
