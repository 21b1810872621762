#pragma once
// The pocket's bar: a strip that unfolds sideways from the point under the pocket icon and
// shows one cell per status icon in rows, with a lock that keeps it open and a gear that
// opens the settings. It closes when the pointer leaves it and the icon (unless locked),
// when a cell or the gear is clicked, and when told to; opened again while it is still
// folding away, it stays. Desktop coordinates, y down.
#include "Platform/Published.h"
#include "PlatformQt/X11/X11WindowShape.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Pocket/PocketCell.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace veviva {

class PocketBar final : public QWidget {
public:
    struct Cell {
        std::uint32_t id = 0;
        QImage picture;  // drawn at its own size; a stand-in at 18 × 18
        bool standIn = false;
        QString name;
    };

    static constexpr int screenMargin = 12;
    static constexpr int largestWidth = 720;
    static constexpr int chrome = 76;  // insets 8 + 8 and the buttons' 60
    static constexpr int cellExtra = 14;
    static constexpr int standInWidth = 32;
    static constexpr int emptyWidth = 150;
    static constexpr int gap = 5;
    static constexpr int edgeDistance = 6;
    static constexpr int stillInside = 4;
    static constexpr double openSeconds = 0.22;
    static constexpr double closeSeconds = 0.15;

    explicit PocketBar(QWidget* parent = nullptr);
    ~PocketBar() override;

    void setCells(std::vector<Cell> cells);
    const std::vector<Cell>& cells() const { return cells_; }
    // Under (or, near the bottom of the screen, over) `anchor`, on the screen `screen`.
    void open(const QRect& anchor, const QRect& screen);
    void close(bool animated);
    // Closes unless pinned or the pointer is over the bar, the band beside it or the anchor.
    void closeIfLeft(QPoint pointer);
    bool isOpen() const { return open_; }
    bool pinned() const { return pinned_; }
    void setPinned(bool pinned);
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int height) { rowHeight_ = height; }

    // The panel frame and the anchor while open: where the island lets the pointer through.
    const Published<std::vector<QRect>>& claimed() const { return claimed_; }
    const std::vector<std::vector<int>>& rows() const { return rows_; }
    QWidget* iconsView() const { return icons_; }
    QAbstractButton* lockButton() const { return lock_; }
    QAbstractButton* settingsButton() const { return gear_; }
    QLabel* emptyLabel() const { return empty_; }
    const X11WindowShape& shape() const { return shape_; }
    std::vector<PocketCell*> cellViews() const;

    // The frame the bar takes for these cell widths (rows and content width too).
    struct Frame {
        QRect frame;
        std::vector<std::vector<int>> rows;
        int contentWidth = 0;
    };
    static Frame frameFor(const std::vector<double>& widths, const QRect& anchor, const QRect& screen, int rowHeight);
    static double cellWidth(const Cell& cell);
    // The part shown at unfold progress 0…1, in the bar's own coordinates: from the point
    // under the anchor outwards, never past either end of the bar.
    static QRect unfoldedPart(QSize size, int anchorX, double progress);

    std::function<void(std::uint32_t id, PocketCell::Button button)> onPress;
    std::function<void()> onSettings;

protected:
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutBar();
    void fill();
    void updateLock();
    void step();

    X11WindowShape shape_{this};
    std::vector<Cell> cells_;
    QWidget* surface_ = nullptr;
    QWidget* icons_ = nullptr;
    QAbstractButton* lock_ = nullptr;
    QAbstractButton* gear_ = nullptr;
    QLabel* empty_ = nullptr;
    QRect anchor_;
    QRect screen_;
    int rowHeight_ = 30;
    bool open_ = false;
    bool pinned_ = false;
    std::vector<std::vector<int>> rows_;
    Published<std::vector<QRect>> claimed_;
    kit::Animation unfold_;
};

}  // namespace veviva
