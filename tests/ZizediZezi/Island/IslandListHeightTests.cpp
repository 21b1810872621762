// The expanded list's height at the automatic setting, which the island pane promises as
// "最多 6 行": six rows show whole whatever they hold (a row with the user's prompt is taller
// than one without), the seventh scrolls; a height the user chose stays as it is.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/IslandListRules.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace veviva;

namespace listheight {

const Date listNow = Date{} + std::chrono::hours(24 * 600);

IslandRowModel row(int i, bool prompt) {
    IslandRowModel m;
    auto& s = m.in.session;
    s.sessionID = "list-" + std::to_string(i);
    s.provider = CodingProvider::claude;
    s.status = CodingSessionStatus::completed;
    s.title = "任务 " + std::to_string(i);
    s.lastActivityAt = listNow - std::chrono::minutes(5 + i);
    if (prompt) s.lastPrompt = "把测试也改一下，顺便看看 CI 为什么失败";
    m.in.showsPrompt = prompt;
    m.shortTitle = s.title;
    m.projectName = "notes-app";
    m.now = listNow;
    return m;
}

TEST(IslandListHeight, TheAutomaticHeightShowsSixWholeRowsOfAnyKind) {
    kittest::QuietAnimations quiet;
    struct Case {
        std::string name;
        std::vector<bool> prompts;  // one per row
        int userHeight;             // the pane's 最大面板高度; 0 is automatic
        int expectedHeight;
    };
    const int gap = 2;
    const std::vector<Case> cases = {
        {"rows with prompts", std::vector<bool>(9, true), 0, 6 * 68 + 5 * gap},
        {"rows without", std::vector<bool>(9, false), 0, 6 * 54 + 5 * gap},
        {"mixed", {true, false, true, false, true, false, true, true}, 0, 3 * 68 + 3 * 54 + 5 * gap},
        {"fewer than six", {true, true, true}, 0, 3 * 68 + 2 * gap},
        {"a height the user chose", std::vector<bool>(9, true), 500, 500 - 56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IslandExpandedView view(std::make_shared<MemoryUserDefaults>());
        view.resize(680, 800);
        IslandExpandedModel model;
        for (std::size_t i = 0; i < c.prompts.size(); ++i) model.rows.push_back(row(static_cast<int>(i), c.prompts[i]));
        model.scrollHeightLimit = IslandListRules::scrollHeightLimit(1000, c.userHeight, false, 0);
        model.automaticHeightCap = IslandListRules::automaticHeightCap(1000, c.userHeight, false);
        model.now = listNow;
        view.setModel(model);
        view.show();
        QApplication::processEvents();
        kittest::save(kittest::render(view, 1), "island-list-height-" + std::to_string(&c - cases.data()));
        EXPECT_EQ(view.scrollArea()->height(), c.expectedHeight);
        // Each of the first six rows lies whole inside the scroll area.
        const auto rows = view.rows();
        for (std::size_t i = 0; i < std::min(rows.size(), static_cast<std::size_t>(IslandListRules::automaticRows)); ++i) {
            const QRect place(rows[i]->mapTo(view.scrollArea()->viewport(), QPoint(0, 0)), rows[i]->size());
            EXPECT_TRUE(view.scrollArea()->viewport()->rect().contains(place)) << "row " << i << " is cut";
        }
        EXPECT_EQ(view.scrollArea()->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff,
                  c.prompts.size() > static_cast<std::size_t>(IslandListRules::automaticRows) || c.userHeight > 0)
            << "a list taller than its area scrolls";
    }
}

}  // namespace listheight
