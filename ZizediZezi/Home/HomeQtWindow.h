#pragma once
// The onboarding window itself: a fixed-size dark window with the desktop's own title bar,
// marked for the task-bar presence, its content built fresh when it opens again (the owner
// drops the whole window a moment after it closed). Once the desktop's frame around it is known
// (the window manager's, or the title bar a compositor draws), the window is made shorter where
// the frame would not fit the screen's usable area (its content scrolls) and placed inside.
// Escape and Ctrl+. close it through the owner (with the
// close cue); Return presses the view's closing button.
#include "VevivaCore/Settings/HomeWindow.h"
#include "ZizediZezi/Home/HomeView.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace veviva {

class HomeQtWindow final : public QWidget, public HomeWindow::Surface {
public:
    // `content` makes a fresh view; `escape` is the owner's close; `closing` its windowWillClose.
    HomeQtWindow(double width, double height, std::function<home::HomeView*(QWidget* parent)> content,
                 std::function<void()> escape, std::function<void()> closing);

    bool isVisible() const override { return QWidget::isVisible(); }
    bool isMiniaturized() const override { return isMinimized(); }
    void setFreshContent() override;
    void deminiaturize() override;
    void bringForward() override;
    void close() override { QWidget::close(); }

    // The frame a compositor draws around X window `window` where the X server knows nothing of
    // it (sway's title bar); the answer comes later, nothing when it is not known.
    using Decoration = std::function<void(std::uint32_t window, std::function<void(std::optional<QMargins>)> answered)>;
    void setDecoration(Decoration decoration) { decoration_ = std::move(decoration); }
    // The frame around the window as known now.
    QMargins frame() const;

    home::HomeView* view() const { return view_; }
    // The usable height of the screen the window opens on.
    static std::optional<double> visibleScreenHeight();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitOnScreen();
    void askDecoration(int tries);

    Decoration decoration_;
    std::optional<QMargins> decorated_;
    // The frame and usable area the window was last placed for: placed once for each.
    std::optional<std::pair<QMargins, QRect>> placedFor_;
    int asking_ = 0;
    std::function<home::HomeView*(QWidget*)> content_;
    std::function<void()> escape_;
    std::function<void()> closing_;
    QPointer<home::HomeView> view_;
    int designHeight_;
};

}  // namespace veviva
