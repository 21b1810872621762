#pragma once
#include "VevivaCore/ConfigStore.h"

#include <QObject>
#include <QStringList>
#include <memory>

class QMenuBar;
class QSocketNotifier;

namespace veviva {

class MainQueue;

// Owns every long-lived object of the application. It makes them only once the
// application has finished launching, in the fixed start-up order.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(ConfigStore store, const QStringList& arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    const ConfigStore& store() const { return store_; }
    bool launchedInBackground() const { return launchedInBackground_; }
    bool didFinishLaunching() const { return finishedLaunching_; }
    MainQueue& mainQueue() { return *mainQueue_; }

    void setMainMenu(QMenuBar* menu);
    QMenuBar* mainMenu() const { return mainMenu_; }

public slots:
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

private:
    void installSignalHandlers();

    ConfigStore store_;
    bool launchedInBackground_ = false;
    bool finishedLaunching_ = false;
    bool terminated_ = false;
    std::unique_ptr<MainQueue> mainQueue_;
    QMenuBar* mainMenu_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
};

// Builds the application object, the main menu and the delegate, and runs the event loop.
int runApplication(int argc, char** argv, const ConfigStore& store);

}  // namespace veviva
