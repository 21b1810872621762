#include "ZizediZezi/ZizediZeziApp.h"

#include "Platform/DescriptorLimit.h"
#include "Platform/Log.h"
#include "PlatformQt/QtMainQueue.h"
#include "ZizediZezi/ApplicationEntry.h"
#include "ZizediZezi/EditingMenu.h"

#include <QApplication>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace veviva {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

AppDelegate::AppDelegate(ConfigStore store, const QStringList& arguments, QObject* parent)
    : QObject(parent), store_(std::move(store)), mainQueue_(std::make_unique<QtMainQueue>(this)) {
    launchedInBackground_ = arguments.contains(QStringLiteral("--background"));
}

AppDelegate::~AppDelegate() {
    applicationWillTerminate();
    delete mainMenu_;
}

void AppDelegate::setMainMenu(QMenuBar* menu) {
    if (mainMenu_ == menu) return;
    delete mainMenu_;
    mainMenu_ = menu;
}

void AppDelegate::applicationDidFinishLaunching() {
    if (finishedLaunching_) return;
    finishedLaunching_ = true;
    installSignalHandlers();
    Log::info("app", launchedInBackground_ ? "started in the background" : "started");
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_ || !finishedLaunching_) return;
    terminated_ = true;
    if (signalNotifier_) {
        signalNotifier_->setEnabled(false);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
}

// SIGTERM and SIGINT become an ordinary quit on the main thread, so shutdown runs in order.
void AppDelegate::installSignalHandlers() {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QApplication::quit();
    });
    struct sigaction action{};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int runApplication(int argc, char** argv, const ConfigStore& store) {
    // Before anything opens a descriptor: many hook connections must never leave the program
    // unable to open a file.
    descriptorlimit::raiseSoftLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zadadizu"));
    QApplication::setQuitOnLastWindowClosed(false);  // a menu-bar program lives without windows

    QMenuBar* menu = EditingMenu::makeMainMenu();
    AppDelegate delegate(store, QApplication::arguments());
    delegate.setMainMenu(menu);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return QApplication::exec();
}

}  // namespace veviva

extern "C" int zizediZeziRunApplication(int argc, char** argv, const char* configRoot) {
    return veviva::runApplication(argc, argv, veviva::ConfigStore(std::filesystem::path(configRoot)));
}
