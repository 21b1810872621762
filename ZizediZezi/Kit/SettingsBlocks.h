#pragma once
// What the settings panes are built from, over the settings form's look: the window's
// colours, the scrolling container of a pane's sections, a feature's label with its orange
// line, a visual choice card and a status row with its state symbol.
#include "Platform/Clock.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Published.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Monitor/SetupState.h"
#include "ZizediZezi/Kit/Animation.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPushButton;
class QVBoxLayout;

namespace veviva {

class CodexMonitorModel;
class UserDefaults;

// The settings window's colours and icon.
namespace VevivaStyle {
QColor background();  // 15, 16, 18
QColor sidebar();     // the kit's surface
QColor accent();      // the brand's mint
QIcon icon();         // the application's icon; the brand mark without one
}  // namespace VevivaStyle

// A pane's scroll area (and its viewport) on the window's background.
void showWindowBackground(QScrollArea* area);
// The label of a settings row: plain text at the rows' size, in the kit's ink.
QLabel* rowLabel(const QString& text, QWidget* parent);

// A tooltip that shows outside text as it is: text Qt would read as markup is escaped.
QString plainToolTip(const QString& text);

// Calls `work` once on the next turn of the event loop however often it is asked before:
// the monitor announces each change before it stores it, and a burst of changes is one redraw.
class CoalescedUpdate {
public:
    CoalescedUpdate(QObject* owner, std::function<void()> work);
    void request();

private:
    QObject* owner_;
    std::function<void()> work_;
    std::shared_ptr<bool> scheduled_ = std::make_shared<bool>(false);
};

// The container of a pane's sections: a scroll area over a column of sections, each with an
// optional header above its card and an optional footnote below.
class Pane : public QScrollArea {
public:
    struct Section {
        QWidget* box = nullptr;    // header, card and footnote together (hide it to hide all)
        QFrame* card = nullptr;    // the rows go into its column
        QLabel* footer = nullptr;  // the footnote, when the section has one
    };

    explicit Pane(const QString& name, QWidget* parent = nullptr);

    // `header` and `footer` may be empty. The names are "<name>", "<name>.card", "<name>.footer".
    // `into`: another column of the pane (a group of sections shown and hidden together).
    Section addSection(const QString& name, const QString& header, const QString& footer = {}, QVBoxLayout* into = nullptr);
    QWidget* content() const { return content_; }
    QVBoxLayout* column() const { return column_; }
    // Ends the column and hands the pane's colours to every child made so far.
    void finish();

private:
    QWidget* content_;
    QVBoxLayout* column_;
};

// A feature switch's label: its title, an explanation, and an orange line that says what is
// missing before the feature can work (hidden while nothing is).
class FeatureLabel : public QWidget {
public:
    FeatureLabel(const QString& title, const QString& detail, QWidget* parent = nullptr);
    void setMissing(const std::optional<std::string>& missing);
    QLabel* missingLine() const { return missing_; }

private:
    QLabel* missing_ = nullptr;
};

// One option of a visual choice: a small picture over a title and an explanation. The whole
// card takes the click; the chosen one is outlined in the accent.
class ChoiceCard : public QAbstractButton {
public:
    ChoiceCard(QWidget* preview, const QString& title, const QString& detail, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label that shows at most a number of lines of its text, the last one cut with "…".
class ClampedLabel : public QLabel {
public:
    ClampedLabel(int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The text as it shows at `width`.
    static QString clamp(const QString& text, const QFont& font, int width, int lines);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    int lines_;
    QString full_;
};

// A status line: the state's symbol, a title over a selectable explanation of at most three
// lines, and a small button at the trailing edge when it has both a title and an action.
class SetupRow : public QWidget {
public:
    SetupRow(const QString& name, QWidget* parent = nullptr);
    void set(SetupState state, const QString& title, const QString& detail,
             const std::optional<QString>& actionTitle = std::nullopt, std::function<void()> action = {});

    SetupState state() const { return state_; }
    QLabel* symbol() const { return symbol_; }
    QLabel* title() const { return title_; }
    ClampedLabel* detail() const { return detail_; }
    QPushButton* button() const { return button_; }

    static std::string_view symbolName(SetupState state);
    static QColor symbolColor(SetupState state);

private:
    SetupState state_ = SetupState::ready;
    QLabel* symbol_;
    QLabel* title_;
    ClampedLabel* detail_;
    QPushButton* button_;
    std::function<void()> action_;
};

}  // namespace veviva
