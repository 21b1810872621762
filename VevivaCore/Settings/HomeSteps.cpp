/*
 * Maps the setup steps to their wording, counting rule and permission, and derives their states
 * from a snapshot. Data runs from the permission centre and monitor through snapshot into current,
 * whose map then feeds progress and focus. primaryAction takes one step's state and separate
 * inputs to choose its button. No state is kept between calls, so a result is as old as the
 * snapshot it came from.
 */
#include "VevivaCore/Settings/HomeSteps.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Shell/PermissionCenter.h"

namespace veviva::HomeSteps {

std::string_view rawValue(HomeStep step) {
    switch (step) {
    case HomeStep::agents: return "agents";
    case HomeStep::accessibility: return "accessibility";
    case HomeStep::automation: return "automation";
    case HomeStep::loginItem: return "loginItem";
    case HomeStep::shortcut: return "shortcut";
    case HomeStep::screenRecording: return "screenRecording";
    }
    // Reached only by a value outside the enumerators. Leaving out a default lets compilers that
    // check switches point at a newly added step.
    return "";
}

std::string_view title(HomeStep step) {
    switch (step) {
    case HomeStep::agents: return "接入 Claude Code 和 Codex";
    case HomeStep::accessibility: return "一键跳回任务窗口";
    case HomeStep::automation: return "找到任务所在的终端标签页";
    case HomeStep::loginItem: return "开机自动运行";
    case HomeStep::shortcut: return "设一个回到任务的快捷键";
    case HomeStep::screenRecording: return "用口袋打开状态栏图标";
    }
    return "";
}

std::string_view symbol(HomeStep step) {
    switch (step) {
    case HomeStep::agents: return "point.3.connected.trianglepath.dotted";
    case HomeStep::accessibility: return "accessibility";
    case HomeStep::automation: return "terminal";
    case HomeStep::loginItem: return "power";
    case HomeStep::shortcut: return "keyboard";
    case HomeStep::screenRecording: return "menubar.rectangle";
    }
    return "";
}

std::string_view purpose(HomeStep step) {
    switch (step) {
    case HomeStep::agents:
        return "在它们的配置里加上 Zadadizu 的 hooks：任务开始、做完、等你确认时立刻知道。可随时在设置里移除。";
    case HomeStep::accessibility:
        return "切到任务所在的终端或编辑器窗口：在 tmux、kitty、WezTerm 里选中它的窗格，再把窗口提到前面。";
    case HomeStep::automation: return "在 tmux、kitty 或 WezTerm 里找到任务所在的窗格或标签页，替你开新任务、发回复。";
    case HomeStep::loginItem: return "登录电脑后自动在后台盯着任务，不弹窗口。";
    case HomeStep::shortcut: return "任务等你时，在任何 App 里按一下就切过去，连按依次切到下一个。推荐 Ctrl+Alt+Space。";
    case HomeStep::screenRecording:
        return "状态栏里别的程序的图标太多、不好找时，口袋把它们列在一起：点口袋图标展开，点里面的图标就打开它。";
    }
    return "";
}

std::string_view unavailableText(HomeStep step) {
    switch (step) {
    case HomeStep::accessibility:
        return "这个桌面不让程序把别的窗口提到前面：跳转只在 tmux、kitty、WezTerm 里选中任务的窗格，窗口要你自己切过去。";
    case HomeStep::automation:
        return "没找到 tmux、kitty 或 WezTerm：跳转只能把终端窗口提到前面，不能选中任务的标签页，也不能替你发回复。";
    case HomeStep::screenRecording: return "这个桌面没有状态栏图标服务（StatusNotifierWatcher），口袋用不了。";
    default: return "";
    }
}

// Decides how progress treats a step: required and optional steps become items, while never leaves
// the step out altogether. A new step counts as required unless it is named here.
Counting counting(HomeStep step) {
    switch (step) {
    case HomeStep::loginItem:
    case HomeStep::shortcut: return Counting::optional;
    case HomeStep::screenRecording: return Counting::never;
    default: return Counting::required;
    }
}

// Links a step to the permission that waiting compares with the pending one. The agents and
// shortcut steps have none, so they can never show as waiting.
std::optional<PermissionKind> kind(HomeStep step) {
    switch (step) {
    case HomeStep::accessibility: return PermissionKind::accessibility;
    case HomeStep::automation: return PermissionKind::automation;
    case HomeStep::loginItem: return PermissionKind::loginItem;
    case HomeStep::screenRecording: return PermissionKind::screenRecording;
    default: return std::nullopt;
    }
}

std::string_view grantedLabel(HomeStep step) {
    switch (step) {
    case HomeStep::agents: return "已接入";
    case HomeStep::shortcut: return "已设置";
    default: return "已开启";
    }
}

std::string_view unavailableLabel() { return "这个桌面不支持"; }

// Copies the values that current needs, so the rules can run on a hand-made snapshot as well.
// pocketOn stays empty here; a caller that wants the pocket's switch to decide the step must fill
// it before calling current.
Snapshot snapshot(const PermissionCenter& permissions, const CodexMonitorModel& monitor) {
    Snapshot s;
    s.accessibility = permissions.accessibility();
    s.loginItem = permissions.loginItem();
    s.screenRecording = permissions.screenRecording();
    if (auto primary = permissions.primaryTerminal()) s.primaryTerminal = primary->id;
    s.automation = permissions.automation();
    s.offers = permissions.offers();
    s.agents = monitor.agentConnection();
    s.hasNextTaskHotKey = monitor.nextTaskHotKey().has_value();
    return s;
}

States current(const Snapshot& s) {
    States states;
    states[HomeStep::accessibility] = s.accessibility;
    // Offers take precedence over the terminal's recorded grant: with offers present,
    // primaryTerminal and the automation map are not consulted at all.
    if (s.offers) {
        // No grant here: the terminals' own tools are what finds a task's tab.
        states[HomeStep::automation] = s.offers->terminals.empty() ? PermissionState::unavailable : PermissionState::granted;
    } else if (!s.primaryTerminal) {
        states[HomeStep::automation] = PermissionState::granted;  // nothing to ask
    } else {
        // A primary terminal without an entry in the map has not been determined yet, so it reads
        // as unknown rather than denied.
        auto it = s.automation.find(*s.primaryTerminal);
        states[HomeStep::automation] = it == s.automation.end() ? PermissionState::unknown : it->second;
    }
    states[HomeStep::loginItem] = s.loginItem;
    states[HomeStep::screenRecording] = s.screenRecording;
    // The pocket's switch replaces the grant read above, but never an unavailable state: a desktop
    // that cannot show the pocket stays unavailable even with the switch on.
    if (s.pocketOn && s.screenRecording != PermissionState::unavailable)
        states[HomeStep::screenRecording] = *s.pocketOn ? PermissionState::granted : PermissionState::notDetermined;

    PermissionState agents = PermissionState::granted;
    // With no provider available there is nothing to judge, so the step is unknown instead of
    // passing the loop below as granted.
    if (s.agents.availableProviders.empty()) {
        agents = PermissionState::unknown;
    } else {
        // One provider that is not ready denies the whole step. With two providers, one ready and
        // one not, the result is denied.
        for (CodingProvider provider : s.agents.availableProviders)
            if (agentState(s.agents, provider) != SetupState::ready) {
                agents = PermissionState::denied;
                break;
            }
        // Ready providers are not enough while hooks are switched off, so the step still asks for
        // attention.
        if (agents == PermissionState::granted && !s.agents.hooksEnabled) agents = PermissionState::denied;
    }
    states[HomeStep::agents] = agents;
    states[HomeStep::shortcut] = s.hasNextTaskHotKey ? PermissionState::granted : PermissionState::notDetermined;
    return states;
}

States current(const PermissionCenter& permissions, const CodexMonitorModel& monitor) {
    return current(snapshot(permissions, monitor));
}

PermissionState state(const States& states, HomeStep step) {
    auto it = states.find(step);
    return it == states.end() ? PermissionState::unknown : it->second;
}

SetupProgress progress(const States& states) {
    std::vector<SetupProgress::Item> items;
    // Walks the steps in their declared order and skips screen recording, which leaves five items,
    // two of them flagged optional.
    for (HomeStep step : allCases) {
        const Counting c = counting(step);
        if (c == Counting::never) continue;
        items.push_back({c == Counting::optional, state(states, step)});
    }
    return SetupProgress::of(items);
}

std::optional<HomeStep> focus(const States& states) {
    // These are the three required steps, in the order the user is led through them. Unknown
    // counts as unfinished: with agents granted, accessibility unavailable and automation unknown,
    // the answer is automation. A step that becomes required in counting must be added here too.
    for (HomeStep step : {HomeStep::agents, HomeStep::accessibility, HomeStep::automation}) {
        const PermissionState s = state(states, step);
        if (s != PermissionState::granted && s != PermissionState::unavailable) return step;
    }
    return std::nullopt;
}

bool waiting(HomeStep step, std::optional<PermissionKind> pending) {
    auto k = kind(step);
    // Both must hold a value before they are compared, because two empty optionals compare equal
    // and would make agents and shortcut look as if they were waiting.
    return k && pending && *k == *pending;
}

std::optional<PrimaryAction> primaryAction(HomeStep step, PermissionState state, const ActionInputs& inputs) {
    // A granted state is not filtered out here, so a caller that wants no button on a finished
    // step has to check that itself.
    if (state == PermissionState::unavailable) return std::nullopt;  // nothing the user can do here
    const bool denied = state == PermissionState::denied;
    // The desktop's settings, where a Mac has its System Settings.
    const std::string openSettings = "打开桌面设置";
    switch (step) {
    case HomeStep::agents:
        // Trust is asked before hooks: if a provider needs trust and hooks are off as well, the
        // trust button comes first. The state argument plays no part for agents beyond the
        // unavailable check above.
        if (inputs.someProviderNeedsTrust) return PrimaryAction{"一键授权", HomeAction::trustCodexHooks};
        if (!inputs.hooksEnabled) return PrimaryAction{"开启", HomeAction::enableHooks};
        return PrimaryAction{"查看", HomeAction::showAgents};
    case HomeStep::accessibility: return PrimaryAction{denied ? openSettings : "授权", HomeAction::requestAccessibility};
    case HomeStep::automation:
        // Without a primary terminal there is nothing to request the permission for, so no button
        // is offered.
        if (!inputs.hasPrimaryTerminal) return std::nullopt;
        return PrimaryAction{denied ? openSettings : "允许", HomeAction::requestAutomation};
    case HomeStep::loginItem: return PrimaryAction{"开启", HomeAction::requestLoginItem};
    case HomeStep::shortcut: return std::nullopt;
    case HomeStep::screenRecording:
        // Where the pocket has its own switch, the button turns that on and no grant is requested,
        // even if the state is denied.
        if (inputs.pocketSwitch) return PrimaryAction{"开启", HomeAction::turnOnPocket};
        return PrimaryAction{denied ? openSettings : "授权", HomeAction::requestScreenRecording};
    }
    return std::nullopt;
}

}  // namespace veviva::HomeSteps
