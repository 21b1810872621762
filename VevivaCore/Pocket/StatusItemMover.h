#pragma once
// Brings a hidden status icon into view and clicks it, puts it back once its menu has
// closed, moves icons between the pocket and the menu bar for the settings pane, and
// restarts the system's status items after a spacing change. Every operation runs on one
// serial queue, one at a time; every wait is a timed step on the main queue, so the main
// thread stays free and tests move a manual clock. All synthetic input waits while the user
// holds a button or a modifier, and gives up after 3 s. Main thread only.
#include "Platform/Clock.h"
#include "Platform/Desktop/MenuBarServer.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "VevivaCore/Pocket/StatusItems.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace veviva {

class StatusItemMover {
public:
    struct Dependencies {
        std::shared_ptr<MainQueue> queue;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<desktop::MenuBarServer> server;
        std::shared_ptr<PocketLayout> layout;
        std::shared_ptr<UserDefaults> defaults;
        const AccessibilityTree* tree = nullptr;  // owners; none: no labels
        std::string bundleId = "zadadizu";
        int ownPid = 0;
        // The island's compact frame while it shows.
        std::function<std::optional<Rect>()> island = [] { return std::nullopt; };
        std::function<void()> closeBar = [] {};
    };
    struct Out {
        std::uint32_t id = 0;
        std::uint32_t home = 0;
        bool operator==(const Out&) const = default;
    };
    enum class Button { left, right };
    using Done = std::function<void()>;
    using Operation = std::function<void(Done)>;

    static constexpr const char* outKey = "pocketIconOut";
    static constexpr const char* retryText = "图标挪到了别处，请再拖一次。";
    static constexpr const char* failedText = "没能挪动这个图标，稍后再试。";
    static constexpr const char* unconfirmedText = "没能确认图标的位置，请点「刷新」。";

    // Intervals and counts of the waits.
    static constexpr double idleStep = 0.020;
    static constexpr int idleSteps = 150;
    static constexpr double dragStep = 0.005;
    static constexpr int dragSteps = 200;
    static constexpr double settleStep = 0.010;
    static constexpr int settleSteps = 50;
    static constexpr double popupStep = 0.025;
    static constexpr int popupSteps = 80;
    static constexpr double openStep = 0.150;
    static constexpr int openSteps = 400;
    static constexpr double backStep = 0.020;
    static constexpr int backSteps = 25;
    static constexpr double retryPause = 0.300;
    static constexpr int backTries = 3;
    static constexpr double arrangePause = 0.150;
    static constexpr double clickHold = 0.010;
    static constexpr double spacingDelay = 1.0;
    static constexpr double restartPause = 2.0;
    static constexpr double startDelay = 1.0;

    explicit StatusItemMover(Dependencies dependencies);
    ~StatusItemMover();
    StatusItemMover(const StatusItemMover&) = delete;
    StatusItemMover& operator=(const StatusItemMover&) = delete;

    // Puts back an icon an earlier run left out, a second after start.
    void start();
    void enqueue(Operation operation);
    void press(std::uint32_t id, Button button);
    void arrange(std::uint32_t id, bool toPocket, std::optional<std::uint32_t> before);
    void putBack(Done done);
    // After a spacing change: one restart of the system's items a second after the last.
    void applySpacing();
    void publishTiles();

    bool busy() const { return busy_; }
    const std::optional<Out>& out() const { return out_; }
    void setBarTop(double top) { barTop_ = top; }
    const std::map<std::uint32_t, statusitems::Owner>& owners() const { return owners_; }

    // The steps, each answering through its callback.
    using ItemResult = std::function<void(std::optional<statusitems::Item>)>;
    void move(const statusitems::Item& item, double toX, bool returnPointer, ItemResult done);
    void settled(std::uint32_t id, Rect from, ItemResult done);
    void click(const statusitems::Item& item, Button button, Done done);
    std::set<std::uint32_t> popups() const;
    void popupAppears(std::set<std::uint32_t> before, std::function<void(std::set<std::uint32_t>)> done);
    void waitWhileOpen(std::set<std::uint32_t> ids, Done done);

private:
    struct Poll;
    // Tests up to `sleeps` + 1 times (first at once) or `sleeps` times (each after a sleep).
    void poll(double interval, int sleeps, bool testFirst, std::function<bool()> test, std::function<void(bool)> finish);
    void after(double seconds, Done work);
    void whenIdle(std::function<void(bool idle)> done);
    bool userBusy() const;
    std::optional<statusitems::Bar> menuBar(std::optional<double> top) const;
    std::optional<statusitems::Item> item(std::uint32_t id) const;
    void setOut(std::optional<Out> out);
    void runNext();
    void putBackTry(int attempt, Done done);
    std::optional<Rect> boundary(const statusitems::Item& item) const;
    void finishArrange(std::uint32_t id, bool toPocket, std::optional<statusitems::Item> moved, Done done);
    void dropGone(const std::vector<statusitems::Item>& present);

    Dependencies d_;
    Lifetime alive_;
    std::deque<Operation> waiting_;
    bool busy_ = false;
    std::optional<Out> out_;
    double barTop_ = 0;
    ScheduledWork spacingRestart_;
    std::map<std::uint32_t, statusitems::Owner> owners_;
};

}  // namespace veviva
