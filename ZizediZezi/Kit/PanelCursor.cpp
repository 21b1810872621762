/*
 * Carries cursor requests from hovered widgets to the application. A HoverCursor filters its
 * widget's events into requests under its own region number; the shared rules decide whether the
 * outcome changed, and a changed one goes to the applier if one is set, otherwise to Qt's override
 * cursor.
 */
#include "ZizediZezi/Kit/PanelCursor.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace veviva::kit {

namespace PanelCursor {

namespace {

struct State {
    PanelCursorRules rules;
    Region next = 0;
    bool allowed = false;
    bool overriding = false;
    Applier applier;
};

State& state() {
    // Not freed at exit, so a HoverCursor destroyed late can still withdraw its request.
    static State* s = new State;  // process-wide, main thread only
    return *s;
}

void applyOverride(std::optional<Shape> shape) {
    State& s = state();
    if (!shape) {
        // Qt stacks override cursors. The flag keeps one entry of ours at most: the first shape
        // pushes, later ones replace it, and nothing pops it.
        if (s.overriding) QGuiApplication::restoreOverrideCursor();
        s.overriding = false;
        return;
    }
    const QCursor cursor(*shape == Shape::link ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (s.overriding) QGuiApplication::changeOverrideCursor(cursor);
    else QGuiApplication::setOverrideCursor(cursor);
    s.overriding = true;
}

}  // namespace

Region newRegion() { return ++state().next; }

void set(std::optional<Shape> shape, Region region) {
    if (auto apply = state().rules.set(shape, region)) show(*apply);
}

void show(std::optional<Shape> shape) {
    allowInBackground();
    if (state().applier) state().applier(shape);
    else applyOverride(shape);
}

void allowInBackground() { state().allowed = true; }

const PanelCursorRules& rules() { return state().rules; }

void setApplier(Applier applier) { state().applier = std::move(applier); }

}  // namespace PanelCursor

HoverCursor::HoverCursor(QWidget* view, PanelCursorShape shape)
    : QObject(view), view_(view), shape_(shape), region_(PanelCursor::newRegion()) {
    view->installEventFilter(this);
    view->setAttribute(Qt::WA_Hover);
}

// Without this, a widget deleted under the pointer would leave its shape requested.
HoverCursor::~HoverCursor() { PanelCursor::set(std::nullopt, region_); }

void HoverCursor::report(bool inside) {
    const bool enabled = view_ && view_->isEnabled();
    PanelCursor::set(inside && enabled ? std::optional(shape_) : std::nullopt, region_);
}

bool HoverCursor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter: report(true); break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
        case QEvent::Hide: report(false); break;
        // A pointer already resting on the widget sends no new enter event when the widget is
        // enabled, so its position is asked for.
        case QEvent::EnabledChange: report(view_->underMouse()); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace veviva::kit
