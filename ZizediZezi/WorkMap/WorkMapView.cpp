#include "ZizediZezi/WorkMap/WorkMapView.h"

#include "VevivaCore/AI/WorkRecap.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Settings/HistoryPaneRules.h"
#include "VevivaCore/Support/VisibleText.h"
#include "VevivaCore/WorkMap/MapSurface.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Settings/SettingsBlocks.h"
#include "ZizediZezi/Terminals/ProviderAppIcon.h"
#include "ZizediZezi/WorkMap/MapStyles.h"
#include "ZizediZezi/WorkMap/WorkMapAccessible.h"
#include "ZizediZezi/WorkMap/WorkMapChrome.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace veviva {

namespace {

using kit::Typography::Weight;
namespace Palette = kit::Palette;
using Element = MapNodes::Element;
using Kind = WorkMapView::Item::Kind;

constexpr double knobReach = 112;  // from the project's centre to its knob's
const QColor statusRed(255, 69, 58);

QColor faded(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)) * colour.alphaF());
    return colour;
}

QString shown(const std::string& text) {
    return QString::fromStdString(visibletext::escaped(text, visibletext::LineBreaks::escape));
}

const QFont& titleFont() {
    static const QFont font = kit::Typography::font(12.5, Weight::medium);
    return font;
}
const QFont& timeFont() {
    static const QFont font = kit::Typography::font(10.5, Weight::regular, true);
    return font;
}
const QFont& projectFont() {
    static const QFont font = kit::Typography::font(14, Weight::semibold);
    return font;
}
const QFont& lineFont() {
    static const QFont font = kit::Typography::font(11);
    return font;
}

QColor dotColour(MapNodes::StatusDot dot) {
    switch (dot) {
    case MapNodes::StatusDot::running: return Palette::green;
    case MapNodes::StatusDot::waiting: return Palette::orange;
    case MapNodes::StatusDot::failed: return statusRed;
    case MapNodes::StatusDot::none: break;
    }
    return {};
}

// A soft shadow under a rounded rectangle: widening rings of falling alpha.
void softShadow(QPainter& p, const QRectF& rect, double corner, const QColor& colour, double opacity, double radius,
                QPointF offset) {
    if (opacity <= 0) return;
    p.setPen(Qt::NoPen);
    const int steps = 4;
    for (int i = steps; i >= 1; --i) {
        const double grow = radius * i / steps;
        p.setBrush(faded(colour, opacity / steps));
        p.drawRoundedRect(rect.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), corner + grow / 2,
                          corner + grow / 2);
    }
}

// Scales the painter about `anchor`.
void scaleAbout(QPainter& p, QPointF anchor, double scale) {
    if (scale == 1) return;
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
}

}  // namespace

QColor WorkMapView::groupColour(int offset) {
    static const QColor palette[7] = {{10, 132, 255}, {191, 90, 242}, {255, 159, 10}, {48, 209, 88},
                                      {255, 55, 95},  {100, 210, 255}, {94, 92, 230}};
    return palette[((offset % 7) + 7) % 7];
}

WorkMapView::WorkMapView(Services services, QWidget* parent)
    : QWidget(parent),
      s_(std::move(services)),
      growing_(
          [this](double now) {
              update();
              fadeCard(Reveal::opacity(Reveal::progress(now - growStart_, cardDelay)));
              if (now - growStart_ > Reveal::settledAfter()) {
                  growing_.stop();
                  sprites_ = {};  // grown in: the map at rest is drawn as one image
                  fadeCard(1);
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
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    roots_ = std::make_unique<RepositoryRoots>(s_.executor ? s_.executor : BackgroundExecutor::system(), s_.mainQueue);
    dates_ = std::make_unique<HistoryPaneRules::Dates>(s_.calendar().zoneID(), "zh_CN");
    const auto repaint = [this] { update(); };
    mix_.setOnChange(repaint);
    mix_.setOnFinished([this] {
        entering_.clear();
        leaving_.clear();
    });
    zoomShown_.setOnChange(repaint);
    panX_.setOnChange(repaint);
    panY_.setOnChange(repaint);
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
        regroupPosted_ = true;
        if (!s_.mainQueue) return regroup();
        s_.mainQueue->post([this, alive = std::weak_ptr<char>(alive_)] {
            if (alive.expired()) return;
            regroup();
        });
    };
    subscriptions_ += s_.history->sessions.changes([later](const auto&) { later(); });
    subscriptions_ += s_.history->loadedAt.changes([this](const auto&) { placeChrome(), update(); });
    subscriptions_ += s_.history->isLoading.subscribe([this](bool loading) {
        header_->setLoading(loading);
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
            if (sessions == live_) return;
            live_ = sessions;
            later();
        });
    subscriptions_ += s_.recap->projectLines.changes([this](const auto&) { rebuildItems(), update(); });
    subscriptions_ += s_.recap->summaryOpen.changes([this](bool open) {
        header_->setSummaryOpen(open);
        inset_.animate(MapSurface::topInset(open), MapMotion::settle);
        placeChrome();
    });
    subscriptions_ += s_.viewport->zoom.changes([this](double zoom) {
        if (animateNext_) zoomShown_.animate(zoom, *animateNext_);
        else zoomShown_.set(zoom);
        updateZoomText();
    });
    subscriptions_ += s_.viewport->pan.changes([this](Size pan) {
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
        if (!s_.mainQueue) return updatePulses();
        s_.mainQueue->post([this, alive = std::weak_ptr<char>(alive_)] {
            if (!alive.expired()) updatePulses();
        });
    });
    subscriptions_ += s_.viewport->shown.changes([this](int) { regrow(); });
    zoomShown_.set(s_.viewport->zoom());
    panX_.set(s_.viewport->pan().width);
    panY_.set(s_.viewport->pan().height);
    regroup();
}

WorkMapView::~WorkMapView() = default;

// ---- State ----

WorkMapView::Content WorkMapView::content() const {
    if (!groups_.empty()) return Content::map;
    if (s_.history->isLoading() && !s_.history->loadedAt()) return Content::loading;
    return Content::empty;
}

bool WorkMapView::allFolded() const {
    if (groups_.empty()) return false;
    return std::all_of(groups_.begin(), groups_.end(), [&](const auto& g) { return folded_.contains(g.key); });
}

bool WorkMapView::canAnimate() const { return s_.viewport->onScreen(); }

void WorkMapView::playSound(AlertSound::Interface sound) const {
    if (s_.sounds) s_.sounds->play(sound);
}

void WorkMapView::regroup() {
    regroupPosted_ = false;
    const Date now = s_.clock->now();
    const LocalCalendar calendar = s_.calendar();
    day_ = calendar.startOfDay(now);
    roots_->track(ProjectGroups::folders(s_.history->sessions(), live_));
    groups_ = ProjectGroups::today(s_.history->sessions(), live_, now, calendar, *roots_);

    leaves_.assign(groups_.size(), {});
    std::set<std::pair<std::string, double>> seenTitles;
    const QFontMetricsF titles(titleFont()), times(timeFont());
    std::vector<WorkDay::Project> projects;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        WorkDay::Project project{groups_[i].project, {}, {}};
        for (const auto& session : groups_[i].sessions) {
            Leaf leaf;
            leaf.width = MapNodes::leafWidth(session);
            leaf.provider = session.provider;
            leaf.dot = static_cast<int>(MapNodes::statusDot(session.status));
            // Formatting and eliding are the costly part of a regrouping: kept per minute and per title.
            const auto minute = std::chrono::duration_cast<std::chrono::minutes>(session.updatedAt.time_since_epoch()).count();
            auto time = clockTimes_.find(minute);
            if (time == clockTimes_.end()) {
                const QString text = QString::fromStdString(dates_->clockTime(session.updatedAt));
                time = clockTimes_.emplace(minute, std::make_pair(text, times.horizontalAdvance(text))).first;
            }
            leaf.time = time->second.first;
            leaf.timeWidth = time->second.second;
            const double room = std::max(0.0, leaf.width - (12 + 14 + 7 + 7 + leaf.timeWidth + (leaf.dot ? 13 : 0)));
            const std::string title = MapNodes::taskTitle(session);
            auto elided = titles_.find({title, room});
            if (elided == titles_.end()) {
                const QString text = titles.elidedText(shown(title), Qt::ElideRight, room);
                elided = titles_.emplace(std::make_pair(title, room), std::make_pair(text, titles.horizontalAdvance(text))).first;
            }
            leaf.title = elided->second.first;
            leaf.titleWidth = elided->second.second;
            seenTitles.insert(elided->first);
            leaves_[i].push_back(std::move(leaf));
            project.statuses.push_back(session.status);
            project.times.push_back(session.updatedAt);
        }
        projects.push_back(std::move(project));
    }
    // Titles no task shows any more are forgotten; the times are bounded by the minutes of a day or two.
    std::erase_if(titles_, [&](const auto& entry) { return !seenTitles.contains(entry.first); });
    if (clockTimes_.size() > 4000) clockTimes_.clear();
    header_->setDay(groups_, allFolded(), dateText());
    card_->setDay(groups_, WorkDay::facts(projects, WorkDay::localClockface()));
    relayout(grown_ && isVisible());
    scheduleMidnight();
}

void WorkMapView::scheduleMidnight() {
    if (!s_.mainQueue) return;
    const Date now = s_.clock->now();
    const double seconds = secondsBetween(now, s_.calendar().startOfNextDay(now));
    midnight_.schedule(*s_.mainQueue, std::max(seconds, 0.0) + 0.5, [this] { regroup(); });
}

QString WorkMapView::dateText() const { return QString::fromStdString(dates_->date(s_.clock->now())); }

void WorkMapView::relayout(bool animated) {
    ++revision_;
    std::vector<int> counts, shownCounts;
    for (const auto& group : groups_) {
        counts.push_back(int(group.sessions.size()));
        shownCounts.push_back(folded_.contains(group.key) ? 0 : int(group.sessions.size()));
    }
    full_.emplace(counts);
    shown_.emplace(counts, shownCounts);
    const QPointF centre(shown_->size.width / 2, shown_->size.height / 2);
    std::map<std::string, QPointF> targets;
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
        places[key] = {animated && known ? position(key) : to, to};
    }
    // Nothing moves, comes or goes (a task's state or time changed): no glide, so the map is
    // drawn once and kept rather than afresh for each of the glide's frames.
    const bool moves = !entering_.empty() || !leaving_.empty() ||
                       std::any_of(places.begin(), places.end(), [](const auto& entry) { return entry.second.from != entry.second.to; });
    places_ = std::move(places);
    if (animated && moves) {
        mix_.set(0);
        mix_.animate(1, MapMotion::settle);
    } else {
        mix_.set(1);
    }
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
        const bool last = n == 1 && row.textStart() + row.textLength() < line.size();
        const QString text = line.mid(row.textStart(), last ? -1 : row.textLength());
        out.lines.push_back(last ? QFontMetricsF(lineFont()).elidedText(text.trimmed(), Qt::ElideRight, width) : text.trimmed());
    }
    layout.endLayout();
    return out;
}

void WorkMapView::rebuildItems() {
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
        const QString second = line != lines.end() ? shown(line->second) : QString::fromStdString(WorkTally(statuses).line());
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
    for (auto& item : items_) item.rect = frameOf(item);
}

const CodingSession* WorkMapView::sessionOf(const Item& item) const {
    if (item.group < 0 || item.group >= int(groups_.size()) || item.task < 0) return nullptr;
    const auto& sessions = groups_[item.group].sessions;
    return item.task < int(sessions.size()) ? &sessions[item.task] : nullptr;
}

// ---- Geometry ----

QPointF WorkMapView::position(const std::string& key) const {
    const auto it = places_.find(key);
    if (it == places_.end()) return {};
    const double t = mix_.value();
    return it->second.from + (it->second.to - it->second.from) * t;
}

double WorkMapView::fitScale() const {
    if (!full_) return 1;
    return MapSurface::fitScale(Size{double(width()), double(height())}, inset_.value(), full_->size);
}

double WorkMapView::scale() const { return fitScale() * zoomShown_.value() * pinch_; }

QString WorkMapView::percent() const {
    const double fit = full_ ? MapSurface::fitScale(Size{double(width()), double(height())}, inset_.target(), full_->size) : 1;
    return QString::fromStdString(MapSurface::percent(fit * s_.viewport->zoom() * pinch_));
}

void WorkMapView::updateZoomText() { zoom_->setPercent(percent()); }

QTransform WorkMapView::transform() const {
    const Point offset = MapSurface::offset(Size{panX_.value(), panY_.value()}, Size{drag_.x(), drag_.y()}, inset_.value());
    const double s = scale();
    QTransform t;
    t.translate(width() / 2.0 + offset.x, height() / 2.0 + offset.y);
    t.scale(s, s);
    return t;
}

QRectF WorkMapView::frameOf(const Item& item) const {
    const double side = item.group >= 0 && shown_ && item.group < int(shown_->branches.size())
                            ? shown_->branches[item.group].side
                            : 1;
    switch (item.kind) {
    case Kind::root: {
        const QPointF c = position("root");
        return {c.x() - MapLayout::rootW / 2, c.y() - MapLayout::rootH / 2, MapLayout::rootW, MapLayout::rootH};
    }
    case Kind::project: {
        const QPointF c = position("p:" + groups_[item.group].key);
        return {c.x() - MapLayout::projectW / 2, c.y() - MapLayout::projectH / 2, MapLayout::projectW, MapLayout::projectH};
    }
    case Kind::knob: {
        const QPointF c = position("p:" + groups_[item.group].key) + QPointF(side * knobReach, 0);
        return {c.x() - 10, c.y() - 10, 20, 20};
    }
    case Kind::leaf: {
        const QPointF near = position("l:" + item.hoverKey);
        const double w = leaves_[item.group][item.task].width;
        const double left = side > 0 ? near.x() : near.x() - w;
        return {left, near.y() - 28, w, 30};
    }
    }
    return {};
}

QRectF WorkMapView::placeOf(const Item& item) const { return transform().mapRect(frameOf(item)); }

const WorkMapView::Item* WorkMapView::item(const std::string& hoverKey) const {
    for (const auto& item : items_)
        if (item.hoverKey == hoverKey) return &item;
    return nullptr;
}

const WorkMapView::Item* WorkMapView::itemAt(QPointF point) const {
    if (content() != Content::map) return nullptr;
    bool invertible = false;
    const QPointF at = transform().inverted(&invertible).map(point);
    if (!invertible) return nullptr;
    // Later elements lie above earlier ones.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const QRectF frame = frameOf(*it);
        if (!frame.contains(at)) continue;
        if (it->kind == Kind::knob) {
            const QPointF d = at - frame.center();
            if (d.x() * d.x() + d.y() * d.y() > 100) continue;
        }
        if (it->kind == Kind::root) continue;  // it has no action
        return &*it;
    }
    return nullptr;
}

// ---- Motion ----

kit::Animation& WorkMapView::animation(const std::string& key, double initial) {
    auto& slot = animations_[key];
    if (!slot) slot = std::make_unique<kit::Animation>(initial, [this] { update(); });
    return *slot;
}

double WorkMapView::animated(const std::string& key, double fallback) const {
    if (drawingAtRest_) return fallback;
    const auto it = animations_.find(key);
    return it == animations_.end() ? fallback : it->second->value();
}

double WorkMapView::growElapsed() const {
    if (!grown_) return -1;
    if (!growing_.running()) return 1e9;
    return MapTicker::clockNow() - growStart_;
}

double WorkMapView::revealOf(Element element, int group, int task) const {
    if (drawingAtRest_) return Reveal::progress(1e9, 0);
    const double elapsed = growElapsed();
    if (elapsed < 0) return 0;
    return Reveal::progress(elapsed, MapNodes::revealDelay(element, group, task));
}

double WorkMapView::knobVisibility(const std::string& groupKey) const {
    const bool visible = folded_.contains(groupKey) || hovered_ == "k:" + groupKey || hovered_ == "p:" + groupKey;
    return animated("k:" + groupKey, visible ? 1 : 0);
}

// The card grows in with the map (its fade; the widget keeps its size).
void WorkMapView::fadeCard(double opacity) {
    if (opacity >= 1) {
        card_->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(card_);
        card_->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void WorkMapView::regrow() {
    s_.recap->reloadModel();
    grown_ = false;
    growing_.stop();
    if (!kit::AnimationClock::shared().disabled()) fadeCard(0);
    update();
    const auto grow = [this] {
        grown_ = true;
        growStart_ = MapTicker::clockNow();
        growing_.start();
        if (growing_.running()) prepareGrowIn();  // animations off: grown at once
        growStart_ = MapTicker::clockNow();  // the first frame starts the motion whatever the preparing took
        update();
    };
    if (!s_.mainQueue) return grow();
    s_.mainQueue->post([grow, alive = std::weak_ptr<char>(alive_)] {
        if (!alive.expired()) grow();
    });
}

// What the grow-in's first frames need and a hidden map let go of, made before the motion
// starts rather than in its first frame: the dot grid, the pieces' index and the sprites' atlas
// (the sprites themselves come a few each frame). For the device of the last frame; a frame
// for another one makes its own.
void WorkMapView::prepareGrowIn() {
    if (!frameCache_ || !isVisible() || content() != Content::map || !shown_) return;
    const QTransform base = lastBase_ ? *lastBase_ : QTransform::fromScale(devicePixelRatioF(), devicePixelRatioF());
    const Picture picture = pictureOf(base, transform());
    if (!picture.plain) return;
    gridSpacing_ = gridSpacingFor(picture);
    if (gridSpacing_ > 0) makeGrid(picture, picture.view);
    pieceIndex();
    spritesFor(picture);
}

double WorkMapView::gridSpacingFor(const Picture& picture) const {
    const Point offset = MapSurface::offset(Size{panX_.value(), panY_.value()}, Size{drag_.x(), drag_.y()}, inset_.value());
    const auto grid = MapSurface::dotGrid(Size{double(width()), double(height())}, offset, scale());
    return grid ? grid->spacing * picture.base.m11() : 0;
}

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
    for (const std::optional<std::string>& changed : {before, hovered_}) {
        if (!changed) continue;
        const std::string& k = *changed;
        animation("h:" + k, 0).animate(hovered_ == k ? 1 : 0, MapMotion::hover);
        if (k.starts_with("p:") || k.starts_with("k:")) {
            const std::string group = k.substr(2);
            const bool visible = folded_.contains(group) || hovered_ == "k:" + group || hovered_ == "p:" + group;
            animation("k:" + group, visible ? 0 : 1).animate(visible ? 1 : 0, MapMotion::hover);
        }
    }
    update();
}

void WorkMapView::toggleFold(const std::string& groupKey) {
    const bool folding = !folded_.contains(groupKey);
    playSound(folding ? AlertSound::Interface::collapse : AlertSound::Interface::expand);
    if (folding) folded_.insert(groupKey);
    else folded_.erase(groupKey);
    const bool visible = folding || hovered_ == "k:" + groupKey || hovered_ == "p:" + groupKey;
    animation("k:" + groupKey, visible ? 0 : 1).animate(visible ? 1 : 0, MapMotion::hover);
    header_->setDay(groups_, allFolded(), dateText());
    relayout(true);
}

void WorkMapView::foldAll() {
    const bool fold = !allFolded();
    playSound(fold ? AlertSound::Interface::collapse : AlertSound::Interface::expand);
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
    playSound(s_.recap->summaryOpen() ? AlertSound::Interface::collapse : AlertSound::Interface::expand);
    s_.recap->toggleSummary();
}

void WorkMapView::activate(const Item& item) {
    if (item.kind == Kind::project || item.kind == Kind::knob) return toggleFold(groups_[item.group].key);
    if (item.kind != Kind::leaf) return;
    const CodingSession* session = sessionOf(item);
    if (!session) return;
    const CodingSession copy = *session;
    playSound(AlertSound::Interface::expand);
    if (!s_.monitor) return;
    if (HistoryPaneRules::action(copy) == HistoryPaneRules::RowAction::open) s_.monitor->open(copy);
    else s_.monitor->copyFallback(copy);
}

void WorkMapView::zoomIn() {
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
    header_->setGeometry(24, 40, std::max(0, width() - 48), header_->sizeHint().height());
    card_->setVisible(map);
    if (map) {
        const QSize size = card_->widgetSize();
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
    updateZoomText();
}

void WorkMapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeChrome();
}

// A hidden map keeps none of its drawn images.
void WorkMapView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    cache_ = {};
    sprites_ = {};
    lastKey_ = {};
    gridImage_ = {};
}

// ---- Painting ----

void WorkMapView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), VevivaStyle::background());
    p.setRenderHint(QPainter::Antialiasing);
    const Content what = content();
    if (what == Content::map) {
        const QTransform t = transform();
        const Picture picture = pictureOf(p.deviceTransform(), t);
        lastBase_ = picture.base;
        gridSpacing_ = gridSpacingFor(picture);
        // The drawn map at rest comes with its own backdrop.
        const bool cached = paintCached(p, picture);
        if (gridSpacing_ > 0) {
            // The dots lie at whole spacings from the map's centre and move with it as one image.
            p.save();
            p.setWorldTransform(QTransform::fromTranslate(picture.whole.x(), picture.whole.y()) * picture.base.inverted());
            p.setClipRegion(cached ? QRegion(picture.view).subtracted(cache_.rect) : QRegion(picture.view));
            paintGrid(p, picture, picture.view);
            p.restore();
        }
        if (!cached) {
            const QRectF visible = t.inverted().mapRect(QRectF(event->rect()).adjusted(-4, -4, 4, 4));
            if (!paintGrowing(p, picture, visible)) {
                p.save();
                p.setTransform(t, true);
                paintMap(p, visible);
                p.restore();
            }
        }
    } else if (what == Content::loading) {
        const QPointF centre = QRectF(rect()).center();
        const double angle = std::fmod((MapTicker::clockNow() - loadingStart_) * 360, 360);
        p.save();
        p.translate(centre.x() - 70, centre.y());
        p.rotate(angle);
        p.setPen(QPen(Palette::ink2, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(-7, -7, 14, 14), 0, 270 * 16);
        p.restore();
        p.setFont(kit::Typography::font(13));
        p.setPen(Palette::ink2);
        p.drawText(QRectF(centre.x() - 56, centre.y() - 12, 200, 24), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("正在读取今天的记录…"));
    } else {
        paintEmpty(p);
    }
    // The chrome's backdrop: the background fading out below the header.
    QLinearGradient fade(0, 0, 0, 120);
    fade.setColorAt(0, VevivaStyle::background());
    fade.setColorAt(1, faded(VevivaStyle::background(), 0));
    p.fillRect(QRectF(0, 0, width(), 120), fade);
}

void WorkMapView::paintEmpty(QPainter& p) {
    const double reveal = growElapsed() < 0 ? 0 : Reveal::progress(growElapsed(), 0.05);
    const QPointF centre = QRectF(rect()).center();
    p.save();
    p.setOpacity(Reveal::opacity(reveal));
    scaleAbout(p, centre, Reveal::scale(reveal));
    const QString title = QStringLiteral("今天还没有任务");
    const QString line = QStringLiteral("Codex 或 Claude Code 今天有会话后，会在这里长成一张图。");
    const double top = centre.y() - (36 + 10 + 20 + 10 + 16) / 2.0;
    kit::Icons::paint(p, QRectF(centre.x() - 18, top, 36, 36), "point.3.filled.connected.trianglepath.dotted",
                      faded(VevivaStyle::accent(), 0.85));
    p.setFont(kit::Typography::font(15, Weight::semibold));
    p.setPen(Palette::ink);
    p.drawText(QRectF(0, top + 46, width(), 20), Qt::AlignCenter, title);
    p.setFont(kit::Typography::font(12));
    p.setPen(Palette::ink2);
    p.drawText(QRectF(0, top + 76, width(), 16), Qt::AlignCenter, line);
    p.restore();
}

std::vector<WorkMapView::Piece> WorkMapView::pieces() const {
    std::vector<Piece> out;
    if (!shown_) return out;
    out.reserve(items_.size() * 2);
    // Branches first, under every node.
    const QPointF root = position("root");
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const double side = shown_->branches[i].side;
        const QPointF project = position("p:" + groups_[i].key);
        const QPointF from = root + QPointF(side * MapLayout::rootW / 2, 0);
        const QPointF to = project - QPointF(side * MapLayout::projectW / 2, 0);
        out.push_back({Piece::Kind::branch, int(i), -1, -1, QRectF(from, to).normalized().adjusted(-5, -5, 5, 5), {}, from, to});
        if (folded_.contains(groups_[i].key)) continue;
        const QPointF far = project + QPointF(side * MapLayout::projectW / 2, 0);
        for (std::size_t k = 0; k < groups_[i].sessions.size(); ++k) {
            const QPointF near = position("l:" + groups_[i].sessions[k].id());
            const double underline = leaves_[i][k].width * side;
            out.push_back({Piece::Kind::leafBranch, int(i), int(k), -1, QRectF(far, near).normalized().adjusted(-2, -2, 2, 2),
                           QRectF(near, near + QPointF(underline, 0)).normalized().adjusted(-2, -2, 2, 2), far, near});
        }
    }
    // Then the nodes: their frames with room for a shadow, a hover's growth and a pulse.
    for (std::size_t n = 0; n < items_.size(); ++n) {
        const Item& item = items_[n];
        const QRectF frame = frameOf(item);
        QRectF bounds;
        switch (item.kind) {
        case Kind::root:
        case Kind::project: bounds = frame.adjusted(-20, -20, 20, 24); break;
        case Kind::knob: bounds = frame.adjusted(-8, -8, 8, 8); break;
        case Kind::leaf: {
            const double grow = 0.03 * frame.width() + 2;
            bounds = frame.adjusted(-grow, -2, grow, 2);
            break;
        }
        }
        out.push_back({Piece::Kind::node, item.group, item.task, int(n), bounds, {}, frame.center(), frame.center()});
    }
    return out;
}

void WorkMapView::paintPiece(QPainter& p, const Piece& piece) {
    const int i = piece.group;
    switch (piece.kind) {
    case Piece::Kind::branch: {
        const double opacity = Reveal::opacity(revealOf(Element::branch, i));
        if (opacity <= 0) return;
        if (spriteWorld_ && paintSprite(p, int(items_.size()) + i, opacity, 1)) return;
        p.setPen(Qt::NoPen);
        p.setBrush(faded(groupColour(i), 0.85 * opacity));
        p.drawPath(taperBranch(piece.from, piece.to, 8, 3));
        return;
    }
    case Piece::Kind::leafBranch: {
        const double grown = Reveal::opacity(revealOf(Element::leafBranch, i, piece.task));
        if (grown <= 0) return;
        const double fade = entering_.contains("l:" + groups_[i].sessions[piece.task].id()) ? mix_.value() : 1;
        if (spriteWorld_ && fade == 1 && paintLineSprite(p, i, piece.task, grown)) return;
        QPen pen(faded(groupColour(i), 0.7 * fade), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        const QPainterPath path = leafBranch(piece.from, piece.to, leaves_[i][piece.task].width * shown_->branches[i].side);
        if (grown < 1) {
            // The line draws itself: a dash as long as the grown part.
            const double length = path.length() / 1.5;
            pen.setDashPattern({length * grown + 0.01, length + 1});
        }
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        return;
    }
    case Piece::Kind::node: {
        const Item& item = items_[piece.item];
        const QRectF frame = frameOf(item);
        switch (item.kind) {
        case Kind::root:
            if (!spriteWorld_ || !paintNodeSprite(p, piece.item, Element::root)) paintRoot(p, frame);
            break;
        case Kind::project:
            if (!spriteWorld_ || !paintNodeSprite(p, piece.item, Element::project)) paintProject(p, item, frame);
            break;
        case Kind::knob: paintKnob(p, item, frame); break;
        case Kind::leaf:
            if (!spriteWorld_ || !paintLeafSprite(p, piece.item)) paintLeaf(p, item, frame, shown_->branches[item.group].side);
            break;
        }
        return;
    }
    }
}

void WorkMapView::paintMap(QPainter& p, const QRectF& visible) {
    if (!shown_) return;
    const auto all = pieces();
    const auto meets = [&](const Piece& piece) {
        if (piece.kind != Piece::Kind::node) return piece.bounds.intersects(visible) || piece.under.intersects(visible);
        // A task entering slides in from its project.
        return piece.bounds.adjusted(-28, -20, 28, 24).intersects(visible);
    };
    auto node = std::find_if(all.begin(), all.end(), [](const Piece& piece) { return piece.kind == Piece::Kind::node; });
    for (auto it = all.begin(); it != node; ++it)
        if (meets(*it)) paintPiece(p, *it);
    paintLeaving(p, visible);
    for (auto it = node; it != all.end(); ++it)
        if (meets(*it)) paintPiece(p, *it);
}

void WorkMapView::paintRoot(QPainter& p, const QRectF& frame) {
    const double reveal = revealOf(Element::root, 0, 0);
    if (Reveal::opacity(reveal) <= 0) return;
    p.save();
    p.setOpacity(Reveal::opacity(reveal));
    scaleAbout(p, frame.center(), Reveal::scale(reveal));
    softShadow(p, frame, 18, Qt::black, 0.45, 16, {0, 6});
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    fill.setColorAt(1, QColor::fromRgbF(0.84f, 0.84f, 0.84f));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, 18, 18);
    long long total = 0;
    for (const auto& group : groups_) total += static_cast<long long>(group.sessions.size());
    const QColor ink = QColor::fromRgbF(0, 0, 0, 0.86f);
    p.setPen(ink);
    p.setFont(kit::Typography::font(18, Weight::bold));
    p.drawText(QRectF(frame.x(), frame.y() + 8, frame.width(), 24), Qt::AlignCenter, QStringLiteral("今天"));
    p.setPen(faded(ink, 0.55));
    p.setFont(kit::Typography::font(11, Weight::medium));
    p.drawText(QRectF(frame.x(), frame.y() + 33, frame.width(), 16), Qt::AlignCenter,
               QString::number(total) + QStringLiteral(" 个任务"));
    p.restore();
}

void WorkMapView::paintProject(QPainter& p, const Item& item, const QRectF& frame) {
    const int i = item.group;
    const double reveal = revealOf(Element::project, i, 0);
    if (Reveal::opacity(reveal) <= 0) return;
    const QColor colour = groupColour(i);
    const double hover = animated("h:" + item.hoverKey, 0);
    const double press = animated("press:" + item.hoverKey, 0);
    p.save();
    p.setOpacity(Reveal::opacity(reveal));
    scaleAbout(p, frame.center(),
               Reveal::scale(reveal) * (1 + 0.025 * hover) * (1 - (1 - NodePress::pressedScale) * press));
    softShadow(p, frame, 14, colour, 0.18 + 0.32 * hover, 6 + 10 * hover, {0, 3});
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, faded(colour, 0.86));
    fill.setColorAt(1, faded(colour, 0.66));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, 14, 14);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    if (press > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(0.05 * press)));
        p.drawRoundedRect(frame, 14, 14);
    }
    const QRectF text = frame.adjusted(14, 10, -14, -10);
    const ProjectText& texts = projectTexts_[i];
    const QFontMetricsF names(projectFont()), small(lineFont());
    p.setPen(Qt::white);
    p.setFont(projectFont());
    p.drawText(QPointF(text.x(), text.y() + names.ascent()), texts.name);
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.82f));
    p.setFont(lineFont());
    double y = text.y() + names.height() + 3 + small.ascent();
    for (const auto& line : texts.lines) {
        p.drawText(QPointF(text.x(), y), line);
        y += small.lineSpacing();
    }
    p.restore();
}

void WorkMapView::paintKnob(QPainter& p, const Item& item, const QRectF& frame) {
    const int i = item.group;
    const auto& group = groups_[i];
    const double visibility = knobVisibility(group.key);
    const double reveal = revealOf(Element::knob, i, 0);
    const double opacity = visibility * Reveal::opacity(reveal);
    if (opacity <= 0.001) return;
    const bool isFolded = folded_.contains(group.key);
    const QColor colour = groupColour(i);
    const double press = animated("press:" + item.hoverKey, 0);
    p.save();
    p.setOpacity(opacity);
    scaleAbout(p, frame.center(),
               (0.6 + 0.4 * visibility) * Reveal::scale(reveal) * (1 - (1 - NodePress::pressedScale) * press));
    p.setPen(Qt::NoPen);
    p.setBrush(isFolded ? colour : VevivaStyle::background());
    p.drawEllipse(frame);
    p.setPen(QPen(colour, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(frame.adjusted(0.75, 0.75, -0.75, -0.75));
    if (isFolded) {
        p.setPen(Qt::white);
        p.setFont(kit::Typography::font(10, Weight::bold, true));
        p.drawText(frame, Qt::AlignCenter, QString::number(group.sessions.size()));
    } else {
        kit::Icons::paint(p, QRectF(frame.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), "minus", colour, Weight::bold);
    }
    p.restore();
}

void WorkMapView::paintLeaf(QPainter& p, const Item& item, const QRectF& frame, double side) {
    const int i = item.group, k = item.task;
    const double reveal = revealOf(Element::leaf, i, k);
    const double fade = entering_.contains("l:" + item.hoverKey) ? mix_.value() : 1;
    const double opacity = Reveal::opacity(reveal) * fade;
    if (opacity <= 0) return;
    const double press = animated("press:" + item.hoverKey, 0);
    // Entering leaves slide in from the project.
    paintLeafNode(p, leaves_[i][k], frame, side, groupColour(i), opacity,
                  Reveal::scale(reveal) * (1 - (1 - NodePress::pressedScale) * press), animated("h:" + item.hoverKey, 0),
                  -28 * side * (1 - fade));
}

namespace {
// Where a task's row starts: its icon, title, dot and time hug its side of the frame.
template <typename L>
double leafStart(const L& leaf, const QRectF& frame, double side) {
    const double content = 14 + 7 + leaf.titleWidth + (leaf.dot ? 7 + StatusPulse::dot : 0) + 7 + leaf.timeWidth;
    return side > 0 ? frame.left() + 6 : frame.right() - 6 - content;
}
}  // namespace

QPointF WorkMapView::dotCentre(const Leaf& leaf, const QRectF& frame, double side) {
    return {leafStart(leaf, frame, side) + 14 + 7 + leaf.titleWidth + 7 + StatusPulse::dot / 2, frame.bottom() - 6 - 7.5};
}

// A task's status dot at `centre`, with its spreading ring while it pulses.
void WorkMapView::paintDot(QPainter& p, MapNodes::StatusDot dot, QPointF centre) const {
    const QColor dc = dotColour(dot);
    if (const auto ring = StatusPulse::ring(MapNodes::pulses(dot), canAnimate() && pulsing_.running(),
                                            MapTicker::clockNow() - pulseStart_)) {
        p.setPen(QPen(faded(dc, ring->opacity), 1));
        p.setBrush(Qt::NoBrush);
        const double r = StatusPulse::dot / 2 * ring->scale;
        p.drawEllipse(centre, r, r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(dc);
    p.drawEllipse(centre, StatusPulse::dot / 2, StatusPulse::dot / 2);
}

void WorkMapView::paintLeafNode(QPainter& p, const Leaf& leaf, const QRectF& frame, double side, const QColor& colour,
                                double opacity, double scale, double hover, double slide) {
    p.save();
    p.setOpacity(opacity);
    if (slide != 0) p.translate(slide, 0);
    scaleAbout(p, frame.center(), scale);
    scaleAbout(p, side > 0 ? QPointF(frame.left(), frame.center().y()) : QPointF(frame.right(), frame.center().y()),
               1 + 0.03 * hover);
    if (hover > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(faded(colour, 0.16 * hover));
        p.drawRoundedRect(frame, 7, 7);
    }
    const auto dot = static_cast<MapNodes::StatusDot>(leaf.dot);
    double x = leafStart(leaf, frame, side);
    const double baseline = frame.bottom() - 6 - 3;  // the row's text baseline
    const double middle = frame.bottom() - 6 - 7.5;
    auto icon = providerIcons_.find(leaf.provider);
    if (icon == providerIcons_.end())
        icon = providerIcons_.emplace(leaf.provider, s_.icons ? s_.icons->providerIcon(leaf.provider) : std::nullopt).first;
    ProviderAppIcon::paintTile(p, QRectF(x, middle - 7, 14, 14), leaf.provider, icon->second);
    x += 14 + 7;
    p.setFont(titleFont());
    p.setPen(faded(Palette::ink, 0.88 + 0.12 * hover));
    p.drawText(QPointF(x, baseline), leaf.title);
    x += leaf.titleWidth + 7;
    if (leaf.dot) {
        paintDot(p, dot, QPointF(x + StatusPulse::dot / 2, middle));
        x += StatusPulse::dot + 7;
    }
    p.setFont(timeFont());
    p.setPen(Palette::ink3);
    p.drawText(QPointF(x, baseline), leaf.time);
    p.restore();
}

void WorkMapView::paintLeaving(QPainter& p, const QRectF& visible) {
    const double fade = 1 - mix_.value();
    if (leaving_.empty() || fade <= 0) return;
    for (const auto& gone : leaving_) {
        const QPointF project = position("p:" + gone.groupKey);
        const QPointF far = project + QPointF(gone.side * MapLayout::projectW / 2, 0);
        const double left = gone.side > 0 ? gone.near.x() : gone.near.x() - gone.leaf.width;
        const QRectF frame(left, gone.near.y() - 28, gone.leaf.width, 30);
        if (!frame.united(QRectF(far, gone.near).normalized()).adjusted(-20, -20, 20, 20).intersects(visible)) continue;
        const QColor colour = groupColour(gone.colour);
        QPen pen(faded(colour, 0.7 * fade), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(leafBranch(far, gone.near, gone.leaf.width * gone.side));
        // Leaving leaves slide back towards the project.
        paintLeafNode(p, gone.leaf, frame, gone.side, colour, fade, 1, 0, -28 * gone.side * (1 - fade));
    }
}

// ---- The drawn map at rest ----

namespace {
constexpr double cellSize = 64;  // of the pieces' index, in the map's coordinates

// The parts of `cell` in `image` that hold pixels, in bands of at most `band` rows, each cut
// to its drawn columns, relative to the cell; one empty rectangle when nothing is drawn.
std::vector<QRect> drawnParts(const QImage& image, const QRect& cell, int band) {
    std::vector<QRect> out;
    for (int top = 0; top < cell.height(); top += band) {
        const int rows = std::min(band, cell.height() - top);
        int left = cell.width(), right = -1, first = -1, last = -1;
        for (int y = top; y < top + rows; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(cell.y() + y)) + cell.x();
            int l = 0, r = cell.width() - 1;
            while (l <= r && qAlpha(line[l]) == 0) ++l;
            if (l > r) continue;
            while (qAlpha(line[r]) == 0) --r;
            left = std::min(left, l), right = std::max(right, r);
            if (first < 0) first = y;
            last = y;
        }
        if (right >= 0) out.emplace_back(QPoint(left, first), QPoint(right, last));
    }
    if (out.empty()) out.emplace_back();
    return out;
}

// The path as a line of points through `transform`, when it runs one way across and one way
// down all along (as a task's branch does): then the part of it drawn up to a point lies in
// the box from its start to that point. Otherwise none.
QPolygonF monotonicLine(const QPainterPath& path, const QTransform& transform) {
    const auto polygons = path.toSubpathPolygons(transform);
    if (polygons.size() != 1 || polygons.front().size() < 2) return {};
    const QPolygonF& line = polygons.front();
    const QPointF way = line.back() - line.front();
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPointF step = line[i] - line[i - 1];
        if (step.x() * way.x() < -1e-9 || step.y() * way.y() < -1e-9) return {};
    }
    return line;
}

void sortUnique(std::vector<QRect>& rects) {
    const auto key = [](const QRect& r) { return std::make_tuple(r.top(), r.left(), r.bottom(), r.right()); };
    std::sort(rects.begin(), rects.end(), [&](const QRect& a, const QRect& b) { return key(a) < key(b); });
    rects.erase(std::unique(rects.begin(), rects.end()), rects.end());
}
}

void WorkMapView::pieceIndex() {
    auto& c = cache_;
    if (c.indexed == revision_) return;
    c.indexed = revision_;
    c.pieces = pieces();
    c.area = {};
    for (const auto& piece : c.pieces) c.area |= piece.bounds | (piece.under.isEmpty() ? piece.bounds : piece.under);
    c.columns = std::max(1, int(std::ceil(c.area.width() / cellSize)));
    c.rows = std::max(1, int(std::ceil(c.area.height() / cellSize)));
    c.cells.assign(std::size_t(c.columns) * std::size_t(c.rows), {});
    c.pieceOf.clear();
    c.pulsing.clear();
    const auto file = [&](const QRectF& r, int index) {
        if (r.isEmpty()) return;
        const int x0 = std::clamp(int((r.left() - c.area.left()) / cellSize), 0, c.columns - 1);
        const int x1 = std::clamp(int((r.right() - c.area.left()) / cellSize), 0, c.columns - 1);
        const int y0 = std::clamp(int((r.top() - c.area.top()) / cellSize), 0, c.rows - 1);
        const int y1 = std::clamp(int((r.bottom() - c.area.top()) / cellSize), 0, c.rows - 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                auto& cell = c.cells[std::size_t(y) * std::size_t(c.columns) + std::size_t(x)];
                if (cell.empty() || cell.back() != index) cell.push_back(index);
            }
    };
    for (int n = 0; n < int(c.pieces.size()); ++n) {
        const Piece& piece = c.pieces[n];
        file(piece.bounds, n);
        file(piece.under, n);
        if (piece.kind != Piece::Kind::node) continue;
        const Item& item = items_[piece.item];
        c.pieceOf[item.hoverKey] = n;
        if (item.kind == Kind::leaf && MapNodes::pulses(static_cast<MapNodes::StatusDot>(leaves_[item.group][item.task].dot)))
            c.pulsing.push_back(n);
    }
    c.seen.assign(c.pieces.size(), 0);
    c.stamp = 0;
}

// Paints, in order, every piece that may draw in `area` (the map's coordinates).
void WorkMapView::paintPieces(QPainter& p, const QRectF& area) {
    auto& c = cache_;
    const QRectF r = area & c.area;
    if (r.isEmpty()) return;
    ++c.stamp;
    std::vector<int> found;
    const int x0 = std::clamp(int((r.left() - c.area.left()) / cellSize), 0, c.columns - 1);
    const int x1 = std::clamp(int((r.right() - c.area.left()) / cellSize), 0, c.columns - 1);
    const int y0 = std::clamp(int((r.top() - c.area.top()) / cellSize), 0, c.rows - 1);
    const int y1 = std::clamp(int((r.bottom() - c.area.top()) / cellSize), 0, c.rows - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (int n : c.cells[std::size_t(y) * std::size_t(c.columns) + std::size_t(x)]) {
                if (c.seen[n] == c.stamp) continue;
                c.seen[n] = c.stamp;
                const Piece& piece = c.pieces[n];
                if (piece.bounds.intersects(area) || piece.under.intersects(area)) found.push_back(n);
            }
    std::sort(found.begin(), found.end());
    for (int n : found) paintPiece(p, c.pieces[n]);
}

// Where the pieces that do not look as at rest lie now, in the cache's coordinates: a node
// hovered, pressed or on its way back, a knob shown or hidden against its fold, a pulse.
std::vector<QRect> WorkMapView::movingRects(const QTransform& toPicture) const {
    const auto& c = cache_;
    std::vector<QRect> out;
    const auto add = [&](const QRectF& mapRect) {
        out.push_back(toPicture.mapRect(mapRect).toAlignedRect().adjusted(-1, -1, 1, 1) & c.rect);
    };
    for (const auto& [key, motion] : animations_) {
        std::string hoverKey;
        double rest = 0;
        if (key.starts_with("h:")) {
            hoverKey = key.substr(2);
        } else if (key.starts_with("press:")) {
            hoverKey = key.substr(6);
        } else if (key.starts_with("k:")) {
            hoverKey = key;
            rest = folded_.contains(key.substr(2)) ? 1 : 0;
        }
        if (motion->value() == rest && !motion->running()) continue;
        const auto piece = c.pieceOf.find(hoverKey);
        if (piece != c.pieceOf.end()) add(c.pieces[piece->second].bounds);
    }
    if (canAnimate() && pulsing_.running())
        for (int n : c.pulsing) {
            const Piece& piece = c.pieces[n];
            const Item& item = items_[piece.item];
            const QRectF frame = frameOf(item);
            // The ring spreads to 2.6 times the dot about the dot's centre.
            const QPointF centre = dotCentre(leaves_[item.group][item.task], frame, shown_->branches[item.group].side);
            const double reach = StatusPulse::dot / 2 * 2.6 + 1.5;
            add(QRectF(centre - QPointF(reach, reach), centre + QPointF(reach, reach)));
        }
    std::erase_if(out, [](const QRect& r) { return r.isEmpty(); });
    sortUnique(out);
    return out;
}

WorkMapView::Picture WorkMapView::pictureOf(const QTransform& base, const QTransform& map) const {
    Picture out;
    out.base = base;
    const QTransform device = map * out.base;
    out.whole = QPoint(int(std::floor(device.dx())), int(std::floor(device.dy())));
    out.fraction = QPointF(device.dx() - out.whole.x(), device.dy() - out.whole.y());
    out.scale = device.m11();
    out.plain = device.type() <= QTransform::TxScale && device.m11() == device.m22();
    out.view = out.base.mapRect(QRectF(rect())).toAlignedRect().translated(-out.whole);
    return out;
}

// The dots at the map centre's fraction plus whole spacings, drawn once for an area a quarter
// of the window larger all round than asked for.
void WorkMapView::paintGrid(QPainter& p, const Picture& picture, const QRect& area) {
    makeGrid(picture, area);
    p.drawImage(gridFor_.rect.topLeft(), gridImage_);
}

// Every dot has the same shape: Qt draws it once for each sixteenth of a pixel it may fall on
// across and down, and each dot is copied from the one of its place (tens of thousands of dots
// drawn one by one cost tens of milliseconds whenever the grid is made again).
void WorkMapView::makeGrid(const Picture& picture, const QRect& area) {
    const double d = gridSpacing_;
    if (!gridImage_.isNull() && gridFor_.spacing == d && gridFor_.fraction == picture.fraction &&
        gridFor_.scale == picture.base.m11() && gridFor_.rect.contains(area))
        return;
    const int w = picture.view.width() / 4, h = picture.view.height() / 4;
    gridFor_ = {d, picture.fraction, picture.base.m11(), area.adjusted(-w, -h, w, h)};
    const QRect& r = gridFor_.rect;
    gridImage_ = QImage(r.size(), QImage::Format_ARGB32_Premultiplied);
    gridImage_.fill(Qt::transparent);
    constexpr int phases = 16;
    const double diameter = MapSurface::DotGrid::dotDiameter * picture.base.m11();
    const int margin = int(std::ceil(diameter / 2)) + 1, side = 2 * margin + 2;
    QImage stamps(side * phases, side * phases, QImage::Format_ARGB32_Premultiplied);
    stamps.fill(Qt::transparent);
    std::vector<char> drawn(phases * phases, 0);
    QPainter dots(&stamps);
    dots.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(1, 1, 1, float(MapSurface::DotGrid::opacity)), diameter);
    pen.setCapStyle(Qt::RoundCap);
    dots.setPen(pen);
    // A place in whole pixels and the sixteenth it falls on.
    const auto place = [](double at) {
        int whole = int(std::floor(at)), phase = int(std::lround((at - whole) * phases));
        if (phase == phases) ++whole, phase = 0;
        return std::make_pair(whole, phase);
    };
    const int width = gridImage_.width(), height = gridImage_.height();
    const auto first = [d](double fraction, int from) { return fraction + std::ceil((from - fraction) / d) * d; };
    for (double y = first(picture.fraction.y(), r.top()); y <= r.bottom() + 1; y += d) {
        const auto [row, py] = place(y - r.top());
        for (double x = first(picture.fraction.x(), r.left()); x <= r.right() + 1; x += d) {
            const auto [column, px] = place(x - r.left());
            const int stamp = py * phases + px;
            if (!drawn[stamp]) {
                drawn[stamp] = 1;
                dots.drawPoint(QPointF(px * side + margin + double(px) / phases, py * side + margin + double(py) / phases));
            }
            // The dots lie apart: each pixel of a stamp goes over the transparent image as it is.
            for (int sy = 0; sy < side; ++sy) {
                const int ty = row - margin + sy;
                if (ty < 0 || ty >= height) continue;
                const auto* from = reinterpret_cast<const QRgb*>(stamps.constScanLine(py * side + sy)) + px * side;
                auto* to = reinterpret_cast<QRgb*>(gridImage_.scanLine(ty));
                for (int sx = 0; sx < side; ++sx) {
                    const int tx = column - margin + sx;
                    if (from[sx] != 0 && tx >= 0 && tx < width) to[tx] = from[sx];
                }
            }
        }
    }
}

bool WorkMapView::paintCached(QPainter& p, const Picture& picture) {
    if (!frameCache_ || !shown_ || !picture.plain) return false;
    const QTransform& base = picture.base;
    const QPoint& whole = picture.whole;
    FrameKey key{revision_, picture.scale, picture.fraction, gridSpacing_, size(), VevivaStyle::background().rgba()};
    const bool steady = key == lastKey_;
    lastKey_ = key;
    // Only a map at rest: grown in, no layout change running.
    if (!grown_ || growing_.running() || mix_.running() || mix_.value() != 1) return false;
    auto& c = cache_;
    // Map coordinates to the cache's, before its own corner.
    const QTransform toPicture(key.scale, 0, 0, key.scale, key.fraction.x(), key.fraction.y());
    const QRect& view = picture.view;
    if (c.key.revision != revision_) {
        if (!steady) return false;  // it changes from frame to frame: drawn directly
        pieceIndex();
        c.key = {};
    }
    const QRect mapRect = toPicture.mapRect(c.area).toAlignedRect().adjusted(-1, -1, 1, 1);
    const QRect needed = view & mapRect;
    if (needed.isEmpty()) return false;  // nothing of the map in the window
    // A painter in the picture's coordinates on the cache.
    const auto painterOn = [&](QImage& image) {
        auto painter = std::make_unique<QPainter>(&image);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(-c.rect.topLeft());
        return painter;
    };
    // The window's background and its dots under the map, as the frame has them.
    const auto paintBackdrop = [&](QPainter& painter, const QRect& area) {
        painter.fillRect(area, VevivaStyle::background());
        if (gridSpacing_ > 0) {
            painter.save();
            painter.setClipRect(area);
            paintGrid(painter, picture, c.rect | view);
            painter.restore();
        }
    };
    if (c.key != key || !c.rect.contains(needed) || c.image.isNull()) {
        if (!steady) return false;
        // The whole map while it fits in a few windows, else the window and half of it all round.
        const QRect around = view.adjusted(-view.width() / 2, -view.height() / 2, view.width() / 2, view.height() / 2);
        const double pixels = double(mapRect.width()) * double(mapRect.height());
        c.rect = pixels <= 4.0 * view.width() * view.height() ? mapRect : (around & mapRect);
        c.key = key;
        if (c.image.size() != c.rect.size()) c.image = QImage(c.rect.size(), QImage::Format_ARGB32_Premultiplied);
        c.image.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
        c.image.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
        auto painter = painterOn(c.image);
        paintBackdrop(*painter, c.rect);
        painter->setTransform(toPicture, true);
        paintPieces(*painter, toPicture.inverted().mapRect(QRectF(c.rect)));
        painter.reset();
        c.moving = movingRects(toPicture);
    } else {
        // Draws again what moved last frame or moves now, each part from nothing.
        std::vector<QRect> moving = movingRects(toPicture);
        std::vector<QRect> damage = moving;
        damage.insert(damage.end(), c.moving.begin(), c.moving.end());
        sortUnique(damage);
        if (!damage.empty()) {
            auto painter = painterOn(c.image);
            const QTransform toMap = toPicture.inverted();
            for (const QRect& r : damage) {
                painter->save();
                painter->setClipRect(r);
                paintBackdrop(*painter, r);
                painter->setTransform(toPicture, true);
                paintPieces(*painter, toMap.mapRect(QRectF(r)));
                painter->restore();
            }
        }
        c.moving = std::move(moving);
    }
    // Whole device pixels: a plain copy.
    p.save();
    p.setWorldTransform(QTransform::fromTranslate(whole.x(), whole.y()) * base.inverted());
    p.drawImage(c.rect.topLeft(), c.image);
    p.restore();
    return true;
}

// ---- The tasks' sprites ----

WorkMapView::FrameKey WorkMapView::spriteKey(const Picture& picture) const {
    return {revision_, picture.scale, picture.fraction, 0, size(), 0};
}

// Lays out the sprites of the tasks and projects' branches in the window for this picture
// (anew when it changed) and makes those growing now and, for a few milliseconds, those next.
// False: no sprites for it.
bool WorkMapView::spritesFor(const Picture& picture) {
    auto& s = sprites_;
    const FrameKey key = spriteKey(picture);
    const QTransform toPicture(key.scale, 0, 0, key.scale, key.fraction.x(), key.fraction.y());
    const int branches = int(items_.size());  // a project's branch: after the items
    const auto ends = [&](int group) {
        const double side = shown_->branches[group].side;
        return std::make_pair(position("root") + QPointF(side * MapLayout::rootW / 2, 0),
                              position("p:" + groups_[group].key) - QPointF(side * MapLayout::projectW / 2, 0));
    };
    // A task's branch: after the projects' branches, by group and task.
    const int lines = branches + int(groups_.size());
    const auto lineOf = [&](int n) {
        const int group = int(std::upper_bound(s.firstLine.begin(), s.firstLine.end(), n - lines) - s.firstLine.begin()) - 1;
        return std::make_pair(group, n - lines - s.firstLine[group]);
    };
    const auto lineEnds = [&](int group, int task) {
        const double side = shown_->branches[group].side;
        return std::make_pair(position("p:" + groups_[group].key) + QPointF(side * MapLayout::projectW / 2, 0),
                              position("l:" + groups_[group].sessions[task].id()));
    };
    const auto element = [&](int n) {
        if (n >= lines) {
            const auto [group, task] = lineOf(n);
            return std::make_tuple(Element::leafBranch, group, task);
        }
        if (n >= branches) return std::make_tuple(Element::branch, n - branches, 0);
        const Item& item = items_[n];
        const Element e = item.kind == Kind::root ? Element::root : item.kind == Kind::project ? Element::project : Element::leaf;
        return std::make_tuple(e, std::max(item.group, 0), std::max(item.task, 0));
    };
    const auto delay = [&](int n) {
        const auto [e, group, task] = element(n);
        return MapNodes::revealDelay(e, group, task);
    };
    const auto progress = [&](int n) {
        const auto [e, group, task] = element(n);
        return revealOf(e, group, task);
    };
    std::size_t tasks = 0;
    for (const auto& group : groups_) tasks += group.sessions.size();
    if (s.key != key || s.at.size() != items_.size() + groups_.size() + tasks) {
        s = {};
        s.key = key;
        const std::size_t count = items_.size() + groups_.size() + tasks;
        s.at.assign(count, {});
        s.cell.assign(count, {});
        s.made.assign(count, 0);
        s.parts.assign(count, {});
        s.lines.assign(count, {});
        s.lineLength.assign(count, 0);
        for (std::size_t g = 0, first = 0; g < groups_.size(); first += groups_[g++].sessions.size())
            s.firstLine.push_back(int(first));
        const QRect around = picture.view.adjusted(-8, -8, 8, 8);
        const int width = std::max(512, std::min(2048, picture.view.width()));
        int x = 0, y = 0, shelf = 0;
        const auto place = [&](int n, const QRect& at) {
            if (!at.intersects(around) || at.width() > width) return;
            if (x + at.width() > width) x = 0, y += shelf, shelf = 0;
            s.at[n] = at;
            s.cell[n] = QPoint(x, y);
            x += at.width() + 1;
            shelf = std::max(shelf, at.height() + 1);
            s.ahead.push_back(n);
        };
        for (int g = 0; g < int(groups_.size()); ++g) {
            const auto [from, to] = ends(g);
            place(branches + g, toPicture.mapRect(QRectF(from, to).normalized().adjusted(-5, -5, 5, 5)).toAlignedRect() & around);
        }
        for (int n = 0; n < int(items_.size()); ++n) {
            const Item& item = items_[n];
            const QRectF frame = frameOf(item);
            if (item.kind == Kind::leaf) {
                // A pulsing ring crosses the task's texts between them: such tasks are drawn afresh.
                if (!MapNodes::pulses(static_cast<MapNodes::StatusDot>(leaves_[item.group][item.task].dot)))
                    place(n, toPicture.mapRect(frame).toAlignedRect().adjusted(-1, -1, 1, 1));
            } else if (item.kind != Kind::knob) {
                // Room for the shadows under the root and the projects.
                place(n, toPicture.mapRect(frame.adjusted(-20, -20, 20, 24)).toAlignedRect());
            }
        }
        // The tasks' branches, tallest first, on shelves of their own.
        std::vector<std::pair<int, QRect>> taskLines;
        for (int g = 0; g < int(groups_.size()); ++g) {
            if (folded_.contains(groups_[g].key)) continue;
            const double side = shown_->branches[g].side;
            for (int k = 0; k < int(groups_[g].sessions.size()); ++k) {
                const auto [far, near] = lineEnds(g, k);
                const QRectF bounds = QRectF(far, near).normalized() | QRectF(near, near + QPointF(leaves_[g][k].width * side, 0)).normalized();
                taskLines.emplace_back(lines + s.firstLine[g] + k, toPicture.mapRect(bounds.adjusted(-2, -2, 2, 2)).toAlignedRect() & around);
            }
        }
        std::stable_sort(taskLines.begin(), taskLines.end(), [](const auto& a, const auto& b) { return a.second.height() > b.second.height(); });
        if (!taskLines.empty()) x = 0, y += shelf, shelf = 0;
        for (const auto& [n, at] : taskLines) place(n, at);
        const int height = y + shelf;
        // Room for about what the window shows a few times over; a map zoomed further draws directly.
        if (s.ahead.empty() || double(width) * height > 6.0 * std::max(1, picture.view.width() * picture.view.height())) {
            s.ahead.clear();
            return false;
        }
        s.atlas = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        s.atlas.fill(Qt::transparent);
        s.atlas.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
        s.atlas.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
        std::stable_sort(s.ahead.begin(), s.ahead.end(), [&](int a, int b) { return delay(a) < delay(b); });
    }
    if (s.ahead.empty()) return false;
    std::optional<QPainter> painter;
    const auto started = std::chrono::steady_clock::now();
    for (; s.next < s.ahead.size(); ++s.next) {
        const int n = s.ahead[s.next];
        // Those growing now, then those next while the frame has time for them.
        if (progress(n) <= 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::duration<double, std::milli>(spriteMillisecondsPerFrame))
            break;
        if (!painter) {
            painter.emplace(&s.atlas);
            painter->setRenderHint(QPainter::Antialiasing);
        }
        const QRect& at = s.at[n];
        painter->save();
        painter->setClipRect(QRect(s.cell[n], at.size()));
        painter->translate(s.cell[n] - at.topLeft());
        painter->setTransform(toPicture, true);
        if (n >= lines) {
            const auto [g, k] = lineOf(n);
            const auto [far, near] = lineEnds(g, k);
            QPen pen(faded(groupColour(g), 0.7), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            const QPainterPath path = leafBranch(far, near, leaves_[g][k].width * shown_->branches[g].side);
            // Drawn as one dash over its whole length, as paintPiece draws a growing line (a dash
            // starts a little otherwise than a plain line where the lines meet).
            const double length = path.length() / 1.5;
            pen.setDashPattern({length + 0.01, length + 1});
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(path);
            s.parts[n] = drawnParts(s.atlas, QRect(s.cell[n], at.size()), spriteBand);
            s.lines[n] = monotonicLine(path, toPicture * QTransform::fromTranslate(-at.left(), -at.top()));
            s.lineLength[n] = path.length();
        } else if (n >= branches) {
            const auto [from, to] = ends(n - branches);
            painter->setPen(Qt::NoPen);
            painter->setBrush(faded(groupColour(n - branches), 0.85));
            painter->drawPath(taperBranch(from, to, 8, 3));
            s.parts[n] = drawnParts(s.atlas, QRect(s.cell[n], at.size()), spriteBand);
        } else {
            // As at rest: grown, not hovered, not pressed.
            const Item& item = items_[n];
            drawingAtRest_ = true;
            if (item.kind == Kind::root) paintRoot(*painter, frameOf(item));
            else if (item.kind == Kind::project) paintProject(*painter, item, frameOf(item));
            else
                paintLeafNode(*painter, leaves_[item.group][item.task], frameOf(item), shown_->branches[item.group].side,
                              groupColour(item.group), 1, 1, 0, 0);
            drawingAtRest_ = false;
        }
        painter->restore();
        s.made[n] = 1;
    }
    return true;
}

// The root or a project from its sprite, grown as far as it is now; false: it has none, or it
// is hovered or pressed.
bool WorkMapView::paintNodeSprite(QPainter& p, int n, Element element) {
    const Item& item = items_[n];
    if (animated("h:" + item.hoverKey, 0) != 0 || animated("press:" + item.hoverKey, 0) != 0) return false;
    const double progress = revealOf(element, std::max(item.group, 0), 0);
    return paintSprite(p, n, Reveal::opacity(progress), Reveal::scale(progress));
}

// A task from its sprite, grown as far as it is now; false as above.
bool WorkMapView::paintLeafSprite(QPainter& p, int n) {
    const Item& item = items_[n];
    if (animated("h:" + item.hoverKey, 0) != 0 || animated("press:" + item.hoverKey, 0) != 0) return false;
    const double progress = revealOf(Element::leaf, item.group, item.task);
    return paintSprite(p, n, Reveal::opacity(progress), Reveal::scale(progress));
}

// A task's branch while it grows, from its sprite, drawn up to `grown` of its length; false:
// not made, or grown (then drawn plainly).
bool WorkMapView::paintLineSprite(QPainter& p, int group, int task, double grown) {
    const auto& s = sprites_;
    if (grown >= 1 || group >= int(s.firstLine.size())) return false;
    const std::size_t n = items_.size() + groups_.size() + std::size_t(s.firstLine[group] + task);
    if (n >= s.made.size() || !s.made[n] || s.lines[n].isEmpty()) return false;
    const QRect& at = s.at[n];
    QRect box(QPoint(), at.size());
    // Where the dash paintPiece draws ends; the line's part up to there lies in the box from
    // its start to that point, widened by half the pen and the edge's softening. A pen at
    // most a pixel wide is drawn by Qt as a hairline whose dash is counted in pixels along
    // the longer axis of each step; a wider one's in pen widths along the line.
    const QPolygonF& line = s.lines[n];
    const double scale = s.key.scale, dash = s.lineLength[n] / 1.5 * grown + 0.01;
    const bool hairline = 1.5 * scale <= 1;
    double left = hairline ? dash : dash * 1.5 * scale;
    QPointF end = line.back();
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPointF step = line[i] - line[i - 1];
        const double length = hairline ? std::max(std::abs(step.x()), std::abs(step.y())) : std::hypot(step.x(), step.y());
        if (left <= length) {
            end = line[i - 1] + step * (length > 0 ? left / length : 0);
            break;
        }
        left -= length;
    }
    const double reach = (hairline ? 0.5 : 0.75 * scale) + 1;
    box &= QRectF(line.front(), end).normalized().adjusted(-reach, -reach, reach, reach).toAlignedRect();
    p.save();
    p.setWorldTransform(*spriteWorld_);
    for (const QRect& part : s.parts[n]) {
        const QRect shown = part & box;
        if (!shown.isEmpty()) p.drawImage(at.topLeft() + shown.topLeft(), s.atlas, shown.translated(s.cell[n]));
    }
    p.restore();
    return true;
}

// A sprite at `opacity`, scaled about its centre; false: not made.
bool WorkMapView::paintSprite(QPainter& p, int n, double opacity, double scale) {
    const auto& s = sprites_;
    if (n >= int(s.made.size()) || !s.made[n]) return false;
    if (opacity <= 0) return true;
    const QRect& at = s.at[n];
    const QRect source(s.cell[n], at.size());
    p.save();
    p.setWorldTransform(*spriteWorld_);
    p.setOpacity(opacity);
    if (std::abs(scale - 1) < 1e-9) {
        if (s.parts[n].empty()) p.drawImage(at.topLeft(), s.atlas, source);
        for (const QRect& part : s.parts[n])
            if (!part.isEmpty()) p.drawImage(at.topLeft() + part.topLeft(), s.atlas, part.translated(source.topLeft()));
    } else {
        // Scaled about its centre, as the element itself grows.
        const QPointF centre = QTransform(s.key.scale, 0, 0, s.key.scale, s.key.fraction.x(), s.key.fraction.y())
                                   .map(frameOf(items_[n]).center());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(centre + (QPointF(at.topLeft()) - centre) * scale, QSizeF(at.size()) * scale), s.atlas,
                    QRectF(source));
    }
    p.restore();
    return true;
}

// A frame of the grow-in: the tasks from their sprites, everything else drawn.
bool WorkMapView::paintGrowing(QPainter& p, const Picture& picture, const QRectF& visible) {
    if (!frameCache_ || !shown_ || !grown_ || !growing_.running() || mix_.running() || mix_.value() != 1 || !picture.plain)
        return false;
    if (!spritesFor(picture)) return false;
    spriteWorld_ = QTransform::fromTranslate(picture.whole.x(), picture.whole.y()) * picture.base.inverted();
    // No layout change runs: the pieces found through the index are those the map would draw.
    pieceIndex();
    p.save();
    p.setTransform(transform(), true);
    paintPieces(p, visible);
    p.restore();
    spriteWorld_.reset();
    return true;
}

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
        if (!dragging_ && std::hypot(moved.x(), moved.y()) >= 2) {
            dragging_ = true;
            if (pressed_) animation("press:" + *pressed_, 1).animate(0, MapMotion::snappy);
            pressed_.reset();
        }
        if (dragging_) {
            drag_ = moved;
            update();
        }
        return;
    }
    const Item* item = itemAt(event->position());
    const std::optional<std::string> key = item ? std::optional(item->hoverKey) : std::nullopt;
    if (key != hovered_) {
        const auto before = hovered_;
        if (key) hover(*key, true);
        if (before) hover(*before, false);
    }
    setCursor(item ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WorkMapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressAt_) return QWidget::mouseReleaseEvent(event);
    pressAt_.reset();
    if (dragging_) {
        dragging_ = false;
        const QPointF moved = drag_;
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
    if (item && item->hoverKey == key) {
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
            if (std::abs(gesture->value()) >= 0.01 || pinch_ != 1) pinch_ *= 1 + gesture->value();
            updateZoomText();
            update();
        } else if (gesture->gestureType() == Qt::EndNativeGesture) {
            const double magnification = pinch_;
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
        if (item.kind == Kind::knob && knobVisibility(groups_[item.group].key) < 0.5) continue;
        const QRect frame = t.mapRect(frameOf(item)).toAlignedRect();
        if (!frame.intersects(rect())) continue;
        out.push_back({item.probeName, frame, item.accessibleName.toStdString()});
    }
    return out;
}

}  // namespace veviva
