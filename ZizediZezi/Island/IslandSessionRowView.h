#pragma once
// One line of the expanded island's list: the agent's icon, a headline that tells what the
// session waits for or does, the unread dot, the context warning, the status chip and the
// age; the user's last prompt; where the session lives and the tool it just ran. Beside
// it the conversation button; behind both the soft plate of the hover or the keyboard
// selection. The row draws what the rules decide and reports clicks through callbacks.
#include "Platform/Date.h"
#include "VevivaCore/Island/IslandRowRules.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QMenu;
class QPushButton;

namespace veviva {

class ProviderIconSource;
class RunText;
class StatusChip;

struct IslandRowModel {
    IslandRowInputs in;
    std::string shortTitle;  // the title cut to 12
    std::string projectName;
    std::optional<std::string> locationNote;
    Rgb placeColour{0.45, 0.72, 1.0, 1};  // the session's colour (SessionColor)
    std::string openLabel = "打开";
    int finishedSessions = 0;
    bool canRemove = false;
    bool unread = false;
    std::optional<int> shortcut;
    bool selected = false;
    // The copy button shows on hover when the session cannot be returned to directly.
    bool canReturnDirectly = true;
    std::string fallbackActionLabel;
    bool speaking = false;         // the voice assistant speaks about this session
    std::optional<int> fileCount;  // the files chip: files the session produced
    // The finished sessions the archive-all item archives, as they were when the row was made.
    std::shared_ptr<const std::vector<CodingSession>> finished;
    Date now{};
};

class IslandSessionRowView : public QWidget {
public:
    struct Actions {
        std::function<void()> open;                 // a click on the row
        std::function<void()> openConversation;     // the conversation button and the menu item
        std::function<void(bool)> headlineHovered;  // only with a result to show, see the rules
        std::function<void(IslandRowRules::MenuItem::Action)> menu;
        std::function<void()> copyFallback;      // the copy button shown on hover
        std::function<void()> stopVoice;         // the announcement's stop button
        std::function<void(bool)> filesHovered;  // the files chip, both directions
        std::function<void()> toggleFiles;       // a click on the files chip
        std::function<void(QMenu*)> menuOpens;   // the context menu, about to show
    };

    // With `icons`, the tile is the agent's own icon and the terminal's icon is its badge.
    explicit IslandSessionRowView(const IslandRowModel& model, Actions actions = {}, QWidget* parent = nullptr,
                                  ProviderIconSource* icons = nullptr);

    // The row of the same session after a publish: the same widget shows the new model (only
    // the age is redrawn when nothing else changed).
    void setModel(const IslandRowModel& model, Actions actions);
    const IslandRowModel& model() const { return model_; }
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    double plateOpacity() const;
    // The headline's frame in this widget, where the result bubble points.
    QRect headlineFrame() const;
    // The files chip's frame, where the files bubble points (nothing without the chip).
    std::optional<QRect> filesFrame() const;
    QPushButton* copyButton() const { return copy_; }
    QPushButton* filesChip() const { return files_; }
    QPushButton* stopVoiceButton() const { return stop_; }
    // The context menu as it would open now (the caller owns it).
    QMenu* makeContextMenu(QWidget* parent) const;

    QSize sizeHint() const override;
    static std::string visiblePrompt(const std::string& text);
    // Whether the row draws both models alike but for the age, the selection's plate and the
    // shortcut's badge (set in place).
    static bool drawsAlike(const IslandRowModel& a, const IslandRowModel& b);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // The row's parts; build() makes them in this order, which is also their order of focus and painting.
    QHBoxLayout* buildFirstLine();
    QPushButton* makeStopVoiceButton();
    QPushButton* makeCopyFallbackButton();
    RunText* makeSecondLine();
    QHBoxLayout* buildThirdLine();
    QPushButton* makeFilesChip();
    QPushButton* makeConversationButton(bool pending);
    void showAge();

    IslandRowModel model_;
    Actions actions_;
    ProviderIconSource* icons_ = nullptr;
    bool hovering_ = false;
    QWidget* icon_ = nullptr;
    RunText* headline_ = nullptr;
    RunText* age_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* files_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace veviva
