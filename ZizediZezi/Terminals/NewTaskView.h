#pragma once
// The new-task panel's window and card: a prompt field on top, and chips for the project,
// the target and the permission mode, with a key hint or status line. The window floats
// above others, closes on a click beside the card or when it loses the keyboard, and is
// dragged by the card's quiet parts. Its state lives in the model.
#include "Platform/Published.h"
#include "PlatformQt/X11/X11WindowShape.h"
#include "VevivaCore/Terminals/NewTaskPanelModel.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QFrame;

namespace veviva {

class ProviderIconSource;

// The prompt field: Return, Enter and Escape go to the model's key rules; it knows whether
// an input method is composing.
class NewTaskPromptEdit final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit NewTaskPromptEdit(QWidget* parent = nullptr);
    std::function<void(NewTaskPanelModel::KeyAction)> onAction;
    bool isComposing() const { return composing_; }
    void fitToContent();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool composing_ = false;
};

class NewTaskPanelWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 640;
    static constexpr int margin = 64;

    // `terminalName` names the terminal new tasks open in ("iTerm", "终端", "tmux", …).
    NewTaskPanelWindow(NewTaskPanelModel& model, std::function<std::string()> terminalName, ProviderIconSource* icons,
                       std::filesystem::path home);
    ~NewTaskPanelWindow() override;

    QRect cardRect() const;
    // Where the window draws: the card's rounded rectangle (its shape without a compositor).
    Region cardRegion() const;
    const X11WindowShape& shape() const { return shape_; }
    // Lets the user pick a project folder; while the chooser is open, losing the keyboard
    // does not close the panel.
    void chooseFolder();
    // Replaced in tests: asks for a folder, nothing when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>&)> folderChooser;

    NewTaskPromptEdit* prompt() const { return prompt_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void present();
    void rebuildMenus();
    void refresh();
    void layoutCard();

    NewTaskPanelModel& model_;
    std::function<std::string()> terminalName_;
    ProviderIconSource* icons_;
    std::filesystem::path home_;
    Subscriptions subscriptions_;
    bool choosingFolder_ = false;
    bool syncingDraft_ = false;
    std::optional<QPoint> dragStart_;
    QPoint dragOrigin_;

    QWidget* card_ = nullptr;
    QLabel* star_ = nullptr;
    NewTaskPromptEdit* prompt_ = nullptr;
    QFrame* divider_ = nullptr;
    QToolButton* projectChip_ = nullptr;
    QToolButton* targetChip_ = nullptr;
    QToolButton* permissionChip_ = nullptr;
    QWidget* dragArea_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* retry_ = nullptr;
    X11WindowShape shape_{this};
};

}  // namespace veviva
