#pragma once
// The work map's window: made with the monitor at start-up, its panel "今日图谱" on the first
// show(). Every show reloads the seven-day history; a show from hidden counts in the viewport's
// `shown` (the map grows in again). Closed, the panel goes with all it holds half a second
// later unless it was shown again (ClosedWindowContent); the next show makes it again where it
// was, and the folds, zoom, pan, recap and the card's state live here, not in the panel. The wheel over this panel alone
// pans or (with Ctrl) zooms the map; Ctrl+−, Ctrl+= and Ctrl+0 zoom out, in and fit.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/History/DayRecap.h"
#include "VevivaCore/History/SessionHistoryModel.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/WorkMap/MapViewport.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veviva {

class CodexMonitorModel;
class InterfaceSound;
class ProviderIconSource;
class WorkMapView;

class WorkMapWindow final : public QObject, public ShellWorkMap {
public:
    struct Dependencies {
        std::shared_ptr<CodexMonitorModel> monitor;
        std::function<void(std::optional<MainPane>)> openSettings;
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<BackgroundExecutor> executor;
        std::shared_ptr<BackgroundExecutor> awaited;  // the map's regroupings; none: `executor`, else the awaited pool
        std::shared_ptr<Clock> clock = Clock::system();
        ConfigStore store;  // ai.json
        std::shared_ptr<ChatService> chat;
        std::shared_ptr<const InterfaceSound> sounds;
        std::shared_ptr<ProviderIconSource> icons;
        std::function<LocalCalendar()> calendar = [] { return LocalCalendar::current(); };
    };

    explicit WorkMapWindow(Dependencies dependencies);
    ~WorkMapWindow() override;

    void show() override;

    static constexpr int width = 1100, height = 700, minimumWidth = 720, minimumHeight = 480;

    QWidget* panel() const { return panel_.data(); }
    WorkMapView* view() const;  // none while the panel is gone
    MapViewport& viewport() { return viewport_; }
    SessionHistoryModel& history() { return history_; }
    DayRecap& recap() { return recap_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void setOnScreen(bool onScreen);

    Dependencies d_;
    SessionHistoryModel history_;
    MapViewport viewport_;
    DayRecap recap_;
    QPointer<QWidget> panel_;
    QPointer<WorkMapView> view_;
    std::optional<std::pair<QPoint, QSize>> place_;  // of the last panel, when it went
};

}  // namespace veviva
