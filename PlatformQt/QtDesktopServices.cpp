#include "PlatformQt/QtDesktopServices.h"

#include "Platform/Wayland/SwayDesktopApplications.h"
#include "PlatformQt/QtAppPresence.h"
#include "PlatformQt/QtDesktopAbilities.h"
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/QtWindowPointer.h"
#include "PlatformQt/Wayland/KWinDesktopApplications.h"
#include "PlatformQt/Wayland/PortalHotKeys.h"
#include "PlatformQt/Wayland/SwayCardChords.h"
#include "PlatformQt/X11/X11Connection.h"
#include "PlatformQt/X11/X11DesktopApplications.h"
#include "PlatformQt/X11/X11FullScreen.h"
#include "PlatformQt/X11/X11HotKeys.h"
#include "PlatformQt/X11/X11ModifierKeys.h"
#include "PlatformQt/X11/X11Pointer.h"
#include "PlatformQt/X11/X11Screens.h"
#include "PlatformQt/X11/X11UserPresence.h"
#include "PlatformQt/X11/XwaylandPointerSync.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>

#include <cstdlib>
#include <sys/socket.h>

namespace veviva {

namespace {

// A registrar that accepts every call and grants no chord: each registration comes back as failed
// with status -1, so callers need no null check.
class UnavailableRegistrar final : public desktop::HotKeyRegistrar {
public:
    bool isAvailable() const override { return false; }
    int installationStatus() const override { return -1; }
    desktop::HotKeyRegistration registerChord(std::uint32_t, std::uint32_t, std::uint32_t) override {
        return {desktop::HotKeyRegistration::Status::failed, installationStatus()};
    }
    void unregisterChord(std::uint32_t) override {}
    void unregisterAll() override {}
    void setHandler(Handler) override {}
};

// No window system to ask: no screen counts as full screen.
class UnavailableFullScreen final : public desktop::FullScreenMonitor {
public:
    // Follows the screen list and publishes the spaces for the current ids, with an empty second
    // argument since nothing can be found full screen here.
    explicit UnavailableFullScreen(std::shared_ptr<desktop::Screens> screens) : screens_(std::move(screens)) {
        subscription_ = screens_->screens().subscribe([this](const std::vector<desktop::ScreenInfo>& list) {
            std::vector<std::string> ids;
            for (const auto& s : list) ids.push_back(s.id);
            spaces_.set(desktop::displaySpaces(ids, {}));
        });
    }
    bool isAvailable() const override { return false; }
    const Published<nlohmann::json>& spaces() const override { return spaces_; }

private:
    // Members are destroyed in reverse order, so the subscription must stay last: it ends before
    // spaces_, which its callback writes to.
    std::shared_ptr<desktop::Screens> screens_;
    Published<nlohmann::json> spaces_;
    Subscription subscription_;
};

// Qt's screens, for window systems other than X11.
class QtScreens final : public desktop::Screens {
public:
    // Fills the list once at construction, then rebuilds it whenever a screen comes or goes or the
    // primary one changes. The connections are bound to context_ and end with it.
    QtScreens() {
        refresh();
        auto app = qGuiApp;
        QObject::connect(app, &QGuiApplication::screenAdded, &context_, [this] { refresh(); });
        QObject::connect(app, &QGuiApplication::screenRemoved, &context_, [this] { refresh(); });
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, &context_, [this] { refresh(); });
    }
    const Published<std::vector<desktop::ScreenInfo>>& screens() const override { return screens_; }

private:
    void refresh() {
        std::vector<desktop::ScreenInfo> list;
        QList<QScreen*> screens = QGuiApplication::screens();
        // Puts the primary screen first and keeps Qt's order among the rest: with B primary, A, B,
        // C becomes B, A, C.
        std::stable_partition(screens.begin(), screens.end(),
                              [](QScreen* s) { return s == QGuiApplication::primaryScreen(); });
        for (QScreen* s : screens) {
            const QRect g = s->geometry(), a = s->availableGeometry();
            // The screen's name serves as its id, and also as its title when the model is empty.
            // Each screen is the sole member of its mirror set.
            list.push_back({.id = s->name().toStdString(),
                            .name = s->model().isEmpty() ? s->name().toStdString() : s->model().toStdString(),
                            .frame = {double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                            .visibleFrame = {double(a.x()), double(a.y()), double(a.width()), double(a.height())},
                            .mirrorSet = {s->name().toStdString()}});
        }
        screens_.set(std::move(list));
    }
    QObject context_;
    Published<std::vector<desktop::ScreenInfo>> screens_;
};

// A variable that is set but empty counts as no Wayland session.
bool waylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

// Under a Wayland compositor the X server sees only Xwayland's windows: the compositor's own
// interface raises the others.
void raiseThroughTheCompositor(DesktopPlatform& platform) {
    // Sway is tried first, since its sessions also set WAYLAND_DISPLAY and would otherwise be
    // taken for KWin's. The applications backend is replaced only when the compositor's one
    // opened; if not, the previous one stays. It must therefore be set before this call.
    if (const char* sway = std::getenv("SWAYSOCK"); sway && *sway) {
        if (auto viaSway = SwayDesktopApplications::open(platform.applications, sway)) platform.applications = viaSway;
        // No portal there offers global shortcuts: the card chords are sway's own bindings.
        if (waylandSession()) platform.cardHotKeys = SwayCardChords::open(QString::fromLocal8Bit(sway));
    } else if (waylandSession()) {
        if (auto viaKWin = KWinDesktopApplications::open(platform.applications, QDBusConnection::sessionBus()))
            platform.applications = viaKWin;
    }
}

}  // namespace

void QtBeeper::beep() { QApplication::beep(); }

void QtClipboard::setText(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

// Tells a clipboard without text (nullopt) from one that holds an empty text.
std::optional<std::string> QtClipboard::text() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    const QMimeData* data = clipboard->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return clipboard->text().toStdString();
}

std::unique_ptr<desktop::HotKeyRegistrar> UnavailableHotKeys::makeRegistrar() {
    return std::make_unique<UnavailableRegistrar>();
}

// The steps depend on each other: screens come before the full-screen monitor that follows them,
// and the applications backend is final before the abilities take their copy of the pointer.
DesktopPlatform makeDesktopPlatform() {
    DesktopPlatform platform;
    platform.reduceMotion = makeReduceMotion();
    platform.beeper = std::make_shared<QtBeeper>();
    platform.clipboard = std::make_shared<QtClipboard>();
    platform.makePanel = [] { return std::make_shared<QtPanelWindow>(QStringLiteral("Zadadizu 灵动岛")); };
    platform.presence = std::make_shared<QtAppPresence>();
    std::shared_ptr<x11::Connection> connection;
    // On any platform but xcb, or when the connection can't be opened, this stays null and the
    // second half of the function runs.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) connection = x11::Connection::open();
    if (connection) {
        platform.x11 = true;
        auto keyboard = std::make_shared<x11::Keyboard>(connection);
        auto screens = std::make_shared<x11::X11Screens>(connection);
        platform.screens = screens;
        platform.fullScreen = std::make_shared<x11::X11FullScreen>(connection, screens, &QtPanelWindow::isPanelWindow);
        platform.pointer = std::make_shared<QtWindowPointer>();
        platform.desktopPointer = std::make_shared<x11::X11Pointer>(connection, keyboard);
        platform.modifierKeys = x11::X11ModifierKeys::open(connection, keyboard);
        const bool underWayland = waylandSession();
        // A press that comes with no motion after the pointer crossed from a Wayland window.
        if (underWayland) x11::XwaylandPointerSync::install();
        auto grabs = std::make_shared<x11::X11HotKeys>(connection, keyboard);
        grabs->setUnderWayland(underWayland);
        platform.hotKeys = grabs;
        // Under a Wayland compositor X11 grabs hear keys only while one of our windows has the
        // keyboard: the session's portal, where it offers global shortcuts, hears them all.
        if (underWayland) platform.hotKeys = PortalFirstHotKeys::make(QDBusConnection::sessionBus(), grabs);
        platform.keyCodes = std::make_shared<QtKeyCodes>(keyboard);
        // Kept in a variable of its own because windowFrame needs this X11 backend itself, even
        // when platform.applications is replaced further down.
        auto windows = x11::X11DesktopApplications::open(DesktopApplications::system());
        // Under a Wayland compositor the outline would sit where Xwayland thinks a window is: none.
        if (windows && !underWayland) platform.windowFrame = [windows](int pid) { return windows->windowFrame(pid); };
        platform.applications = windows;
        // Without the X11 backend the plain system one takes its place, so the compositor step and
        // the abilities always start from a set pointer.
        if (!platform.applications) platform.applications = DesktopApplications::system();
        platform.userPresence = std::make_shared<x11::X11UserPresence>(connection);
        // Must run before the abilities are made: they copy the pointer, and a later swap would
        // leave canRaiseOtherWindows asking the old backend.
        raiseThroughTheCompositor(platform);
        platform.abilities = std::make_shared<QtDesktopAbilities>(platform.applications);
        return platform;
    }
    platform.screens = std::make_shared<QtScreens>();
    platform.fullScreen = std::make_shared<UnavailableFullScreen>(platform.screens);
    platform.pointer = std::make_shared<QtWindowPointer>();
    platform.hotKeys = std::make_shared<UnavailableHotKeys>();
    // Outside a Wayland session the unavailable service stays in place; inside one it is handed on
    // together with the session bus.
    if (waylandSession()) platform.hotKeys = PortalFirstHotKeys::make(QDBusConnection::sessionBus(), platform.hotKeys);
    platform.keyCodes = std::make_shared<QtKeyCodes>();
    platform.applications = DesktopApplications::system();
    raiseThroughTheCompositor(platform);
    platform.abilities = std::make_shared<QtDesktopAbilities>(platform.applications);
    return platform;
}

// True for WAYLAND_DISPLAY "wayland-0", DISPLAY ":0", no QT_QPA_PLATFORM and no arguments. Adding
// "-platform" in either spelling, or with "=value" attached, makes it false.
bool asksForXcb(const char* waylandDisplay, const char* display, const char* qpaPlatform,
                const std::vector<std::string>& arguments) {
    // An empty value counts as not set, so an empty QT_QPA_PLATFORM is not a choice of the user's.
    const auto set = [](const char* value) { return value && *value; };
    if (!set(waylandDisplay) || !set(display) || set(qpaPlatform)) return false;
    for (const auto& argument : arguments)
        if (argument == "-platform" || argument == "--platform" || argument.starts_with("-platform=") ||
            argument.starts_with("--platform="))
            return false;
    return true;
}

// Must run before the QApplication is made, because Qt reads these variables while connecting.
XcbConnectionChoices::XcbConnectionChoices(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to skip the program's own name.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // Overwrites an existing value, which matters for a QT_QPA_PLATFORM that is present but empty.
    // Each name is noted so that applicationMade removes just what was set here; the pointers stay
    // valid because they are string literals.
    const auto choose = [this](const char* name, const char* value) {
        ::setenv(name, value, 1);
        set_.push_back(name);
    };
    if (asksForXcb(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"), std::getenv("QT_QPA_PLATFORM"), arguments))
        choose("QT_QPA_PLATFORM", "xcb");
    // Here mere presence counts as the user's choice: an empty QT_XCB_NO_MITSHM is left alone,
    // unlike an empty QT_QPA_PLATFORM.
    if (!std::getenv("QT_XCB_NO_MITSHM")) choose("QT_XCB_NO_MITSHM", "1");
}

// Clearing the list makes a second call unset nothing. Off X11 there is no connection and so no
// socket to widen.
void XcbConnectionChoices::applicationMade() {
    for (const char* name : set_) ::unsetenv(name);
    set_.clear();
    if (xcb_connection_t* connection = x11::qtConnection()) widenSendBuffer(xcb_get_file_descriptor(connection));
}

bool widenSendBuffer(int socket) {
    // 1 << 20 is 1,048,576 bytes. A larger request than the cap is cut down rather than refused,
    // so true doesn't mean the full size was granted.
    constexpr int asked = 1 << 20;
    return ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked) == 0;
}

}  // namespace veviva
