#pragma once
// The small pieces of the island's rows: a one-line text made of coloured runs that elides
// at its tail (and says when it did), and the status chip, whose waveform lights its bars in
// turn while the session runs and its host lets it animate.
#include "VevivaCore/Island/IslandRowRules.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "ZizediZezi/Kit/SymbolEffects.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QFont>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class RunText : public QWidget {
public:
    explicit RunText(QWidget* parent = nullptr);

    void setRuns(std::vector<TextRun> runs);
    void setText(const std::string& text, const QColor& colour);
    // A glyph before the text, in its own colour, as tall as the text.
    void setSymbol(std::optional<std::string> symbol, QColor colour = {});
    void setFont(const QFont& font);
    // Never narrower than the whole text: the age and the pills are never cut.
    void setKeepsWholeText(bool keeps);

    std::string text() const;
    // Whether the last paint had to cut the text.
    bool elided() const;
    double naturalWidth() const;
    // The width another text would take here.
    double naturalWidth(const std::string& text) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What a paint at one width draws: measured once, not at every frame that repaints the row.
    struct Piece {
        QString text;
        QColor colour;
        double x = 0;
    };
    struct Laid {
        QSize size;
        double baseline = 0;
        std::vector<Piece> pieces;
    };
    const Laid& laidOut() const;
    void forgetLayout();

    std::vector<TextRun> runs_;
    std::optional<std::string> symbol_;
    QColor symbolColour_;
    QFont font_;
    bool keeps_ = false;
    mutable std::optional<double> naturalWidth_;
    mutable Laid laid_;
};

class StatusChip : public QWidget {
public:
    explicit StatusChip(CodingSessionStatus status = CodingSessionStatus::unknown, QWidget* parent = nullptr);
    void setStatus(CodingSessionStatus status);
    // False where the host must not animate (the island's layers while they move).
    void setCanAnimate(bool canAnimate);
    CodingSessionStatus status() const { return status_; }
    const kit::SymbolEffects& effects() const { return effects_; }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    CodingSessionStatus status_;
    bool canAnimate_ = true;
    kit::SymbolEffects effects_;
    Subscription motionSwitch_;
};

// Lets the status symbols and chips inside `root` animate, or stops them.
void setCanAnimateWithin(QWidget* root, bool canAnimate);

QColor islandColour(const Rgb& rgb);
QColor statusColour(CodingSessionStatus status);

}  // namespace veviva
