#pragma once
// Closing the Codex desktop app's own question panel once an answer to it was delivered:
// the panel of the answered thread and question is found in the app's accessibility tree,
// checked to show the submitted answer, its dismiss button pressed, and its disappearance
// confirmed. Every result is an Outcome; nothing throws. Where there is no accessibility
// tree (Linux), the run ends at once with the permission text.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/CodexDesktop/CodexDesktopAppLocator.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva::CodexQuestionPanelSync {

// One element as read into a snapshot; ids are positions in pre-order, the root is 0.
struct Node {
    int id = 0;
    std::optional<int> parent;
    std::string role;
    std::vector<std::string> texts;
    std::optional<std::string> url;
    bool enabled = true;
    bool selected = false;
    bool current = false;
    ScreenRect frame;  // all zero when position or size is unknown
    bool operator==(const Node&) const = default;
};

// The panel of the answered question: its container, its dismiss button and its web area.
struct Target {
    int panelID = 0;
    int dismissID = 0;
    int webAreaID = 0;
    bool operator==(const Target&) const = default;
};

struct Outcome {
    enum class Kind { unavailable, closed };
    Kind kind = Kind::unavailable;
    std::string reason;  // for unavailable: shown to the user
    static Outcome closed() { return {Kind::closed, {}}; }
    static Outcome unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    bool operator==(const Outcome&) const = default;
};

// One reading of an application's tree, bounded in size, depth and time.
struct Snapshot {
    std::vector<Node> nodes;
    std::map<int, AccessibilityTree::Element> elements;
    bool complete = true;

    static constexpr std::size_t maximumNodes = 2000;
    static constexpr int maximumDepth = 40;
    static constexpr double maximumSeconds = 0.8;

    static Snapshot read(const AccessibilityTree& tree, AccessibilityTree::Element root, const Clock& clock);
};

const std::set<std::string>& dismissLabels();
const std::set<std::string>& updateLabels();
const std::set<std::string>& skipLabels();
const std::set<std::string>& submitLabels();

namespace reasons {
inline constexpr const char* noPermission = "Zadadizu 没有辅助功能权限";
inline constexpr const char* severalQuestions = "多题面板暂不能完整核对所有本地草稿";
inline constexpr const char* notRunning = "Codex 未运行";
inline constexpr const char* cancelled = "操作已取消";
inline constexpr const char* pressRefused = "原面板的关闭按钮未接受操作";
inline constexpr const char* stillShowing = "关闭后仍无法确认面板已消失";
inline constexpr const char* incomplete = "原客户端的辅助功能界面未完整读取";
inline constexpr const char* notShown = "原询问面板当前未显示，或已由 Codex 收起";
inline constexpr const char* noAnsweredState = "原询问面板未显示已答状态";
inline constexpr const char* noThreadAddress = "原客户端未提供准确的当前线程地址，或原线程不在窗口中显示";
inline constexpr const char* mismatch = "原面板的题目、答案或已答状态与本次提交不匹配，或存在多个匹配面板";
}  // namespace reasons

// The panel of the draft's one question in the thread's view; nothing when there is none
// or (with a synchronized answer required) when more than one qualifies.
std::optional<Target> target(const std::vector<Node>& nodes, const std::string& threadID, const CodexAnswerDraft& draft,
                             bool requiresSynchronizedAnswer);
// Why no panel was found in a complete snapshot.
std::string unavailableReason(const std::vector<Node>& nodes, const std::string& threadID, const CodexAnswerDraft& draft);
// Whether the web area shows the thread: by its own address, else by a current link to it.
bool identifiesThread(const std::vector<Node>& nodes, int webAreaID, const std::string& threadID);
// Whether an "app", "codex" or "file" address names the thread in a path component or a
// piece of its fragment (case ignored).
bool identifiesThread(const std::optional<std::string>& address, const std::string& threadID);
// Whether an address names any thread.
bool hasThreadID(const std::optional<std::string>& address);

struct Services {
    std::shared_ptr<AccessibilityTree> tree;
    std::shared_ptr<CodexDesktopAppLocator> locator;
    std::shared_ptr<BackgroundExecutor> executor;  // where the tree is read
    std::shared_ptr<MainQueue> mainQueue;          // where the waits happen and the outcome arrives
    std::shared_ptr<Clock> clock;                  // bounds each snapshot
};

// Stops a run at the start of its next locate pass.
class Cancellation {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

// The whole job, off the caller's thread; `completion` runs on the main queue.
std::shared_ptr<Cancellation> dismissAnsweredPanel(std::string threadID, CodexAnswerDraft draft, Services services,
                                                   std::function<void(Outcome)> completion);

}  // namespace veviva::CodexQuestionPanelSync
