#pragma once
// The program's small floating windows (the composer): a borderless, transparent window
// around one card, with room for the card's shadow. A click beside the card goes to the
// owner's onOutsideClick and to nothing else; the card can drag the panel. Without a
// compositor the window is cut to its card (the shadow cannot show there).
#include "Platform/Desktop/Pointer.h"
#include "PlatformQt/X11/X11WindowShape.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace veviva::kit {

class FloatingPanel : public QWidget {
public:
    static constexpr int margin = 64;  // around the card, for its shadow

    FloatingPanel(QSize cardSize, const QString& title, QWidget* parent = nullptr);
    ~FloatingPanel() override;

    // Set by the owner, typically: close the panel.
    std::function<void()> onOutsideClick;
    // Where the window is cut to its card, a click beside the card reaches no window of ours:
    // while shown, the panel hears it from the pointer's global button presses instead.
    void hearPressesFrom(std::shared_ptr<const desktop::PointerSource> pointer);

    QWidget* card() const { return card_; }
    void setCard(QWidget* card);
    // The card's corner radius, for the window's shape.
    void setCardRadius(double radius);
    // Where the window draws: the card's rounded rectangle.
    Region cardRegion() const;
    const X11WindowShape& shape() const { return shape_; }

    // Drag handling: the panel's origin follows the pointer from where the drag began.
    void dragTo(QPoint globalPointer);
    bool dragging() const { return dragStart_.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateShape();
    void pointerChanged();

    struct DragStart {
        QPoint mouse;
        QPoint origin;
    };
    QPointer<QWidget> card_;
    double cardRadius_ = 14;
    X11WindowShape shape_{this};
    std::optional<DragStart> dragStart_;
    bool filtering_ = false;
    std::shared_ptr<const desktop::PointerSource> pointer_;
    Subscription presses_;
    std::uint64_t pressesSeen_ = 0;
};

// Marks the card inside a floating panel: an invisible child laid over the whole card that
// tells the panel where the card is and never takes the mouse.
class CardMarker : public QWidget {
public:
    explicit CardMarker(QWidget* card);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void attach();
};

// Lets `view` drag its floating panel (a move of 1 point starts the drag).
void dragsFloatingPanel(QWidget* view);

}  // namespace veviva::kit
