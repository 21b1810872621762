#include "ZizediZezi/Kit/UiProbe.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Log.h"
#include "PlatformQt/QtMainQueue.h"
#include "ZizediZezi/Kit/UiProbeEntry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <map>
#include <tuple>

namespace veviva {

namespace {

void add(QWidget* widget, Json& out, std::map<std::string, int>& seen, const UiProbe::ShownAt& shownAt) {
    if (!widget->isVisible()) return;
    const std::string name = widget->objectName().toStdString();
    // Qt names the insides of its own widgets "qt_…" (a scroll area's viewport): not ours to list.
    if (!name.empty() && !name.starts_with("qt_")) {
        const int count = ++seen[name];
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        Json frame = {{"x", at.x()},
                      {"y", at.y()},
                      {"w", widget->width()},
                      {"h", widget->height()},
                      {"visible", !widget->visibleRegion().isEmpty()}};
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            // The widest line of a plain text: a label narrower than that cuts or breaks it.
            if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(text)) {
                int widest = 0;
                for (const QString& line : text.split(u'\n'))
                    widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
                if (widest > 0) frame["textWidth"] = widest;
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        else if (auto* edit = qobject_cast<QTextEdit*>(widget)) text = edit->toPlainText();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) text = plain->toPlainText();
        else if (auto* line = qobject_cast<QLineEdit*>(widget)) text = line->text();
        else if (auto* combo = qobject_cast<QComboBox*>(widget)) text = combo->currentText();
        if (!text.isEmpty()) frame["text"] = text.toStdString();
        if (!widget->accessibleName().isEmpty()) frame["accessibleName"] = widget->accessibleName().toStdString();
        if (auto at = shownAt ? shownAt(widget) : std::nullopt) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
            frame["shownAt"] = double(ms) / 1000.0;
        }
        out[count == 1 ? name : name + "#" + std::to_string(count)] = std::move(frame);
    }
    // An item view's rows are no widgets: each named one in view is listed at its place.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
        const QRect shown = view->viewport()->rect();
        for (QModelIndex index = view->indexAt(shown.topLeft()); index.isValid();
             index = index.sibling(index.row() + 1, index.column())) {
            const QRect place = view->visualRect(index);
            if (place.top() > shown.bottom()) break;
            const std::string item = index.data(UiProbe::itemNameRole).toString().toStdString();
            if (item.empty()) continue;
            const QPoint at = view->viewport()->mapToGlobal(place.topLeft());
            Json frame = {{"x", at.x()},
                          {"y", at.y()},
                          {"w", place.width()},
                          {"h", place.height()},
                          {"visible", place.intersects(shown)},
                          {"text", index.data().toString().toStdString()}};
            const int count = ++seen[item];
            out[count == 1 ? item : item + "#" + std::to_string(count)] = std::move(frame);
        }
    }
    // Painted elements are no widgets: each named one that meets the view is listed at its place.
    if (const auto* painted = dynamic_cast<const PaintedItems*>(widget)) {
        for (const auto& item : painted->paintedItems()) {
            if (item.name.empty() || !item.rect.intersects(widget->rect())) continue;
            const QPoint at = widget->mapToGlobal(item.rect.topLeft());
            Json frame = {{"x", at.x()},     {"y", at.y()},      {"w", item.rect.width()}, {"h", item.rect.height()},
                          {"visible", true}, {"text", item.text}};
            const int count = ++seen[item.name];
            out[count == 1 ? item.name : item.name + "#" + std::to_string(count)] = std::move(frame);
        }
    }
    // A shown menu's items are no widgets: each named one is listed at its place in the menu.
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
        for (QAction* action : menu->actions()) {
            const std::string item = action->objectName().toStdString();
            if (item.empty() || !action->isVisible() || action->isSeparator()) continue;
            const QRect place = menu->actionGeometry(action);
            const QPoint at = menu->mapToGlobal(place.topLeft());
            Json frame = {{"x", at.x()},
                          {"y", at.y()},
                          {"w", place.width()},
                          {"h", place.height()},
                          {"visible", !place.isEmpty()},
                          {"text", action->text().toStdString()},
                          {"enabled", action->isEnabled()}};
            const int count = ++seen[item];
            out[count == 1 ? item : item + "#" + std::to_string(count)] = std::move(frame);
        }
    }
    for (QObject* child : widget->children())
        if (child->isWidgetType()) {
            auto* view = static_cast<QWidget*>(child);
            // A window of its own is walked as a top-level window.
            if (!view->isWindow()) add(view, out, seen, shownAt);
        }
}

// Whether a widget's paint can show what the snapshot lists: a new text, painted items or rows
// (an animated glyph's frames change nothing listed, and a walk per frame would cost more than
// the frame). A paint that lies within one child is the child's frame showing through.
bool paintsListedContent(QWidget* widget, const QRect& painted) {
    for (QObject* child : widget->children())
        if (child->isWidgetType()) {
            auto* view = static_cast<QWidget*>(child);
            if (!view->isWindow() && view->isVisible() && view->geometry().contains(painted)) return false;
        }
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QTextEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
        qobject_cast<QMenu*>(widget) || dynamic_cast<const PaintedItems*>(widget))
        return true;
    // A view's rows and an editor's text are painted on its viewport.
    return qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) != nullptr;
}

bool changesWhatIsShown(QEvent::Type type) {
    switch (type) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
    case QEvent::ChildRemoved:
    case QEvent::ZOrderChange:
    case QEvent::WindowStateChange: return true;
    default: return false;
    }
}

std::string probeFile;

void startProbe() {
    if (probeFile.empty() || !qApp) return;
    // Called while the application object is still being made: the first look waits for its loop.
    auto* probe = new UiProbe(probeFile, std::make_shared<QtMainQueue>(qApp), Clock::system(), qApp);
    QMetaObject::invokeMethod(
        probe, [probe] { probe->writeIfChanged(); }, Qt::QueuedConnection);
}

}  // namespace

UiProbe::UiProbe(std::filesystem::path file, std::shared_ptr<MainQueue> queue, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), file_(std::move(file)), queue_(std::move(queue)), clock_(std::move(clock)) {
    if (qApp) qApp->installEventFilter(this);
}

UiProbe::~UiProbe() {
    if (qApp) qApp->removeEventFilter(this);
}

Json UiProbe::snapshot(const ShownAt& shownAt) {
    Json out = Json::object();
    std::map<std::string, int> seen;
    QWidgetList windows = QApplication::topLevelWidgets();
    // A stable order: the list itself has none.
    std::stable_sort(windows.begin(), windows.end(), [](QWidget* a, QWidget* b) {
        const QPoint p = a->pos(), q = b->pos();
        return std::make_tuple(a->objectName(), p.y(), p.x()) < std::make_tuple(b->objectName(), q.y(), q.x());
    });
    for (QWidget* window : windows)
        if (window->isWindow() && window->isVisible()) add(window, out, seen, shownAt);
    return out;
}

bool UiProbe::writeIfChanged() {
    lastCheck_ = clock_->now();
    std::erase_if(shown_, [](const auto& entry) { return entry.second.first.isNull(); });
    std::erase_if(names_, [](const auto& entry) { return entry.second.first.isNull(); });
    std::string text = snapshot([this](QWidget* widget) -> std::optional<Date> {
                           auto found = shown_.find(widget);
                           if (found == shown_.end() || found->second.first.data() != widget) return std::nullopt;
                           return found->second.second;
                       }).dump(2) +
                       "\n";
    if (written_ == text) return false;
    try {
        // Read by tests on this machine while the program runs: waiting for the disk would
        // hold the main thread (tens of milliseconds on a busy one) for nothing.
        fileio::writeAtomicallyUnsynced(file_, text);
    } catch (const std::exception& error) {
        Log::error("probe", std::string("cannot write the interface probe: ") + error.what());
        return false;
    }
    written_ = std::move(text);
    return true;
}

bool UiProbe::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    if (event->type() == QEvent::Show) {
        auto* widget = static_cast<QWidget*>(watched);
        shown_.insert_or_assign(widget, std::make_pair(QPointer<QWidget>(widget), clock_->now()));
    }
    if (changesWhatIsShown(event->type())) schedule();
    else if (event->type() == QEvent::Paint) {
        auto* widget = static_cast<QWidget*>(watched);
        // Any widget's accessible name is listed; a view that changes it repaints.
        const QString name = widget->accessibleName();
        auto known = names_.find(widget);
        const bool renamed = known == names_.end() || known->second.first.data() != widget || known->second.second != name;
        if (renamed) names_.insert_or_assign(widget, std::make_pair(QPointer<QWidget>(widget), name));
        if (renamed || paintsListedContent(widget, static_cast<QPaintEvent*>(event)->rect())) schedule();
    }
    return false;
}

void UiProbe::schedule() {
    if (pending_.isScheduled()) return;
    double wait = settleDelay;
    if (lastCheck_) {
        const double since = std::chrono::duration<double>(clock_->now() - *lastCheck_).count();
        wait = std::max(settleDelay, minimumInterval - since);
    }
    pending_.schedule(*queue_, wait, [this] { writeIfChanged(); });
}

}  // namespace veviva

extern "C" void zizediZeziInstallUiProbe(const char* file) {
    if (!file || !*file) return;
    veviva::probeFile = file;
    if (QCoreApplication::instance()) veviva::startProbe();
    else qAddPreRoutine(veviva::startProbe);
}
