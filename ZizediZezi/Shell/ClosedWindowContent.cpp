/*
 * Empties or deletes a window a short while after it closes. The two entry points attach the same
 * observer to the window and differ only in the release function they hand it. The observer sees
 * the Close event and posts a delayed task, which runs that function if the window is still off
 * screen. The object name put on the empty view is how isEmpty later tells a released window from
 * one with content.
 */
#include "ZizediZezi/Shell/ClosedWindowContent.h"

#include "Platform/Process/ProcessMemory.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace veviva {

namespace {

constexpr const char* emptyViewName = "vevivaEmptyContent";

void emptyContent(QWidget* window) {
    auto* empty = new QWidget;
    empty->setObjectName(QLatin1String(emptyViewName));
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        delete main->takeCentralWidget();  // now, not at some later turn of the event loop
        main->setCentralWidget(empty);
        return;
    }
    // A widget holds one layout at a time, so the old one must go before the new one is made
    // below. Deleting a layout leaves its widgets alive, hence the loop. The new empty view has no
    // parent yet, so the loop can't reach it.
    delete window->layout();
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) delete child;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(empty);
}

// What a closed window does with what it holds, half a second after it closed.
using Release = std::function<void(QWidget*)>;

// Lives as long as its window, as its child.
class CloseObserver final : public QObject {
public:
    CloseObserver(QWidget* window, MainQueue& queue, Release release)
        : QObject(window), window_(window), queue_(queue), release_(std::move(release)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Close) {
            // The task must not use the observer itself: it is a child of the window and may be
            // gone by then. It therefore carries a copy of the release function and a QPointer
            // that turns null with the window.
            queue_.postAfter(ClosedWindowContent::delay, [window = QPointer<QWidget>(window_), release = release_] {
                // A close that the window refused also ends here, since the window is then still
                // visible.
                if (!window || window->isVisible() || window->isMinimized()) return;
                release(window);
                processmemory::returnFreed();
            });
        }
        return false;
    }

private:
    QWidget* window_;
    MainQueue& queue_;
    Release release_;
};

}  // namespace

void ClosedWindowContent::drop(QWidget* window, MainQueue& mainQueue) {
    if (window) new CloseObserver(window, mainQueue, emptyContent);
}

void ClosedWindowContent::dropWindow(QWidget* window, MainQueue& mainQueue, std::function<void(const QWidget&)> leaving) {
    if (window)
        new CloseObserver(window, mainQueue, [leaving = std::move(leaving)](QWidget* closed) {
            if (leaving) leaving(*closed);
            delete closed;
        });
}

bool ClosedWindowContent::isEmpty(const QWidget* window) {
    if (!window) return true;
    if (auto* main = qobject_cast<const QMainWindow*>(window))
        return !main->centralWidget() || main->centralWidget()->objectName() == QLatin1String(emptyViewName);
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->objectName() != QLatin1String(emptyViewName)) return false;
    return true;
}

}  // namespace veviva
