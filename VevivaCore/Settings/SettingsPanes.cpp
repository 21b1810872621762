/*
 * Turns a pane into what the settings window shows for it: its texts, its symbol, the mark above
 * its sidebar entry and its spoken name. The functions are pure lookups with no shared state. The
 * views they return point at string literals, so a caller may keep them as long as it likes.
 */
#include "VevivaCore/Settings/SettingsPanes.h"

namespace veviva::MainPanes {

// The switch has no default, so a compiler with switch warnings on points here when a pane is
// added. The empty text after it serves only a value outside the enum.
std::string_view title(MainPane pane) {
    switch (pane) {
    case MainPane::general: return "通用";
    case MainPane::agents: return "Agent";
    case MainPane::apps: return "应用";
    case MainPane::island: return "灵动岛";
    case MainPane::alerts: return "提醒";
    case MainPane::phone: return "手机";
    case MainPane::model: return "AI 模型";
    case MainPane::menuBar: return "菜单栏";
    case MainPane::history: return "历史记录";
    }
    return "";
}

std::string_view subtitle(MainPane pane) {
    switch (pane) {
    case MainPane::general: return "开机启动与全局快捷键。";
    case MainPane::agents:
        return "把 Zadadizu 的 hooks 注入各 Agent 的配置，实时感知任务开始、完成和等你处理；也从数据目录读任务记录。";
    case MainPane::apps:
        return "终端、App、代理三栏：Agent 跑在哪些宿主里、Zadadizu 在每个宿主能做到哪一步、怎样一键启动；任何应用都能设快捷键打开。";
    case MainPane::island: return "屏幕顶部的任务列表：放在哪、长什么样、显示什么、怎样处理请求。";
    case MainPane::alerts: return "任务完成、出错或等你处理时，用提示音或语音告诉你。";
    case MainPane::phone: return "离开这台电脑时，用钉钉、飞书或 Bark 在手机上收到提醒；钉钉和飞书还能直接处理任务。";
    case MainPane::model: return "任务摘要、今日图谱、语音措辞和手机 AI 对话所用的语言模型。";
    case MainPane::menuBar: return "口袋列出别的程序的状态栏图标：打开或关掉口袋，看它列出哪些图标。";
    case MainPane::history: return "近 7 天的 Codex 与 Claude Code 会话，按天查看。";
    }
    return "";
}

std::string_view symbol(MainPane pane) {
    switch (pane) {
    case MainPane::general: return "gearshape";
    case MainPane::agents: return "point.3.connected.trianglepath.dotted";
    case MainPane::apps: return "square.grid.2x2";
    case MainPane::island: return "rectangle.topthird.inset.filled";
    case MainPane::alerts: return "bell.badge";
    case MainPane::phone: return "iphone";
    case MainPane::model: return "sparkles";
    case MainPane::menuBar: return "menubar.rectangle";
    case MainPane::history: return "clock.arrow.circlepath";
    }
    return "";
}

// A mark belongs to the entry it is drawn above, so only the pane that opens a group has one. The
// rest take the default, kind none with an empty label.
GroupMark groupMark(MainPane pane) {
    switch (pane) {
    case MainPane::agents: return {GroupMark::Kind::label, "接入"};
    case MainPane::island: return {GroupMark::Kind::label, "AI 任务"};
    case MainPane::menuBar: return {GroupMark::Kind::label, "效率工具"};
    case MainPane::history: return {GroupMark::Kind::divider, {}};
    default: return {};
    }
}

std::string accessibleName(MainPane pane, bool attention) {
    // Copies the title because the suffix is appended to it: agents with attention gives
    // "Agent，需要处理", without it "Agent".
    std::string name(title(pane));
    if (attention) name += "，需要处理";
    return name;
}

}  // namespace veviva::MainPanes
