#pragma once
// The onboarding window itself: a fixed-size dark window with the desktop's own title bar,
// marked for the task-bar presence, its content built fresh when it opens again (the owner
// drops the whole window a moment after it closed). Escape and Ctrl+. close it through the owner (with the
// close cue); Return presses the view's closing button.
#include "VevivaCore/Settings/HomeWindow.h"
#include "ZizediZezi/Home/HomeView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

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

    home::HomeView* view() const { return view_; }
    // The usable height of the screen the window opens on.
    static std::optional<double> visibleScreenHeight();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::function<home::HomeView*(QWidget*)> content_;
    std::function<void()> escape_;
    std::function<void()> closing_;
    QPointer<home::HomeView> view_;
};

}  // namespace veviva
