// The settings window's shell and building blocks, offscreen: the sidebar and its marks, the
// router choosing the pane (built when chosen, destroyed when left), the agents entry's dot,
// the status rows, feature labels, choice cards and the collapsed island's preview.
#include "VevivaCore/Settings/SettingsPanes.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Settings/IslandStylePictures.h"
#include "ZizediZezi/Settings/MainWindowView.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace settingstest;
using monitortest::Harness;

namespace {

// A pane that says which one it is and counts how many were made.
struct CountingPanes {
    SettingsPaneRegistry registry;
    std::map<MainPane, int> made;
    CountingPanes(std::initializer_list<MainPane> panes) {
        for (MainPane pane : panes)
            registry.add(pane, [this, pane](QWidget* parent) -> QWidget* {
                ++made[pane];
                auto* view = new QLabel(QString::fromUtf8(rawValue(pane).data()), parent);
                view->setObjectName(QStringLiteral("pane.") + QString::fromUtf8(rawValue(pane).data()));
                return view;
            });
    }
};

}  // namespace

TEST(SettingsWindow, SidebarOrderMarksAndTheRouterChoosingPanes) {
    QuietAnimations quiet;
    Harness h;
    auto& monitor = h.make();
    Published<MainPane> router{MainPane::general};
    CountingPanes panes{MainPane::general, MainPane::agents, MainPane::island};
    auto view =
        std::make_unique<MainWindowView>(MainWindowView::Inputs{&router, &monitor, &panes.registry, std::string("0.1.0")});
    view->resize(860, 640);
    view->show();

    // Entries in pane order, each named, with the group labels and the divider above the right ones.
    int lastY = -1;
    for (MainPane pane : MainPanes::allCases) {
        auto* item = view->item(pane);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->objectName(), QStringLiteral("settings.sidebar.") + QString::fromUtf8(rawValue(pane).data()));
        EXPECT_EQ(item->toolTip().toStdString(), MainPanes::subtitle(pane));
        EXPECT_GT(item->mapTo(view.get(), QPoint()).y(), lastY);
        lastY = item->mapTo(view.get(), QPoint()).y();
    }
    for (const char* group : {"agents", "island", "menuBar"}) {
        auto* label = named<QLabel>(*view, QStringLiteral("settings.sidebar.") + group + ".group");
        ASSERT_TRUE(label) << group;
        EXPECT_LT(label->mapTo(view.get(), QPoint()).y(),
                  named<QWidget>(*view, QStringLiteral("settings.sidebar.") + group)->mapTo(view.get(), QPoint()).y());
    }
    EXPECT_EQ(named<QLabel>(*view, "settings.sidebar.agents.group")->text(), "接入");
    EXPECT_TRUE(named<QWidget>(*view, "settings.sidebar.history.divider"));
    EXPECT_EQ(view->findChildren<QLabel*>(QRegularExpression("\\.group$")).size(), 3);
    ASSERT_TRUE(view->versionLine());
    EXPECT_EQ(view->versionLine()->text(), "版本 0.1.0");
    EXPECT_EQ(view->sidebar()->width(), 190);

    // General first; a click chooses another pane, the one left is destroyed.
    EXPECT_EQ(view->shownPane(), MainPane::general);
    EXPECT_TRUE(view->item(MainPane::general)->selected());
    EXPECT_EQ(view->headerTitle()->text(), "通用");
    QPointer<QWidget> general = view->paneView();
    QTest::mouseClick(view->item(MainPane::island), Qt::LeftButton);
    settle();
    EXPECT_EQ(router.current(), MainPane::island);
    EXPECT_EQ(view->headerTitle()->text(), "灵动岛");
    EXPECT_EQ(view->headerSubtitle()->text().toStdString(), MainPanes::subtitle(MainPane::island));
    EXPECT_TRUE(view->item(MainPane::island)->selected());
    EXPECT_FALSE(view->item(MainPane::general)->selected());
    EXPECT_TRUE(general.isNull());
    ASSERT_TRUE(view->paneView());
    EXPECT_EQ(view->paneView()->objectName(), "pane.island");
    saveRender(*view, "window-island");

    // The shell's opener sets the router: the window follows.
    router.set(MainPane::agents);
    settle();
    EXPECT_EQ(view->paneView()->objectName(), "pane.agents");
    EXPECT_TRUE(view->item(MainPane::agents)->selected());
    // Choosing the same pane again keeps the pane that is there.
    QTest::mouseClick(view->item(MainPane::agents), Qt::LeftButton);
    EXPECT_EQ(panes.made[MainPane::agents], 1);
    EXPECT_TRUE(view->item(MainPane::agents)->selected());

    // A pane without a factory yet shows its header only.
    router.set(MainPane::phone);
    settle();
    EXPECT_EQ(view->paneView(), nullptr);
    EXPECT_EQ(view->headerTitle()->text(), "手机");
    saveRender(*view, "window-phone-header-only");

    // A new view (the window's content was dropped after a close) opens on the router's pane.
    view.reset();
    router.set(MainPane::island);
    MainWindowView again({&router, &monitor, &panes.registry, std::nullopt});
    EXPECT_EQ(again.shownPane(), MainPane::island);
    EXPECT_EQ(panes.made[MainPane::island], 2);
    // Without a version there is no second line under the name.
    EXPECT_EQ(again.versionLine(), nullptr);
    EXPECT_FALSE(named<QLabel>(again, "settings.brand.version"));
}

TEST(SettingsWindow, TheAgentsEntryMarksAnAgentThatNeedsTheUser) {
    QuietAnimations quiet;
    Harness h;
    auto& monitor = h.make();
    Published<MainPane> router{MainPane::general};
    SettingsPaneRegistry none;
    MainWindowView view({&router, &monitor, &none, std::nullopt});
    view.resize(860, 640);
    view.show();
    settle();
    auto* agents = view.item(MainPane::agents);
    EXPECT_FALSE(agents->attention());
    EXPECT_EQ(agents->accessibleName(), "Agent");
    const QImage calm = agents->grab().toImage();

    monitor.availableProviders.set({CodingProvider::codex, CodingProvider::claude});
    monitor.hookStatus.set({{CodingProvider::claude, HookStatus{false, "hooks 已损坏", false}}});
    settle();
    EXPECT_TRUE(agents->attention());
    EXPECT_EQ(agents->accessibleName(), "Agent，需要处理");
    // The dot: orange near the trailing edge, where the calm entry has none.
    const QImage marked = agents->grab().toImage();
    const QPoint dot(static_cast<int>((agents->width() - 13) * marked.devicePixelRatio()),
                     static_cast<int>(agents->height() / 2 * marked.devicePixelRatio()));
    EXPECT_TRUE(qRed(marked.pixel(dot)) > 200 && qBlue(marked.pixel(dot)) < 120) << std::hex << marked.pixel(dot);
    EXPECT_NE(calm.pixel(dot), marked.pixel(dot));
    saveRender(*view.sidebar(), "sidebar-attention");

    monitor.hookStatus.set({{CodingProvider::claude, HookStatus{true, "已接入", false}}});
    settle();
    EXPECT_FALSE(agents->attention());
}

TEST(SettingsWindow, SidebarHoverEasesInAndOut) {
    apptest::application();
    auto& clock = kit::AnimationClock::shared();
    clock.useManualTime(0);
    clock.setDisabled(false);
    SidebarItem item(MainPane::alerts);
    item.resize(170, 32);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&item, &enter);
    clock.advance(0.075);
    EXPECT_GT(item.hoverAmount(), 0.3);
    EXPECT_LT(item.hoverAmount(), 1);
    clock.advance(0.1);
    EXPECT_DOUBLE_EQ(item.hoverAmount(), 1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&item, &leave);
    clock.advance(0.175);  // the fade out takes longer
    EXPECT_GT(item.hoverAmount(), 0);
    clock.advance(0.1);
    EXPECT_DOUBLE_EQ(item.hoverAmount(), 0);
    clock.setDisabled(true);
    clock.useSystemTime();
}

TEST(SettingsBlocks, SetupRowsShowAButtonOnlyWithTitleAndAction) {
    QuietAnimations quiet;
    QWidget host;
    host.resize(420, 200);
    auto* row = new SetupRow("row", &host);
    row->setGeometry(10, 10, 400, 120);
    host.show();
    int ran = 0;
    row->set(SetupState::warning, "实时接入", "短说明", QString("一键授权"), {});
    EXPECT_FALSE(shown(row->button()));
    row->set(SetupState::warning, "实时接入", "短说明", std::nullopt, [&] { ++ran; });
    EXPECT_FALSE(shown(row->button()));
    row->set(SetupState::ready, "实时接入", "短说明", QString("一键授权"), [&] { ++ran; });
    ASSERT_TRUE(shown(row->button()));
    QTest::mouseClick(row->button(), Qt::LeftButton);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(row->button()->accessibleName(), "一键授权");

    // A long explanation is cut after its third line; it can be selected.
    const QString longText = QString("很长的说明文字，").repeated(40) + "\n第二段\n第三段\n第四段";
    row->set(SetupState::missing, "本机记录", longText);
    settle();
    auto* detail = row->detail();
    EXPECT_EQ(detail->fullText(), longText);
    EXPECT_TRUE(detail->text().endsWith("…"));
    EXPECT_EQ(detail->text().count('\n'), 2);
    EXPECT_LE(detail->sizeHint().height(), detail->fontMetrics().height() * 4);
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    // Four short lines: the fourth is cut.
    EXPECT_EQ(ClampedLabel::clamp("一\n二\n三\n四", detail->font(), 300, 3).count('\n'), 2);
    EXPECT_EQ(ClampedLabel::clamp("一\n二\n三", detail->font(), 300, 3), "一\n二\n三");
    saveRender(host, "setup-row-long");

    for (auto [state, symbol] :
         {std::pair{SetupState::ready, "checkmark.circle.fill"},
          std::pair{SetupState::warning, "exclamationmark.triangle.fill"}, std::pair{SetupState::missing, "circle.dashed"}})
        EXPECT_EQ(SetupRow::symbolName(state), symbol);
}

TEST(SettingsBlocks, FeatureLabelsAndChoiceCards) {
    QuietAnimations quiet;
    QWidget host;
    host.resize(400, 260);
    // On a section card's colour, as in the panes.
    QPalette dark = host.palette();
    dark.setColor(QPalette::Window, kit::Palette::field);
    host.setPalette(dark);
    host.setAutoFillBackground(true);
    auto* label = new FeatureLabel("任务摘要", "每个任务下显示一句现状。", &host);
    label->setGeometry(10, 10, 380, 70);
    host.show();
    EXPECT_FALSE(shown(label->missingLine()));
    label->setMissing(std::string("还没有在「AI 模型」里配置语言模型"));
    EXPECT_TRUE(shown(label->missingLine()));
    EXPECT_EQ(label->missingLine()->palette().color(QPalette::WindowText), kit::Palette::orange);
    label->setMissing(std::nullopt);
    EXPECT_FALSE(shown(label->missingLine()));

    int chosen = 0;
    auto* card = new ChoiceCard(new IslandStyleThumbnail(IslandCompactStyle::detailed), "详细（默认）",
                                "状态、数量和任务名一目了然", &host);
    card->setGeometry(10, 100, 180, card->sizeHint().height());
    card->show();
    QObject::connect(card, &QAbstractButton::clicked, [&] { ++chosen; });
    settle();
    // The empty space between the picture and the title takes the click too.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(6, 41));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 20));
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(card->accessibleName(), "详细（默认）");
    EXPECT_EQ(card->accessibleDescription(), "状态、数量和任务名一目了然");

    auto edge = [&] {
        const QImage image = host.grab().toImage();
        const QPoint at = card->mapTo(&host, QPoint(card->width() / 2, 0)) * image.devicePixelRatio();
        return image.pixelColor(at);
    };
    card->setSelected(false);
    const QColor plainEdge = edge();
    card->setSelected(true);
    const QColor litEdge = edge();
    // The chosen card's outline is the accent; the other's a faint light line.
    EXPECT_GT(litEdge.green(), 150);
    EXPECT_LT(litEdge.red(), 120);
    EXPECT_LT(plainEdge.green(), 70);
    EXPECT_GT(plainEdge.green(), kit::Palette::field.green());
    saveRender(host, "blocks-feature-and-card");
}

TEST(SettingsBlocks, StylePreviewFollowsTheStyleAndTheScreen) {
    QuietAnimations quiet;
    Harness h;
    auto& monitor = h.make();
    auto screens = std::make_shared<desktop::SimulatedScreens>();
    const std::string id = screens->screens().current().front().id;
    h.screens->screens = {{id, "内建", false}};
    monitor.displays.set({{id, "内建", false}});
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandStylePreview preview({&monitor, defaults, screens, h.clock});
    preview.resize(520, 96);
    preview.show();
    settle();
    EXPECT_TRUE(preview.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(preview.accessibleName(), "灵动岛收起时的预览");
    EXPECT_EQ(preview.height(), 96);
    EXPECT_EQ(preview.notchWidth(), 0);
    EXPECT_EQ(preview.titleLimit(), 9);
    EXPECT_DOUBLE_EQ(preview.stripRect().width(), 330);
    EXPECT_DOUBLE_EQ(preview.stripRect().center().x(), 260);
    saveRender(preview, "preview-detailed");

    monitor.island.compactStyle.set(IslandCompactStyle::clean);
    settle();
    EXPECT_DOUBLE_EQ(preview.stripRect().width(), 128);
    saveRender(preview, "preview-clean");

    // A screen with a notch: the fixed notch width, whatever the real one measures.
    screens->setNotch(id, 210, 32);
    settle();
    EXPECT_EQ(preview.notchWidth(), 185);
    EXPECT_EQ(preview.titleLimit(), 7);
    EXPECT_DOUBLE_EQ(preview.stripRect().width(), 309);

    // With motion on, a new style moves the strip with a spring, not at once.
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    monitor.island.compactStyle.set(IslandCompactStyle::detailed);
    settle();
    EXPECT_DOUBLE_EQ(preview.targetStripWidth(), 435);
    EXPECT_DOUBLE_EQ(preview.stripRect().width(), 309);
    clock.advance(0.1);
    EXPECT_GT(preview.stripRect().width(), 309);
    EXPECT_LT(preview.stripRect().width(), 435);
    clock.advance(1.5);
    EXPECT_NEAR(preview.stripRect().width(), 435, 0.5);
    clock.setDisabled(true);
    saveRender(preview, "preview-notched");

    // The strip carries the live glance.
    monitor.sessions.set({monitortest::session(CodingProvider::claude, "s1", CodingSessionStatus::running, h.clock->now())});
    settle();
    EXPECT_FALSE(preview.glanceView()->findChildren<QWidget*>().isEmpty());
}
