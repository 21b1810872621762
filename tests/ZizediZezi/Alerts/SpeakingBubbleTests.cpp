// The speaking bubble and the mute chip, offscreen: their parts, texts and actions, with renders
// saved beside the build for a person to look at.
#include "ZizediZezi/Alerts/SpeakingBubble.h"

#include "tests/ZizediZezi/Alerts/AlertsFixture.h"

#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace veviva;
using namespace alertstest;

TEST(SpeakingBubble, ShowsTheLineAndItsControlsAct) {
    AlertsFixture t;
    std::vector<std::string> opened;
    SpeakingBubble bubble(
        *t.voice, [&](const CodingSession& s) { opened.push_back(s.id()); },
        [](const std::string&) { return QColor(115, 184, 255); }, t.clock);
    bubble.show();
    EXPECT_FALSE(bubble.isVisible());  // nothing spoken: no card

    std::string line =
        "登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了，还补了两个截图对比，等你看一眼再合并到主分支";
    t.voice->preview(line, t.session(""), nullptr);
    ASSERT_TRUE(bubble.isVisible());
    EXPECT_EQ(bubble.size(), QSize(460, 84));
    EXPECT_TRUE(bubble.titleLabel()->text().contains("临时会话"));
    EXPECT_TRUE(bubble.titleLabel()->text().contains("未命名任务"));
    EXPECT_LE(bubble.lineLabel()->text().count('\n'), 1);
    EXPECT_TRUE(bubble.lineLabel()->text().endsWith("…"));
    EXPECT_EQ(bubble.mainButton()->accessibleName(),
              QString::fromStdString("Zadadizu 正在播报 未命名任务：" + line + "，点按回到任务"));
    EXPECT_EQ(bubble.stopButton()->toolTip(), "停止这条播报");
    // Both rows lie inside the card and the line has room for its two lines.
    QRect card(10, 10, 440, 64);
    for (QWidget* part : {static_cast<QWidget*>(bubble.titleLabel()), static_cast<QWidget*>(bubble.lineLabel())}) {
        QRect placed(part->mapTo(&bubble, QPoint(0, 0)), part->size());
        EXPECT_TRUE(card.contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_GT(placed.width(), 200);
    }
    EXPECT_GE(bubble.lineLabel()->height(), 2 * QFontMetrics(bubble.lineLabel()->font()).lineSpacing());
    saveAlertsRender(bubble, "speaking-bubble.png");
    QImage image = bubble.grab().toImage();
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, 12)), 255);  // the black card
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);                     // outside it

    // A tap goes back to the task and leaves the speech running.
    bubble.mainButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"claude:s1"});
    EXPECT_TRUE(t.voice->speaking().current());

    // Stop: the card leaves, nothing is muted.
    bubble.stopButton()->click();
    EXPECT_FALSE(bubble.isVisible());
    EXPECT_FALSE(t.voice->isMuted());

    // Mute: an hour from now, the card leaves and the chip shows until clicked.
    VoiceMuteChip chip(*t.voice);
    chip.show();
    EXPECT_FALSE(chip.isVisible());
    t.voice->preview("再来一句", t.session("任务"), nullptr);
    bubble.muteButton()->click();
    EXPECT_FALSE(bubble.isVisible());
    EXPECT_EQ(t.voice->mutedUntil().current(), t.clock->now() + std::chrono::seconds(3600));
    EXPECT_TRUE(chip.isVisible());
    EXPECT_TRUE(chip.labelText().startsWith("静音至 "));
    saveAlertsRender(chip, "voice-mute-chip.png");
    chip.click();
    EXPECT_EQ(t.voice->mutedUntil().current(), std::nullopt);
    EXPECT_FALSE(chip.isVisible());
    t.settle();
}

// The spoken line lies inside the card, its lines take no more height than its label has,
// and a line that goes on past what fits ends in "…".
TEST(SpeakingBubble, TheLineFitsTheCard) {
    AlertsFixture t;
    SpeakingBubble bubble(
        *t.voice, [](const CodingSession&) {}, [](const std::string&) { return QColor(115, 184, 255); }, t.clock);
    bubble.show();
    struct Case {
        std::string line;
        bool cut;
    };
    const std::string longLine =
        "登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了，还补了两个截图对比，等你看一眼再合并到主分支";
    for (const auto& c :
         std::vector<Case>{{"好了。", false},
                           {"登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了", false},
                           {longLine, true},
                           {longLine + longLine, true},
                           {std::string(300, 'w'), true}}) {
        t.voice->preview(c.line, t.session("任务"), nullptr);
        ASSERT_TRUE(bubble.isVisible()) << c.line;
        QLabel* line = bubble.lineLabel();
        const QString shown = line->text();
        EXPECT_EQ(shown.endsWith("…"), c.cut) << c.line;
        EXPECT_LE(shown.count('\n'), 1) << c.line;
        EXPECT_FALSE(shown.isEmpty());
        // Every line drawn fits the label's width, and all of them its height.
        const QFontMetricsF metrics(line->font());
        double height = 0;
        for (const QString& part : shown.split('\n')) {
            EXPECT_LE(metrics.horizontalAdvance(part), line->width() + 0.5) << part.toStdString();
            QTextLayout layout(part, line->font());
            layout.beginLayout();
            QTextLine one = layout.createLine();
            one.setLineWidth(1e6);
            layout.endLayout();
            height += one.height();
        }
        EXPECT_LE(height, line->height() + 0.5) << c.line;
        // The title and the line lie inside the card, one above the other.
        const QRect card = SpeakingBubble::cardRect();
        const QRect title(bubble.titleLabel()->mapTo(&bubble, QPoint(0, 0)), bubble.titleLabel()->size());
        const QRect text(line->mapTo(&bubble, QPoint(0, 0)), line->size());
        EXPECT_TRUE(card.contains(title)) << c.line;
        EXPECT_TRUE(card.contains(text)) << c.line;
        EXPECT_LE(title.bottom(), text.top()) << c.line;
        EXPECT_EQ(line->width(), SpeakingBubble::spokenLineWidth());
        if (c.line == longLine) saveAlertsRender(bubble, "speaking-bubble-cut.png");
    }
    t.voice->stop();

    // Room for one line only: one line, cut.
    const QFont font = bubble.lineLabel()->font();
    const double one = QFontMetricsF(font).lineSpacing();
    auto fitted = SpeakingBubble::fitSpokenLine(QString::fromStdString(longLine), font, 200, int(one * 1.5));
    EXPECT_EQ(fitted.text.count('\n'), 0);
    EXPECT_TRUE(fitted.text.endsWith("…"));
    EXPECT_LT(fitted.height, int(one * 1.5) + 1);
    t.settle();
}

TEST(SpeakingWave, BarHeights) {
    auto heights = SpeakingWave::heights(0);
    EXPECT_NEAR(heights[0], 3, 1e-3);
    EXPECT_NEAR(heights[1], 10.708, 1e-3);
    EXPECT_NEAR(heights[2], 7.124, 1e-3);
    EXPECT_NEAR(heights[3], 8.502, 1e-3);
}
