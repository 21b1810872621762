/*
 * Lets a screen reader find and press the items painted in WorkMapView, which are not widgets and
 * so have no accessible objects of their own. Qt asks the installed factory for the view's
 * interface; that surface lists the real child widgets first, then the painted items, making and
 * registering a node when an item is first asked for. A node keeps the item's key instead of a
 * pointer and looks the item up again at each query, so it follows changes of the map. The surface
 * holds the ids of the nodes it registered and deletes them in its destructor.
 */
#include "ZizediZezi/WorkMap/WorkMapAccessible.h"

#include "ZizediZezi/WorkMap/WorkMapView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>
#include <map>

namespace veviva {

namespace {

using Kind = WorkMapView::Item::Kind;

class MapNodeAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MapNodeAccessible(WorkMapView* view, std::string key) : view_(view), key_(std::move(key)) {}

    // False once the view is destroyed, which clears the QPointer, or once no item has this key;
    // the other queries make the same lookup and fall back to empty answers.
    bool isValid() const override { return view_ && view_->item(key_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const auto* item = view_ ? view_->item(key_) : nullptr;
        if (!item) return {};
        if (t == QAccessible::Name) return item->accessibleName;
        if (t == QAccessible::Description) return item->tooltip;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto* item = view_ ? view_->item(key_) : nullptr;
        if (!item) return {};
        // placeOf gives fractional view coordinates; rounding outwards keeps the whole painted
        // item inside the rectangle before it is moved to screen coordinates.
        const QRect local = view_->placeOf(*item).toAlignedRect();
        return QRect(view_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        // The root is plain text and other items are buttons, in step with actionNames and
        // doAction, which give the root no press action.
        const auto* item = view_ ? view_->item(key_) : nullptr;
        return item && item->kind == Kind::root ? QAccessible::StaticText : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        const auto* item = view_ ? view_->item(key_) : nullptr;
        // An item scrolled wholly out of the view stays in the tree but is marked invisible.
        if (!item || !view_->placeOf(*item).intersects(QRectF(view_->rect()))) state.invisible = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // Qt reaches the actions through this cast; without it the node would be read but could
        // not be pressed.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        const auto* item = view_ ? view_->item(key_) : nullptr;
        return item && item->kind != Kind::root ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        const auto* item = view_ ? view_->item(key_) : nullptr;
        if (!item || name != pressAction() || item->kind == Kind::root) return;
        // A copy, so the argument does not depend on the view's item list while activate runs.
        const WorkMapView::Item copy = *item;
        view_->activate(copy);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<WorkMapView> view_;
    std::string key_;
};

// The surface: its widgets first (the chrome), then one child per painted node.
class WorkMapSurfaceAccessible final : public QAccessibleWidget {
public:
    explicit WorkMapSurfaceAccessible(WorkMapView* view) : QAccessibleWidget(view, QAccessible::Pane), view_(view) {}
    ~WorkMapSurfaceAccessible() override {
        // Nodes have no QObject whose end could remove them from Qt's registry, so their ids are
        // released here. The loop reads nodes_ alone and does not touch the view.
        for (const auto& [key, id] : nodes_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return QAccessibleWidget::childCount() + int(view_->items().size()); }
    QAccessibleInterface* child(int index) const override {
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets) return QAccessibleWidget::child(index);
        // Indexes after the widgets count into the items: with 3 widgets and 5 items, index 3 is
        // items[0], 7 is items[4] and 8 gives null.
        const auto& items = view_->items();
        if (index - widgets >= int(items.size())) return nullptr;
        return node(items[index - widgets].hoverKey);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int found = QAccessibleWidget::indexOfChild(child);
        if (found >= 0) return found;
        const auto& items = view_->items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Looks up without creating: a child that came from node() is already in nodes_, so an
            // item with no entry cannot be the one asked about.
            const auto it = nodes_.find(items[i].hoverKey);
            if (it != nodes_.end() && QAccessible::accessibleInterface(it->second) == child)
                return QAccessibleWidget::childCount() + int(i);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Widgets win over painted items, as they lie on top of the map.
        if (auto* widget = QAccessibleWidget::childAt(x, y)) return widget;
        const auto* item = view_->itemAt(QPointF(view_->mapFromGlobal(QPoint(x, y))));
        return item ? node(item->hoverKey) : nullptr;
    }

private:
    QAccessibleInterface* node(const std::string& key) const {
        // One interface per key, so repeated queries get the same object and indexOfChild can
        // compare pointers. An entry outlives its item; the node then reports itself invalid, and
        // serves again if the key returns.
        auto it = nodes_.find(key);
        if (it == nodes_.end())
            it = nodes_.emplace(key, QAccessible::registerAccessibleInterface(new MapNodeAccessible(view_, key))).first;
        return QAccessible::accessibleInterface(it->second);
    }

    WorkMapView* view_;
    mutable std::map<std::string, QAccessible::Id> nodes_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<WorkMapView*>(object)) return new WorkMapSurfaceAccessible(view);
    // Null tells Qt that this factory does not handle the object.
    return nullptr;
}

}  // namespace

void installWorkMapAccessibility() {
    // The static's initialiser runs at the first call alone, so later calls do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace veviva
