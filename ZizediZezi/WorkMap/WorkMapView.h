#pragma once
// The work map: today's sessions (the history's and the monitor's live ones) grouped by
// repository and drawn as a two-sided tree on one painted, zoomable surface, with the header,
// the summary card and the zoom control over it. The surface does its own hit testing (no
// widget per node) and paints only what meets the window; groups and layouts are worked out
// when the history, the live sessions, the folds or the day change, never per frame, and a
// change of the sessions is grouped away from the main thread.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/History/DayRecap.h"
#include "VevivaCore/History/SessionHistoryModel.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/Support/LocalCalendar.h"
#include "VevivaCore/WorkMap/MapLayout.h"
#include "VevivaCore/WorkMap/MapNodes.h"
#include "VevivaCore/WorkMap/MapViewport.h"
#include "VevivaCore/WorkMap/ProjectGroups.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/UiProbe.h"
#include "ZizediZezi/WorkMap/MapShapes.h"
#include "ZizediZezi/WorkMap/WorkMapBackdrop.h"
#include "ZizediZezi/WorkMap/WorkMapPictureCache.h"
#include "ZizediZezi/WorkMap/WorkMapPieces.h"
#include "ZizediZezi/WorkMap/WorkMapSprites.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace veviva {

class CodexMonitorModel;
class InterfaceSound;
class MapHeader;
class ProviderIconSource;
class SummaryCard;
class ZoomControl;
namespace HistoryPaneRules {
class Dates;
}

class WorkMapLayers;

class WorkMapView final : public QWidget, public PaintedItems {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;  // live sessions, the agents' homes, a task's action
        SessionHistoryModel* history = nullptr;
        MapViewport* viewport = nullptr;
        DayRecap* recap = nullptr;
        ProviderIconSource* icons = nullptr;     // none: the agents' symbol tiles
        const InterfaceSound* sounds = nullptr;  // none: silent
        std::shared_ptr<Clock> clock = Clock::system();
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<BackgroundExecutor> executor;  // the repository walks
        // The regroupings after the first, which a user watches for; none: `executor`, else the
        // awaited pool.
        std::shared_ptr<BackgroundExecutor> grouping;
        std::function<LocalCalendar()> calendar = [] { return LocalCalendar::current(); };
        std::function<void(MainPane)> openSettings;
        std::function<void()> reload;  // the history again, from the agents' homes
    };

    enum class Content { map, loading, empty };

    // One painted element, placed in the drawing's coordinates (origin at its centre).
    struct Item {
        enum class Kind { root, project, knob, leaf };
        Kind kind = Kind::root;
        int group = -1;
        int task = -1;
        std::string hoverKey;   // "p:" / "k:" and the group's key, or the session's id
        std::string probeName;  // "workMap.leaf.<id>", "workMap.project.<name>", …
        QString tooltip, accessibleName;
        QRectF rect;  // where the layout puts it
    };

    explicit WorkMapView(Services services, QWidget* parent = nullptr);
    ~WorkMapView() override;

    Content content() const;
    const std::vector<ProjectGroup>& groups() const { return groups_; }
    const std::vector<Item>& items() const { return items_; }
    const std::set<std::string>& folded() const { return folded_; }
    const std::optional<std::string>& hovered() const { return hovered_; }
    bool grown() const { return grown_; }
    // While the map grows in (after a show).
    bool growingIn() const { return grown_ && growing_.running(); }
    // Nodes on their way to new places.
    bool gliding() const { return mix_.running(); }
    bool allFolded() const;
    bool canAnimate() const;
    // The element's frame in this widget now (moving with the zoom, pan and a running fold).
    QRectF frameOf(const Item& item) const;
    // The same in this widget's coordinates.
    QRectF placeOf(const Item& item) const;
    const Item* item(const std::string& hoverKey) const;
    const Item* itemAt(QPointF point) const;
    // How visible a knob is (0 … 1).
    double knobVisibility(const std::string& groupKey) const;
    // The scale the map is drawn at (fit × zoom × pinch), and the zoom control's text.
    double scale() const;
    QString percent() const;
    QString dateText() const;

    void hover(const std::string& key, bool inside);
    void toggleFold(const std::string& groupKey);
    void foldAll();
    void toggleSummary();
    void activate(const Item& item);  // a click on a node
    void zoomIn();
    void zoomOut();
    void fit();
    // The map grows in again and the model settings are read again (each showing).
    void regrow();

    MapHeader* header() const { return header_; }
    SummaryCard* card() const { return card_; }
    ZoomControl* zoomControl() const { return zoom_; }

    std::vector<PaintedItems::Item> paintedItems() const override;

    static QColor groupColour(int offset);

    // At rest the map is drawn once into an image and moved as one; only what moves on it (a
    // hover, a press, a knob showing, a pulse) is drawn again. Tests draw without it to compare.
    void setFrameCache(bool on) { frameCache_ = on; }
    // How many tasks and branches have their image for the grow-in.
    long spritesMade() const;
    // How many pulsing tasks the last frame of the grow-in drew from their images.
    int pulsesFromSprites() const;
    // How many parts of the map at rest have been drawn into its image.
    long picturePartsDrawn() const;
    // Whether the grow-in still owes parts of the map at rest, drawn between its frames.
    bool owesPicture() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The layers paint the view's pieces and read its layout.
    friend class WorkMapLayers;

    struct ShapedText {
        QList<QGlyphRun> runs;
        double ascent = 0;
    };
    // Draws `text` with its baseline's start at `at`, shaped once into `slot`.
    static void drawShaped(QPainter& p, std::shared_ptr<const ShapedText>& slot, const QString& text, const QFont& font,
                           QPointF at);
    struct Leaf {
        QString title;  // shown, escaped, elided to the leaf
        QString time;
        double titleWidth = 0, timeWidth = 0;  // as drawn
        double width = 0;
        CodingProvider provider = CodingProvider::codex;
        int dot = 0;  // MapNodes::StatusDot
        // The texts shaped once, on their first drawing: a hover or the grow-in draws them
        // every frame.
        mutable std::shared_ptr<const ShapedText> titleShape, timeShape;
    };
    struct ProjectText {
        QString name;
        std::vector<QString> lines;
    };
    // The centre of a task's status dot, drawn at rest.
    static QPointF dotCentre(const Leaf& leaf, const QRectF& frame, double side);
    // A task whose dot may pulse.
    bool pulses(const Item& item) const;
    // Where a task's time lies now, with room for its glyphs' edges.
    QRectF timeRect(const Item& item) const;
    static ProjectText projectText(const QString& name, const QString& line);
    struct Leaving {
        Leaf leaf;
        std::string groupKey;
        int colour = 0;
        double side = 1;
        QPointF near;
    };
    struct Placed {
        QPointF from, to;  // centre-relative positions before and after the running change
    };

    // What a regrouping works from, taken on the main thread when it is asked for.
    struct GroupingAsked {
        long long number = 0;
        std::vector<CodingSession> history, live;
        Date now{};
        LocalCalendar calendar;
        RepositoryRoots::Answers roots;
    };
    // The day grouped, its tasks' texts formatted and measured: worked out away from the main thread.
    struct Grouping {
        long long number = 0;
        Date day{};
        std::set<std::string> folders;
        std::vector<ProjectGroup> groups;
        std::vector<std::vector<Leaf>> leaves;
        std::vector<std::string> facts;
    };
    // The texts regroupings format and elide, kept from one to the next (one runs at a time).
    struct GroupingTexts;
    static Grouping group(const GroupingAsked& asked, GroupingTexts& texts);
    GroupingAsked groupingAsked();
    // Asks for a regrouping: one runs at a time, and one asked for meanwhile follows it with what
    // is newest then.
    void regroup();
    void startGrouping();
    void applyGrouping(Grouping grouping);
    void fadeCard(double opacity);
    static constexpr double cardDelay = 0.1;
    // How long a grown map waits for its picture at rest to be drawn ahead (seconds).
    static constexpr double pictureWait = 0.5;
    void relayout(bool animated);
    void rebuildItems();
    void scheduleMidnight();
    void placeChrome();
    void dragTo(QPointF moved);
    // What stays in place over the map: the fade under the header and the chrome.
    QRegion fixedOverMap() const;
    void updateZoomText();
    void updatePulses();
    QPointF position(const std::string& key) const;
    QPointF itemPosition(const Item& item) const;
    mutable std::vector<const Placed*> itemPlaces_;  // by item, for the layout of `itemPlacesFor_`
    mutable long long itemPlacesFor_ = -1;
    QTransform transform() const;
    double fitScale() const;
    // Seconds into the grow-in, as of its last frame (every drawing of a frame shows one time).
    double growElapsed() const;
    void updateGrowth(double before);
    double revealOf(MapNodes::Element element, int group, int task = 0) const;
    kit::Animation& animation(const std::string& key, double initial);
    double animated(const std::string& key, double fallback) const;
    void updateMotion(const std::string& key);
    using Piece = MapPiece;
    std::vector<Piece> pieces() const;
    void paintPiece(QPainter& p, const Piece& piece);
    void paintMap(QPainter& p, const QRectF& visible);
    using Picture = MapPicture;
    std::optional<QTransform> lastBase_;  // the painter's own transform in the last frame
    double gridSpacingFor(const Picture& picture) const;
    void prepareGrowIn();
    void paintLeaf(QPainter& p, const Item& item, const QRectF& frame, double side);
    void paintLeafNode(QPainter& p, const Leaf& leaf, const QRectF& frame, double side, const QColor& colour, double opacity,
                       double scale, double hover, double slide);
    void paintDot(QPainter& p, MapNodes::StatusDot dot, QPointF centre) const;
    void paintLeaving(QPainter& p, const QRectF& visible);
    void paintProject(QPainter& p, const Item& item, const QRectF& frame);
    void paintKnob(QPainter& p, const Item& item, const QRectF& frame);
    void paintRoot(QPainter& p, const QRectF& frame);
    void paintEmpty(QPainter& p);
    void playSound(AlertSound::Interface sound) const;
    const CodingSession* sessionOf(const Item& item) const;

    bool drawingAtRest_ = false;  // a sprite being made: grown, nothing hovered or pressed
    // What of a task paintLeafNode draws: all of it, or what lies under its dot and ring, or
    // what lies over them (its time).
    enum class LeafPart { all, underDot, overDot };
    LeafPart leafPart_ = LeafPart::all;
    bool frameCache_ = true;
    long long revision_ = 0;  // the layout, the folds and the texts
    WorkMapBackdrop backdrop_;
    // The map at rest from its picture and the grow-in from its sprites.
    std::unique_ptr<WorkMapLayers> layers_;

    Services s_;
    std::unique_ptr<RepositoryRoots> roots_;
    std::unique_ptr<HistoryPaneRules::Dates> dates_;
    std::vector<CodingSession> live_;
    std::vector<ProjectGroup> groups_;
    std::optional<MapLayout> full_, shown_;
    std::set<std::string>& folded_;  // the viewport's: they outlive this view
    std::optional<std::string> hovered_;
    std::vector<Item> items_;
    std::vector<std::vector<Leaf>> leaves_;  // by group, then task
    std::vector<ProjectText> projectTexts_;  // by group
    std::map<std::string, Placed> places_;
    std::map<std::string, std::unique_ptr<kit::Animation>> animations_;
    std::map<CodingProvider, std::optional<QImage>> providerIcons_;
    std::shared_ptr<GroupingTexts> texts_;
    long long groupingsAsked_ = 0, groupingShown_ = 0;
    bool grouping_ = false;       // a regrouping under way
    bool groupingAgain_ = false;  // and one asked for since it started
    kit::Animation mix_{1};       // 0 → 1 across a change of the layout
    kit::Animation inset_;        // the height kept for the chrome
    kit::Animation zoomShown_{1};
    kit::Animation panX_, panY_;
    std::optional<Spring> animateNext_;  // the motion of the next viewport change (a button, a key, a reset)
    std::set<std::string> entering_;
    std::vector<Leaving> leaving_;  // leaves that fade in across the running change
    bool regroupPosted_ = false;
    bool grown_ = false;
    double growStart_ = 0;
    double growFrame_ = 0;  // the time of the grow-in's last frame
    MapTicker growing_;
    double pulseStart_ = 0;
    MapTicker pulsing_;
    double loadingStart_ = 0;
    MapTicker spinning_;
    // The pointer.
    std::optional<QPointF> pressAt_;
    std::optional<std::string> pressed_;
    bool dragging_ = false;
    QPointF drag_;
    double pinch_ = 1;
    MapHeader* header_ = nullptr;
    SummaryCard* card_ = nullptr;
    ZoomControl* zoom_ = nullptr;
    ScheduledWork midnight_;
    Date day_{};
    Subscriptions subscriptions_;
    Lifetime alive_;
};

}  // namespace veviva
