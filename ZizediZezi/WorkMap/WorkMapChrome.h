#pragma once
// What lies over the map: the header (today's date, the tally with its chips and the toolbar),
// the "今日小结" card with the day's facts or its AI recap, and the zoom control in the
// bottom-right corner. Each is a small widget the map view places and feeds.
#include "Platform/Published.h"
#include "VevivaCore/AI/WorkRecap.h"
#include "VevivaCore/History/DayRecap.h"
#include "VevivaCore/WorkMap/ProjectGroups.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/WorkMap/MapShapes.h"
#include "ZizediZezi/WorkMap/MapStyles.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QVBoxLayout;

namespace veviva {

// One chip of the tally line: a symbol and a count, "2 个完成" as its tooltip.
class TallyChip final : public QWidget {
public:
    TallyChip(std::string symbol, QColor colour, QString word, QWidget* parent = nullptr);
    void setCount(long long count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintChip(QPainter& painter);
    std::string symbol_;
    QColor colour_;
    QString word_;
    long long count_ = 0;
    KeptPaint kept_;
};

class MapHeader final : public QWidget {
public:
    explicit MapHeader(QWidget* parent = nullptr);

    // The groups of today, whether every one is folded, the date line and whether a load runs.
    void setDay(const std::vector<ProjectGroup>& groups, bool allFolded, const QString& date);
    void setSummaryOpen(bool open);
    void setLoading(bool loading);

    std::function<void()> onFoldAll, onSummary, onReload;

    QLabel* dateLabel() const { return date_; }
    QLabel* tallyLabel() const { return tally_; }
    MapToolButton* foldButton() const { return fold_; }
    MapToolButton* summaryButton() const { return summary_; }
    MapToolButton* reloadButton() const { return reload_; }
    TallyChip* chip(int index) const { return chips_[index]; }
    double reloadAngle() const { return angle_; }

private:
    QLabel* date_ = nullptr;
    QLabel* tally_ = nullptr;
    TallyChip* chips_[4] = {};
    QWidget* toolbar_ = nullptr;
    MapToolButton* fold_ = nullptr;
    MapToolButton* summary_ = nullptr;
    MapToolButton* reload_ = nullptr;
    double angle_ = 0;
    double turnStart_ = 0;
    MapTicker turning_;
    kit::Animation rest_;  // back to 0 once a load ended
};

// The card's title row: the symbol, "今日小结", the recap's time and the chevron.
class SummaryTitle final : public QAbstractButton {
public:
    explicit SummaryTitle(QWidget* parent = nullptr);
    void setState(bool open, bool summarised, const QString& time);
    // The row at its least (the spacer at 10 points).
    int idealWidth() const;
    QSize sizeHint() const override { return {idealWidth(), 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw(QPainter& p) const;
    bool open_ = true;
    bool summarised_ = false;
    QString time_;
    KeptPaint kept_;
};

class SummaryCard final : public QWidget {
public:
    SummaryCard(DayRecap& recap, QWidget* parent = nullptr);

    // The groups the facts and the recap are made from; `clockTime` writes "AI · " times.
    void setDay(const std::vector<ProjectGroup>& groups, const std::vector<std::string>& facts);
    std::function<QString(Date)> clockTime;
    std::function<void()> onToggle;
    std::function<void()> onSettings;  // the link to the AI model pane
    std::function<void()> onSummarize;
    // Every frame of opening or closing: the card's size changed.
    std::function<void()> onResize;

    static constexpr int openWidth = 400;
    // The card's size for its state (400 wide open; hugging its title closed), part way while
    // it opens or closes.
    QSize cardSize() const;
    // The widget's own size: the open card's while it moves (the card is cut to cardSize()
    // there, so the open layout never squeezes), else cardSize().
    QSize widgetSize() const;
    // 0 closed … 1 open; the body fades with it and comes down the last 6 points.
    double openness() const { return reveal_.value(); }

    SummaryTitle* title() const { return title_; }
    QWidget* body() const { return body_; }
    QLabel* recapLabel() const { return recapText_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* footnoteLabel() const { return footnote_; }
    RecapPlaceholder* placeholder() const { return placeholder_; }
    MapPillButton* pill() const { return pill_; }
    QAbstractButton* settingsLink() const { return link_; }
    std::vector<QLabel*> factLabels() const;

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCard(QPainter& painter);
    KeptPaint kept_;
    DayRecap& recap_;
    SummaryTitle* title_ = nullptr;
    QWidget* body_ = nullptr;
    RecapPlaceholder* placeholder_ = nullptr;
    QLabel* recapText_ = nullptr;
    QWidget* facts_ = nullptr;
    QVBoxLayout* factRows_ = nullptr;
    QLabel* error_ = nullptr;
    MapPillButton* pill_ = nullptr;
    QAbstractButton* link_ = nullptr;
    QLabel* footnote_ = nullptr;
    std::vector<std::string> shownFacts_;
    QGraphicsOpacityEffect* bodyFade_ = nullptr;
    kit::Animation reveal_;
    Subscriptions subscriptions_;

    QSize openSize() const;
    QSize closedSize() const;
    bool moving() const;
    void applyReveal();
};

// "−", the percentage, "+", a divider and the fit button, in a capsule.
class ZoomControl final : public QWidget {
public:
    explicit ZoomControl(QWidget* parent = nullptr);
    void setPercent(const QString& percent);
    std::function<void()> onZoomOut, onZoomIn, onFit;
    QLabel* percentLabel() const { return percent_; }
    MapToolButton* zoomOutButton() const { return out_; }
    MapToolButton* zoomInButton() const { return in_; }
    MapToolButton* fitButton() const { return fit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KeptPaint kept_;
    MapToolButton* out_ = nullptr;
    QLabel* percent_ = nullptr;
    MapToolButton* in_ = nullptr;
    MapToolButton* fit_ = nullptr;
};

// The capsule of the toolbar and the zoom control: surface at 0.92, a faint white border,
// a soft shadow below.
void paintMapCapsule(QPainter& painter, const QRectF& rect, double radius);

}  // namespace veviva
