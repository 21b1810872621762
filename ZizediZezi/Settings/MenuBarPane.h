#pragma once
// The settings window's menu-bar pane: the pocket's switch, the status icons on either side
// of the separator as tiles (dragged between the rows where the desktop lets icons move),
// the status-item spacing, and whether the desktop has the status-icon service the pocket
// reads. It works only on the shared `PocketLayout`; where the desktop cannot do something
// the pane says so.
#include "Platform/Published.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace veviva {

// The picture of one tile: its image fitted into 40 × 32, or the dashed question mark;
// grey when the icon cannot be moved.
class TileView final : public QWidget {
public:
    TileView(PocketLayout::Tile tile, QImage image, QWidget* parent = nullptr);
    const PocketLayout::Tile& tile() const { return tile_; }
    QSize sizeHint() const override { return {40, 32}; }
    double opacity() const { return tile_.movable ? 1.0 : 0.4; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    PocketLayout::Tile tile_;
    QImage image_;
    QPoint pressedAt_;
};

// One row of tiles that takes dropped window numbers.
class TileRow final : public QWidget {
public:
    TileRow(PocketLayout& layout, bool toPocket, QWidget* parent = nullptr);
    void setTiles(const std::vector<PocketLayout::Tile>& tiles, const std::function<QImage(std::uint32_t)>& picture,
                  bool moving);
    std::vector<TileView*> tiles() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // A drop of `text` at `position` (in this row): the layout's answer.
    bool dropText(const QString& text, QPoint position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void place();
    PocketLayout& layout_;
    bool toPocket_;
};

class MenuBarPane final : public Pane {
public:
    struct Services {
        std::shared_ptr<PocketLayout> layout;  // the pocket's, or an inert one
        std::function<QImage(std::uint32_t)> picture;
    };

    static constexpr const char* footer =
        "打开后，托盘里多出一个口袋图标（向下折线）。点它，口袋在指针下展开，列出别的程序登记在状态栏图标服务里的图标，"
        "图标多时自动换行；右端的锁让它保持打开。点口袋里的图标：左键打开那个程序，右键或菜单型图标打开它的菜单。";
    // What the layout section says where the icons can only be listed, not moved.
    static constexpr const char* listedFooter =
        "口袋列出的就是这些图标，顺序跟状态栏图标服务一致；点「刷新」重新读取。图标的位置和顺序由你的面板决定。";
    static constexpr const char* serviceTitle = "状态栏图标服务";
    static constexpr const char* serviceText =
        "口袋从会话总线上的状态栏图标服务（StatusNotifierWatcher）读出别的程序的图标，只列出和点开它们，"
        "不挪动、不隐藏，也不截屏。";

    explicit MenuBarPane(Services services, QWidget* parent = nullptr);
    ~MenuBarPane() override;

    QCheckBox* enabledSwitch() const { return switch_; }
    QLabel* unavailableLabel() const { return unavailable_; }
    QLabel* fixedLabel() const { return fixed_; }
    QLabel* messageLabel() const { return message_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QWidget* progress() const { return progress_; }
    TileRow* shownRow() const { return shownRow_; }
    TileRow* hiddenRow() const { return hiddenRow_; }
    // The spacing choices in order ("系统默认", "8", "6", "4").
    const std::vector<QAbstractButton*>& spacingButtons() const { return spacing_; }
    QLabel* spacingUnavailableLabel() const { return spacingUnavailable_; }
    // Whether this desktop has the status-icon service the pocket reads.
    SetupRow* serviceRow() const { return serviceRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshTiles();
    void refreshSpacing();

    Services services_;
    QCheckBox* switch_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLabel* fixed_ = nullptr;
    QLabel* message_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QWidget* progress_ = nullptr;
    TileRow* shownRow_ = nullptr;
    TileRow* hiddenRow_ = nullptr;
    std::vector<QAbstractButton*> spacing_;
    QLabel* spacingUnavailable_ = nullptr;
    SetupRow* serviceRow_ = nullptr;
    Subscriptions subscriptions_;
};

}  // namespace veviva
