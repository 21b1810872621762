/*
 * Switches the program between an ordinary application and an accessory according to its marked
 * windows. The mark is a dynamic property on the widget, and wantedPolicy looks for it among the
 * top-level widgets. One observer, held in a function static, filters the whole application's
 * events; when a marked window closes it queues an update. That update reads the windows afresh
 * and does nothing unless an observer with a presence is installed, so start has to come first.
 */
#include "ZizediZezi/Shell/DockPresence.h"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace veviva {

namespace {

constexpr const char* identifierProperty = "vevivaWindowIdentifier";

class MarkedWindowCloseObserver final : public QObject {
public:
    MarkedWindowCloseObserver(std::shared_ptr<desktop::AppPresence> presence, MainQueue& queue)
        : presence_(std::move(presence)), queue_(queue), token_(std::make_shared<bool>(true)) {
        qApp->installEventFilter(this);
    }
    // Tasks still waiting in the queue share this flag, so after stop or a second start those
    // posted by the old observer do nothing.
    ~MarkedWindowCloseObserver() override { *token_ = false; }

    desktop::AppPresence* presence() const { return presence_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application and sees events for objects of other kinds too, so
        // the widget check must come before the cast.
        if (event->type() == QEvent::Close && watched->isWidgetType() &&
            DockPresence::isMarked(static_cast<QWidget*>(watched))) {
            // Afterwards, so that the update sees the window closed.
            queue_.post([token = token_] {
                if (*token) DockPresence::update();
            });
        }
        return false;
    }

private:
    std::shared_ptr<desktop::AppPresence> presence_;
    MainQueue& queue_;
    std::shared_ptr<bool> token_;
};

std::unique_ptr<MarkedWindowCloseObserver>& observer() {
    static std::unique_ptr<MarkedWindowCloseObserver> instance;
    return instance;
}

}  // namespace

void DockPresence::mark(QWidget* window) {
    if (window) window->setProperty(identifierProperty, QString::fromLatin1(identifier));
}

bool DockPresence::isMarked(const QWidget* window) {
    // A mark on a widget embedded in another window doesn't count, as only real windows decide the
    // presence.
    return window && window->isWindow() && window->property(identifierProperty).toString() == QLatin1String(identifier);
}

void DockPresence::start(std::shared_ptr<desktop::AppPresence> presence, MainQueue& mainQueue) {
    // The new observer is built before the old one is destroyed by the assignment.
    observer() = std::make_unique<MarkedWindowCloseObserver>(std::move(presence), mainQueue);
}

void DockPresence::stop() { observer().reset(); }

ActivationPolicy DockPresence::wantedPolicy() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isMarked(window) && (window->isVisible() || window->isMinimized())) return ActivationPolicy::regular;
    return ActivationPolicy::accessory;
}

void DockPresence::update() {
    if (!observer() || !observer()->presence()) return;
    desktop::AppPresence& presence = *observer()->presence();
    const ActivationPolicy wanted = wantedPolicy();
    if (presence.policy() != wanted) presence.setPolicy(wanted);
}

}  // namespace veviva
