#pragma once
// The pointer as the program's own windows see it: where it entered, moved, pressed and left
// one of them. Nothing asks the window system where the pointer is (under Xwayland the X
// server does not see it over Wayland windows, and a still pointer costs nothing): over no
// window of ours the sample is not known. Every enter, leave, move and press is reported, a
// warped pointer included (the window system sends crossings for it).
#include "Platform/Desktop/Pointer.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <memory>

namespace veviva {

class QtWindowPointer final : public QObject, public desktop::PointerSource {
public:
    // Watches every window of the running application (a QGuiApplication must exist).
    QtWindowPointer();
    ~QtWindowPointer() override;

    desktop::PointerSample sample() const override;
    bool reportsMotion() const override { return true; }
    Subscription observeMotion(std::function<void()> handler) const override;
    std::uint64_t buttonPresses() const override { return presses_; }

    // What one window event means for the pointer (public for the tests, which feed events).
    void windowEvent(QWindow* window, QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void changed();

    struct Observers;
    desktop::Point position_;
    QPointer<QWindow> over_;  // the window of ours the pointer is over
    std::uint64_t presses_ = 0;
    std::shared_ptr<Observers> observers_;
};

}  // namespace veviva
