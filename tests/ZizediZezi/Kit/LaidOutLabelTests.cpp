/*
 * Holds `LaidOutLabel` to the picture `QLabel` draws and counts how often it lays its text out.
 * Both tests give a plain and a kept label the same settings and then compare pixels exactly, the
 * first over whole labels, the second over repainted strips. `layouts()` is read after grabs, with
 * one thing changed in between, so each step of the count has one cause.
 */
#include "ZizediZezi/Kit/LaidOutLabel.h"
#include "ZizediZezi/Kit/Typography.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

// A label that lays its text out once looks as Qt's label, pixel for pixel: wrapped or not,
// every alignment, line breaks, too little room, disabled; and lays out again only when its
// text or width changes.
TEST(LaidOutLabel, LooksAsQtsLabelAndLaysOutOnlyWhenItsTextOrWidthChanges) {
    kittest::QuietAnimations quiet;
    // Chinese without spaces, English with them, a mix with a forced line break, and a single
    // character: each breaks into lines in its own way.
    const QString texts[] = {QStringLiteral("让智能体在请求权限时能立刻告诉你，并把你的回答送回去。"),
                             QStringLiteral("Tells you at once when an agent asks, and sends your answer back to it."),
                             QStringLiteral("混合 text 和中文 wrap\n第二行 after a break"), QStringLiteral("短")};
    const Qt::Alignment aligns[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignTop,
                                    Qt::AlignRight | Qt::AlignBottom};
    for (double size : {12.0, 15.0})
        for (const QString& text : texts)
            for (int width : {140, 510})
                for (bool wrap : {true, false})
                    for (Qt::Alignment align : aligns)
                        for (double room : {1.1, 0.8, 0.4}) {
                            // Built anew for each combination, so no layout kept from an earlier
                            // one can be reused.
                            QWidget window;
                            window.resize(600, 200);
                            QLabel plain(text, &window);
                            LaidOutLabel kept(text, &window);
                            for (QLabel* label : {&plain, static_cast<QLabel*>(&kept)}) {
                                label->setFont(Typography::font(size));
                                label->setWordWrap(wrap);
                                label->setFixedWidth(width);
                                label->setAlignment(align);
                                // A wrapped label's height depends on its width, so it is asked
                                // for at that width.
                                const int needed = wrap ? label->heightForWidth(width) : label->sizeHint().height();
                                label->setFixedHeight(std::max(4, static_cast<int>(needed * room)));
                                label->setEnabled(size == 12);
                            }
                            window.show();
                            // The assertion ends the test at the first mismatch, and the message
                            // names the combination that caused it.
                            ASSERT_EQ(plain.grab().toImage(), kept.grab().toImage())
                                << text.toStdString() << " size " << size << " width " << width << " wrap " << wrap
                                << " align " << int(align) << " room " << room;
                        }

    // A second window with one label, for counting layouts apart from the comparisons above.
    QWidget window;
    LaidOutLabel label(texts[0], &window);
    label.setWordWrap(true);
    label.resize(200, 60);
    window.show();
    (void)label.grab();
    (void)label.grab();
    EXPECT_EQ(label.layouts(), 1);
    label.setText(texts[1]);
    (void)label.grab();
    // A new text at the same size costs exactly one more layout.
    EXPECT_EQ(label.layouts(), 2);
    label.resize(300, 60);
    (void)label.grab();
    // 200 to 300 points wide at an unchanged height of 60.
    EXPECT_EQ(label.layouts(), 3);
}

// A label under a motion is repainted in strips: whatever strip is repainted, its pixels are
// those Qt's label draws there, for strips over one line, between two and past the last.
TEST(LaidOutLabel, APartRepaintedLooksAsQtsLabelThere) {
    kittest::QuietAnimations quiet;
    const QString text = QStringLiteral(
        "让智能体在请求权限时能立刻告诉你，并把你的回答送回去。Tells you at once when an agent asks, and sends "
        "your answer back to it.");
    QWidget window;
    window.resize(400, 200);
    QLabel plain(text, &window);
    LaidOutLabel kept(text, &window);
    for (QLabel* label : {&plain, static_cast<QLabel*>(&kept)}) {
        label->setFont(Typography::font(12));
        label->setWordWrap(true);
        label->setFixedWidth(180);
        // Six points more than the text needs, so there is room beyond the lines.
        label->setFixedHeight(label->heightForWidth(180) + 6);
    }
    window.show();
    // Empty render flags leave out the window background and children, so the transparent fill
    // stays wherever the label itself draws nothing.
    auto drawn = [](QLabel& label, const QRegion& part) {
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label.render(&image, QPoint(), part, QWidget::RenderFlags());
        return image;
    };
    const int h = kept.height();
    // Heights run from one row to the full label, and the last strip is a narrow column at the
    // right edge. `h` depends on the font, so the middle strips are placed by fractions of it.
    for (const QRect& strip : {QRect(0, 0, 180, 3), QRect(0, 0, 180, 8), QRect(20, h / 3 - 1, 100, 2),
                               QRect(0, h / 2, 180, 1), QRect(0, h - 4, 180, 4), QRect(170, 0, 10, h)}) {
        // Adds the strip to a failure as top and height, such as "0+3", since the message below
        // names just the pixel.
        SCOPED_TRACE(std::to_string(strip.y()) + "+" + std::to_string(strip.height()));
        // Each label is drawn afresh for each strip, so nothing from an earlier strip is left in
        // the image.
        const QImage ours = drawn(kept, QRegion(strip)), qts = drawn(plain, QRegion(strip));
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                ASSERT_EQ(ours.pixel(x, y), qts.pixel(x, y)) << x << "," << y;
    }
}
