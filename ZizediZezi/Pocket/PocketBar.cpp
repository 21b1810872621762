/*
 * Lays out, shows and folds away a strip of icon cells hanging from an anchor rectangle. Both open
 * and setCells go through layoutBar, which asks frameFor for rows and geometry, rebuilds the cells
 * in fill and publishes the claimed rectangles. One animation value drives step, which cuts the
 * window to its unfolded part and fades it. The open flag changes as soon as opening or closing
 * begins, while the window itself hides only when the fold ends, so a bar can be closed and still
 * visible.
 */
#include "ZizediZezi/Pocket/PocketBar.h"

#include "ZizediZezi/Kit/RoundedBox.h"

#include "VevivaCore/Pocket/MenuBarLayout.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace veviva {

PocketBar::PocketBar(QWidget* parent)
    // Unmanaged, so that it hangs where it is put: a compositor places a managed window itself.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::X11BypassWindowManagerHint) {
    setObjectName(QStringLiteral("pocketBar"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Never the active window: without this Qt shows no tooltip in it, and a cell's name is one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("Zadadizu 口袋"));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, kit::Palette::ink);
    setPalette(colours);
    surface_ = new kit::RoundedBox(10, kit::Palette::surface, kit::IslandPalette::white(0.12), this);
    surface_->setObjectName(QStringLiteral("pocketBar.surface"));
    icons_ = new QWidget(surface_);
    icons_->setObjectName(QStringLiteral("pocketBar.icons"));
    auto* lock = new kit::GhostButton(true, kit::Palette::ink, surface_);
    lock->setObjectName(QStringLiteral("pocketBar.lock"));
    lock_ = lock;
    // Unlocking checks the pointer at once, since a pointer that is already outside would send no
    // further leave event to close the bar.
    connect(lock_, &QAbstractButton::clicked, this, [this] {
        setPinned(!pinned_);
        if (!pinned_) closeIfLeft(QCursor::pos());
    });
    auto* gear = new kit::GhostButton(true, kit::Palette::ink, surface_);
    gear->setObjectName(QStringLiteral("pocketBar.settings"));
    gear->setSymbol("gearshape");
    gear->setToolTip(QStringLiteral("口袋设置"));
    gear->setAccessibleName(QStringLiteral("口袋设置"));
    gear_ = gear;
    connect(gear_, &QAbstractButton::clicked, this, [this] {
        // The pin is dropped so that the next opening starts unlocked; the button's picture
        // follows when open calls updateLock.
        pinned_ = false;
        close(true);
        if (onSettings) onSettings();
    });
    empty_ = new QLabel(QStringLiteral("口袋是空的"), icons_);
    empty_->setObjectName(QStringLiteral("pocketBar.empty"));
    empty_->setAlignment(Qt::AlignCenter);
    QPalette secondary = empty_->palette();
    secondary.setColor(QPalette::WindowText, kit::Palette::ink2);
    empty_->setPalette(secondary);
    empty_->hide();
    unfold_.setOnChange([this] { step(); });
    // The end of an animation hides the window only if the bar is still closed, so a bar reopened
    // during its fold stays up.
    unfold_.setOnFinished([this] {
        if (!open_) hide();
    });
    updateLock();
}

PocketBar::~PocketBar() = default;

double PocketBar::cellWidth(const Cell& cell) {
    return cell.standIn || cell.picture.isNull() ? standInWidth : cell.picture.deviceIndependentSize().width() + cellExtra;
}

PocketBar::Frame PocketBar::frameFor(const std::vector<double>& widths, const QRect& anchor, const QRect& screen,
                                     int rowHeight) {
    Frame result;
    // On a screen 1920 wide the bar is limited to 720, which leaves 720 - 76 = 644 for the cells
    // of one row.
    const int maxWidth = std::min(screen.width() - screenMargin, largestWidth);
    result.rows = MenuBarLayout::rows(widths, maxWidth - chrome);
    double content = 0;
    for (const auto& row : result.rows) {
        double sum = 0;
        for (int index : row) sum += widths[static_cast<std::size_t>(index)];
        content = std::max(content, sum);
    }
    // Rounded up so that fractional cell widths still fit; with no rows the width is that of the
    // empty label.
    result.contentWidth = result.rows.empty() ? emptyWidth : static_cast<int>(std::ceil(content));
    // A cell wider than the screen is cut off rather than pushing the bar past an edge.
    const int width = std::min(result.contentWidth + chrome, std::max(screen.width() - 2 * edgeDistance, chrome));
    const int height = rowHeight * std::max<int>(static_cast<int>(result.rows.size()), 1) + 8;
    const double midX = anchor.x() + anchor.width() / 2.0;
    int x = static_cast<int>(std::lround(midX - width / 2.0));
    // The right edge is applied first and the left edge last, so the left one wins if both cannot
    // hold. For a bar 226 wide and an anchor centred at 1892 on a 1920 screen at 0, centring gives
    // 1779 and the right limit 1920 - 6 - 226 moves it to 1688.
    x = std::min(x, screen.left() + screen.width() - edgeDistance - width);
    x = std::max(x, screen.left() + edgeDistance);
    // Under the icon on a panel at the top; over it on a panel in the lower half.
    int y = anchor.y() + anchor.height() + gap;
    if (anchor.center().y() > screen.center().y()) y = anchor.y() - gap - height;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires, when the bar is taller than the screen.
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.top() + screen.height() - height));
    result.frame = QRect(x, y, width, height);
    return result;
}

void PocketBar::setCells(std::vector<Cell> cells) {
    cells_ = std::move(cells);
    if (open_) layoutBar();
}

void PocketBar::open(const QRect& anchor, const QRect& screen) {
    // An open bar keeps its anchor and screen; a second call does not move it.
    if (open_) return;
    anchor_ = anchor;
    screen_ = screen;
    updateLock();
    open_ = true;
    layoutBar();
    // A bar still folding away is visible, so it skips the reset to 0 and unfolds again from where
    // it had got to.
    if (!isVisible()) {
        unfold_.set(0);
        show();
        raise();
    }
    unfold_.animate(1, kit::Curve::easeOut(openSeconds));
    step();
}

void PocketBar::close(bool animated) {
    if (!open_) return;
    // Cleared before the animation starts, because the finish handler reads it to decide whether
    // to hide. The claimed area is given up now too, not when the fold ends.
    open_ = false;
    claimed_.set({});
    if (!animated) {
        unfold_.set(0);
        hide();
        return;
    }
    unfold_.animate(0, kit::Curve::bezier({0.42, 0}, {1, 1}, closeSeconds));
}

void PocketBar::closeIfLeft(QPoint pointer) {
    if (!open_ || pinned_ || !isVisible()) return;
    const QRect panel = geometry();
    // The band between the bar and the edge it hangs from counts as the bar.
    QRect zone = panel;
    if (anchor_.center().y() > panel.center().y()) zone.setBottom(screen_.bottom());
    else zone.setTop(screen_.top());
    const QMargins grow(stillInside, stillInside, stillInside, stillInside);
    if (zone.marginsAdded(grow).contains(pointer) || anchor_.marginsAdded(grow).contains(pointer)) return;
    close(true);
}

// Only closeIfLeft respects the pin; a direct close shuts a pinned bar as well.
void PocketBar::setPinned(bool pinned) {
    pinned_ = pinned;
    updateLock();
}

void PocketBar::updateLock() {
    auto* lock = static_cast<kit::GhostButton*>(lock_);
    lock->setSymbol(pinned_ ? "lock.fill" : "lock.open");
    lock->setToolTip(pinned_ ? QStringLiteral("已锁定：口袋保持打开，点一下解锁") : QStringLiteral("锁定：让口袋保持打开"));
    lock->setAccessibleName(pinned_ ? QStringLiteral("解锁口袋") : QStringLiteral("锁定口袋"));
}

void PocketBar::layoutBar() {
    std::vector<double> widths;
    for (const Cell& cell : cells_) widths.push_back(cellWidth(cell));
    const Frame frame = frameFor(widths, anchor_, screen_, rowHeight_);
    // The rows hold indices into the current cells, so they must be refreshed before fill uses
    // them; setCells on a closed bar leaves them stale until the next layout.
    rows_ = frame.rows;
    setGeometry(frame.frame);
    const int width = frame.frame.width(), height = frame.frame.height();
    icons_->setGeometry(8, 4, frame.contentWidth, height - 8);
    // Measured from the right end: two buttons of 30 and the inset of 8 make 68. Both are centred
    // on the first row, however many rows there are.
    lock_->setGeometry(width - 68, 4 + (rowHeight_ - 24) / 2, 30, 24);
    gear_->setGeometry(width - 38, 4 + (rowHeight_ - 24) / 2, 30, 24);
    fill();
    step();
    claimed_.set({frame.frame, anchor_});
}

void PocketBar::fill() {
    for (PocketCell* cell : cellViews()) delete cell;
    const int rowCount = static_cast<int>(rows_.size());
    const int rowH = rowCount == 0 ? icons_->height() : icons_->height() / rowCount;
    for (int r = 0; r < rowCount; ++r) {
        // The running position stays fractional and is rounded per cell, so errors do not add up:
        // widths of 32.5 start at 0, 33 and 65, not 66.
        double x = 0;
        for (int index : rows_[static_cast<std::size_t>(r)]) {
            const Cell& cell = cells_[static_cast<std::size_t>(index)];
            const double width = cellWidth(cell);
            const std::uint32_t id = cell.id;
            auto* view = new PocketCell(
                QRect(static_cast<int>(std::lround(x)), rowH * r, static_cast<int>(std::lround(width)), rowH), cell.picture,
                cell.standIn || cell.picture.isNull(),
                [this, id](PocketCell::Button button) {
                    // Closing comes before the callback, so a setCells made from inside onPress
                    // only stores the cells and does not delete the one whose click is being
                    // handled.
                    pinned_ = false;
                    close(true);
                    if (onPress) onPress(id, button);
                },
                icons_);
            view->setObjectName(QStringLiteral("pocketBar.cell.%1").arg(id));
            if (!cell.name.isEmpty()) {
                view->setToolTip(plainToolTip(cell.name));
                view->setAccessibleName(cell.name);
            }
            view->show();
            x += width;
        }
    }
    empty_->setVisible(cells_.empty());
    empty_->setGeometry(0, (icons_->height() - 16) / 2, emptyWidth, 16);
}

// Returns a copy of the list, so fill can delete cells while walking it; the cast passes over the
// empty label, which shares the same parent.
std::vector<PocketCell*> PocketBar::cellViews() const {
    std::vector<PocketCell*> views;
    for (QObject* child : icons_->children())
        if (auto* cell = dynamic_cast<PocketCell*>(child)) views.push_back(cell);
    return views;
}

QRect PocketBar::unfoldedPart(QSize size, int anchorX, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    const int width = std::max(size.width(), 1);
    // The point it grows from lies inside the bar even when the anchor is past its end.
    const double x0 = std::clamp<double>(anchorX, 0, width - 1);
    // Each side covers its own distance in the same time. For width 100 and anchor 80 the part is
    // 80 to 81 at progress 0, 40 to 91 at 0.5 and 0 to 100 at 1.
    const int left = static_cast<int>(std::lround(x0 * (1 - p)));
    const int right = static_cast<int>(std::lround(x0 + 1 + (width - x0 - 1) * p));
    return QRect(left, 0, std::max(right - left, 1), size.height());
}

// The strip unfolds from the point under the anchor; its content stays still on screen.
void PocketBar::step() {
    const int width = this->width(), height = this->height();
    surface_->setGeometry(0, 0, width, height);
    const QRect shown = unfoldedPart(size(), anchor_.center().x() - x(), unfold_.value());
    setMask(QRegion(shown));
    // Without a compositor the window is cut to the rounded strip as far as it has unfolded.
    QPainterPath strip;
    strip.addRoundedRect(QRectF(rect()), 10, 10);
    QPainterPath part;
    part.addRect(QRectF(shown));
    shape_.setVisibleRegion(kit::evenOddRegion(strip.intersected(part)));
    setWindowOpacity(std::clamp(unfold_.value(), 0.0, 1.0));
}

// Leaving the window is not enough to close it: the pointer may have gone to the anchor or the
// band beside the bar.
void PocketBar::leaveEvent(QEvent*) { closeIfLeft(QCursor::pos()); }

// Taken, so the release comes back to the bar.
void PocketBar::mousePressEvent(QMouseEvent* event) { event->accept(); }

// A press in the bar that ends on a cell clicks that cell.
void PocketBar::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint inIcons = icons_->mapFrom(this, event->position().toPoint());
    for (PocketCell* cell : cellViews())
        if (cell->geometry().contains(inIcons)) {
            // Nothing may touch the list after this call, since the click's callback can reopen
            // the bar and so delete every cell in it.
            cell->release(cell->mapFrom(icons_, inIcons), event->button());
            return;
        }
}

}  // namespace veviva
