#pragma once
// One onboarding step as a card: its badge, title, what it is for, the one button that moves
// it on (or the recorder, a waiting label, the done label), and below, while it is not done,
// the chips and hints of the step. It keeps no state of its own but the shake of a denial:
// the view hands it everything it shows, and it rebuilds only when that changed.
#include "VevivaCore/Settings/HomeSteps.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/Support/HotKey.h"
#include "ZizediZezi/Home/HomeKit.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace veviva {

class ShortcutRecorder;
class ProviderIconSource;

namespace home {

struct StepInputs {
    HomeStep step = HomeStep::agents;
    PermissionState state = PermissionState::unknown;
    bool focused = false;
    bool waiting = false;
    bool reduceMotion = false;
    std::optional<HomeSteps::PrimaryAction> action;
    // agents
    std::vector<std::pair<CodingProvider, PermissionState>> agents;
    bool codexTrusting = false;
    std::optional<std::string> codexTrustError;
    // automation
    struct TerminalChip {
        PermissionCenter::Terminal terminal;
        PermissionState state = PermissionState::unknown;
        bool operator==(const TerminalChip&) const = default;
    };
    std::vector<TerminalChip> terminals;
    std::optional<std::string> notice;
    // login item
    std::optional<std::string> loginItemError;
    // shortcut
    std::optional<HotKey> hotKey;
    std::optional<std::string> hotKeyError;
    // screen recording
    bool screenRecordingAskedThisRun = false;
    std::optional<std::string> relaunchError;
    bool operator==(const StepInputs&) const = default;
};

struct StepActions {
    std::function<void(HomeSteps::HomeAction)> run;
    std::function<void(const PermissionCenter::Terminal&)> requestAutomation;
    std::function<void()> cancelWaiting;
    std::function<void()> trustManually;
    std::function<void()> relaunch;
    std::function<void(std::optional<MainPane>)> openSettings;
    std::function<void(std::optional<HotKey>)> setHotKey;
    std::function<void(bool)> recording;
    std::function<void()> denied;  // the deny cue
};

class StepCard : public QWidget {
public:
    StepCard(HomeStep step, StepActions actions, ProviderIconSource* icons, QWidget* parent = nullptr);
    ~StepCard() override;

    // Rebuilds what changed; a change to denied while the card waited shakes it once.
    void setInputs(const StepInputs& inputs);
    const StepInputs& inputs() const { return in_; }
    int shakes() const { return shakes_; }
    double shakeOffset() const;
    // Entrance: 0 hidden below, 1 in place.
    void setEntrance(double opacityValue, double offset);

    // The focused card's ring turns in this many steps a turn, each a wake of the program.
    static constexpr int ringSteps = 72;

    // The two springs of a card: towards done (0 → 1) and towards focused (0 → 1).
    double grantMotion() const { return grant_.value(); }
    double focusMotion() const { return focus_.value(); }
    static constexpr Spring spring{0.45, 0.8};

    HomeButton* primaryButton() const { return primary_; }
    ShortcutRecorder* recorder() const { return recorder_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Body;
    void rebuildDetail(bool grantChanged);
    std::map<QString, PermissionState> retireDetail(bool stepDone);
    void addStepDetail(QVBoxLayout* column);
    void addAgentsDetail(QVBoxLayout* column);
    void addAutomationDetail(QVBoxLayout* column);
    void addRelaunchDetail(QVBoxLayout* column);
    void refreshTrailing();
    void placeBody();
    void applyGrant();
    void settleDetail();
    QString name(const QString& part) const;

    HomeStep step_;
    StepActions actions_;
    ProviderIconSource* icons_;
    StepInputs in_;
    bool built_ = false;
    int shakes_ = 0;
    kit::Animation shake_{0};
    kit::Animation grant_{0};
    kit::Animation focus_{0};
    double entranceOffset_ = 0;

    Body* body_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* purpose_ = nullptr;
    QWidget* trailing_ = nullptr;
    HomeButton* primary_ = nullptr;
    WaitingLabel* waitingLabel_ = nullptr;
    QLabel* grantedLabel_ = nullptr;
    QLabel* unavailableLabel_ = nullptr;
    HomeButton* pocketButton_ = nullptr;
    ShortcutRecorder* recorder_ = nullptr;
    QWidget* detail_ = nullptr;
    // The detail fading in with the card's spring, or the one fading out once the step is done.
    bool detailEntering_ = false;
    QPointer<QWidget> leaving_;
    QVBoxLayout* column_ = nullptr;
    kit::StepBeat pulse_;
    kit::StepBeat ring_;
    QPointer<QWidget> granted_;
};

}  // namespace home
}  // namespace veviva
