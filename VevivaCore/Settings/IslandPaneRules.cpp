/*
 * Builds the island pane's picker options, footers and notices, and the sizes of its preview,
 * purely from the arguments and fixed defaults. An option pairs a label with the value to store,
 * so a label can change without touching what is saved. The preview functions chain: notched feeds
 * the notch width, which in turn decides the strip width and the title limit.
 */
#include "VevivaCore/Settings/IslandPaneRules.h"

#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Monitor/IslandSettings.h"
#include "VevivaCore/Support/HotKey.h"

#include <algorithm>

namespace veviva::IslandPaneRules {

namespace {

// Marks a label as the default only if defaultValue is among the values; otherwise no entry
// carries the mark.
std::vector<Option<std::int64_t>> points(std::initializer_list<std::int64_t> values, std::int64_t defaultValue) {
    std::vector<Option<std::int64_t>> out;
    for (std::int64_t value : values)
        out.push_back({std::to_string(value) + " pt" + (value == defaultValue ? "（默认）" : ""), value});
    return out;
}

}  // namespace

std::vector<Option<std::string>> screenOptions(const std::vector<IslandDisplayOption>& displays,
                                               const std::string& chosenID) {
    std::vector<Option<std::string>> out{{"跟随主屏幕", ""}};
    for (const auto& display : displays) out.push_back({display.name, display.id});
    const bool connected =
        std::ranges::any_of(displays, [&](const IslandDisplayOption& display) { return display.id == chosenID; });
    // Keeps a stored but disconnected screen selectable, so the picker still has an entry matching
    // the stored choice. An empty ID is already covered by the first option.
    if (!chosenID.empty() && !connected) out.push_back({"已断开的屏幕", chosenID});
    return out;
}

std::string screenFooter(const std::optional<std::string>& displayMessage) {
    if (displayMessage && !displayMessage->empty()) return *displayMessage;
    return "只在所选屏幕显示一份；该屏幕断开时隐藏，重新连接后恢复。";
}

std::vector<Option<std::int64_t>> fontOptions() { return {{"默认", 0}, {"大一号", 1}, {"大两号", 2}}; }

std::vector<Option<std::int64_t>> maxWidthOptions() {
    return points({560, 620, 680, 740, 800}, IslandSetting::maxWidth.defaultValue);
}

std::vector<Option<std::int64_t>> maxHeightOptions() {
    // No height equals -1, so none is marked; the default is the automatic entry with value 0,
    // placed in front.
    auto out = points({400, 500, 600, 700, 800}, -1);
    out.insert(out.begin(), {"自动（最多 6 行，默认）", 0});
    return out;
}

std::vector<Option<std::int64_t>> resultHeightOptions() {
    return points({160, 240, 320, 400}, IslandSetting::completionCardHeight.defaultValue);
}

std::vector<Option<std::int64_t>> archiveOptions() {
    // Values are minutes, and 0 stands for never archiving, set apart by a divider.
    return {{"30 分钟", 30}, {"1 小时", 60},    {"2 小时（默认）", 120}, {"4 小时", 240},
            {"8 小时", 480}, {"24 小时", 1440}, {"不归档", 0, true}};
}

std::vector<Option<AttentionShortcutModifier>> modifierOptions() {
    return {{"Ctrl（默认）", AttentionShortcutModifier::control},
            {"Alt", AttentionShortcutModifier::option},
            {"Super", AttentionShortcutModifier::command}};
}

// Takes the modifier's bit from the card shortcuts, so the footer names the key those shortcuts
// use.
std::string attentionFooter(AttentionShortcutModifier modifier) {
    // Linux keyboards carry words: the key is named as the buttons' keycaps name it.
    const std::string name(HotKey::modifierName(CardShortcuts::hotKeyBit(modifier)));
    const std::string s = name + "+";
    return "按住 " + name + " 片刻，卡片的按钮旁会显示快捷键。卡片显示期间临时注册：拒绝 " + s + "N、允许一次 " + s +
           "Y、始终允许 " + s + "A、自动批准 " + s + "B、前往终端 " + s + "T、选项 " + s + "1–9、提交或下一题 " + s +
           "↩。卡片收起或处理完即释放，平时不占用这些组合键；被其他 App 或系统占用的组合键会跳过。";
}

std::optional<std::string> summaryMissing(bool summariesOn, bool hasModel) {
    if (summariesOn && !hasModel) return "还没有在「AI 模型」里配置语言模型";
    return std::nullopt;
}

std::optional<std::string> workMapMissing(bool workMapOn, bool hasModel) {
    if (workMapOn && !hasModel) return "总结今天需要在「AI 模型」里配置语言模型";
    return std::nullopt;
}

bool notched(const std::optional<IslandDisplayOption>& islandScreen, const std::vector<desktop::ScreenInfo>& screens) {
    if (!islandScreen) return false;
    // Matches by ID; a display absent from the screen list counts as not notched.
    for (const auto& screen : screens)
        if (screen.id == islandScreen->id) return screen.safeAreaTop > 0;
    return false;
}

double previewNotchWidth(bool isNotched) { return isNotched ? 185 : 0; }

double previewStripWidth(IslandCompactStyle style, double notchWidth) {
    const bool detailed = style == IslandCompactStyle::detailed;
    // With the 185 notch the strip is 435 wide when detailed and 309 otherwise.
    if (notchWidth > 0) return notchWidth + (detailed ? 250 : 124);
    return detailed ? 330 : 128;
}

int previewTitleLimit(double notchWidth) { return notchWidth > 0 ? 7 : 9; }

}  // namespace veviva::IslandPaneRules
