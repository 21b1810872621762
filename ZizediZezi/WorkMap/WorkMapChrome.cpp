/*
 * Draws and drives the controls that float over the work map: the header with its tallies and
 * toolbar, the summary card that folds open and shut, and the zoom control. User actions leave
 * through optional callbacks such as onReload or onFit, and new state comes in through setters or,
 * for the card, through subscriptions to DayRecap. The card gathers its changes in refresh, which
 * ends in applyReveal, where size, mask and opacity follow from one animated value. Much of the
 * painting goes through KeptPaint with a key built from the state that the drawing reads, so a new
 * visual state must also enter its key.
 */
#include "ZizediZezi/WorkMap/WorkMapChrome.h"

#include "VevivaCore/WorkMap/MapViewport.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace veviva {

namespace {

using kit::Typography::Weight;
namespace Palette = kit::Palette;

const QColor chromeRed(255, 69, 58);

// Works on its own copy of the colour, so the palette's constants stay as they are.
QColor alpha(QColor colour, double a) {
    colour.setAlphaF(static_cast<float>(a));
    return colour;
}

// A plain-text label drawn from a kept image while its text, size, font and colour stay: the
// map's frames repaint the chrome over it, and shaping the text again each frame cost more
// than the map's own drawing.
class KeptLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The kept drawing handles plain text laid straight into contentsRect; anything with
        // markup, a frame, a margin, an indent or a pixmap goes to QLabel. QLabel's default indent
        // is -1, hence the test for more than 0.
        if (textFormat() != Qt::PlainText || frameWidth() != 0 || margin() != 0 || indent() > 0 || !pixmap().isNull())
            return QLabel::paintEvent(event);
        // visualAlignment turns left and right around for right-to-left layouts; the result is
        // part of the key, so a change of direction draws the text again.
        const int flags = int(QStyle::visualAlignment(layoutDirection(), alignment())) | (wordWrap() ? Qt::TextWordWrap : 0);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
        // Holds what the drawing below depends on. A property left out here would keep showing its
        // old image after it changed.
        const std::size_t key = KeptPaint::key({std::size_t(qHash(text())), std::size_t(qHash(font().key())),
                                                std::size_t(ink.rgba()), std::size_t(flags), std::size_t(isEnabled()),
                                                std::size_t(contentsRect().width()), std::size_t(contentsRect().height())});
        QPainter p(this);
        kept_.paint(p, *this, key, [&](QPainter& on) {
            on.setFont(font());
            style()->drawItemText(&on, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
        });
    }

private:
    KeptPaint kept_;
};

QLabel* label(const QString& text, double size, Weight weight, const QColor& colour, QWidget* parent,
              const char* name = nullptr) {
    auto* out = new KeptLabel(text, parent);
    // Markup in a text, such as a recap or a fact, is shown as typed, and KeptLabel takes its kept
    // path for plain text alone.
    out->setTextFormat(Qt::PlainText);
    out->setFont(kit::Typography::font(size, weight));
    QPalette palette = out->palette();
    palette.setColor(QPalette::WindowText, colour);
    out->setPalette(palette);
    if (name) out->setObjectName(QString::fromLatin1(name));
    return out;
}

// A soft shadow under a rounded shape: a few widening rings of falling alpha.
void paintShadow(QPainter& p, const QRectF& rect, double radius, double opacity, double blur, double dy) {
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
        // Goes from the widest ring inwards. With a blur of 10 the first grows by 10, which is 5
        // on each side, and the last by about 1.7.
        const double grow = blur * i / steps;
        // Each ring has the same alpha and the fall comes from their overlap: an opacity of 0.3
        // gives 0.045 a ring, and where all six lie over each other they add up to about 0.24.
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(opacity / steps * 0.9)));
        p.drawRoundedRect(rect.adjusted(-grow / 2, -grow / 2 + dy, grow / 2, grow / 2 + dy), radius + grow / 2,
                          radius + grow / 2);
    }
    p.restore();
}

// The toolbar's capsule.
class Capsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The drawing takes just the rectangle and height from the widget, so the key carries no
        // state.
        kept_.paint(p, *this, 0, [this](QPainter& on) { paintMapCapsule(on, QRectF(rect()), height() / 2.0); });
    }

private:
    KeptPaint kept_;
};

// The way to the model settings: a plain accent line with its arrow after the words.
class SettingsLink final : public QAbstractButton {
public:
    explicit SettingsLink(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(kit::Typography::font(12));
        // The 4 is the gap before the arrow and the 12 its width; paintEvent places the arrow with
        // the same numbers and font, so change them together.
        return {int(std::ceil(metrics.horizontalAdvance(text()) + 4 + 12)), int(std::ceil(metrics.height() + 4))};
    }

protected:
    // Copied from a kept image while its text and look stay: the map's frames repaint the card.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRgb accent = VevivaStyle::accent().rgba();
        // The pressed state is in the key because a pressed link is drawn at 0.7 opacity.
        kept_.paint(p, *this, KeptPaint::key({std::size_t(qHash(text())), std::size_t(isDown()), std::size_t(accent)}),
                    [&](QPainter& on) {
                        on.setRenderHint(QPainter::Antialiasing);
                        on.setOpacity(isDown() ? 0.7 : 1);
                        const QFont font = kit::Typography::font(12);
                        on.setFont(font);
                        on.setPen(VevivaStyle::accent());
                        on.drawText(QRectF(rect()), Qt::AlignVCenter | Qt::AlignLeft, text());
                        const double x = QFontMetricsF(font).horizontalAdvance(text()) + 4;
                        kit::Icons::paint(on, QRectF(x, (height() - 12) / 2.0, 12, 12), "arrow.right",
                                          VevivaStyle::accent());
                    });
    }

private:
    KeptPaint kept_;
};

}  // namespace

void paintMapCapsule(QPainter& p, const QRectF& rect, double radius) {
    p.setRenderHint(QPainter::Antialiasing);
    // The shadow goes first so that the surface covers its middle. Its widest ring reaches 5
    // beyond the sides, 1 above and 9 below, being moved down by 4.
    paintShadow(p, rect, radius, 0.3, 10, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(Palette::surface, 0.92));
    p.drawRoundedRect(rect, radius, radius);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half a unit of inset keeps the 1-wide outline inside the
    // rectangle; the radius shrinks by the same half to stay parallel to the edge.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

// ---- Tally chips ----

TallyChip::TallyChip(std::string symbol, QColor colour, QString word, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), colour_(colour), word_(std::move(word)) {}

void TallyChip::setCount(long long count) {
    count_ = count;
    const QString help = QString::number(count) + QStringLiteral(" 个") + word_;
    setToolTip(help);
    setAccessibleName(help);
    // A chip with nothing to count disappears and the row closes up, so a day without failures
    // shows no failed chip.
    setVisible(count >= 1);
    // The width depends on the digits, so going from 9 to 10 needs a new layout as well as a
    // repaint.
    updateGeometry();
    update();
}

QSize TallyChip::sizeHint() const {
    const QFontMetricsF metrics(kit::Typography::font(12, Weight::medium, true));
    // A 12-wide symbol, a gap of 4 and the number; paintChip starts the number at 16 to match.
    return {int(std::ceil(12 + 4 + metrics.horizontalAdvance(QString::number(count_)))), int(std::ceil(metrics.height()))};
}

void TallyChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The count is enough as the key, since setCount changes nothing else that is painted.
    kept_.paint(p, *this, std::hash<long long>{}(count_), [this](QPainter& on) { paintChip(on); });
}

void TallyChip::paintChip(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    kit::Icons::paint(p, QRectF(0, (height() - 12) / 2.0, 12, 12), symbol_, colour_, Weight::medium);
    p.setFont(kit::Typography::font(12, Weight::medium, true));
    p.setPen(Palette::ink2);
    p.drawText(QRectF(16, 0, width() - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(count_));
}

// ---- Header ----

MapHeader::MapHeader(QWidget* parent)
    : QWidget(parent),
      turning_([this](double now) {
          // The angle comes from the time passed, not from a step per frame, so dropped frames do
          // not slow the turn. A full turn takes 0.9 on the ticker's clock: 2.25 after the start
          // is 2.5 turns, which leaves 180 degrees.
          angle_ = std::fmod((now - turnStart_) / 0.9, 1.0) * 360;
          reload_->setRotation(angle_);
      }),
      rest_(0, [this] {
          // Keeps angle_ in step while the arrow comes to rest, as setLoading reads it. Both
          // callbacks use reload_, which the constructor's body creates further down, so neither
          // may run before that.
          angle_ = rest_.value();
          reload_->setRotation(angle_);
      }) {
    setObjectName(QStringLiteral("workMap.header"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    date_ = label({}, 22, Weight::bold, Palette::ink, this, "workMap.date");
    texts->addWidget(date_);
    auto* tallyRow = new QHBoxLayout;
    tallyRow->setSpacing(12);
    tally_ = label({}, 12, Weight::medium, Palette::ink2, this, "workMap.tally");
    tallyRow->addWidget(tally_);
    // The names, the chips below and the counts in setDay share one order: done, running, waiting,
    // failed.
    const char* names[4] = {"workMap.chip.done", "workMap.chip.running", "workMap.chip.waiting", "workMap.chip.failed"};
    chips_[0] = new TallyChip("checkmark.circle.fill", Palette::green, QStringLiteral("完成"), this);
    chips_[1] = new TallyChip("waveform", Palette::green, QStringLiteral("在跑"), this);
    chips_[2] = new TallyChip("hand.raised.fill", Palette::orange, QStringLiteral("等你处理"), this);
    chips_[3] = new TallyChip("xmark.octagon.fill", chromeRed, QStringLiteral("失败"), this);
    for (int i = 0; i < 4; ++i) {
        chips_[i]->setObjectName(QString::fromLatin1(names[i]));
        tallyRow->addWidget(chips_[i]);
    }
    tallyRow->addStretch(1);
    texts->addLayout(tallyRow);
    row->addLayout(texts);
    row->addStretch(1);

    toolbar_ = new Capsule(this);
    toolbar_->setObjectName(QStringLiteral("workMap.toolbar"));
    auto* tools = new QHBoxLayout(toolbar_);
    tools->setContentsMargins(4, 4, 4, 4);
    tools->setSpacing(2);
    fold_ = new MapToolButton("rectangle.compress.vertical", QStringLiteral("全部收起"), toolbar_);
    fold_->setObjectName(QStringLiteral("workMap.foldAll"));
    summary_ = new MapToolButton("text.alignleft", QStringLiteral("收起今日小结"), toolbar_);
    summary_->setObjectName(QStringLiteral("workMap.summaryToggle"));
    reload_ = new MapToolButton("arrow.clockwise", QStringLiteral("刷新"), toolbar_);
    reload_->setObjectName(QStringLiteral("workMap.reload"));
    for (auto* button : {fold_, summary_, reload_}) tools->addWidget(button);
    row->addWidget(toolbar_, 0, Qt::AlignVCenter);
    connect(fold_, &QAbstractButton::clicked, this, [this] {
        // An unset callback makes the button do nothing instead of throwing.
        if (onFoldAll) onFoldAll();
    });
    connect(summary_, &QAbstractButton::clicked, this, [this] {
        if (onSummary) onSummary();
    });
    connect(reload_, &QAbstractButton::clicked, this, [this] {
        if (onReload) onReload();
    });
}

void MapHeader::setDay(const std::vector<ProjectGroup>& groups, bool allFolded, const QString& date) {
    date_->setText(date);
    // Gathers the sessions of all groups into one list, so the tallies are for the whole day; a
    // group without sessions still counts as a project.
    std::vector<CodingSessionStatus> statuses;
    for (const auto& group : groups)
        for (const auto& session : group.sessions) statuses.push_back(session.status);
    const WorkTally tally(statuses);
    tally_->setText(groups.empty() ? QStringLiteral("还没有任务")
                                   : QString::number(groups.size()) + QStringLiteral(" 个项目 · ") +
                                         QString::number(tally.total) + QStringLiteral(" 个任务"));
    chips_[0]->setCount(tally.done);
    chips_[1]->setCount(tally.running);
    chips_[2]->setCount(tally.waiting);
    chips_[3]->setCount(tally.failed);
    // With no groups there is nothing to fold or summarise, so these two buttons go while reload
    // stays.
    fold_->setVisible(!groups.empty());
    summary_->setVisible(!groups.empty());
    // Symbol and help show what the next press does, not the present state: all folded offers to
    // expand.
    fold_->setSymbol(allFolded ? "rectangle.expand.vertical" : "rectangle.compress.vertical");
    fold_->setHelp(allFolded ? QStringLiteral("全部展开") : QStringLiteral("全部收起"));
}

void MapHeader::setSummaryOpen(bool open) {
    summary_->setHelp(open ? QStringLiteral("收起今日小结") : QStringLiteral("展开今日小结"));
}

void MapHeader::setLoading(bool loading) {
    // Blocks further presses while a load is under way.
    reload_->setEnabled(!loading);
    if (loading) {
        // turning_ and rest_ both write the arrow's angle, so the resting value is put back before
        // the turning begins.
        rest_.set(0);
        // Must be set before the ticker starts, since the angle is measured from it; an old value
        // would let the arrow jump in at some arbitrary angle.
        turnStart_ = MapTicker::clockNow();
        turning_.start();
    } else {
        turning_.stop();
        // Hands over the angle where the turning stopped, so the spring starts without a jump.
        rest_.set(angle_);
        // The arrow turns back to rest.
        rest_.animate(angle_ > 180 ? 360 : 0, Spring{});
    }
}

// ---- Summary card ----

SummaryTitle::SummaryTitle(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("workMap.summaryTitle"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Gives the title its accessible name before the card's first refresh supplies the real state.
    setState(true, false, {});
}

void SummaryTitle::setState(bool open, bool summarised, const QString& time) {
    open_ = open;
    summarised_ = summarised;
    time_ = time;
    setAccessibleName(open ? QStringLiteral("收起今日小结") : QStringLiteral("展开今日小结"));
    // A time appearing or going changes idealWidth, so the layout is told as well as the painting.
    updateGeometry();
    update();
}

int SummaryTitle::idealWidth() const {
    const QFontMetricsF title(kit::Typography::font(13, Weight::semibold));
    const QFontMetricsF small(kit::Typography::font(11));
    // Follows the order in draw: symbol, gap, title, then the time if there is one. The 10 in the
    // closing sum is the chevron. A change of gap or font in draw belongs here too, as the closed
    // card takes its width from this.
    double w = 14 + 7 + title.horizontalAdvance(QStringLiteral("今日小结"));
    if (!time_.isEmpty()) w += 7 + small.horizontalAdvance(QStringLiteral("AI · ") + time_);
    w += 7 + 10 + 7 + 10;
    return int(std::ceil(w));
}

// Copied from a kept image while its state and colours stay: the map's frames repaint the card.
void SummaryTitle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const std::size_t key = KeptPaint::key({std::size_t(open_), std::size_t(summarised_), std::size_t(qHash(time_)),
                                            std::size_t(VevivaStyle::accent().rgba())});
    kept_.paint(p, *this, key, [this](QPainter& on) { draw(on); });
}

void SummaryTitle::draw(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    kit::Icons::paint(p, QRectF(0, (h - 14) / 2, 14, 14), summarised_ ? "sparkles" : "text.alignleft",
                      summarised_ ? VevivaStyle::accent() : Palette::ink2);
    // The 14-wide symbol plus a gap of 7.
    double x = 21;
    const QFont titleFont = kit::Typography::font(13, Weight::semibold);
    p.setFont(titleFont);
    p.setPen(Palette::ink);
    const QString title = QStringLiteral("今日小结");
    p.drawText(QRectF(x, 0, width(), h), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += QFontMetricsF(titleFont).horizontalAdvance(title) + 7;
    if (!time_.isEmpty()) {
        p.setFont(kit::Typography::font(11));
        p.setPen(Palette::ink3);
        p.drawText(QRectF(x, 0, width(), h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("AI · ") + time_);
    }
    // Moves the origin to the chevron's centre so that it turns in place: down when open, and a
    // quarter turn back to point right when closed. The painter stays moved and turned, so this
    // has to be the last step.
    p.translate(width() - 5, h / 2);
    p.rotate(open_ ? 0 : -90);
    kit::Icons::paint(p, QRectF(-5, -5, 10, 10), "chevron.down", Palette::ink3, Weight::bold);
}

// Keeps a reference to the recap, which must outlive the card.
SummaryCard::SummaryCard(DayRecap& recap, QWidget* parent) : QWidget(parent), recap_(recap) {
    setObjectName(QStringLiteral("workMap.card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    title_ = new SummaryTitle(this);
    column->addWidget(title_);
    connect(title_, &QAbstractButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("workMap.cardBody"));
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    placeholder_ = new RecapPlaceholder(body_);
    body->addWidget(placeholder_);
    recapText_ = label({}, 13, Weight::regular, Palette::ink, body_, "workMap.recapText");
    // Wrapping makes the text's height depend on its width, which openSize asks the layout about.
    recapText_->setWordWrap(true);
    recapText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(recapText_);
    facts_ = new QWidget(body_);
    facts_->setObjectName(QStringLiteral("workMap.facts"));
    factRows_ = new QVBoxLayout(facts_);
    factRows_->setContentsMargins(0, 0, 0, 0);
    factRows_->setSpacing(6);
    body->addWidget(facts_);
    error_ = label({}, 11, Weight::regular, alpha(chromeRed, 0.85), body_, "workMap.recapError");
    error_->setWordWrap(true);
    body->addWidget(error_);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    pill_ = new MapPillButton(body_);
    pill_->setObjectName(QStringLiteral("workMap.summarize"));
    actions->addWidget(pill_);
    auto* link = new SettingsLink(body_);
    link->setText(QString::fromUtf8(DayRecap::settingsLinkTitle));
    link->setToolTip(QString::fromUtf8(DayRecap::settingsLinkHelp));
    link->setAccessibleName(QString::fromUtf8(DayRecap::settingsLinkTitle));
    link->setObjectName(QStringLiteral("workMap.modelLink"));
    link_ = link;
    actions->addWidget(link_);
    actions->addStretch(1);
    body->addLayout(actions);
    footnote_ = settingsform::footnote(QStringLiteral("各会话最近约 500 字对话已发送到「AI 模型」配置的语言模型"), body_);
    footnote_->setObjectName(QStringLiteral("workMap.recapFootnote"));
    body->addWidget(footnote_);
    column->addWidget(body_);
    connect(pill_, &QAbstractButton::clicked, this, [this] {
        if (onSummarize) onSummarize();
    });
    connect(link_, &QAbstractButton::clicked, this, [this] {
        if (onSettings) onSettings();
    });

    // The body owns the effect once it is set; applyReveal changes its opacity.
    bodyFade_ = new QGraphicsOpacityEffect(body_);
    body_->setGraphicsEffect(bodyFade_);
    // Set before the change handler is attached, so a new card starts fully open or closed without
    // animating; the refresh at the end applies it.
    reveal_.set(recap_.summaryOpen() ? 1 : 0);
    reveal_.setOnChange([this] { applyReveal(); });
    // summaryOpen has two listeners: this one starts the movement, and the refresh below updates
    // the title's state.
    subscriptions_ += recap_.summaryOpen.changes([this](bool open) { reveal_.animate(open ? 1 : 0, MapMotion::settle); });

    // Takes a value of any type and ignores it, since refresh reads the whole state from the recap
    // again.
    auto again = [this](const auto&) { refresh(); };
    subscriptions_ += recap_.recapping.changes(again);
    subscriptions_ += recap_.recapText.changes(again);
    subscriptions_ += recap_.recapAt.changes(again);
    subscriptions_ += recap_.recapError.changes(again);
    subscriptions_ += recap_.hasModel.changes(again);
    subscriptions_ += recap_.summaryOpen.changes(again);
    refresh();
}

std::vector<QLabel*> SummaryCard::factLabels() const {
    const auto found = facts_->findChildren<QLabel*>(QStringLiteral("workMap.fact"));
    return {found.begin(), found.end()};
}

void SummaryCard::setDay(const std::vector<ProjectGroup>&, const std::vector<std::string>& facts) {
    // The same facts keep their rows, which saves rebuilding and laying out the card when nothing
    // shown has changed.
    if (facts == shownFacts_) return;
    shownFacts_ = facts;
    while (QLayoutItem* item = factRows_->takeAt(0)) {
        // takeAt hands the item over, and deleting the item does not delete its widget, so both
        // go. Deleting at once, not later, means that factLabels and the layout find no old rows.
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    for (const auto& fact : facts) {
        auto* row = new QWidget(facts_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* dot = new QWidget(row);
        dot->setFixedSize(4, 4);
        dot->setAutoFillBackground(true);
        QPalette palette = dot->palette();
        palette.setColor(QPalette::Window, Palette::ink3);
        dot->setPalette(palette);
        // The dot's bottom sits 1 point above the text's first baseline.
        const QFontMetrics metrics(kit::Typography::font(13));
        dot->setContentsMargins(0, 0, 0, 0);
        auto* dotBox = new QVBoxLayout;
        // With an ascent of 14 the margin is 9, so the 4-high dot covers 9 to 13 and ends 1 above
        // the baseline at 14.
        dotBox->setContentsMargins(0, metrics.ascent() - 5, 0, 0);
        dotBox->addWidget(dot);
        dotBox->addStretch(1);
        line->addLayout(dotBox);
        auto* text = label(QString::fromStdString(fact), 13, Weight::regular, alpha(Palette::ink, 0.9), row, "workMap.fact");
        text->setWordWrap(true);
        line->addWidget(text, 1);
        factRows_->addWidget(row);
    }
    // New rows change the card's height; refresh passes that on through applyReveal.
    refresh();
}

void SummaryCard::refresh() {
    const bool open = recap_.summaryOpen();
    const bool summarised = recap_.recapText().has_value();
    // The time stays empty without a recap time or without a clockTime callback, and the title
    // then leaves out its AI mark too.
    const QString time = recap_.recapAt() && clockTime ? clockTime(*recap_.recapAt()) : QString();
    title_->setState(open, summarised, time);
    // One of three shows: the placeholder while a recap is being made, even if an older text
    // exists, then the recap's text, or else the facts.
    placeholder_->setVisible(recap_.recapping());
    recapText_->setVisible(!recap_.recapping() && summarised);
    if (summarised) recapText_->setText(QString::fromStdString(*recap_.recapText()));
    facts_->setVisible(!recap_.recapping() && !summarised);
    // Independent of the three above, so an error can stand below the facts or an earlier recap.
    error_->setVisible(recap_.recapError().has_value());
    if (recap_.recapError()) error_->setText(QString::fromStdString(*recap_.recapError()));
    // Pill and link exclude each other: without a model the way to the settings takes the pill's
    // place.
    pill_->setVisible(recap_.hasModel());
    link_->setVisible(!recap_.hasModel());
    pill_->setText(QString::fromStdString(recap_.actionTitle()));
    pill_->setEnabled(!recap_.recapping());
    pill_->updateGeometry();
    footnote_->setVisible(recap_.recapAt().has_value());
    // Comes last because the visibilities set above decide the open height it measures.
    applyReveal();
}

QSize SummaryCard::openSize() const {
    return {openWidth,
            layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(openWidth) : layout()->totalSizeHint().height()};
}

// The title's width plus the side margins of 14 each; 20 for the title's row plus 12 above and
// below.
QSize SummaryCard::closedSize() const { return {title_->idealWidth() + 28, 20 + 24}; }

QSize SummaryCard::cardSize() const {
    // The spring can pass either end, so its value is held to 0 to 1 before sizes are mixed.
    const double r = std::clamp(reveal_.value(), 0.0, 1.0);
    if (r <= 0) return closedSize();
    // The body is measured as it is laid out open, even while it is on its way.
    const bool hidden = body_->isHidden();
    // A layout leaves hidden widgets out, so the body is shown just for the measurement and hidden
    // again. isHidden tells whether it was hidden itself, even while the window is not on screen.
    if (hidden) body_->setVisible(true);
    const QSize open = openSize();
    if (hidden) body_->setVisible(false);
    if (r >= 1) return open;
    const QSize closed = closedSize();
    // The spring may overshoot a little: the card never grows past its open size.
    return {static_cast<int>(std::lround(closed.width() + (open.width() - closed.width()) * r)),
            static_cast<int>(std::lround(closed.height() + (open.height() - closed.height()) * r))};
}

bool SummaryCard::moving() const {
    const double r = reveal_.value();
    // Strictly between the ends: a spring that overshoots 1 counts as at rest, and the card has
    // its full size without a mask.
    return r > 0 && r < 1;
}

QSize SummaryCard::widgetSize() const {
    // On the way the widget already has its full open size, and the mask in applyReveal trims it
    // to cardSize, so the text does not wrap anew as the card grows.
    if (!moving()) return cardSize();
    const bool hidden = body_->isHidden();
    if (hidden) body_->setVisible(true);
    const QSize open = openSize();
    if (hidden) body_->setVisible(false);
    return open;
}

void SummaryCard::applyReveal() {
    const double r = std::clamp(reveal_.value(), 0.0, 1.0);
    // The body is hidden only at fully closed; from the first step of opening it takes part in the
    // layout.
    body_->setVisible(r > 0);
    bodyFade_->setOpacity(r);
    // Switched off when fully open, so the body is painted directly instead of through the
    // effect's pixmap.
    bodyFade_->setEnabled(r < 1);
    const QSize size = widgetSize();
    setFixedWidth(size.width());
    resize(size.width(), size.height());
    // Laid out again every frame, so no frame's offset of the body stays behind.
    if (QLayout* column = layout()) {
        column->invalidate();
        column->activate();
    }
    QRect place = body_->geometry();
    if (moving()) {
        const QSize shown = cardSize();
        QPainterPath outline;
        outline.addRoundedRect(QRectF(0, 0, shown.width(), shown.height()), 14, 14);
        // Cuts the full-size widget to the rounded box shown in this frame; parts outside the mask
        // are neither painted nor clickable.
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
        // The body slides down into place as it fades in: 3 above its place at r = 0.5, none at 1.
        place.translate(0, -static_cast<int>(std::lround(6 * (1 - r))));
    } else {
        clearMask();
    }
    // Has to follow the layout's activate, which would put the body back at its own place.
    if (moving()) body_->setGeometry(place);
    update();
    // Told last, when size and mask are settled, so the listener sees the final geometry.
    if (onResize) onResize();
}

void SummaryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QSize box = cardSize();
    // The key is the size of the visible box, because the widget's own size stays put while the
    // card moves.
    kept_.paint(p, *this, std::hash<int>{}(box.width()) ^ (std::hash<int>{}(box.height()) << 1),
                [this](QPainter& on) { paintCard(on); });
}

void SummaryCard::paintCard(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(cardSize()));
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(Palette::surface, 0.94));
    p.drawRoundedRect(box, 14, 14);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    p.setBrush(Qt::NoBrush);
    // The outline is inset by half its width and its radius drops from 14 to 13.5 with it.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
}

// ---- Zoom control ----

ZoomControl::ZoomControl(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("workMap.zoom"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    out_ = new MapToolButton("minus", QStringLiteral("缩小（Ctrl−）"), this);
    // Spoken name without the shortcut that the help text carries.
    out_->setAccessibleName(QStringLiteral("缩小"));
    out_->setObjectName(QStringLiteral("workMap.zoomOut"));
    percent_ = label(QStringLiteral("100%"), 11, Weight::semibold, Palette::ink2, this, "workMap.percent");
    percent_->setFont(kit::Typography::font(11, Weight::semibold, true));
    percent_->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the buttons from shifting under the pointer when the text goes from 50%
    // to 100%; setPercent therefore needs no new layout.
    percent_->setFixedWidth(42);
    in_ = new MapToolButton("plus", QStringLiteral("放大（Ctrl+）"), this);
    in_->setAccessibleName(QStringLiteral("放大"));
    in_->setObjectName(QStringLiteral("workMap.zoomIn"));
    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 14);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.12f));
    divider->setPalette(palette);
    fit_ = new MapToolButton("arrow.up.left.and.arrow.down.right", QStringLiteral("适应窗口（Ctrl0，或双击空白处）"), this);
    fit_->setAccessibleName(QStringLiteral("适应窗口"));
    fit_->setObjectName(QStringLiteral("workMap.fit"));
    row->addWidget(out_);
    row->addWidget(percent_);
    row->addWidget(in_);
    row->addSpacing(4);
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(fit_);
    connect(out_, &QAbstractButton::clicked, this, [this] {
        if (onZoomOut) onZoomOut();
    });
    connect(in_, &QAbstractButton::clicked, this, [this] {
        if (onZoomIn) onZoomIn();
    });
    connect(fit_, &QAbstractButton::clicked, this, [this] {
        if (onFit) onFit();
    });
    // Takes the size its finished row asks for, so it comes after the widgets are added.
    resize(sizeHint());
}

void ZoomControl::setPercent(const QString& percent) { percent_->setText(percent); }

void ZoomControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Uses the same capsule as the toolbar; the percentage is a child label that paints itself, so
    // it has no part in this key.
    kept_.paint(p, *this, 0, [this](QPainter& on) { paintMapCapsule(on, QRectF(rect()), height() / 2.0); });
}

}  // namespace veviva
