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
#include <optional>
#include <string>

class QMenu;

namespace veviva {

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
    Date now{};
};

class IslandSessionRowView : public QWidget {
public:
    struct Actions {
        std::function<void()> open;                     // a click on the row
        std::function<void()> openConversation;         // the conversation button and the menu item
        std::function<void(bool)> headlineHovered;      // only with a result to show, see the rules
        std::function<void(IslandRowRules::MenuItem::Action)> menu;
    };

    explicit IslandSessionRowView(const IslandRowModel& model, Actions actions = {}, QWidget* parent = nullptr);

    const IslandRowModel& model() const { return model_; }
    bool hovering() const { return hovering_; }
    void setHovering(bool hovering);
    double plateOpacity() const;
    // The headline's frame in this widget, where the result bubble points.
    QRect headlineFrame() const;
    // The context menu as it would open now (the caller owns it).
    QMenu* makeContextMenu(QWidget* parent) const;

    QSize sizeHint() const override;
    static std::string visiblePrompt(const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IslandRowModel model_;
    Actions actions_;
    bool hovering_ = false;
    RunText* headline_ = nullptr;
};

}  // namespace veviva
