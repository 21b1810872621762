// The focus outline's window and the agents' icon tiles.
#include "VevivaCore/Sessions/ColorRotation.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Terminals/FocusHighlightWindow.h"
#include "ZizediZezi/Terminals/TerminalControl.h"
#include "ZizediZezi/Terminals/TerminalPalette.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

using namespace veviva;

namespace {

// Runs the event loop until the window is gone (its own time ends it), one minute at most.
bool spinUntilGone(const QPointer<FocusGlowWindow>& window) {
    if (!window) return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(window.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    limit.start(60'000);
    loop.exec();
    return !window;
}

}  // namespace

TEST(FocusHighlightWindow, OneOutlineAtATimeAroundThePane) {
    kittest::MovingAnimations moving;
    FocusHighlightOverlay overlay;
    overlay.show(ScreenRect{100, 50, 400, 300}, QColor(90, 200, 250));
    QPointer<FocusGlowWindow> first = overlay.current();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->geometry(), QRect(88, 38, 424, 324));
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(first->windowFlags() & Qt::WindowTransparentForInput);

    QImage image = first->grab().toImage();
    std::filesystem::create_directories(std::filesystem::path(ZADADIZU_BIN_DIR) / "../renders");
    image.save(QString::fromStdString((std::filesystem::path(ZADADIZU_BIN_DIR) / "../renders/focus-outline.png").string()));
    // The line sits on the pane's edge; the pane itself stays clear.
    EXPECT_GT(image.pixelColor(12, 150).alpha(), 60);
    EXPECT_EQ(image.pixelColor(212, 162).alpha(), 0);

    // A newer outline replaces the first at once; the end of the first fade leaves it alone.
    kit::AnimationClock::shared().advance(1.5);
    EXPECT_LT(first->windowOpacity(), 1);
    EXPECT_GT(first->windowOpacity(), 0);
    overlay.show(ScreenRect{0, 0, 100, 100}, QColor(255, 159, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    FocusGlowWindow* second = overlay.current();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    kit::AnimationClock::shared().advance(FocusHighlightOverlay::fadeMilliseconds / 1000.0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(overlay.current(), nullptr);
}

// Without motion the outline shows still, then goes once its time is up.
TEST(FocusHighlightWindow, StaysStillWhileAnimationsAreOff) {
    kittest::QuietAnimations quiet;
    FocusHighlightOverlay overlay;
    overlay.show(ScreenRect{100, 50, 400, 300}, QColor(90, 200, 250));
    QPointer<FocusGlowWindow> window = overlay.current();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowOpacity(), 1);
    kit::AnimationClock::shared().advance(1.5);
    EXPECT_EQ(window->windowOpacity(), 1);
    EXPECT_TRUE(spinUntilGone(window));
}

TEST(ProviderAppIcon, TilesAndIcons) {
    apptest::application();
    auto render = [](CodingProvider provider, std::optional<QImage> icon) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ProviderAppIcon::paintTile(painter, QRectF(0, 0, 40, 40), provider, icon);
        return image;
    };
    // Without an icon: a tinted tile with the symbol in the agent's colour at its centre.
    QImage gemini = render(CodingProvider::gemini, std::nullopt);
    std::filesystem::create_directories(std::filesystem::path(ZADADIZU_BIN_DIR) / "../renders");
    gemini.save(QString::fromStdString((std::filesystem::path(ZADADIZU_BIN_DIR) / "../renders/icon-gemini.png").string()));
    EXPECT_GT(gemini.pixelColor(2, 20).alpha(), 0);
    EXPECT_LT(gemini.pixelColor(2, 20).alpha(), 60);
    QImage claude = render(CodingProvider::claude, std::nullopt);
    QColor centre = claude.pixelColor(20, 20);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_GT(centre.red(), 200);
    // With the application's icon, the icon fills the tile.
    QImage icon(8, 8, QImage::Format_ARGB32);
    icon.fill(QColor(10, 200, 30));
    QImage withIcon = render(CodingProvider::codex, icon);
    EXPECT_EQ(withIcon.pixelColor(20, 20).rgb(), QColor(10, 200, 30).rgb());
}

// A tile drawn on whole pixels comes from a kept image: it looks as the tile drawn afresh (as a
// painter off the main thread always draws it), for every agent, size, pixel ratio and ground,
// and a kept tile never stands in for another agent's or size's.
TEST(ProviderAppIcon, KeptTilesLookAsDrawnAfresh) {
    apptest::application();
    const std::vector<CodingProvider> providers{CodingProvider::claude, CodingProvider::codex, CodingProvider::gemini,
                                                CodingProvider::cursor};
    auto render = [](CodingProvider provider, double side, double ratio, QColor ground) {
        QImage image(QSize(48, 48) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(ground);
        QPainter painter(&image);
        painter.translate(3, 4);
        ProviderAppIcon::paintTile(painter, QRectF(2, 5, side, side), provider, std::nullopt);
        return image;
    };
    for (const double ratio : {1.0, 2.0})
        for (const double side : {14.0, 20.0, 30.0})
            for (const QColor& ground : {QColor(Qt::black), QColor(Qt::transparent), QColor(90, 140, 200)})
                for (const CodingProvider provider : providers) {
                    QImage fresh;
                    std::thread([&] { fresh = render(provider, side, ratio, ground); }).join();
                    // Twice: the second from the image the first kept.
                    render(provider, side, ratio, ground);
                    const QImage kept = render(provider, side, ratio, ground);
                    // On the island's black (and on clear pixels) every pixel is the same; on
                    // another ground, blending the tile's image in place of its shapes may round
                    // a channel one level the other way.
                    const int allowed = ground == QColor(Qt::black) || ground.alpha() == 0 ? 0 : 1;
                    int worst = 0;
                    for (int y = 0; y < kept.height(); ++y)
                        for (int x = 0; x < kept.width(); ++x) {
                            const QRgb a = kept.pixel(x, y), b = fresh.pixel(x, y);
                            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                        }
                    EXPECT_LE(worst, allowed) << static_cast<int>(provider) << " at " << side << " points, " << ratio
                                              << "x on " << ground.name(QColor::HexArgb).toStdString();
                }
}

TEST(ProviderAppIcon, HostBadgeFromTheHostApplicationsIcon) {
    apptest::application();
    testsupport::TempDir dir;
    QImage badge(16, 16, QImage::Format_ARGB32);
    badge.fill(QColor(200, 0, 200));
    badge.save(QString::fromStdString((dir / "host.png").string()));
    auto applications = std::make_shared<SimulatedDesktopApplications>();
    auto processes = std::make_shared<SimulatedProcessTable>();
    processes->add({.info = {.pid = 10, .parentPID = 1}});
    processes->add({.info = {.pid = 20, .parentPID = 10}});
    applications->setRunning({DesktopApplication{
        .pid = 10, .bundleIdentifier = "term", .bundlePath = "/opt/term", .icon = (dir / "host.png").string()}});
    ProviderIconSource source(applications, processes, dir.path());
    ASSERT_TRUE(source.hostIcon(20).has_value());
    EXPECT_FALSE(source.hostIcon(10).has_value());  // an application is not its own host
    ProviderAppIcon icon(CodingProvider::gemini, 40, 20, &source);
    QImage image = icon.grab().toImage();
    EXPECT_EQ(image.pixelColor(38, 38).rgb(), QColor(200, 0, 200).rgb());
    ProviderAppIcon alone(CodingProvider::gemini, 40, std::nullopt, &source);
    EXPECT_NE(alone.grab().toImage().pixelColor(38, 38).rgb(), QColor(200, 0, 200).rgb());
}

TEST(TerminalControl, AJumpsOutlineComesAQuarterSecondLaterInTheSessionsColour) {
    apptest::application();
    auto queue = std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>());
    auto defaults = std::make_shared<MemoryUserDefaults>();
    auto tree = std::make_shared<SimulatedAccessibilityTree>();
    tree->add(1, {.role = "AXScrollArea", .frame = ScreenRect{10, 10, 300, 200}});
    tree->setFocused(42, 1);
    TerminalControl control(queue, std::make_shared<SessionColorSlots>(defaults), TerminalServices{}, tree);

    std::thread worker([&] { control.services().highlight(DesktopApplication{.pid = 42}, "claude:s-1"); });
    worker.join();
    queue->advance(0.2);
    EXPECT_EQ(control.overlay().current(), nullptr);
    queue->advance(0.1);
    ASSERT_NE(control.overlay().current(), nullptr);
    EXPECT_EQ(control.overlay().current()->color(), TerminalPalette::sessionColor(0));
    EXPECT_TRUE(defaults->value("sessionColors").has_value());
}

TEST(ProviderAppIcon, BadgesOfEndedProcessesAreForgotten) {
    apptest::application();
    testsupport::TempDir dir;
    QImage badge(4, 4, QImage::Format_ARGB32);
    badge.fill(Qt::red);
    badge.save(QString::fromStdString((dir / "host.png").string()));
    auto applications = std::make_shared<SimulatedDesktopApplications>();
    auto processes = std::make_shared<SimulatedProcessTable>();
    processes->add({.info = {.pid = 10, .parentPID = 1}});
    processes->add({.info = {.pid = 20, .parentPID = 10}});
    applications->setRunning({DesktopApplication{
        .pid = 10, .bundleIdentifier = "term", .bundlePath = "/opt/term", .icon = (dir / "host.png").string()}});
    ProviderIconSource source(applications, processes, dir.path());
    EXPECT_TRUE(source.hostIcon(20).has_value());
    // The same process keeps its remembered badge, even once its host is gone.
    applications->setRunning({});
    EXPECT_TRUE(source.hostIcon(20).has_value());
    // A new process under the same id is looked up afresh.
    processes->add({.info = {.pid = 20, .parentPID = 10, .startedAt = Date{} + std::chrono::hours(1)}});
    EXPECT_FALSE(source.hostIcon(20).has_value());
    processes->remove(20);
    source.prune();
    EXPECT_FALSE(source.hostIcon(20).has_value());
}
