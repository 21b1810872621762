#pragma once
// The settings window's content: a fixed sidebar with one entry per pane (group labels
// above some, a divider above the history), a separator, and the detail column with the
// chosen pane's header over the pane itself. The pane is chosen by the one router the
// application shell keeps for the life of the process; it is built when chosen and
// destroyed when left. Panes come from a registry of factories, so panes of other parts
// plug in; an entry without a factory shows its header only.
#include "Platform/Published.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QVBoxLayout;

namespace veviva {

class CodexMonitorModel;

// Makes one pane's view under `parent`.
using PaneFactory = std::function<QWidget*(QWidget* parent)>;

class SettingsPaneRegistry {
public:
    void add(MainPane pane, PaneFactory factory) { factories_[pane] = std::move(factory); }
    bool has(MainPane pane) const { return factories_.contains(pane); }
    // Null for a pane without a factory.
    QWidget* make(MainPane pane, QWidget* parent) const;

private:
    std::map<MainPane, PaneFactory> factories_;
};

// One sidebar entry: the pane's symbol and title, and an orange dot while it needs the user.
class SidebarItem : public QAbstractButton {
public:
    SidebarItem(MainPane pane, QWidget* parent = nullptr);
    MainPane pane() const { return pane_; }
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    void setAttention(bool attention);
    bool attention() const { return attention_; }
    double hoverAmount() const { return hover_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refreshName();
    MainPane pane_;
    bool attention_ = false;
    kit::Animation hover_;
};

class MainWindowView : public QWidget {
public:
    struct Inputs {
        Published<MainPane>* router = nullptr;  // required; outlives the view
        CodexMonitorModel* monitor = nullptr;   // the agents entry's dot; may be null
        const SettingsPaneRegistry* panes = nullptr;
        std::optional<std::string> version;  // "版本 …" under the name when given
        // Why the latest settings change is not on disk; shown under the header while it is not.
        const Published<std::optional<std::string>>* unsaved = nullptr;
    };

    explicit MainWindowView(Inputs inputs, QWidget* parent = nullptr);
    ~MainWindowView() override;

    SidebarItem* item(MainPane pane) const;
    // The pane on screen (null while its entry has no factory) and which one it is.
    QWidget* paneView() const { return pane_; }
    MainPane shownPane() const { return shown_; }
    QLabel* headerTitle() const { return headerTitle_; }
    QLabel* headerSubtitle() const { return headerSubtitle_; }
    QLabel* versionLine() const { return version_; }
    QLabel* unsavedLine() const { return unsaved_; }
    QWidget* sidebar() const { return sidebar_; }

private:
    void showPane(MainPane pane);
    void refreshAttention();

    Inputs in_;
    QWidget* sidebar_ = nullptr;
    std::map<MainPane, SidebarItem*> items_;
    QLabel* headerIcon_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QLabel* headerSubtitle_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* unsaved_ = nullptr;
    QWidget* paneArea_ = nullptr;
    QVBoxLayout* paneLayout_ = nullptr;
    QPointer<QWidget> pane_;
    MainPane shown_ = MainPane::general;
    bool hasShown_ = false;
    CoalescedUpdate attention_;
    Subscription router_;
    Subscription willChange_;
    Subscription unsavedWatch_;
};

}  // namespace veviva
