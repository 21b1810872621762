#pragma once
// What the settings views' tests share: a monitor on fakes, renders saved under the build
// folder for a person to look at, and checks that the named parts of a view lie inside it
// without overlapping.
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Palette.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace settingstest {

using namespace veviva;
namespace fs = std::filesystem;

// Runs what the event loop would run next, widgets scheduled for deletion included.
inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Saves the widget as <build>/renders/settings-<name>.png.
inline void saveRender(QWidget& widget, const std::string& name) {
    settle();
    fs::path folder = fs::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    fs::create_directories(folder);
    const fs::path file = folder / ("settings-" + name + ".png");
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(file.string()))) << file;
    std::printf("[render] %s\n", file.c_str());
}

// Shown within its window (its own flag and every parent's).
inline std::string text(const QLabel* label) { return label ? label->text().toStdString() : std::string("(none)"); }

// The pane in a window of the settings window's detail size, shown.
template <class PaneT>
void showPane(PaneT& pane, int height = 900) {
    pane.resize(640, height);
    pane.show();
    settle();
}

inline bool shown(const QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

template <class T = QWidget>
T* named(const QWidget& root, const QString& name) {
    return root.findChild<T*>(name);
}

// Every shown label with text in `root` lies inside it, and no two of them overlap, unless one
// holds the other.
inline void expectLaidOut(QWidget& root) {
    settle();
    std::vector<std::pair<QLabel*, QRect>> labels;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!shown(label) || label->text().isEmpty()) continue;
        const QRect rect(label->mapTo(&root, QPoint(0, 0)), label->size());
        // Inside the root's width (a scrolled pane may run below its bottom).
        EXPECT_GE(rect.left(), 0) << label->objectName().toStdString() << " " << label->text().toStdString();
        EXPECT_LE(rect.right(), root.width()) << label->objectName().toStdString() << " " << label->text().toStdString();
        labels.emplace_back(label, rect);
    }
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (std::size_t j = i + 1; j < labels.size(); ++j) {
            const auto& [a, ra] = labels[i];
            const auto& [b, rb] = labels[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            EXPECT_FALSE(ra.intersects(rb)) << a->text().toStdString() << " overlaps " << b->text().toStdString();
        }
}

// A label's text fits on the lines it has (nothing cut on the right for a one-line label).
inline void expectFits(QLabel* label) {
    ASSERT_TRUE(label);
    if (label->wordWrap()) return;
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width() + 1) << label->text().toStdString();
}

using kittest::QuietAnimations;

}  // namespace settingstest
