/*
 * Builds the same rows on every run from nothing but an index. rowModel takes provider, status and
 * title from small tables by remainder, derives values such as the short title from the session it
 * has just filled, and then lets a few indices add or replace a special state. Times are offsets
 * from widgetNow, not from the real clock, so ages drawn from them stay fixed.
 */
#pragma once
// Rows of the island's list as the tests of its views show them: every agent and status, a
// waiting request, a tool at work, a low context and a summary among them, on a fixed day.
#include "VevivaCore/Island/IslandGlance.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"

#include <chrono>
#include <string>

namespace islandsamples {

using namespace veviva;
using namespace std::chrono_literals;

inline const Date widgetNow = Date{} + std::chrono::hours(24 * 600);

inline AgentUsage usageAt(CodingProvider provider, double shortUsed, double longUsed) {
    return {provider, {{"5h", shortUsed, widgetNow + 2h}, {"7d", longUsed, widgetNow + 48h}}, widgetNow};
}

inline IslandRowModel rowModel(int i) {
    static const CodingProvider providers[] = {CodingProvider::codex, CodingProvider::claude, CodingProvider::gemini,
                                               CodingProvider::cursor};
    static const CodingSessionStatus statuses[] = {CodingSessionStatus::running,   CodingSessionStatus::waiting,
                                                   CodingSessionStatus::completed, CodingSessionStatus::failed,
                                                   CodingSessionStatus::idle,      CodingSessionStatus::interrupted};
    static const char* titles[] = {"重构会话解析器", "Fix flaky login test", "迁移数据库到新的表结构",
                                   "升级依赖",       "写发布说明",           "Investigate memory growth"};
    IslandRowModel m;
    auto& s = m.in.session;
    s.sessionID = "session-" + std::to_string(i);
    // Four providers against six statuses pair up differently until index 12 repeats index 0. The
    // index must not be negative, as a negative remainder would read before the tables.
    s.provider = providers[i % 4];
    s.status = statuses[i % 6];
    s.title = titles[i % 6];
    // Higher indices are older: index 0 is 3 minutes back, index 6 is 3 + 7 × 6 = 45.
    s.lastActivityAt = widgetNow - std::chrono::minutes(3 + 7 * i);
    s.lastPrompt = i % 3 == 0 ? "把测试也改一下，顺便看看 CI 为什么失败" : "";
    s.cwd = "/home/dev/work/zadadizu";
    s.statusDetail = "等待你的确认";
    m.in.showsPrompt = !s.lastPrompt.empty();
    m.shortTitle = IslandGlance::plainShortTitle(s.title, 12);
    m.projectName = i % 2 ? "zadadizu" : "web-console";
    m.placeColour = {0.45, 0.72, 1.0, 1};
    m.now = widgetNow;
    m.unread = s.status == CodingSessionStatus::completed;
    if (i == 1)
        m.in.appServerRequest = IslandRowInputs::Request{CodexAppServerPendingRequest::Kind::commandApproval, std::nullopt,
                                                         "make", widgetNow - 4min};
    if (i == 6) {
        // 6 % 6 already picks running; setting it again ties the tool to a running session
        // whatever the table says.
        s.status = CodingSessionStatus::running;
        m.in.toolActivity = ToolActivity{"Bash", "cargo test --workspace", s.lastActivityAt};
    }
    if (i == 2) m.in.contextRemaining = 9.4;
    if (i == 4) m.in.summary = "整理了发布流程并补上测试";
    return m;
}

}  // namespace islandsamples
