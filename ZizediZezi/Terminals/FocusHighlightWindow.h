#pragma once
// The outline drawn around a pane after a jump: a click-through window on top of everything,
// a soft glow and a thin line in the session's colour, fading out over 3 s on the animation
// clock (shown still for those 3 s while animations are off). At most one exists; a newer
// outline replaces an older one at once.
#include "Platform/Desktop/AccessibilityTree.h"
#include "PlatformQt/X11/X11WindowShape.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace veviva {

class FocusGlowWindow final : public QWidget {
    Q_OBJECT
public:
    FocusGlowWindow(const ScreenRect& pane, QColor color);
    QColor color() const { return color_; }
    // The ring around the pane's outline that stays on a desktop without a compositor: there
    // the soft glow cannot show, and the pane inside must not be covered.
    Region ringRegion() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QColor color_;
    X11WindowShape shape_{this};
};

class FocusHighlightOverlay final {
public:
    static constexpr int fadeMilliseconds = 3000;
    FocusHighlightOverlay() = default;
    ~FocusHighlightOverlay();
    FocusHighlightOverlay(const FocusHighlightOverlay&) = delete;
    FocusHighlightOverlay& operator=(const FocusHighlightOverlay&) = delete;

    // Shows the outline of `pane` (screen coordinates) and starts its fade.
    void show(const ScreenRect& pane, QColor color);
    FocusGlowWindow* current() const { return window_; }

private:
    void close(FocusGlowWindow* window);
    QPointer<FocusGlowWindow> window_;
};

}  // namespace veviva
