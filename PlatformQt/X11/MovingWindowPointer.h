#pragma once
// Pointer events of an unmanaged window that moves while the user points at it (the island
// under Xwayland follows what it draws). The X server gives each event coordinates relative to
// where the window was when the event happened; Qt finds the widget under them from where the
// window is now. An event that comes between a move and the server's turn would land beside
// its target: its window coordinates are taken again from its root coordinates and the
// window's present place.
#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace veviva::x11 {

class MovingWindowPointer final : public QAbstractNativeEventFilter {
public:
    // `place`: where the window's top left corner is asked to be now (Qt learns of a move
    // only once the server has made it).
    MovingWindowPointer(QWidget* window, std::function<QPoint()> place);
    ~MovingWindowPointer() override;
    MovingWindowPointer(const MovingWindowPointer&) = delete;
    MovingWindowPointer& operator=(const MovingWindowPointer&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<QPoint()> place_;
    std::optional<std::uint8_t> inputOpcode_;  // XInput's, through which Qt takes the pointer
};

}  // namespace veviva::x11
