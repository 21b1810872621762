#pragma once
// The settings window's menu-bar pane: the pocket's switch, the status icons on either side
// of the separator as tiles (dragged between the rows where the desktop lets icons move),
// the status-item spacing, and the two permissions the pocket asks for. It works only on
// the shared `PocketLayout`; where the desktop cannot do something the pane says so.
#include "Platform/Published.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "VevivaCore/Shell/Permissions.h"
#include "ZizediZezi/Settings/SettingsBlocks.h"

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

class PermissionCenter;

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
        PermissionCenter* permissions = nullptr;  // no permission rows without it
    };

    static constexpr const char* footer =
        "打开后，分界线「│」左边的图标收进口袋，菜单栏上多出一个口袋图标（向下折线），第一次在 Zadadizu "
        "图标左边，可以按住 Ctrl 拖到别处。指针停在口袋图标上，下方居中向两边展开口袋，列出收起的图标和被灵动岛挡住的图标，"
        "图标多时自动换行；右端的锁让它保持打开。点口袋里的图标（左键、右键都行），Zadadizu "
        "只把这一个图标挪进菜单栏点开，指针跟到图标上；菜单关掉后图标挪回原处。每块屏幕菜单栏上的口袋图标都能用。";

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
    SetupRow* screenRecordingRow() const { return screenRow_; }
    SetupRow* accessibilityRow() const { return accessibilityRow_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshTiles();
    void refreshSpacing();
    void refreshPermissions();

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
    SetupRow* screenRow_ = nullptr;
    SetupRow* accessibilityRow_ = nullptr;
    Subscriptions subscriptions_;
};

}  // namespace veviva
