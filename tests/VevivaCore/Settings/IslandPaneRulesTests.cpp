/*
 * Pins the option lists, footer texts and preview sizes that IslandPaneRules returns by comparing
 * them with literal values. Each test calls namespace functions on hand-built displays, modifiers
 * or flags and shares no state with the other tests, so they can run in any order. Option lists
 * are flattened to strings first, so one vector comparison covers wording, value and order
 * together. Changing a label, a default or a picker step therefore means changing the literals
 * here as well.
 */
#include "VevivaCore/Settings/IslandPaneRules.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

namespace I = IslandPaneRules;

TEST(IslandPaneRules, ScreensAndTheirFooter) {
    const std::vector<IslandDisplayOption> displays{{"A", "内建 · 系统主屏幕", false}, {"B", "外接", true}};
    auto labels = [](const std::vector<I::Option<std::string>>& options) {
        std::vector<std::string> out;
        for (const auto& o : options) out.push_back(o.label + "=" + o.value);
        return out;
    };
    EXPECT_EQ(labels(I::screenOptions(displays, "")),
              (std::vector<std::string>{"跟随主屏幕=", "内建 · 系统主屏幕=A", "外接=B"}));
    // A chosen id that is still among the displays adds no row, so "B" gives the same three rows
    // as the empty id.
    EXPECT_EQ(labels(I::screenOptions(displays, "B")), labels(I::screenOptions(displays, "")));
    // An id that matches no display gets one extra row at the end with the id kept as its value,
    // so the current choice still has a row in the picker.
    EXPECT_EQ(labels(I::screenOptions(displays, "gone")),
              (std::vector<std::string>{"跟随主屏幕=", "内建 · 系统主屏幕=A", "外接=B", "已断开的屏幕=gone"}));
    EXPECT_EQ(I::screenFooter(std::nullopt), "只在所选屏幕显示一份；该屏幕断开时隐藏，重新连接后恢复。");
    // A message passed in replaces the default footer whole; it is not appended to it.
    EXPECT_EQ(I::screenFooter(std::string("所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。")),
              "所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。");
}

TEST(IslandPaneRules, PickerValues) {
    auto pairs = [](const std::vector<I::Option<std::int64_t>>& options) {
        std::vector<std::string> out;
        // A trailing "|" marks a row with a divider before it, so a divider that appears or goes
        // missing on any row breaks the comparison.
        for (const auto& o : options) out.push_back(o.label + "=" + std::to_string(o.value) + (o.dividerBefore ? "|" : ""));
        return out;
    };
    EXPECT_EQ(pairs(I::fontOptions()), (std::vector<std::string>{"默认=0", "大一号=1", "大两号=2"}));
    EXPECT_EQ(pairs(I::maxWidthOptions()),
              (std::vector<std::string>{"560 pt=560", "620 pt=620", "680 pt（默认）=680", "740 pt=740", "800 pt=800"}));
    EXPECT_EQ(pairs(I::maxHeightOptions()),
              (std::vector<std::string>{"自动（最多 6 行，默认）=0", "400 pt=400", "500 pt=500", "600 pt=600", "700 pt=700",
                                        "800 pt=800"}));
    EXPECT_EQ(pairs(I::resultHeightOptions()),
              (std::vector<std::string>{"160 pt=160", "240 pt（默认）=240", "320 pt=320", "400 pt=400"}));
    EXPECT_EQ(pairs(I::archiveOptions()),
              (std::vector<std::string>{"30 分钟=30", "1 小时=60", "2 小时（默认）=120", "4 小时=240", "8 小时=480",
                                        "24 小时=1440", "不归档=0|"}));
    std::vector<std::string> modifiers;
    for (const auto& o : I::modifierOptions()) modifiers.push_back(o.label + "=" + std::string(rawValue(o.value)));
    EXPECT_EQ(modifiers, (std::vector<std::string>{"Ctrl（默认）=control", "Alt=option", "Super=command"}));
}

TEST(IslandPaneRules, AttentionFooterPerModifier) {
    const std::vector<std::pair<AttentionShortcutModifier, std::string>> table{
        {AttentionShortcutModifier::control, "Ctrl"},
        {AttentionShortcutModifier::option, "Alt"},
        {AttentionShortcutModifier::command, "Super"},
    };
    for (const auto& [modifier, s] : table) {
        const std::string footer = I::attentionFooter(modifier);
        EXPECT_TRUE(footer.starts_with("按住 " + s + " 片刻，")) << s;
        // The punctuation belongs to the searched text: for control the footer must contain
        // "Ctrl+N、" and, as the last key, "Ctrl+↩。".
        for (const char* key : {"N、", "Y、", "A、", "B、", "T、", "1–9、", "↩。"})
            EXPECT_NE(footer.find(s + "+" + key), std::string::npos) << s << key;
        for (const auto& [other, glyph] : table) {
            if (other != modifier) {
                EXPECT_EQ(footer.find(glyph), std::string::npos) << s;
            }
        }
    }
}

TEST(IslandPaneRules, MissingModelLines) {
    EXPECT_EQ(I::summaryMissing(true, false), "还没有在「AI 模型」里配置语言模型");
    // The line needs the first flag true and the second false; either one the other way gives no
    // text.
    EXPECT_EQ(I::summaryMissing(false, false), std::nullopt);
    EXPECT_EQ(I::summaryMissing(true, true), std::nullopt);
    EXPECT_EQ(I::workMapMissing(true, false), "总结今天需要在「AI 模型」里配置语言模型");
    EXPECT_EQ(I::workMapMissing(false, false), std::nullopt);
}

TEST(IslandPaneRules, PreviewGeometry) {
    desktop::ScreenInfo plain{.id = "A"}, notched{.id = "B"};
    notched.safeAreaTop = 32;
    const std::vector<desktop::ScreenInfo> screens{plain, notched};
    EXPECT_FALSE(I::notched(std::nullopt, screens));
    EXPECT_FALSE(I::notched(IslandDisplayOption{"A", "", false}, screens));
    EXPECT_TRUE(I::notched(IslandDisplayOption{"B", "", false}, screens));
    struct Case {
        bool notched;
        IslandCompactStyle style;
        double width;
        int limit;
    };
    // The notch is not simply added to the strip: 185 wide, it takes the detailed style from 330
    // to 435 but the clean style from 128 to 309.
    for (const Case& c : {Case{false, IslandCompactStyle::detailed, 330, 9}, Case{false, IslandCompactStyle::clean, 128, 9},
                          Case{true, IslandCompactStyle::detailed, 435, 7}, Case{true, IslandCompactStyle::clean, 309, 7}}) {
        const double notch = I::previewNotchWidth(c.notched);
        EXPECT_EQ(notch, c.notched ? 185 : 0);
        EXPECT_EQ(I::previewStripWidth(c.style, notch), c.width);
        EXPECT_EQ(I::previewTitleLimit(notch), c.limit);
    }
}
