#pragma once
// The island pane's pictures of the collapsed island: the fixed pictogram of each compact
// style, and the live preview of the chosen one.
#include "Platform/Clock.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Published.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace veviva {

class CodexMonitorModel;
class CompactGlanceView;
class UserDefaults;

// The fixed pictogram of one compact style: a green dot, the title bars of the detailed
// style, and a count.
class IslandStyleThumbnail : public QWidget {
public:
    explicit IslandStyleThumbnail(IslandCompactStyle style, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    IslandCompactStyle style() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IslandCompactStyle style_;
};

// A live miniature of the collapsed island over a gradient: the monitor's current glance in
// the chosen style, on the island screen's geometry. It takes no clicks.
class IslandStylePreview : public QWidget {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<const desktop::Screens> screens;  // may be null: no notch
        std::shared_ptr<Clock> clock;
    };
    explicit IslandStylePreview(Services services, QWidget* parent = nullptr);
    ~IslandStylePreview() override;

    QSize sizeHint() const override { return {360, 96}; }
    // Where the strip is drawn now (it moves with a spring when the style changes).
    QRectF stripRect() const;
    double notchWidth() const { return notchWidth_; }
    int titleLimit() const;
    double targetStripWidth() const { return width_.target(); }
    CompactGlanceView* glanceView() const { return glance_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    Services services_;
    CompactGlanceView* glance_ = nullptr;
    kit::Animation width_;
    double notchWidth_ = 0;
    std::optional<IslandCompactStyle> style_;
    struct Shown {
        IslandGlance glance;
        IslandCompactStyle style;
        double notchWidth;
    };
    std::optional<Shown> shown_;
    CoalescedUpdate update_;
    Subscriptions subscriptions_;
    Subscription willChange_;
};

}  // namespace veviva
