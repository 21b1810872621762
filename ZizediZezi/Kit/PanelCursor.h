#pragma once
// The cursor over the program's panels, which are used while another application is
// active: every hovered region may ask for a shape (a link beats text) and the cursor
// follows the strongest request. HoverCursor makes a widget such a region.
#include "VevivaCore/Kit/PanelCursorRules.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QWidget;

namespace veviva::kit {

namespace PanelCursor {

using Shape = PanelCursorShape;
using Region = PanelCursorRules::Region;

// A fresh region identifier.
Region newRegion();
// Records the region's request (nothing withdraws it) and applies the resulting cursor
// when it differs from the one applied last through here.
void set(std::optional<Shape> shape, Region region);
// Applies a cursor at once (the arrow for nothing), without recording it.
void show(std::optional<Shape> shape);
// The once-per-process request to set the cursor from the background. The X11 server
// shows a window's cursor whoever has the focus, so there is nothing to ask for.
void allowInBackground();
const PanelCursorRules& rules();

// Where cursors go: by default the application's override cursor. Tests record instead.
using Applier = std::function<void(std::optional<Shape>)>;
void setApplier(Applier applier);

}  // namespace PanelCursor

// Requests `shape` while the pointer is over the (enabled) widget; owned by the widget.
class HoverCursor : public QObject {
public:
    HoverCursor(QWidget* view, PanelCursorShape shape);
    ~HoverCursor() override;

    static HoverCursor* attach(QWidget* view, PanelCursorShape shape) { return new HoverCursor(view, shape); }
    PanelCursor::Region region() const { return region_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report(bool inside);

    QPointer<QWidget> view_;
    PanelCursorShape shape_;
    PanelCursor::Region region_;
};

}  // namespace veviva::kit
