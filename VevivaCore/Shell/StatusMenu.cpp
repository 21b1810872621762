/*
 * Turns a snapshot of the program's state into plain values for the tray: the button's texts and
 * the list of menu entries. The functions read only their arguments and keep nothing between
 * calls, so a changed state shows only after another call. build appends from top to bottom, so
 * the order of its statements is the order of the menu. Small helpers make the separator, the
 * text-only line and the clickable item, and statusSymbol gives each session row its icon and
 * word.
 */
#include "VevivaCore/Shell/StatusMenu.h"

namespace veviva::StatusMenu {

namespace {

StatusMenuEntry separator() { return StatusMenuEntry{.separator = true}; }

// The action stays at none, so such an entry is text only.
StatusMenuEntry disabled(std::string title) { return StatusMenuEntry{.title = std::move(title), .enabled = false}; }

StatusMenuEntry item(std::string title, StatusMenuAction action, std::optional<std::string> symbol = std::nullopt) {
    return StatusMenuEntry{.title = std::move(title), .action = action, .symbol = std::move(symbol)};
}

}  // namespace

StatusSymbol statusSymbol(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return {"waveform", "进行中"};
    case CodingSessionStatus::waiting: return {"hand.raised.fill", "等你处理"};
    case CodingSessionStatus::completed: return {"checkmark", "已完成"};
    case CodingSessionStatus::failed: return {"exclamationmark", "执行失败"};
    case CodingSessionStatus::interrupted: return {"pause.fill", "已中断"};
    case CodingSessionStatus::idle: return {"circle.dotted", "空闲"};
    // Leaves the switch for the fallback below, which also catches a value outside the
    // enumerators. With no default label, a compiler that warns about unhandled enumerators can
    // point out a newly added status.
    case CodingSessionStatus::unknown: break;
    }
    return {"ellipsis", "状态未知"};
}

StatusButtonState button(int attentionCount, int runningCount, const std::optional<std::string>& readError) {
    StatusButtonState state;
    // At zero the title stays empty, so the button shows no number.
    if (attentionCount > 0) state.title = std::to_string(attentionCount);
    // A read error replaces both counts and its own text is not shown; the title and the
    // accessibility label still use the count.
    state.tooltip = readError ? std::string("Zadadizu · AI 任务状态读取异常")
                              : "Zadadizu · " + std::to_string(attentionCount) + " 个等你处理 · " +
                                    std::to_string(runningCount) + " 个运行中";
    state.accessibilityLabel =
        attentionCount > 0 ? "Zadadizu，" + std::to_string(attentionCount) + " 个任务等你处理" : std::string("Zadadizu");
    return state;
}

std::vector<StatusMenuEntry> build(const Input& input) {
    std::vector<StatusMenuEntry> menu;

    // Without a monitor this whole block falls away, the remote assistant's line included, and the
    // menu begins with the separator below.
    if (const auto& monitor = input.monitor) {
        menu.push_back(disabled(monitor->readError ? std::string("AI 任务状态读取异常 · 请在「设置 → Agent」中检查")
                                                   : std::to_string(monitor->attentionCount) + " 等你处理 · " +
                                                         std::to_string(monitor->runningCount) + " 运行中 · " +
                                                         std::to_string(monitor->unreadCount) + " 新动态"));
        // Both bounds are needed: the list may hold fewer rows than the limit, and a longer one is
        // cut there.
        for (std::size_t i = 0; i < monitor->firstSessions.size() && i < shownSessions; ++i) {
            const SessionRow& row = monitor->firstSessions[i];
            auto symbol = statusSymbol(row.status);
            StatusMenuEntry entry = item(row.projectName + " · " + (row.title.empty() ? "未命名任务" : row.title),
                                         StatusMenuAction::openSession, symbol.symbol);
            entry.representedObject = row.identity;
            entry.indentation = 1;
            entry.symbolDescription = symbol.word;
            // An empty age drops the whole middle part, so the activity label never stands without
            // a value.
            entry.tooltip = row.age.empty() ? symbol.word + " · " + row.openLabel
                                            : symbol.word + " · 距最近活动 " + row.age + " · " + row.openLabel;
            menu.push_back(std::move(entry));
        }
        // The remainder comes from the full count, not from the rows passed in: 5 waiting sessions
        // give "另有 2 个", exactly 3 give no line. The test also keeps the unsigned subtraction from
        // wrapping round.
        if (monitor->attentionSessionCount > shownSessions)
            menu.push_back(disabled("    另有 " + std::to_string(monitor->attentionSessionCount - shownSessions) +
                                    " 个，在灵动岛中查看"));
        menu.push_back(item(monitor->islandEnabled ? "隐藏灵动岛" : "显示灵动岛", StatusMenuAction::toggleIsland));
        menu.push_back(item("新建任务…", StatusMenuAction::newTask, "plus"));
        if (input.remoteLine) menu.push_back(disabled(*input.remoteLine));
    }

    menu.push_back(separator());
    menu.push_back(item("近 7 天会话…", StatusMenuAction::showHistory, "clock.arrow.circlepath"));

    const LauncherState& launcher = input.launcher;
    // Decides two places: the summary line here and the traffic line after the profiles.
    const bool proxy = launcher.configuration.proxy.enabled;
    if (proxy) {
        menu.push_back(disabled(launcher.proxySummary + " · " + launcher.endpointDescription));
        menu.push_back(separator());
    }
    for (const AppProfile& profile : launcher.configuration.profiles) {
        StatusMenuEntry entry =
            item(profile.name, StatusMenuAction::launchProfile, profile.kind == AppKind::cli ? "terminal" : "app");
        if (profile.hotKey) entry.secondary = profile.hotKey->displayString();
        entry.representedObject = profile.id;
        // While the launcher is busy or its configuration is unusable, the profiles stay listed
        // with their tooltips but cannot be chosen.
        entry.enabled = !launcher.isBusy && launcher.configurationUsable;
        // One tooltip for two possible texts: a chord error hides the last launch message, and
        // with neither the tooltip stays unset.
        if (auto error = launcher.hotKeyErrors.find(profile.id); error != launcher.hotKeyErrors.end())
            entry.tooltip = error->second;
        else if (auto message = launcher.lastMessages.find(profile.id); message != launcher.lastMessages.end())
            entry.tooltip = message->second;
        menu.push_back(std::move(entry));
    }
    if (launcher.configuration.profiles.empty()) menu.push_back(disabled("还没有应用，请在设置中添加"));
    menu.push_back(separator());
    if (proxy) menu.push_back(disabled("App 流量：未验证"));
    menu.push_back(item("添加新应用…", StatusMenuAction::showSettings, "plus"));
    if (input.monitor && input.monitor->showsWorkMap)
        menu.push_back(item("今日图谱", StatusMenuAction::showWorkMap, "point.3.filled.connected.trianglepath.dotted"));
    // Tests whether the optional holds a value, not the value itself: false still adds the item,
    // with its check mark off, and only an absent value leaves it out.
    if (input.pocketCollapsed) {
        StatusMenuEntry entry = item(pocketTitle, StatusMenuAction::toggleMenuBarIcons);
        entry.checked = *input.pocketCollapsed;
        entry.tooltip = "托盘里多出一个口袋图标，点它列出别的程序的状态栏图标。用法见「设置 → 菜单栏」";
        menu.push_back(std::move(entry));
    }
    menu.push_back(item("主界面…", StatusMenuAction::showHome));
    StatusMenuEntry preferences = item("设置…", StatusMenuAction::showPreferences);
    preferences.keyEquivalent = ",";
    menu.push_back(std::move(preferences));
    menu.push_back(separator());
    StatusMenuEntry quit = item("退出 Zadadizu", StatusMenuAction::quit);
    quit.keyEquivalent = "q";
    menu.push_back(std::move(quit));
    return menu;
}

}  // namespace veviva::StatusMenu
