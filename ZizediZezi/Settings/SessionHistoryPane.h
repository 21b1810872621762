#pragma once
// The history pane: the Codex and Claude Code sessions of the last seven local days, by day,
// with a search, a source filter and a refresh. The rows are painted by one delegate (no
// widget per row), so thousands of sessions cost only the rows in view. Each time the pane
// comes on screen it takes the island's archive as it is and loads afresh; leaving the screen
// stops the load.
#include "Platform/Clock.h"
#include "VevivaCore/Settings/HistoryPaneRules.h"
#include "VevivaCore/Settings/SessionHistorySource.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QToolButton;
class QVBoxLayout;

namespace veviva {

class CodexMonitorModel;
class ProviderIconSource;

// The list's rows: a heading per day, then its sessions.
class HistoryListModel : public QAbstractListModel {
public:
    enum class Button { unarchive, action };
    struct Entry {
        bool heading = false;
        std::string text;  // the heading, or the session's title
        CodingSession session;
        std::string subtitle, time;
        bool archived = false;
        HistoryPaneRules::RowAction action = HistoryPaneRules::RowAction::copyID;
    };

    using QAbstractListModel::QAbstractListModel;
    void reset(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return entries_; }
    // A row's session without its archive button.
    void unarchived(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Entry> entries_;
};

class HistoryRowDelegate : public QStyledItemDelegate {
public:
    HistoryRowDelegate(ProviderIconSource* icons, QObject* parent);
    // Where a row's buttons sit within `rect` (the archive button first, when shown).
    static std::vector<std::pair<HistoryListModel::Button, QRectF>> buttons(const HistoryListModel::Entry& entry,
                                                                            const QRectF& rect);
    std::function<void(int row, HistoryListModel::Button button)> clicked;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    ProviderIconSource* icons_;
};

class SessionHistoryPane : public QWidget {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;
        // A fresh loader for each time the pane comes on screen.
        std::function<std::unique_ptr<SessionHistorySource>()> makeHistory;
        std::shared_ptr<Clock> clock;
        ProviderIconSource* icons = nullptr;
        // The ICU name of the locale the day titles and times are written in; empty: the system's.
        std::string locale;
    };

    static constexpr const char* footnoteText = "按本机时间分组；这里只展示会话列表，不保存消息全文。";
    static constexpr const char* unarchiveTip = "已从灵动岛归档。取消后，任务仍在近期范围内时会回到灵动岛。";

    explicit SessionHistoryPane(Services services, QWidget* parent = nullptr);
    ~SessionHistoryPane() override;

    QLineEdit* searchField() const { return search_; }
    QAbstractButton* sourceButton(std::optional<CodingProvider> provider) const;
    QToolButton* refreshButton() const { return refresh_; }
    QWidget* issuesBox() const { return issues_; }
    QWidget* loadingView() const { return loading_; }
    QWidget* emptyView() const { return empty_; }
    QLabel* emptyMessage() const { return emptyMessage_; }
    QListView* list() const { return list_; }
    HistoryListModel* rows() const { return model_; }
    // The loader of the pane on screen (null while off screen).
    SessionHistorySource* history() const { return history_.get(); }
    // What a click on that button of that row does.
    void press(int row, HistoryListModel::Button button);

    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reload();

    Services services_;
    std::unique_ptr<SessionHistorySource> history_;
    std::unique_ptr<HistoryPaneRules::Dates> dates_;
    std::optional<CodingProvider> provider_;
    std::set<std::string> archived_;
    QLineEdit* search_ = nullptr;
    std::vector<std::pair<std::optional<CodingProvider>, QAbstractButton*>> sources_;
    QToolButton* refresh_ = nullptr;
    QWidget* issues_ = nullptr;
    QVBoxLayout* issueLines_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    QListView* list_ = nullptr;
    HistoryListModel* model_ = nullptr;
    CoalescedUpdate update_;
    Subscriptions subscriptions_;
};

}  // namespace veviva
