#pragma once
// One launchable thing of the apps pane: a stored launch profile, or a known terminal or
// editor standing for its profile. It shows the icon, the name, one line of state (or the
// chord's registration error, or which agents run there), the host's ability chips, a
// shortcut recorder, the open button and a menu of further actions. Every change goes to
// the launcher model as a changed copy of the profile.
#include "PlatformQt/QtKeyCodes.h"
#include "VevivaCore/Launcher/LaunchHosts.h"
#include "VevivaCore/Launcher/LauncherModel.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class ShortcutRecorder;

// The chips of a host's abilities; a chip with an action carries a link-style button.
class AbilityChips final : public QWidget {
public:
    struct Chip {
        Ability ability;
        std::function<void()> action;  // nothing: no button, whatever the title says
    };
    explicit AbilityChips(std::vector<Chip> chips, QWidget* parent = nullptr);
    // The chip's one accessible text: title, "：", help.
    static QString accessibleText(const Ability& ability);
};

class AppRow final : public QWidget {
public:
    struct Inputs {
        std::shared_ptr<LauncherModel> model;
        AppProfile profile;
        bool saved = true;
        std::optional<std::string> carries;
        std::vector<AbilityChips::Chip> abilities;
        std::function<void()> edit;
        std::function<void(bool)> recording;
        std::shared_ptr<const QtKeyCodes> keyCodes;
    };

    explicit AppRow(Inputs inputs, QWidget* parent = nullptr);

    // Follows the model: the second line, the recorder's chord, what is enabled.
    void refresh();

    const AppProfile& profile() const { return in_.profile; }
    QLabel* nameLabel() const { return name_; }
    QLabel* secondLine() const { return second_; }
    QPushButton* openButton() const { return open_; }
    QToolButton* menuButton() const { return more_; }
    ShortcutRecorder* recorder() const { return recorder_; }
    // The titles of the menu's items as they are now (a divider is "-").
    QStringList menuTitles() const;
    // Asks before removing; the dialog is window-modal and does not block.
    void confirmRemoval();

private:
    void rebuildMenu();

    Inputs in_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* second_ = nullptr;
    ShortcutRecorder* recorder_ = nullptr;
    QPushButton* open_ = nullptr;
    QToolButton* more_ = nullptr;
};

}  // namespace veviva
