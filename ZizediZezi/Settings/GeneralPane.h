#pragma once
// The general pane: starting the program at login (the desktop's autostart entry, with what
// the desktop reports and why a change failed) and the three application-wide shortcuts,
// each recorded into the monitor's own setting. It stores nothing itself.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "PlatformQt/QtKeyCodes.h"
#include "VevivaCore/Shell/LoginItemSwitch.h"
#include "VevivaCore/Support/HotKey.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <filesystem>
#include <functional>
#include <memory>

class QCheckBox;
class QPushButton;

namespace veviva {

class CodexMonitorModel;
class ShortcutRecorder;

class GeneralPane : public Pane {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;
        std::shared_ptr<LoginItem> loginItem;  // null: this system cannot start the program at login
        // Tells the application that a shortcut is being recorded (its chords are off meanwhile).
        std::function<void(bool recording)> recording;
        // Shows a file in the desktop's file manager.
        std::function<void(const std::filesystem::path&)> reveal;
        std::shared_ptr<const QtKeyCodes> keyCodes;
        // Where the shortcuts are heard (the desktop may hand keys over only inside our windows,
        // or decline a chord as a global shortcut); null: everywhere.
        std::shared_ptr<desktop::HotKeyService> hotKeys;
        // Where the cards' chords are heard, when they go another way (sway's bindings); null:
        // as hotKeys.
        std::shared_ptr<desktop::HotKeyService> cardHotKeys;
    };

    static constexpr const char* footer = "开机后在后台盯着 AI 任务，不弹主界面。";
    static const char* const shortcutsFooter;
    static constexpr const char* keysOnlyInOurWindowsNote =
        "这个桌面不让程序设置全局快捷键，只在本程序的窗口接收键盘时才把按键交给本程序：以下快捷键和卡片上的快捷键，"
        "在其他窗口（例如终端）里按下时不起作用。GNOME 48 之前的版本就是这样，程序也没有别的稳妥办法；"
        "GNOME 48 起桌面会询问是否允许这些快捷键，允许后在任何窗口都能用。";
    // The same, where the cards' chords are heard everywhere all the same (sway).
    static constexpr const char* keysOnlyInOurWindowsButCardsNote =
        "这个桌面只在本程序的窗口接收键盘时才把按键交给本程序：以下快捷键在其他窗口（例如终端）里按下时不起作用。"
        "卡片上的快捷键不受影响：有卡片等你处理时，在任何窗口按下都有效。";
    // The cards' chords the desktop declined as global shortcuts, listed between the two parts.
    static constexpr const char* cardChordsDeclinedBefore = "桌面没有把卡片上的 ";
    static constexpr const char* cardChordsDeclinedAfter = " 设为全局快捷键：它们只在本程序的窗口接收键盘时起作用。";
    // Beside a key: where it is heard, when not everywhere.
    static constexpr const char* keyOnlyInOurWindowsNote =
        "只在本程序的窗口接收键盘时起作用，在终端等其他窗口里按下没有反应。";
    static constexpr const char* keyDeclinedNote =
        "桌面没有把它设为全局快捷键：只在本程序的窗口接收键盘时起作用，在终端等其他窗口里按下没有反应。";
    static constexpr const char* keyDeclinedNowhereNote = "桌面没有把它设为全局快捷键，现在按下没有反应。";

    explicit GeneralPane(Services services, QWidget* parent = nullptr);
    ~GeneralPane() override;

    const LoginItemSwitch& login() const { return login_; }
    QCheckBox* loginSwitch() const { return loginSwitch_; }
    QWidget* approvalRow() const { return approvalRow_; }
    QPushButton* revealButton() const { return reveal_; }
    QLabel* loginError() const { return loginError_; }
    QLabel* unavailableNote() const { return unavailable_; }
    // Shown when the desktop hands keys over only inside our windows.
    QLabel* keysNote() const { return keysNote_; }
    // Beside each key: shown when it is not heard everywhere.
    QLabel* reachNote(int row) const { return reach_[row]; }
    // Shown when the desktop declined some of the cards' chords.
    QLabel* cardChordsNote() const { return cardsNote_; }
    ShortcutRecorder* recorder(int row) const { return recorders_[row]; }
    QLabel* shortcutError(int row) const { return errors_[row]; }

private:
    void refreshLogin();
    void refreshReach();

    Services services_;
    LoginItemSwitch login_;
    QCheckBox* loginSwitch_ = nullptr;
    QWidget* approvalRow_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QLabel* loginError_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLabel* keysNote_ = nullptr;
    QLabel* cardsNote_ = nullptr;
    ShortcutRecorder* recorders_[3] = {};
    QLabel* errors_[3] = {};
    QLabel* reach_[3] = {};
    std::optional<HotKey> chords_[3];
    bool failed_[3] = {};
    Subscription reachChanges_, cardReachChanges_;
    Subscriptions subscriptions_;
};

}  // namespace veviva
