#pragma once
// A KDE session's bus for one test: a private dbus-daemon in a folder of its own, the desktop
// named KDE, and two connections to the bus, the program's and one that plays KWin (its
// /Scripting object registered under KWin's name by the test).
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/PrivateBus.h"
#include "tests/Support/TestSupport.h"

#include <QDBusConnection>
#include <QString>

namespace x11test {

class KWinTestBus {
public:
    // `name` keeps this test's connections apart from another's in the same process.
    explicit KWinTestBus(const QString& name)
        : ours(QDBusConnection::connectToBus(address(), name + QStringLiteral("-ours"))),
          kwin(QDBusConnection::connectToBus(address(), name + QStringLiteral("-kwin"))) {}
    // The bus runs, answers, and both connections are on it.
    bool up() const { return bus_.started() && busAnswers(bus_.address()) && ours.isConnected() && kwin.isConnected(); }

private:
    QString address() const { return QString::fromStdString(bus_.address()); }
    testsupport::TempDir dir_;
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
    testsupport::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", "KDE"};
    testsupport::PrivateBus bus_{dir_.path()};
    bool answers_ = bus_.started() && busAnswers(bus_.address());  // before anyone connects

public:
    QDBusConnection ours, kwin;
};

}  // namespace x11test
