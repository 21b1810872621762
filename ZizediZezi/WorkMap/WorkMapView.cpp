/*
 * Turns the day's coding sessions into a map of a root, its projects and their tasks, which can be
 * folded, dragged, zoomed and clicked. A change in the sessions goes through regroup to group,
 * which works from a snapshot and may run on an executor; applyGrouping takes the result in on the
 * main queue, and relayout gives each node the place it glides from and the place it glides to.
 * rebuildItems then makes the flat list that hit testing, tooltips and paintedItems read. Places
 * are kept around the map's centre, and transform() takes them to the window from the fit, the
 * zoom, the pan and the gestures under way. revision_ grows with each new layout or list, and what
 * is cached by it is looked up again.
 */
#include "ZizediZezi/WorkMap/WorkMapView.h"

#include "VevivaCore/AI/WorkRecap.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Settings/HistoryPaneRules.h"
#include "VevivaCore/WorkMap/MapSurface.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/WorkMap/WorkMapAccessible.h"
#include "ZizediZezi/WorkMap/WorkMapChrome.h"
#include "ZizediZezi/WorkMap/WorkMapDrawing.h"
#include "ZizediZezi/WorkMap/WorkMapLayers.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace veviva {

using namespace workmapdraw;

namespace {
// The card's fade while the map grows in: the card drawn into an image of its own size, kept
// from frame to frame, and laid over at the opacity. Qt's opacity effect draws into a new
// image every frame, as large as the painter's device, and making it (fresh pages from the
// system) cost more than the card.
class CardFade final : public QGraphicsEffect {
public:
    // The card is the effect's parent, and QWidget deletes an effect when another or none is set
    // in its place, so a pointer to this must not be kept past fadeCard.
    explicit CardFade(QWidget* card) : QGraphicsEffect(card), card_(card) {}
    void setOpacity(double opacity) {
        // An unchanged opacity asks for no repaint, so steps of the grow-in before or after the
        // card's own fade cost nothing here.
        if (opacity == opacity_) return;
        opacity_ = opacity;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        if (opacity_ <= 0) return;
        const double ratio = painter->device()->devicePixelRatio();
        // The image is in device pixels: a card of 300 × 200 at a ratio of 2 needs 600 × 400. A
        // new one is made only when that size or the ratio changes.
        const QSize pixels = (QSizeF(card_->size()) * ratio).toSize();
        if (kept_.size() != pixels || kept_.devicePixelRatio() != ratio) {
            kept_ = QPixmap(pixels);
            kept_.setDevicePixelRatio(ratio);
        }
        // The image is used again from frame to frame, so it is cleared first; where the card is
        // see-through, the last frame would show under the new one.
        kept_.fill(Qt::transparent);
        // Drawn as the card draws itself (this effect is passed over while it draws).
        card_->render(&kept_, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->save();
        // Multiplied with the painter's own opacity, so a fade already set on the painter still
        // counts: 0.5 there and 0.5 here lay the card over at 0.25.
        painter->setOpacity(painter->opacity() * opacity_);
        painter->drawPixmap(QPoint(), kept_);
        painter->restore();
    }

private:
    QWidget* card_;
    QPixmap kept_;
    double opacity_ = 1;
};
}  // namespace

QColor WorkMapView::groupColour(int offset) {
    static const QColor palette[7] = {{10, 132, 255}, {191, 90, 242},  {255, 159, 10}, {48, 209, 88},
                                      {255, 55, 95},  {100, 210, 255}, {94, 92, 230}};
    // Adding 7 after the first remainder brings negative offsets into range: -1 gives -1, then 6,
    // the last colour, and 7 gives 0 again.
    return palette[((offset % 7) + 7) % 7];
}

// The order matters here: the header, the card and the zoom control are made before the
// subscriptions, whose handlers use them, and the first grouping comes last, as it fills all
// three.
WorkMapView::WorkMapView(Services services, QWidget* parent)
    : QWidget(parent),
      layers_(std::make_unique<WorkMapLayers>(*this)),
      s_(std::move(services)),
      folded_(s_.viewport->folded),
      growing_(
          [this](double now) {
              // Read before growFrame_ moves on: updateGrowth needs both ends of the step to
              // repaint just what changed between them.
              const double before = growElapsed();
              growFrame_ = now;
              updateGrowth(before);
              fadeCard(Reveal::opacity(Reveal::progress(now - growStart_, cardDelay)));
              if (now - growStart_ > Reveal::settledAfter()) {
                  // Grown, but the picture at rest still being drawn between the frames: the map
                  // stays on its sprites (nothing on it moves, so no frame is drawn) until the
                  // picture is whole, for a moment at most, rather than one frame drawing the
                  // rest of it at once.
                  if (layers_->owesPictureAhead() && now - growStart_ < Reveal::settledAfter() + pictureWait) return;
                  growing_.stop();
                  layers_->sprites() = {};  // grown in: the map at rest is drawn as one image
                  fadeCard(1);
                  update();
              }
          },
          [this] {
              fadeCard(1);
              update();
          }),
      pulsing_([this](double) { updatePulses(); }, [this] { update(); }),
      spinning_([this](double) { update(); }, [this] { update(); }) {
    setObjectName(QStringLiteral("workMap"));
    installWorkMapAccessibility();
    setMouseTracking(true);
    // Qt does not clear the background before a paint event, so painting has to cover each pixel
    // it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    roots_ = std::make_unique<RepositoryRoots>(s_.executor ? s_.executor : BackgroundExecutor::system(), s_.mainQueue);
    // For the texts made on the main thread. A grouping may run on another thread and has Dates of
    // its own in GroupingTexts, under a lock.
    dates_ = std::make_unique<HistoryPaneRules::Dates>(s_.calendar().zoneID(), "zh_CN");
    const auto repaint = [this] { update(); };
    mix_.setOnChange(repaint);
    // Both lists describe the glide under way; once it has ended, no node is coming or going.
    mix_.setOnFinished([this] {
        entering_.clear();
        leaving_.clear();
    });
    zoomShown_.setOnChange(repaint);
    panX_.setOnChange(repaint);
    panY_.setOnChange(repaint);
    // Set before the handler is given, because that handler calls updateZoomText and zoom_ is not
    // made yet at this point.
    inset_.set(MapSurface::topInset(s_.recap->summaryOpen()));
    inset_.setOnChange([this] {
        update();
        updateZoomText();
    });

    header_ = new MapHeader(this);
    header_->onFoldAll = [this] { foldAll(); };
    header_->onSummary = [this] { toggleSummary(); };
    header_->onReload = [this] {
        if (s_.reload) s_.reload();
    };
    card_ = new SummaryCard(*s_.recap, this);
    card_->clockTime = [this](Date at) { return QString::fromStdString(dates_->clockTime(at)); };
    card_->onToggle = [this] { toggleSummary(); };
    card_->onSettings = [this] {
        if (s_.openSettings) s_.openSettings(MainPane::model);
    };
    card_->onSummarize = [this] { s_.recap->summarize(groups_); };
    card_->onResize = [this] { placeChrome(); };
    zoom_ = new ZoomControl(this);
    zoom_->onZoomOut = [this] { zoomOut(); };
    zoom_->onZoomIn = [this] { zoomIn(); };
    zoom_->onFit = [this] { fit(); };

    const auto later = [this] {
        // A burst of changes is one regrouping.
        if (regroupPosted_) return;
        // Stays set until regroup runs, so ten changes in one turn of the main queue post one
        // regrouping.
        regroupPosted_ = true;
        if (!s_.mainQueue) return regroup();
        // The post may run after the view is gone, so the watch is asked before a member is
        // touched. The other posts here do the same.
        s_.mainQueue->post([this, alive = alive_.watch()] {
            if (!alive) return;
            regroup();
        });
    };
    subscriptions_ += s_.history->sessions.changes([later](const auto&) { later(); });
    // With no groups, content() tells loading from empty by this time, so the view can change
    // without a regrouping.
    subscriptions_ += s_.history->loadedAt.changes([this](const auto&) { placeChrome(), update(); });
    subscriptions_ += s_.history->isLoading.subscribe([this](bool loading) {
        header_->setLoading(loading);
        // The spinner is for the first load. A reload with a day already loaded leaves what is
        // shown in place and turns only the header's state.
        if (loading && !s_.history->loadedAt()) {
            loadingStart_ = MapTicker::clockNow();
            spinning_.start();
        } else {
            spinning_.stop();
        }
        placeChrome();
        update();
    });
    subscriptions_ += roots_->revision.changes([later](auto) { later(); });
    if (s_.monitor)
        subscriptions_ += s_.monitor->sessions.subscribe([this, later](const std::vector<CodingSession>& sessions) {
            // The monitor may report the same sessions again; an equal list starts no regrouping.
            if (sessions == live_) return;
            live_ = sessions;
            later();
        });
    // New lines change what the projects say, not where they lie, so the items are made again
    // without a layout or a glide.
    subscriptions_ += s_.recap->projectLines.changes([this](const auto&) { rebuildItems(), update(); });
    subscriptions_ += s_.recap->summaryOpen.changes([this](bool open) {
        header_->setSummaryOpen(open);
        // The inset glides step by step through its change handler, which repaints the map and
        // writes the zoom text again.
        inset_.animate(MapSurface::topInset(open), MapMotion::settle);
        placeChrome();
    });
    subscriptions_ += s_.viewport->zoom.changes([this](double zoom) {
        // zoomIn, zoomOut and fit set animateNext_ around their call to the viewport. A pinch's
        // end leaves it empty: the scale is already on screen, and a glide from the old zoom would
        // make the map jump back first.
        if (animateNext_) zoomShown_.animate(zoom, *animateNext_);
        else zoomShown_.set(zoom);
        updateZoomText();
    });
    subscriptions_ += s_.viewport->pan.changes([this](Size pan) {
        // A drag's end sets the pan at once for the same reason: drag_ is zero by then, so a glide
        // would begin from where the map lay before the drag.
        if (animateNext_) {
            panX_.animate(pan.width, *animateNext_);
            panY_.animate(pan.height, *animateNext_);
        } else {
            panX_.set(pan.width);
            panY_.set(pan.height);
        }
    });
    subscriptions_ += s_.viewport->onScreen.changes([this](bool) {
        // The pulses rest while the map is not on screen and start again on the next turn.
        pulsing_.stop();
        // Without a queue there is no next turn to wait for, so the pulses are looked at again
        // here.
        if (!s_.mainQueue) return updatePulses();
        s_.mainQueue->post([this, alive = alive_.watch()] {
            if (alive) updatePulses();
        });
    });
    subscriptions_ += s_.viewport->shown.changes([this](int) { regrow(); });
    // Set, not animated: the map opens at the zoom and pan the viewport already holds.
    zoomShown_.set(s_.viewport->zoom());
    panX_.set(s_.viewport->pan().width);
    panY_.set(s_.viewport->pan().height);
    // The first grouping at once: the map opens on its day, not empty.
    texts_ = std::make_shared<GroupingTexts>(s_.calendar().zoneID());
    applyGrouping(group(groupingAsked(), *texts_));
}

WorkMapView::~WorkMapView() = default;

long WorkMapView::spritesMade() const { return layers_->sprites().madeCount(); }

int WorkMapView::pulsesFromSprites() const { return layers_->pulsesFromSprites(); }

long WorkMapView::picturePartsDrawn() const { return layers_->picturePartsDrawn(); }

bool WorkMapView::owesPicture() const { return layers_->owesPictureAhead(); }

// ---- State ----

WorkMapView::Content WorkMapView::content() const {
    // Groups come first, so a reload never takes a map off the screen; the loading state is for a
    // view with nothing to show before its first load ends.
    if (!groups_.empty()) return Content::map;
    if (s_.history->isLoading() && !s_.history->loadedAt()) return Content::loading;
    return Content::empty;
}

bool WorkMapView::allFolded() const {
    // all_of is true for an empty list, so without this an empty map would count as folded.
    if (groups_.empty()) return false;
    return std::all_of(groups_.begin(), groups_.end(), [&](const auto& g) { return folded_.contains(g.key); });
}

bool WorkMapView::canAnimate() const { return s_.viewport->onScreen(); }

void WorkMapView::playSound(AlertSound::Interface sound) const {
    if (s_.sounds) s_.sounds->play(sound);
}

// What groupings share: the formatter and the texts already measured. It is held by a shared
// pointer, so a grouping still running when the view goes away keeps it alive.
struct WorkMapView::GroupingTexts {
    explicit GroupingTexts(const std::string& zoneID) : dates(zoneID, "zh_CN") {}
    std::mutex mutex;
    HistoryPaneRules::Dates dates;
    std::map<long long, std::pair<QString, double>> clockTimes;                   // by minute: the text and its width
    std::map<std::pair<std::string, double>, std::pair<QString, double>> titles;  // by title and room
};

// Gathers on the calling thread what a grouping needs, so that group reads no member of the view.
// The number grows with each ask, and a higher one is newer.
WorkMapView::GroupingAsked WorkMapView::groupingAsked() {
    return {.number = ++groupingsAsked_,
            .history = s_.history->sessions(),
            .live = live_,
            .now = s_.clock->now(),
            .calendar = s_.calendar(),
            .roots = roots_->answers()};
}

// Turns a snapshot into groups, measured leaves and the day's facts. leaves[i][k] belongs to
// groups[i].sessions[k]; the drawing and the geometry index both lists alike, so a session may not
// be passed over in one of them.
WorkMapView::Grouping WorkMapView::group(const GroupingAsked& asked, GroupingTexts& texts) {
    // Held for the whole grouping: the kept texts and the formatter are changed throughout, and
    // two groupings may overlap when one runs on the main thread.
    const std::lock_guard lock(texts.mutex);
    Grouping out;
    out.number = asked.number;
    out.day = asked.calendar.startOfDay(asked.now);
    out.folders = ProjectGroups::folders(asked.history, asked.live);
    out.groups = ProjectGroups::today(asked.history, asked.live, asked.now, asked.calendar, asked.roots);

    // One list for each group, even one that gets no leaves, so that leaves_ can be indexed by
    // group.
    out.leaves.assign(out.groups.size(), {});
    std::set<std::pair<std::string, double>> seenTitles;
    const QFontMetricsF titles(titleFont()), times(timeFont());
    std::vector<WorkDay::Project> projects;
    for (std::size_t i = 0; i < out.groups.size(); ++i) {
        WorkDay::Project project{out.groups[i].project, {}, {}};
        for (const auto& session : out.groups[i].sessions) {
            Leaf leaf;
            leaf.width = MapNodes::leafWidth(session);
            leaf.provider = session.provider;
            leaf.dot = static_cast<int>(MapNodes::statusDot(session.status));
            // Formatting and eliding are the costly part of a regrouping: kept per minute and per title.
            const auto minute =
                std::chrono::duration_cast<std::chrono::minutes>(session.updatedAt.time_since_epoch()).count();
            // Sessions updated at 09:41:05 and 09:41:50 fall in the same minute and share one
            // entry.
            auto time = texts.clockTimes.find(minute);
            if (time == texts.clockTimes.end()) {
                const QString text = QString::fromStdString(texts.dates.clockTime(session.updatedAt));
                time = texts.clockTimes.emplace(minute, std::make_pair(text, times.horizontalAdvance(text))).first;
            }
            leaf.time = time->second.first;
            leaf.timeWidth = time->second.second;
            // What is left for the title beside the fixed parts and the time. A leaf of 240 with a
            // time of 34 and a dot leaves 240 - 87 = 153, without a dot 166; a leaf too narrow for
            // its parts gives 0, not a negative width.
            const double room = std::max(0.0, leaf.width - (12 + 14 + 7 + 7 + leaf.timeWidth + (leaf.dot ? 13 : 0)));
            const std::string title = MapNodes::taskTitle(session);
            // The room is part of the key, as the same title is cut at another place in another
            // width.
            auto elided = texts.titles.find({title, room});
            if (elided == texts.titles.end()) {
                const QString text = titles.elidedText(shown(title), Qt::ElideRight, room);
                elided =
                    texts.titles.emplace(std::make_pair(title, room), std::make_pair(text, titles.horizontalAdvance(text)))
                        .first;
            }
            leaf.title = elided->second.first;
            leaf.titleWidth = elided->second.second;
            // Noted for titles found in the cache too; otherwise the clean-up below would forget
            // those still in use.
            seenTitles.insert(elided->first);
            out.leaves[i].push_back(std::move(leaf));
            project.statuses.push_back(session.status);
            project.times.push_back(session.updatedAt);
        }
        projects.push_back(std::move(project));
    }
    // Titles no task shows any more are forgotten; the times are bounded by the minutes of a day or two.
    std::erase_if(texts.titles, [&](const auto& entry) { return !seenTitles.contains(entry.first); });
    // Dropping all of them is harmless, as the leaves hold their own copies and a missing time is
    // formatted again. 4000 minutes are a little under three days.
    if (texts.clockTimes.size() > 4000) texts.clockTimes.clear();
    out.facts = WorkDay::facts(projects, WorkDay::localClockface());
    return out;
}

void WorkMapView::regroup() {
    // Cleared before the snapshot is taken, so a change that arrives from here on posts a new
    // regrouping.
    regroupPosted_ = false;
    if (!s_.mainQueue) return applyGrouping(group(groupingAsked(), *texts_));
    // One grouping runs at a time. However many changes come in meanwhile, they leave one flag,
    // and a single further grouping takes them all in.
    if (grouping_) {
        groupingAgain_ = true;
        return;
    }
    startGrouping();
}

void WorkMapView::startGrouping() {
    grouping_ = true;
    // Cleared before groupingAsked() takes its snapshot in the capture below: that snapshot holds
    // the changes so far, and a later one sets the flag again.
    groupingAgain_ = false;
    BackgroundExecutor::awaitedOr(s_.grouping, s_.executor)
        ->run([asked = groupingAsked(), texts = texts_, queue = s_.mainQueue, this, alive = alive_.watch()] {
            // On the executor just the snapshot and the shared texts are used; the view is touched
            // in the posted part, after the watch has been asked.
            auto grouped = std::make_shared<Grouping>(group(asked, *texts));
            queue->post([this, alive, grouped] {
                if (!alive) return;
                // Cleared before the next start. The result is shown even when another grouping is
                // due, so the map does not stand still under steady changes.
                grouping_ = false;
                applyGrouping(std::move(*grouped));
                if (groupingAgain_) startGrouping();
            });
        });
}

void WorkMapView::applyGrouping(Grouping grouping) {
    // A regrouping older than the one shown never replaces it.
    if (grouping.number <= groupingShown_) return;
    // With number 5 shown, a late 4 has been turned away above, and so has a second 5.
    groupingShown_ = grouping.number;
    day_ = grouping.day;
    // The folders are handed on so their roots can be found; a new revision of the answers brings
    // a regrouping that uses them.
    roots_->track(grouping.folders);
    // Groups and leaves are replaced together, and pointers into the old groups end here: what
    // sessionOf returned before must not be used after this.
    groups_ = std::move(grouping.groups);
    leaves_ = std::move(grouping.leaves);
    header_->setDay(groups_, allFolded(), dateText());
    card_->setDay(groups_, grouping.facts);
    // Glides only on a map that has begun to grow in and can be seen; otherwise the nodes are put
    // at their places at once.
    relayout(grown_ && isVisible());
    // Set anew with each grouping, so the day's own regrouping at midnight sets the timer for the
    // next one.
    scheduleMidnight();
}

void WorkMapView::scheduleMidnight() {
    if (!s_.mainQueue) return;
    const Date now = s_.clock->now();
    const double seconds = secondsBetween(now, s_.calendar().startOfNextDay(now));
    // Half a second past the day's start, so the clock has surely passed it and the regrouping
    // gets the new day. At 23:59:30 the wait is 30.5 seconds; a negative span counts as none.
    midnight_.schedule(*s_.mainQueue, std::max(seconds, 0.0) + 0.5, [this] { regroup(); });
}

QString WorkMapView::dateText() const { return QString::fromStdString(dates_->date(s_.clock->now())); }

// Gives each node its place for the current groups and folds, and starts the glide there from
// where it is drawn now. The old places_ and the old mix_ must stay untouched until the starting
// points have been read from them.
void WorkMapView::relayout(bool animated) {
    ++revision_;
    std::vector<int> counts, shownCounts;
    for (const auto& group : groups_) {
        counts.push_back(int(group.sessions.size()));
        shownCounts.push_back(folded_.contains(group.key) ? 0 : int(group.sessions.size()));
    }
    // full_ is laid out as if nothing were folded. The fit is taken from it, so folding a project
    // does not change the map's scale; shown_ holds the places as they are.
    full_.emplace(counts);
    shown_.emplace(counts, shownCounts);
    const QPointF centre(shown_->size.width / 2, shown_->size.height / 2);
    std::map<std::string, QPointF> targets;
    // Places are measured from the layout's centre, so the map stays centred on the same point
    // when its size changes.
    targets["root"] = QPointF(shown_->root.x, shown_->root.y) - centre;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const auto& branch = shown_->branches[i];
        targets["p:" + groups_[i].key] = QPointF(branch.project.x, branch.project.y) - centre;
        for (std::size_t k = 0; k < branch.leaves.size() && k < groups_[i].sessions.size(); ++k)
            targets["l:" + groups_[i].sessions[k].id()] = QPointF(branch.leaves[k].near.x, branch.leaves[k].near.y) - centre;
    }
    animated = animated && !kit::AnimationClock::shared().disabled();
    // Leaves of a project just folded leave from where they are drawn.
    leaving_.clear();
    if (animated)
        for (std::size_t i = 0; i < groups_.size(); ++i) {
            if (!folded_.contains(groups_[i].key)) continue;
            // A leaf is in places_ only if the last layout showed it, so this catches the projects
            // folded just now and passes over those folded before.
            for (std::size_t k = 0; k < groups_[i].sessions.size() && k < leaves_[i].size(); ++k) {
                const std::string key = "l:" + groups_[i].sessions[k].id();
                if (places_.contains(key))
                    leaving_.push_back({leaves_[i][k], groups_[i].key, int(i), shown_->branches[i].side, position(key)});
            }
        }
    std::map<std::string, Placed> places;
    entering_.clear();
    for (const auto& [key, to] : targets) {
        const bool known = places_.contains(key);
        if (animated && !known) entering_.insert(key);
        // A node caught in mid-glide starts from where it is, not from its last target: halfway
        // from 100 to 200 it starts at 150. A new node starts at its target and is marked as
        // entering.
        places[key] = {animated && known ? position(key) : to, to};
    }
    // Nothing moves, comes or goes (a task's state or time changed): no glide, so the map is
    // drawn once and kept rather than afresh for each of the glide's frames.
    const bool moves =
        !entering_.empty() || !leaving_.empty() ||
        std::any_of(places.begin(), places.end(), [](const auto& entry) { return entry.second.from != entry.second.to; });
    // Replaced only here, as position() above still read the old ones.
    places_ = std::move(places);
    if (animated && moves) {
        // At 0 each node is drawn at its starting point, which is where it was before, so the
        // switch to the new places cannot be seen.
        mix_.set(0);
        mix_.animate(1, MapMotion::settle);
    } else {
        mix_.set(1);
    }
    // After places_ and shown_ are set, because the items' frames are read from both.
    rebuildItems();
    placeChrome();
    updateZoomText();
    updatePulses();
    update();
}

// The node's name on one line and its second line on at most two, laid out once.
WorkMapView::ProjectText WorkMapView::projectText(const QString& name, const QString& line) {
    constexpr double width = MapLayout::projectW - 28;
    ProjectText out;
    out.name = QFontMetricsF(projectFont()).elidedText(name, Qt::ElideRight, width);
    QTextLayout layout(line, lineFont());
    layout.beginLayout();
    for (int n = 0; n < 2; ++n) {
        QTextLine row = layout.createLine();
        if (!row.isValid()) break;
        row.setLineWidth(width);
        // True when the second row still leaves text over. With 40 characters and rows of 15, the
        // second ends at 30, so it takes all from 15 on and is cut with an ellipsis; a text that
        // ends within it is kept as it is.
        const bool last = n == 1 && row.textStart() + row.textLength() < line.size();
        const QString text = line.mid(row.textStart(), last ? -1 : row.textLength());
        out.lines.push_back(last ? QFontMetricsF(lineFont()).elidedText(text.trimmed(), Qt::ElideRight, width)
                                 : text.trimmed());
    }
    layout.endLayout();
    return out;
}

// Makes the flat list in drawing order: the root, then for each group its project, its knob and,
// unless folded, its tasks. itemAt goes through it backwards, so the order also decides what takes
// a click.
void WorkMapView::rebuildItems() {
    // Needed after relayout's own step too: itemPlaces_ points into places_, which has been
    // replaced since, and the new number makes those pointers be looked up again.
    ++revision_;
    items_.clear();
    projectTexts_.clear();
    if (!shown_) return;
    const auto& lines = s_.recap->projectLines();
    Item root;
    root.kind = Kind::root;
    root.hoverKey = "root";
    root.probeName = "workMap.root";
    long long total = 0;
    for (const auto& group : groups_) total += static_cast<long long>(group.sessions.size());
    root.accessibleName = QStringLiteral("今天，") + QString::number(total) + QStringLiteral(" 个任务");
    items_.push_back(root);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const auto& group = groups_[i];
        const bool isFolded = folded_.contains(group.key);
        const QString name = shown(group.project);
        const QString count = QString::number(group.sessions.size());
        std::vector<CodingSessionStatus> statuses;
        for (const auto& session : group.sessions) statuses.push_back(session.status);
        const auto line = lines.find(group.key);
        // The recap's line for the project if there is one, otherwise a tally of its tasks by
        // status.
        const QString second =
            line != lines.end() ? shown(line->second) : QString::fromStdString(WorkTally(statuses).line());
        projectTexts_.push_back(projectText(name, second));
        Item project;
        project.kind = Kind::project;
        project.group = int(i);
        project.hoverKey = "p:" + group.key;
        project.probeName = "workMap.project." + group.project;
        project.tooltip = (line != lines.end() ? second : name) + QStringLiteral("\n点击") +
                          (isFolded ? QStringLiteral("展开") : QStringLiteral("收起")) + QStringLiteral(" ") + count +
                          QStringLiteral(" 个任务");
        project.accessibleName = name + QStringLiteral("，") + second + QStringLiteral("，") +
                                 (isFolded ? QStringLiteral("已收起") : QStringLiteral("已展开"));
        items_.push_back(project);
        Item knob;
        knob.kind = Kind::knob;
        knob.group = int(i);
        knob.hoverKey = "k:" + group.key;
        knob.probeName = "workMap.knob." + group.project;
        knob.tooltip = isFolded ? QStringLiteral("展开 ") + count + QStringLiteral(" 个任务") : QStringLiteral("收起");
        knob.accessibleName = (isFolded ? QStringLiteral("展开 ") : QStringLiteral("收起 ")) + name;
        items_.push_back(knob);
        if (isFolded) continue;
        for (std::size_t k = 0; k < group.sessions.size(); ++k) {
            const auto& session = group.sessions[k];
            Item leaf;
            leaf.kind = Kind::leaf;
            leaf.group = int(i);
            leaf.task = int(k);
            // The session's bare id, while its place is kept under "l:" and the id; itemPosition
            // adds the prefix.
            leaf.hoverKey = session.id();
            leaf.probeName = "workMap.leaf." + session.id();
            const QString title = shown(MapNodes::taskTitle(session));
            const auto action = HistoryPaneRules::action(session);
            leaf.tooltip = title + QStringLiteral("\n") + QString::fromStdString(SessionLabels::sourceLabel(session)) +
                           QStringLiteral(" · 点击") + QString::fromStdString(HistoryPaneRules::actionTitle(action));
            leaf.accessibleName = title;
            items_.push_back(leaf);
        }
    }
    // Done when the list is whole, because itemPosition caches the places by an item's index in
    // it.
    for (auto& item : items_) item.rect = frameOf(item);
}

const CodingSession* WorkMapView::sessionOf(const Item& item) const {
    // Null for an item outside the groups or without a task. The pointer leads into groups_ and
    // holds until the next grouping is applied.
    if (item.group < 0 || item.group >= int(groups_.size()) || item.task < 0) return nullptr;
    const auto& sessions = groups_[item.group].sessions;
    return item.task < int(sessions.size()) ? &sessions[item.task] : nullptr;
}

// ---- Geometry ----

QPointF WorkMapView::position(const std::string& key) const {
    const auto it = places_.find(key);
    // A key without a place gives the origin, the map's centre.
    if (it == places_.end()) return {};
    const double t = mix_.value();
    // All nodes share one progress: from 100 to 200 at 0.25 lies at 125.
    return it->second.from + (it->second.to - it->second.from) * t;
}

double WorkMapView::fitScale() const {
    if (!full_) return 1;
    return MapSurface::fitScale(Size{double(width()), double(height())}, inset_.value(), full_->size);
}

// The fit, the zoom and the pinch under way multiply: 0.8 × 1.25 × 1.1 is 1.1.
double WorkMapView::scale() const { return fitScale() * zoomShown_.value() * pinch_; }

QString WorkMapView::percent() const {
    // Takes the inset's target and the viewport's zoom, not the animated values, so the text shows
    // the final number at once instead of counting through a glide.
    const double fit =
        full_ ? MapSurface::fitScale(Size{double(width()), double(height())}, inset_.target(), full_->size) : 1;
    return QString::fromStdString(MapSurface::percent(fit * s_.viewport->zoom() * pinch_));
}

void WorkMapView::updateZoomText() { zoom_->setPercent(percent()); }

QTransform WorkMapView::transform() const {
    const Point offset = MapSurface::offset(Size{panX_.value(), panY_.value()}, Size{drag_.x(), drag_.y()}, inset_.value());
    const double s = scale();
    QTransform t;
    // Qt applies the scale to a point first and the shift after it. In a window of 1000 × 800 with
    // an offset of (0, 20) and a scale of 0.5, the map's (100, 40) lands at (550, 440).
    t.translate(width() / 2.0 + offset.x, height() / 2.0 + offset.y);
    t.scale(s, s);
    return t;
}

// Where an item's node lies now: looked up by its key once per layout, not per frame.
QPointF WorkMapView::itemPosition(const Item& item) const {
    // A knob has no place of its own and takes its project's; frameOf moves it out to the side.
    const auto key = [this](const Item& of) -> std::string {
        if (of.kind == Kind::root) return "root";
        if (of.kind == Kind::leaf) return "l:" + of.hoverKey;
        return "p:" + groups_[of.group].key;
    };
    const std::ptrdiff_t n = &item - items_.data();
    // An item that is not in the list, such as a copy, is looked up by its key.
    if (n < 0 || n >= std::ptrdiff_t(items_.size())) return position(key(item));
    if (itemPlacesFor_ != revision_ || itemPlaces_.size() != items_.size()) {
        // The pointers hold as long as places_ is not replaced. Each replacement is followed by a
        // new revision_, so whoever changes places_ elsewhere must raise it too.
        itemPlacesFor_ = revision_;
        itemPlaces_.assign(items_.size(), nullptr);
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (const auto found = places_.find(key(items_[i])); found != places_.end()) itemPlaces_[i] = &found->second;
    }
    const Placed* placed = itemPlaces_[std::size_t(n)];
    if (!placed) return {};
    return placed->from + (placed->to - placed->from) * mix_.value();
}

QRectF WorkMapView::frameOf(const Item& item) const {
    // 1 for a branch on the right and for what has no branch; a side not above 0 puts the leaf and
    // the knob to the left of their place.
    const double side =
        item.group >= 0 && shown_ && item.group < int(shown_->branches.size()) ? shown_->branches[item.group].side : 1;
    switch (item.kind) {
    case Kind::root: {
        const QPointF c = itemPosition(item);
        return {c.x() - MapLayout::rootW / 2, c.y() - MapLayout::rootH / 2, MapLayout::rootW, MapLayout::rootH};
    }
    case Kind::project: {
        const QPointF c = itemPosition(item);
        return {c.x() - MapLayout::projectW / 2, c.y() - MapLayout::projectH / 2, MapLayout::projectW, MapLayout::projectH};
    }
    case Kind::knob: {
        const QPointF c = itemPosition(item) + QPointF(side * knobReach, 0);
        return {c.x() - 10, c.y() - 10, 20, 20};
    }
    case Kind::leaf: {
        const QPointF near = itemPosition(item);
        const double w = leaves_[item.group][item.task].width;
        // A leaf's place is its end nearest the project. On the left side it reaches away from
        // there: a place at x = 300 and a width of 200 begin at 100.
        const double left = side > 0 ? near.x() : near.x() - w;
        return {left, near.y() - 28, w, 30};
    }
    }
    return {};
}

QRectF WorkMapView::placeOf(const Item& item) const { return transform().mapRect(frameOf(item)); }

const WorkMapView::Item* WorkMapView::item(const std::string& hoverKey) const {
    // The pointer leads into items_ and ends with the next rebuild.
    for (const auto& item : items_)
        if (item.hoverKey == hoverKey) return &item;
    return nullptr;
}

const WorkMapView::Item* WorkMapView::itemAt(QPointF point) const {
    if (content() != Content::map) return nullptr;
    bool invertible = false;
    const QPointF at = transform().inverted(&invertible).map(point);
    // A scale of 0 cannot be turned back into the map's coordinates, so nothing is hit.
    if (!invertible) return nullptr;
    // Later elements lie above earlier ones.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const QRectF frame = frameOf(*it);
        if (!frame.contains(at)) continue;
        if (it->kind == Kind::knob) {
            const QPointF d = at - frame.center();
            // The knob is a circle of radius 10 in a 20 × 20 frame: a point 9 across and 9 down
            // from its centre is in the frame, but 162 is over 100, so the items under it are
            // tried.
            if (d.x() * d.x() + d.y() * d.y() > 100) continue;
        }
        if (it->kind == Kind::root) continue;  // it has no action
        return &*it;
    }
    return nullptr;
}

// ---- Motion ----

kit::Animation& WorkMapView::animation(const std::string& key, double initial) {
    // Made when first asked for; initial counts only then, and later calls get the animation with
    // the value it has reached.
    auto& slot = animations_[key];
    if (!slot) slot = std::make_unique<kit::Animation>(initial, [this, key] { updateMotion(key); });
    return *slot;
}

// A step of a hover, press or knob repaints only its piece while the map at rest is drawn from
// its picture (which draws that piece again alone), so the frame sent to the screen is that
// piece's pixels, not the window's; otherwise the whole map.
void WorkMapView::updateMotion(const std::string& key) {
    // A piece's bounds hold for the revision they were indexed for and while nothing larger moves;
    // in any other state a partial repaint could leave old pixels behind.
    if (!frameCache_ || content() != Content::map || !grown_ || growing_.running() || mix_.running() || dragging_ ||
        layers_->index().indexed != revision_)
        return update();
    // Leaves the key of the item that shows the motion: "h:p:abc" gives "p:abc" and "press:k:abc"
    // gives "k:abc". A knob's own animation, "k:abc", already is the knob's hover key.
    const std::string hoverKey = key.starts_with("h:") ? key.substr(2) : key.starts_with("press:") ? key.substr(6) : key;
    const auto& index = layers_->index();
    const auto piece = index.pieceOf.find(hoverKey);
    if (piece == index.pieceOf.end()) return update();
    update(transform().mapRect(index.pieces[piece->second].bounds).toAlignedRect().adjusted(-2, -2, 2, 2));
}

double WorkMapView::animated(const std::string& key, double fallback) const {
    // While the resting picture is drawn, hovers and presses under way must not get into it, as it
    // is kept beyond them.
    if (drawingAtRest_) return fallback;
    const auto it = animations_.find(key);
    return it == animations_.end() ? fallback : it->second->value();
}

double WorkMapView::growElapsed() const {
    // -1 stands for a map not yet begun, on which revealOf shows nothing; 1e9 is past every delay,
    // so a map whose ticker has stopped is fully there.
    if (!grown_) return -1;
    if (!growing_.running()) return 1e9;
    return growFrame_ - growStart_;
}

// A frame of the grow-in draws again only where it looks different from the last one.
void WorkMapView::updateGrowth(double before) {
    // A step is repainted in part only if it runs forward from a begun map; when the start was set
    // anew the span means nothing, and the whole map is drawn.
    const double now = growElapsed();
    // The pieces' places hold only while no layout change runs.
    if (!frameCache_ || content() != Content::map || !shown_ || mix_.running() || mix_.value() != 1 || before < 0 ||
        now < before)
        return update();
    update(layers_->growthBetween(before, now));
}

double WorkMapView::revealOf(Element element, int group, int task) const {
    if (drawingAtRest_) return Reveal::progress(1e9, 0);
    const double elapsed = growElapsed();
    if (elapsed < 0) return 0;
    return Reveal::progress(elapsed, MapNodes::revealDelay(element, group, task));
}

double WorkMapView::knobVisibility(const std::string& groupKey) const {
    // The knob shows on a folded project, and on an open one under the pointer. hover, toggleFold
    // and foldAll work out the same rule as their animation's target, so a change here belongs
    // there too.
    const bool visible = folded_.contains(groupKey) || hovered_ == "k:" + groupKey || hovered_ == "p:" + groupKey;
    return animated("k:" + groupKey, visible ? 1 : 0);
}

// The card grows in with the map (its fade; the widget keeps its size).
void WorkMapView::fadeCard(double opacity) {
    // At full opacity the effect is taken off, and the card is drawn straight to the window again.
    if (opacity >= 1) {
        card_->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = dynamic_cast<CardFade*>(card_->graphicsEffect());
    if (!effect) {
        effect = new CardFade(card_);
        card_->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void WorkMapView::regrow() {
    s_.recap->reloadModel();
    // growElapsed is -1 from here until grow runs on the next turn, so the frame between shows
    // none of the nodes instead of flashing the whole map.
    grown_ = false;
    growing_.stop();
    // With animations off the card is left as it is, since there is no fade to bring it back.
    if (!kit::AnimationClock::shared().disabled()) fadeCard(0);
    update();
    const auto grow = [this] {
        grown_ = true;
        // Set before the ticker starts, so nothing measures from the start of an earlier grow-in.
        growStart_ = growFrame_ = MapTicker::clockNow();
        growing_.start();
        if (growing_.running()) prepareGrowIn();  // animations off: grown at once
        // The first frame starts the motion whatever the preparing took.
        growStart_ = growFrame_ = MapTicker::clockNow();
        update();
    };
    if (!s_.mainQueue) return grow();
    s_.mainQueue->post([grow, alive = alive_.watch()] {
        if (alive) grow();
    });
}

// What the grow-in's first frames need and a hidden map let go of, made before the motion
// starts rather than in its first frame: the dot grid, the backdrop, the pieces' index, the
// sprites' atlas and its first sprites (the rest are made between the frames, a frame making
// only those growing in it that are not made yet). For the device of the last frame; a frame
// for another one makes its own.
void WorkMapView::prepareGrowIn() {
    if (!frameCache_ || !isVisible() || content() != Content::map || !shown_) return;
    // Before a first frame there is no transform to reuse, so one is made from the screen's ratio.
    const QTransform base = lastBase_ ? *lastBase_ : QTransform::fromScale(devicePixelRatioF(), devicePixelRatioF());
    const Picture picture = layers_->pictureOf(base, transform());
    if (!picture.plain) return;
    // The spacing comes first, as it decides whether there is a grid to make at all.
    backdrop_.setSpacing(gridSpacingFor(picture));
    if (backdrop_.spacing() > 0) backdrop_.makeGrid(picture, picture.view);
    backdrop_.makeBackdrop(picture);
    layers_->pieceIndex();
    layers_->spritesFor(picture,
                        std::chrono::duration<double, std::milli>(WorkMapLayers::spriteMillisecondsBeforeFirstFrame));
}

double WorkMapView::gridSpacingFor(const Picture& picture) const {
    const Point offset = MapSurface::offset(Size{panX_.value(), panY_.value()}, Size{drag_.x(), drag_.y()}, inset_.value());
    const auto grid = MapSurface::dotGrid(Size{double(width()), double(height())}, offset, scale());
    // From the window's units to the device's: a spacing of 24 at a ratio of 2 is 48 pixels. 0
    // means no grid at this scale.
    return grid ? grid->spacing * picture.base.m11() : 0;
}

// Runs on each step of the pulse and after changes of the map. It repaints only the leaves whose
// dots pulse in view, and stops the ticker when it finds none, so an idle map draws no frames.
void WorkMapView::updatePulses() {
    bool any = false;
    if (canAnimate() && content() == Content::map) {
        const QTransform t = transform();
        const QRectF view = QRectF(rect());
        for (const auto& item : items_) {
            if (item.kind != Kind::leaf) continue;
            if (!MapNodes::pulses(static_cast<MapNodes::StatusDot>(leaves_[item.group][item.task].dot))) continue;
            const QRectF shownFrame = t.mapRect(frameOf(item));
            if (!shownFrame.intersects(view)) continue;
            any = true;
            if (pulsing_.running()) update(shownFrame.toAlignedRect().adjusted(-2, -2, 2, 2));
        }
    }
    if (any && !pulsing_.running()) {
        // Starts the pulse from its beginning; while the ticker runs the time is left alone, so a
        // further pulsing task joins without a jump.
        pulseStart_ = MapTicker::clockNow();
        pulsing_.start();
    } else if (!any) {
        pulsing_.stop();
    }
}

// ---- Actions ----

void WorkMapView::hover(const std::string& key, bool inside) {
    const auto before = hovered_;
    if (inside) hovered_ = key;
    else if (hovered_ == key) hovered_.reset();
    if (before == hovered_) return;
    // Both ends of the change move: the old item fades back while the new one lights up.
    for (const std::optional<std::string>& changed : {before, hovered_}) {
        if (!changed) continue;
        const std::string& k = *changed;
        animation("h:" + k, 0).animate(hovered_ == k ? 1 : 0, MapMotion::hover);
        if (k.starts_with("p:") || k.starts_with("k:")) {
            const std::string group = k.substr(2);
            const bool visible = folded_.contains(group) || hovered_ == "k:" + group || hovered_ == "p:" + group;
            // A knob's animation made here starts at the opposite of its target; starting at the
            // target, there would be nothing to animate. Moving from a project to its own knob
            // leaves the target at 1.
            animation("k:" + group, visible ? 0 : 1).animate(visible ? 1 : 0, MapMotion::hover);
            updateMotion("k:" + group);
        }
        updateMotion("h:" + k);
    }
}

void WorkMapView::toggleFold(const std::string& groupKey) {
    const bool folding = !folded_.contains(groupKey);
    playSound(folding ? AlertSound::Interface::collapse : AlertSound::Interface::expand);
    if (folding) folded_.insert(groupKey);
    else folded_.erase(groupKey);
    const bool visible = folding || hovered_ == "k:" + groupKey || hovered_ == "p:" + groupKey;
    animation("k:" + groupKey, visible ? 0 : 1).animate(visible ? 1 : 0, MapMotion::hover);
    header_->setDay(groups_, allFolded(), dateText());
    // folded_ is already changed, so the layout has the new fold while places_ still holds the old
    // one to glide from.
    relayout(true);
}

void WorkMapView::foldAll() {
    // As long as one project is open this folds them all; only when all are folded does it open
    // them.
    const bool fold = !allFolded();
    playSound(fold ? AlertSound::Interface::collapse : AlertSound::Interface::expand);
    // Emptied before it is filled again, so keys of projects no longer on the map are dropped as
    // well.
    folded_.clear();
    if (fold)
        for (const auto& group : groups_) folded_.insert(group.key);
    for (const auto& group : groups_) {
        const bool visible = fold || hovered_ == "k:" + group.key || hovered_ == "p:" + group.key;
        animation("k:" + group.key, visible ? 0 : 1).animate(visible ? 1 : 0, MapMotion::hover);
    }
    header_->setDay(groups_, allFolded(), dateText());
    relayout(true);
}

void WorkMapView::toggleSummary() {
    // Chosen before the toggle below, which turns the state the sound is picked by.
    playSound(s_.recap->summaryOpen() ? AlertSound::Interface::collapse : AlertSound::Interface::expand);
    s_.recap->toggleSummary();
}

void WorkMapView::activate(const Item& item) {
    if (item.kind == Kind::project || item.kind == Kind::knob) return toggleFold(groups_[item.group].key);
    if (item.kind != Kind::leaf) return;
    const CodingSession* session = sessionOf(item);
    if (!session) return;
    // A copy, because the pointer leads into groups_, which a regrouping set off by the calls
    // below could replace.
    const CodingSession copy = *session;
    playSound(AlertSound::Interface::expand);
    if (!s_.monitor) return;
    if (HistoryPaneRules::action(copy) == HistoryPaneRules::RowAction::open) s_.monitor->open(copy);
    else s_.monitor->copyFallback(copy);
}

void WorkMapView::zoomIn() {
    // Set just around the call: the viewport's change handlers read it while step runs, and a
    // later change must not find it.
    animateNext_ = MapMotion::snappy;
    s_.viewport->step(MapViewport::zoomInFactor);
    animateNext_.reset();
}

void WorkMapView::zoomOut() {
    animateNext_ = MapMotion::snappy;
    s_.viewport->step(MapViewport::zoomOutFactor);
    animateNext_.reset();
}

void WorkMapView::fit() {
    animateNext_ = MapMotion::settle;
    s_.viewport->reset();
    animateNext_.reset();
}

// ---- Chrome ----

void WorkMapView::placeChrome() {
    const bool map = content() == Content::map;
    // Never a negative width: a window narrower than 48 gives the header 0.
    header_->setGeometry(24, 40, std::max(0, width() - 48), header_->sizeHint().height());
    card_->setVisible(map);
    if (map) {
        const QSize size = card_->widgetSize();
        // QRect's bottom is the last row inside, so 1 is added before the gap of 14: a header at
        // 40 with a height of 36 ends at 75, and the card starts at 90.
        card_->setGeometry(24, header_->geometry().bottom() + 1 + 14, size.width(), size.height());
    }
    zoom_->setVisible(map);
    const QSize zoomSize = zoom_->sizeHint();
    zoom_->setGeometry(width() - 18 - zoomSize.width(), height() - 18 - zoomSize.height(), zoomSize.width(),
                       zoomSize.height());
}

void WorkMapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChrome();
    // The fit depends on the window's size, so the percentage changes with it at the same zoom.
    updateZoomText();
}

void WorkMapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeChrome();
}

// A hidden map keeps none of its drawn images.
void WorkMapView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // prepareGrowIn makes them again when the map is next shown.
    layers_->clear();
    backdrop_.dropGrid();
}

// ---- Painting ----

// ---- Pointer ----

void WorkMapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressAt_ = event->position();
    dragging_ = false;
    pressed_.reset();
    if (const Item* item = itemAt(event->position())) {
        pressed_ = item->hoverKey;
        animation("press:" + item->hoverKey, 0).animate(1, MapMotion::snappy);
    }
    event->accept();
}

void WorkMapView::mouseMoveEvent(QMouseEvent* event) {
    if (pressAt_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF moved = event->position() - *pressAt_;
        // Less than 2 from the press is still a click: a move of (1, 1) is about 1.41 and does not
        // count, (2, 0) starts a drag.
        if (!dragging_ && std::hypot(moved.x(), moved.y()) >= 2) {
            dragging_ = true;
            if (pressed_) animation("press:" + *pressed_, 1).animate(0, MapMotion::snappy);
            // Given up as soon as a drag starts, so letting go over the same item does not
            // activate it.
            pressed_.reset();
        }
        // The whole way from the press, not the step since the last event; dragTo replaces drag_
        // with it.
        if (dragging_) dragTo(moved);
        return;
    }
    const Item* item = itemAt(event->position());
    const std::optional<std::string> key = item ? std::optional(item->hoverKey) : std::nullopt;
    if (key != hovered_) {
        const auto before = hovered_;
        // With a new item under the pointer this call already fades the old one, and the next does
        // nothing; the next is there for a move onto an empty place.
        if (key) hover(*key, true);
        if (before) hover(*before, false);
    }
    setCursor(item ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// A drag by whole pixels over the map at rest moves the window's pixels as one (the window
// system copies them: a frame sends only what is new) and draws only the strips it uncovers
// and what stays in place over the map; any other drag draws the window.
void WorkMapView::dragTo(QPointF moved) {
    const QPointF from = transform().map(QPointF());
    drag_ = moved;
    // The step is measured as the way the map's origin moves in the window, so it holds whatever
    // the offset makes of the drag.
    const QPointF by = transform().map(QPointF()) - from;
    const QPoint whole = by.toPoint();
    const double ratio = devicePixelRatioF();
    const auto integral = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    // The step must be whole in the window's units and in device pixels: at a ratio of 1.5 a step
    // of 1 is 1.5 pixels and cannot be copied, a step of 2 is 3 and can.
    const bool wholePixels =
        integral(by.x()) && integral(by.y()) && integral(whole.x() * ratio) && integral(whole.y() * ratio);
    if (whole.isNull() || !wholePixels || content() != Content::map || !lastBase_ ||
        !layers_->movesAsOne(layers_->pictureOf(*lastBase_, transform())))
        return update();
    // The rows under the fade are drawn again whatever moves: they are not moved.
    const QRect moving = rect().adjusted(0, WorkMapBackdrop::fadeHeight, 0, 0);
    // Qt moves these pixels, asks for a repaint of the strip this uncovers, and leaves the child
    // widgets where they are.
    scroll(whole.x(), whole.y(), moving);
    // What stays in place is drawn again where it is and where its pixels were moved to.
    const QRegion fixed = fixedOverMap();
    // The moved copy of the header, say, would otherwise trail beside the real one. It is cut to
    // the moved part, as nothing outside was copied.
    update(fixed + (fixed.translated(whole) & moving));
}

QRegion WorkMapView::fixedOverMap() const {
    QRegion out(0, 0, width(), WorkMapBackdrop::fadeHeight);
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisible()) out += child->geometry();
    return out;
}

void WorkMapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressAt_) return QWidget::mouseReleaseEvent(event);
    pressAt_.reset();
    if (dragging_) {
        dragging_ = false;
        const QPointF moved = drag_;
        // Zeroed before endDrag: the pan takes the distance over inside that call, and with both
        // in place it would count twice.
        drag_ = {};
        s_.viewport->endDrag(Size{moved.x(), moved.y()});
        update();
        return;
    }
    if (!pressed_) return;
    const std::string key = *pressed_;
    pressed_.reset();
    animation("press:" + key, 1).animate(0, MapMotion::snappy);
    const Item* item = itemAt(event->position());
    // Acts only when let go on the item that was pressed; sliding off it takes the click back.
    if (item && item->hoverKey == key) {
        // A copy, because folding a project rebuilds items_ inside activate, and the pointer would
        // lead into the old list.
        const Item copy = *item;
        activate(copy);
    }
}

void WorkMapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !itemAt(event->position()) && content() == Content::map) {
        fit();
        event->accept();
        return;
    }
    // Qt sends a double click in place of the second press, so on an item it is handled as a press
    // and two quick clicks on a project fold and unfold it.
    mousePressEvent(event);
}

void WorkMapView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (hovered_) hover(*hovered_, false);
}

void WorkMapView::contextMenuEvent(QContextMenuEvent* event) {
    const Item* item = itemAt(event->pos());
    if (!item || item->kind != Kind::leaf) return;
    const CodingSession* session = sessionOf(*item);
    if (!session) return;
    // Copied before the menu opens: exec runs an event loop in which a regrouping may replace the
    // items. A menu closed without a choice returns null and does nothing.
    const Item copy = *item;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("workMap.menu"));
    QAction* action =
        menu.addAction(QString::fromStdString(HistoryPaneRules::actionTitle(HistoryPaneRules::action(*session))));
    action->setObjectName(QStringLiteral("workMap.menu.action"));
    if (menu.exec(event->globalPos()) == action) activate(copy);
}

bool WorkMapView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const Item* item = itemAt(help->pos());
        if (item && !item->tooltip.isEmpty()) QToolTip::showText(help->globalPos(), plainToolTip(item->tooltip), this);
        else QToolTip::hideText();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::BeginNativeGesture) {
            pinch_ = 1;
        } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Steps under 0.01 are passed over until the pinch has begun, so resting fingers do
            // not zoom. After 0.02 the factor is 1.02, and a step of 0.005 then counts and gives
            // 1.0251.
            if (std::abs(gesture->value()) >= 0.01 || pinch_ != 1) pinch_ *= 1 + gesture->value();
            updateZoomText();
            update();
        } else if (gesture->gestureType() == Qt::EndNativeGesture) {
            const double magnification = pinch_;
            // Back to 1 before endPinch, because the zoom's change handler writes the percentage
            // with pinch_ in it, and a pinch of 1.5 would count twice.
            pinch_ = 1;
            s_.viewport->endPinch(magnification);
            updateZoomText();
            update();
        }
        return true;
    }
    default: break;
    }
    return QWidget::event(event);
}

std::vector<PaintedItems::Item> WorkMapView::paintedItems() const {
    std::vector<PaintedItems::Item> out;
    if (content() != Content::map) return out;
    const QTransform t = transform();
    for (const auto& item : items_) {
        // A knob less than half faded in is left out, and so, below, is an item outside the
        // window: the list holds what can be seen.
        if (item.kind == Kind::knob && knobVisibility(groups_[item.group].key) < 0.5) continue;
        const QRect frame = t.mapRect(frameOf(item)).toAlignedRect();
        if (!frame.intersects(rect())) continue;
        out.push_back({item.probeName, frame, item.accessibleName.toStdString()});
    }
    return out;
}

}  // namespace veviva
