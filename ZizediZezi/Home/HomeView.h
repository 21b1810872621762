#pragma once
// The onboarding window's content: the hero (progress halo, title, introduction, progress
// pill), the three groups of step cards, the two optional-feature rows, the card that says
// where the program lives, the sound switch in the corner, the footer with its three
// buttons, and the confetti of a completion seen while the view lives. It follows the
// monitor and the permission centre and recomputes the steps whenever they change; the
// language-model and phone checks are read when the view is shown or the window comes back
// to the front, never while painting.
#include "VevivaCore/Settings/HomeSteps.h"
#include "VevivaCore/Shell/PermissionGuide.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "ZizediZezi/Home/HomeKit.h"
#include "ZizediZezi/Home/StepCard.h"
#include "ZizediZezi/Kit/Delay.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace veviva {

class CodexMonitorModel;
class PermissionCenter;
class PocketLayout;
class ProviderIconSource;
class UserDefaults;

namespace home {

struct HomeViewServices {
    CodexMonitorModel* monitor = nullptr;     // required
    PermissionCenter* permissions = nullptr;  // required
    std::shared_ptr<UserDefaults> defaults;   // the muted switch
    std::function<void(HomeSound::Cue)> play;
    std::function<void()> close;
    std::function<void()> quit;
    std::function<void(std::optional<MainPane>)> openSettings;
    std::function<void(bool)> recording;
    // Whether a language model is configured (ai.json), and whether a phone channel is ready.
    std::function<bool()> modelReady;
    std::function<bool()> phoneReady;
    // Closes the floating guide beside the settings.
    std::function<void()> closeGuide;
    // Whether the desktop has a tray that shows the program's icon; none: it has not.
    std::function<bool()> trayShown;
    // The pocket, whose own switch is the pocket step's state; none where there is no pocket.
    std::shared_ptr<PocketLayout> pocket;
    ProviderIconSource* icons = nullptr;
    bool reduceMotion = false;
};

class ProgressHaloView;
class ConfettiView;

class HomeView : public QWidget {
public:
    explicit HomeView(HomeViewServices services, QWidget* parent = nullptr);
    ~HomeView() override;

    // Recomputes the steps and everything they drive (also the two feature checks).
    void refresh();
    // The two feature rows read their settings again.
    void refreshFeatures();

    int celebration() const { return celebration_; }
    bool muted() const { return muted_; }
    HomeButton* closeButton() const { return closeButton_; }
    StepCard* card(HomeStep step) const;
    QScrollArea* scrollArea() const { return scroll_; }
    // The share of the ring the progress arc covers now (it springs to a new figure).
    double arc() const;
    // Scrolls so the widget is in view (for renders of the lower part).
    void reveal(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void buildHero(QWidget* content, QVBoxLayout* column);
    StepActions stepActions();
    void buildStepGroups(QWidget* content, QVBoxLayout* column);
    void buildWhere(QWidget* content, QVBoxLayout* column);
    QWidget* buildFooter();
    void buildOverlays();
    void layOverlays();
    void toggleSound();
    void run(HomeSteps::HomeAction action);
    void tap();
    StepInputs inputsFor(HomeStep step, const HomeSteps::States& states) const;
    void enter(QWidget* item, double delay, bool slide);

    HomeViewServices s_;
    bool muted_ = false;
    int celebration_ = 0;
    std::optional<bool> complete_;
    std::optional<int> done_;
    bool appeared_ = false;

    QScrollArea* scroll_ = nullptr;
    ProgressHaloView* halo_ = nullptr;
    QWidget* hero_ = nullptr;
    FadingLabel* title_ = nullptr;
    QLabel* intro_ = nullptr;
    Pill* pill_ = nullptr;
    std::map<HomeStep, StepCard*> cards_;
    FeatureSetupRow* phone_ = nullptr;
    FeatureSetupRow* model_ = nullptr;
    QWidget* where_ = nullptr;
    QAbstractButton* sound_ = nullptr;
    HomeButton* settingsButton_ = nullptr;
    HomeButton* closeButton_ = nullptr;
    ConfettiView* confetti_ = nullptr;
    std::vector<std::unique_ptr<kit::Animation>> entrances_;
    std::vector<std::unique_ptr<kit::Delay>> entranceWaits_;  // ended before the entrances they start
    Subscriptions subscriptions_;
    std::function<void()> scheduleRefresh_;
};

}  // namespace home
}  // namespace veviva
