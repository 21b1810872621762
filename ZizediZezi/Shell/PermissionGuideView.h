#pragma once
// The permission guide's window and card: the dark rounded card with where to go in the
// system's settings, what to switch on, the looping settings-row picture and (for the
// accessibility and screen-recording lists) the program's icon to drag into the list; once
// the permission is granted, the success card with its green check.
#include "PlatformQt/X11/X11WindowShape.h"
#include "VevivaCore/Shell/PermissionGuide.h"
#include "ZizediZezi/Kit/Animation.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;

namespace veviva {

// The looping picture of the settings row (SettingsRowDemo), redrawn on the animation clock at
// 30 frames a second while shown; still at the loop's end when motion is reduced or
// animations are off.
class SettingsRowDemoWidget final : public QWidget {
public:
    SettingsRowDemoWidget(PermissionKind kind, std::optional<std::string> terminal, bool animated,
                          QWidget* parent = nullptr);
    // Draws the frame at `phase` (tests pin it; nothing: the clock decides).
    void setPhase(std::optional<double> phase);
    QSize sizeHint() const override;
    bool looping() const { return beat_.ticking(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    PermissionKind kind_;
    QString terminal_;
    bool animated_;
    std::optional<double> phase_;
    kit::Beat beat_{[this](double) { update(); }, 30};
};

// The program's icon in a dashed frame; dragging it offers the program's file for copying.
class DraggableAppIcon final : public QWidget {
public:
    explicit DraggableAppIcon(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 52}; }
    // The file a drag carries.
    static QString draggedFile();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool hover_ = false;
    QPoint pressedAt_;
};

// The card, filling the guide's panel.
class PermissionGuideCard final : public QWidget {
public:
    PermissionGuideCard(std::shared_ptr<GuideModel> model, std::function<void()> close, bool reduceMotion,
                        QWidget* parent = nullptr);
    bool showsSuccess() const;
    QWidget* closeButton() const { return closeButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<GuideModel> model_;
    Subscription doneSubscription_;
    QStackedLayout* stack_ = nullptr;
    QWidget* closeButton_ = nullptr;
};

// The guide's window: floating, on every desktop, never taking the keyboard, movable by
// its background, fading in and out.
class QtGuidePanel final : public GuidePanel {
public:
    QtGuidePanel(std::shared_ptr<GuideModel> model, std::function<void()> close, bool reduceMotion);
    ~QtGuidePanel() override;
    Rect frame() const override;
    void setOrigin(Point origin) override;
    void fadeIn() override;
    void fadeOutAndClose() override;
    QWidget* window() const { return window_; }
    // Where the window draws: its rounded card (its shape without a compositor).
    Region cardRegion() const;

private:
    QWidget* window_ = nullptr;
    std::unique_ptr<X11WindowShape> shape_;
};

}  // namespace veviva
