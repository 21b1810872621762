#pragma once
// A test-only view of the running program's windows: when $ZADADIZU_UI_PROBE names a file,
// the program keeps in it, as one JSON object, the desktop frame of every visible widget that
// has an object name (but Qt's own "qt_…" parts), inside its visible top-level windows:
//   {"allowButton": {"x": 620, "y": 88, "w": 64, "h": 28, "visible": true, "text": "允许"}, …}
// `visible` is false when nothing of the widget is on screen (scrolled away, covered by its
// parent's edges); `text` is there for labels, buttons and text fields
// (a plain label's also `textWidth`, the width its widest line needs), `accessibleName` for widgets that
// have one (what a screen reader says of a view that draws its own content), `shownAt` (seconds
// since 1970, to the millisecond) when the probe saw the widget's last show event. A name seen again in the same
// snapshot gets "#2", "#3", … in the order of a depth-first walk. The named items of a shown
// menu are listed like widgets, at their place in the menu, with `text` and `enabled`; so are
// the rows of an item view that carry a name (itemNameRole) while they are in view, and the
// named elements a view paints itself (PaintedItems). The file is replaced
// atomically, only when the snapshot changed, at most every 100 ms, and never sooner than 20 ms
// after the change: the frame the change asked for is drawn first, as without a probe.
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Support/Json.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// A view that paints its own elements (no widget each) lists the named ones for the probe.
class PaintedItems {
public:
    struct Item {
        std::string name;
        QRect rect;  // in the view's coordinates
        std::string text;
    };
    virtual ~PaintedItems() = default;
    virtual std::vector<Item> paintedItems() const = 0;
};

class UiProbe : public QObject {
public:
    static constexpr double minimumInterval = 0.1;
    static constexpr double settleDelay = 0.02;
    // The rows of a shown item view that give a name under this role are listed like widgets,
    // at their place in the view, with their display text.
    static constexpr int itemNameRole = Qt::UserRole + 0x7e57;

    UiProbe(std::filesystem::path file, std::shared_ptr<MainQueue> queue, std::shared_ptr<Clock> clock,
            QObject* parent = nullptr);
    ~UiProbe() override;

    // When a widget was last shown; nothing when not known.
    using ShownAt = std::function<std::optional<Date>(QWidget*)>;
    // What the file would hold now (without `shownAt`, no times).
    static Json snapshot(const ShownAt& shownAt = {});
    // Writes the snapshot when it differs from what was written last; true when it wrote.
    bool writeIfChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();

    std::filesystem::path file_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Clock> clock_;
    ScheduledWork pending_;
    std::optional<Date> lastCheck_;
    std::optional<std::string> written_;
    std::map<QWidget*, std::pair<QPointer<QWidget>, Date>> shown_;
    std::map<QWidget*, std::pair<QPointer<QWidget>, QString>> names_;
};

}  // namespace veviva
