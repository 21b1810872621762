/*
 * Shows recent coding sessions as one flat list of day headings and rows, with a search field and
 * a source filter above it. Showing the pane creates a loader, subscribes to it and starts a read;
 * its changes ask for a coalesced rebuild(), which filters and groups the sessions and resets the
 * list model. The delegate paints the row buttons itself instead of using widgets, and finds
 * clicks and tooltips with the same geometry. A click travels through the delegate's callback to
 * press(), which calls the monitor. Hiding the pane drops the loader, so code that uses it must
 * accept a null one.
 */
#include "ZizediZezi/Settings/SessionHistoryPane.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Support/VisibleText.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Kit/UiProbe.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace veviva {

namespace Palette = kit::Palette;
namespace R = HistoryPaneRules;
using W = kit::Typography::Weight;
using Button = HistoryListModel::Button;

namespace {

// Passes the length explicitly because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The list's measures, in points.
constexpr double headingHeight = 16, headingGap = 18, rowGap = 7;
// rowPadX, iconSize and spacing together fix where the text starts: 12 + 25 + 11 = 48 points from
// the card's left edge.
constexpr double rowPadX = 12, rowPadY = 10, iconSize = 25, spacing = 11;
constexpr double buttonHeight = 22, buttonPad = 8, buttonGap = 6;

QFont titleFont() { return kit::Typography::font(13, W::medium); }
QFont smallFont() { return kit::Typography::font(11); }
QFont headingFont() { return kit::Typography::font(12, W::semibold); }
QFont buttonFont() { return kit::Typography::font(11, W::medium); }

// Height of the card alone, without rowGap. With font heights of 16 and 14 it is 20 + 16 + 3 + 14
// = 53. The 3 is the gap between title and subtitle and must match the one used in paint().
double rowHeight() { return rowPadY * 2 + QFontMetricsF(titleFont()).height() + 3 + QFontMetricsF(smallFont()).height(); }

// Used both to measure a button and to draw it, so a changed title also changes the button's width
// and its click area.
QString buttonTitle(const HistoryListModel::Entry& entry, Button button) {
    return button == Button::unarchive ? QStringLiteral("取消归档") : qt(R::actionTitle(entry.action));
}

// The card of a row inside its item (the gap to the next row below it).
QRectF card(const QRectF& rect) { return QRectF(rect.left(), rect.top(), rect.width(), rowHeight()); }

}  // namespace

// ---- The list ----

void HistoryListModel::reset(std::vector<Entry> entries) {
    // The swap has to stay between begin and end: views discard their indexes on a reset and would
    // otherwise keep some that point into the old vector.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

// Updates one row in place instead of resetting the model. The row's height does not depend on
// archived, so the layout stays valid and only the button disappears.
void HistoryListModel::unarchived(int row) {
    if (row < 0 || row >= static_cast<int>(entries_.size())) return;
    entries_[static_cast<std::size_t>(row)].archived = false;
    // No roles are named, which tells views that all of the row's data may have changed and makes
    // them repaint it.
    Q_EMIT dataChanged(index(row), index(row));
}

// A flat list: a valid parent is an item, and items have no children.
int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // An index past the end yields an empty value instead of reading outside the vector.
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return qt(entry.text);
    case Qt::AccessibleTextRole:
        // A row is read out as title, subtitle and time joined by full-width commas, since the
        // painted texts are not widgets that assistive tools could find. A heading has just its
        // text.
        return entry.heading ? qt(entry.text) : qt(entry.text + "，" + entry.subtitle + "，" + entry.time);
    case UiProbe::itemNameRole: return entry.heading ? QStringLiteral("history.day") : QStringLiteral("history.row");
    default: return {};
    }
}

// icons may be null; paint() checks it and then passes no icon.
HistoryRowDelegate::HistoryRowDelegate(ProviderIconSource* icons, QObject* parent)
    : QStyledItemDelegate(parent), icons_(icons) {}

// Places the buttons from the right edge leftwards and returns them in left-to-right order. For a
// card from 0 to 500 with button widths of 50 and 70, right starts at 488: the action takes 438 to
// 488, and unarchive ends at 432 and takes 362 to 432. Painting, clicks and tooltips all call
// this, so what is seen and what reacts agree.
std::vector<std::pair<Button, QRectF>> HistoryRowDelegate::buttons(const HistoryListModel::Entry& entry,
                                                                   const QRectF& rect) {
    std::vector<std::pair<Button, QRectF>> out;
    // Headings have no buttons, so callers must not take front() of the result for a heading.
    if (entry.heading) return out;
    const QRectF box = card(rect);
    const QFontMetricsF metrics(buttonFont());
    double right = box.right() - rowPadX;
    const double top = box.center().y() - buttonHeight / 2;
    // Listed in visual order. The action is always added, so a row that is not a heading has at
    // least one button.
    std::vector<Button> shown;
    if (entry.archived) shown.push_back(Button::unarchive);
    shown.push_back(Button::action);
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const double width = metrics.horizontalAdvance(buttonTitle(entry, *it)) + buttonPad * 2;
        // The loop runs from the rightmost button, so inserting at the front restores the visual
        // order and makes front() the leftmost one.
        out.insert(out.begin(), {*it, QRectF(right - width, top, width, buttonHeight)});
        right -= width + buttonGap;
    }
    return out;
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked: the index must come straight from a HistoryListModel. A proxy model
    // placed between view and model would break it here and in the other delegate methods.
    const auto& entries = static_cast<const HistoryListModel*>(index.model())->entries();
    const auto& entry = entries[static_cast<std::size_t>(index.row())];
    const int width = option.rect.width();
    // The first heading needs no gap above it: 16 + 7 = 23 points, against 18 + 16 + 7 = 41 for a
    // later one.
    if (entry.heading) return QSize(width, static_cast<int>((index.row() == 0 ? 0 : headingGap) + headingHeight + rowGap));
    // Rounded up because font heights can be fractional: 52.4 + 7 = 59.4 becomes 60, where
    // truncation would cut into the gap.
    return QSize(width, static_cast<int>(std::ceil(rowHeight() + rowGap)));
}

void HistoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& entries = static_cast<const HistoryListModel*>(index.model())->entries();
    const auto& entry = entries[static_cast<std::size_t>(index.row())];
    // The view shares this painter between items, so each way out of the method has to restore it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF rect = option.rect;
    if (entry.heading) {
        painter->setFont(headingFont());
        painter->setPen(Palette::ink2);
        // Positioned from the bottom of the item, so the extra headingGap of later headings ends
        // up above the text and not below it.
        const QRectF line(rect.left(), rect.bottom() + 1 - rowGap - headingHeight, rect.width(), headingHeight);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, qt(entry.text));
        painter->restore();
        return;
    }
    const QRectF box = card(rect);
    QPainterPath path;
    path.addRoundedRect(box, 9, 9);
    painter->fillPath(path, QColor(255, 255, 255, 14));

    // Centred on the card, not on the item rectangle, which also contains the gap to the next row.
    const QRectF icon(box.left() + rowPadX, box.center().y() - iconSize / 2, iconSize, iconSize);
    ProviderAppIcon::paintTile(*painter, icon, entry.session.provider,
                               icons_ ? icons_->providerIcon(entry.session.provider) : std::nullopt);

    // The space is handed out from the right: buttons first, then the time, and the title and
    // subtitle get what remains. With the leftmost button at 438, the time ends at 427; a time 30
    // wide leaves right at 389, so text starting at 48 has 341 points.
    const auto shownButtons = buttons(entry, rect);
    double right = shownButtons.front().second.left() - spacing;
    const QString time = qt(entry.time);
    painter->setFont(smallFont());
    const double timeWidth = QFontMetricsF(smallFont()).horizontalAdvance(time);
    painter->setPen(Palette::ink2);
    painter->drawText(QRectF(right - timeWidth, box.top(), timeWidth, box.height()), Qt::AlignRight | Qt::AlignVCenter,
                      time);
    right -= timeWidth + 8;

    const double textLeft = icon.right() + spacing;
    // In a narrow window the buttons and time can use up the whole width; the clamp keeps the text
    // width from turning negative.
    const double textWidth = std::max(0.0, right - textLeft);
    const QFontMetricsF titleMetrics(titleFont()), smallMetrics(smallFont());
    const double top = box.top() + rowPadY;
    painter->setFont(titleFont());
    painter->setPen(Palette::ink);
    painter->drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(qt(entry.text), Qt::ElideRight, textWidth));
    painter->setFont(smallFont());
    painter->setPen(Palette::ink2);
    painter->drawText(QRectF(textLeft, top + titleMetrics.height() + 3, textWidth, smallMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(qt(entry.subtitle), Qt::ElideRight, textWidth));

    // Must be the font that buttons() measured with, or the titles would no longer fit their
    // shapes.
    painter->setFont(buttonFont());
    for (const auto& [button, place] : shownButtons) {
        QPainterPath shape;
        shape.addRoundedRect(place, 5, 5);
        painter->fillPath(shape, Palette::lineStrong);
        painter->setPen(Palette::ink);
        painter->drawText(place, Qt::AlignCenter, buttonTitle(entry, button));
    }
    painter->restore();
}

// Turns a left-button release inside a painted button into a call of clicked. Other event types go
// to the base class, and a release outside the buttons is reported as not handled.
bool HistoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto& entry = static_cast<const HistoryListModel*>(model)->entries()[static_cast<std::size_t>(index.row())];
    for (const auto& [button, place] : buttons(entry, option.rect))
        if (place.contains(mouse->position())) {
            // The release counts as handled even when no callback is set.
            if (clicked) clicked(index.row(), button);
            // Leaves at once because the callback may change the model, and entry is a reference
            // into its vector.
            return true;
        }
    return false;
}

// Gives the unarchive button a tooltip. The action button and the rest of the item have none.
bool HistoryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const auto& entry =
            static_cast<const HistoryListModel*>(index.model())->entries()[static_cast<std::size_t>(index.row())];
        for (const auto& [button, place] : buttons(entry, option.rect))
            if (button == Button::unarchive && place.contains(event->pos())) {
                QToolTip::showText(event->globalPos(), QString(SessionHistoryPane::unarchiveTip), view);
                return true;
            }
        // Hides a tip still on screen from the unarchive button once the pointer rests elsewhere
        // in the list.
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- The pane ----

SessionHistoryPane::SessionHistoryPane(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), update_(this, [this] { rebuild(); }) {
    // An empty locale means the system's. QLocale gives it as language and territory, such as
    // "zh_CN", and rebuild() passes it on to R::Dates.
    if (services_.locale.empty()) services_.locale = QLocale::system().name().toStdString();
    setObjectName("historyPane");
    settingsform::applyPaneStyle(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    search_ = new QLineEdit(this);
    search_->setObjectName("history.search");
    search_->setAccessibleName("搜索标题或项目");
    search_->setPlaceholderText("搜索标题或项目");
    search_->setMaximumWidth(300);
    search_->setClearButtonEnabled(true);
    header->addWidget(search_, 1);
    auto* sources = new QWidget(this);
    sources->setObjectName("history.source");
    sources->setAccessibleName("来源");
    sources->setFixedWidth(280);
    // One bar of three segments, the chosen one lit.
    sources->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; color: %2; border: none; padding: 4px 6px; }"
                       "QToolButton:checked { background: %3; color: %4; border-radius: 5px; }")
            .arg(Palette::field.name(), Palette::ink2.name(), Palette::lineStrong.name(), Palette::ink.name()));
    auto* segments = new QHBoxLayout(sources);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // A button group is exclusive by default, so choosing one segment releases the previous one.
    auto* group = new QButtonGroup(sources);
    // An empty provider stands for all sources. It is the same value that provider_ holds and
    // sourceButton() looks up.
    const std::vector<std::tuple<std::optional<CodingProvider>, const char*, const char*>> choices{
        {std::nullopt, "全部", "history.source.all"},
        {CodingProvider::codex, "Codex", "history.source.codex"},
        {CodingProvider::claude, "Claude Code", "history.source.claude"}};
    for (const auto& [provider, title, name] : choices) {
        auto* segment = new QToolButton(sources);
        segment->setObjectName(name);
        segment->setText(title);
        segment->setFont(kit::Typography::font(12));
        segment->setAccessibleName(QStringLiteral("来源：") + title);
        segment->setCheckable(true);
        // Set before the toggled signal is connected. Otherwise the initial choice would run
        // rebuild() while the list, model and labels below do not exist yet.
        segment->setChecked(!provider);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(segment);
        segments->addWidget(segment);
        connect(segment, &QToolButton::toggled, this, [this, provider](bool on) {
            // A switch toggles two segments, one off and one on; skipping the first leaves a
            // single rebuild per choice.
            if (!on) return;
            provider_ = provider;
            rebuild();
        });
        sources_.emplace_back(provider, segment);
    }
    header->addWidget(sources);
    header->addStretch(0);
    refresh_ = new QToolButton(this);
    refresh_->setObjectName("history.refresh");
    refresh_->setAccessibleName("刷新历史记录");
    refresh_->setToolTip("刷新历史记录");
    refresh_->setIcon(kit::Icons::pixmap("arrow.clockwise", 14, Palette::ink, devicePixelRatioF()));
    header->addWidget(refresh_);
    column->addLayout(header);
    // Typing filters the sessions already loaded and reads nothing again; the refresh button goes
    // through reload().
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(refresh_, &QToolButton::clicked, this, [this] { reload(); });

    issues_ = new QWidget(this);
    issues_->setObjectName("history.issues");
    issueLines_ = new QVBoxLayout(issues_);
    issueLines_->setContentsMargins(0, 0, 0, 0);
    issueLines_->setSpacing(4);
    column->addWidget(issues_);

    loading_ = new QWidget(this);
    loading_->setObjectName("history.loading");
    loading_->setAccessibleName("正在读取近 7 天记录…");
    auto* loadingColumn = new QVBoxLayout(loading_);
    auto* spinner = new QProgressBar(loading_);
    // Equal minimum and maximum put a QProgressBar in its busy mode, which fits a read of unknown
    // length.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedHeight(4);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(spinner);
    loadingColumn->addWidget(settingsform::label("正在读取近 7 天记录…", loading_, smallFont(), Palette::ink2), 0,
                             Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    // loading_, empty_ and list_ all have stretch 1. rebuild() shows exactly one of them, and that
    // one takes the free height.
    column->addWidget(loading_, 1);

    empty_ = new QWidget(this);
    empty_->setObjectName("history.empty");
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* clock = new QLabel(empty_);
    clock->setPixmap(kit::Icons::pixmap("clock", 27, Palette::ink2, devicePixelRatioF()));
    emptyColumn->addWidget(clock, 0, Qt::AlignHCenter);
    auto* none = settingsform::label("没有找到会话", empty_, kit::Typography::font(13, W::semibold), Palette::ink);
    none->setObjectName("history.empty.title");
    emptyColumn->addWidget(none, 0, Qt::AlignHCenter);
    emptyMessage_ = settingsform::label({}, empty_, smallFont(), Palette::ink2);
    emptyMessage_->setObjectName("history.empty.message");
    emptyColumn->addWidget(emptyMessage_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    model_ = new HistoryListModel(this);
    list_ = new QListView(this);
    list_->setObjectName("history.list");
    list_->setAccessibleName("近 7 天会话");
    // setModel() does not take ownership; the pane owns the model as its parent.
    list_->setModel(model_);
    // setItemDelegate() does not take ownership either, so the list is given as the parent.
    auto* delegate = new HistoryRowDelegate(services_.icons, list_);
    // Capturing this is sound because the delegate belongs to the list and the list to the pane.
    delegate->clicked = [this](int row, Button button) { press(row, button); };
    list_->setItemDelegate(delegate);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Headings and rows differ in height, so the view must ask sizeHint() for each item instead of
    // reusing the first answer.
    list_->setUniformItemSizes(false);
    list_->setMouseTracking(true);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    column->addWidget(settingsform::footnote(footnoteText, this));
    settingsform::finishPane(this);
    // Comes last because it touches nearly every widget built above. There is no loader yet, so it
    // leaves the refresh button disabled and the empty message showing.
    rebuild();
}

SessionHistoryPane::~SessionHistoryPane() {
    // A pane can be destroyed while still shown, without hideEvent() having run, so a read in
    // progress is cancelled here too.
    if (history_) history_->cancel();
}

QAbstractButton* SessionHistoryPane::sourceButton(std::optional<CodingProvider> provider) const {
    // Two empty optionals compare equal, so passing no provider finds the segment for all sources.
    for (const auto& [which, button] : sources_)
        if (which == provider) return button;
    return nullptr;
}

void SessionHistoryPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A further show while a loader exists keeps it, so the subscriptions are not added twice.
    if (history_) return;
    // archived_ is a copy taken at each show. Later changes reach it only through press(), not
    // from the monitor.
    archived_.clear();
    if (services_.monitor)
        for (const auto& [id, at] : services_.monitor->archived()) archived_.insert(id);
    if (services_.makeHistory) history_ = services_.makeHistory();
    if (history_) {
        // Subscribed before reload() so that no change of the first read is missed. All four go to
        // the same coalesced update, since one rebuild() covers them together.
        subscriptions_ += history_->sessions.subscribe([this](const auto&) { update_.request(); });
        subscriptions_ += history_->issues.subscribe([this](const auto&) { update_.request(); });
        subscriptions_ += history_->isLoading.subscribe([this](const auto&) { update_.request(); });
        subscriptions_ += history_->loadedAt.subscribe([this](const auto&) { update_.request(); });
    }
    reload();
}

void SessionHistoryPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen the read is dropped; the next show starts with a new loader.
    subscriptions_.clear();
    // The subscriptions are already gone at this point, so nothing that cancelling changes can
    // call back into the pane.
    if (history_) history_->cancel();
    // The null loader is also the mark that tells showEvent() to make a new one.
    history_.reset();
}

void SessionHistoryPane::reload() {
    if (!history_) return;
    const auto home = [this](CodingProvider provider) {
        // Without a monitor the loader gets an empty path for both providers.
        return services_.monitor ? services_.monitor->home(provider) : std::filesystem::path();
    };
    // Both homes are passed whatever source is selected; the selection is applied later, in
    // rebuild().
    history_->refresh(home(CodingProvider::codex), home(CodingProvider::claude));
    // Shows the loader's state right after the call instead of waiting for a subscription to ask
    // for it.
    rebuild();
}

void SessionHistoryPane::press(int row, Button button) {
    const auto& entries = model_->entries();
    // The row number comes from the view, so one that is out of range or names a heading is
    // ignored.
    if (row < 0 || row >= static_cast<int>(entries.size()) || entries[static_cast<std::size_t>(row)].heading) return;
    // Copied because entries refers to the model's own vector, which a rebuild() during the calls
    // below would replace.
    const CodingSession session = entries[static_cast<std::size_t>(row)].session;
    if (!services_.monitor) return;
    if (button == Button::unarchive) {
        services_.monitor->unarchive(session.id());
        // Keeps the local copy in step with the monitor. Without it the next rebuild(), for
        // instance after a typed letter, would bring the unarchive button back.
        archived_.erase(session.id());
        model_->unarchived(row);
        return;
    }
    // Uses the same rule that set entry.action in rebuild(), so the button does what its title
    // says.
    if (R::action(session) == R::RowAction::open) services_.monitor->open(session);
    else services_.monitor->copyFallback(session);
}

// Derives the whole view from the loader, the search text, provider_ and archived_. It keeps no
// partial state, so it may run at any time after construction, with or without a loader.
void SessionHistoryPane::rebuild() {
    // True just for a read with no earlier result. During a later refresh loadedAt is set, so the
    // old list stays visible while the refresh button is disabled.
    const bool loading = history_ && history_->isLoading() && !history_->loadedAt();
    refresh_->setEnabled(history_ && !history_->isLoading());

    // Issue lines: plain text, their invisible characters shown.
    while (QLayoutItem* item = issueLines_->takeAt(0)) {
        // takeAt() releases only the layout item; its widget has to be deleted separately, and
        // before the item that leads to it.
        delete item->widget();
        delete item;
    }
    const std::vector<std::string> issues = history_ ? history_->issues() : std::vector<std::string>{};
    for (const auto& issue : issues) {
        auto* line = new QWidget(issues_);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        auto* icon = new QLabel(line);
        icon->setPixmap(kit::Icons::pixmap("exclamationmark.triangle", 11, Palette::orange, devicePixelRatioF()));
        row->addWidget(icon);
        auto* text = settingsform::label(qt(visibletext::escaped(issue, visibletext::LineBreaks::escape)), line, smallFont(),
                                         Palette::orange);
        text->setObjectName("history.issue");
        text->setAccessibleName(text->text());
        text->setWordWrap(true);
        row->addWidget(text, 1);
        issueLines_->addWidget(line);
    }
    // Hidden when there are no issues, so the layout leaves no blank space for it.
    issues_->setVisible(!issues.empty());

    std::vector<HistoryListModel::Entry> entries;
    if (history_ && !loading) {
        const std::string raw = search_->text().toStdString();
        const auto kept = R::filter(history_->sessions(), provider_, raw);
        // Read once, so that the grouping and the day titles agree even if midnight passes during
        // the rebuild.
        const Date now = services_.clock ? services_.clock->now() : Clock::system()->now();
        // The formatter is kept between rebuilds and replaced when the loader's time zone differs
        // from its own.
        if (!dates_ || dates_->zoneID() != history_->zoneID())
            dates_ = std::make_unique<R::Dates>(history_->zoneID(), services_.locale);
        for (const auto& day : history_->days(kept, now)) {
            HistoryListModel::Entry heading;
            heading.heading = true;
            // The count covers the sessions left after filtering, so it shrinks as the search
            // narrows.
            heading.text = R::dayHeading(dates_->dayTitle(day.date, now), day.sessions.size());
            entries.push_back(std::move(heading));
            for (const auto& session : day.sessions) {
                HistoryListModel::Entry row;
                row.text = R::title(session);
                row.subtitle = R::subtitle(session);
                row.time = dates_->clockTime(session.updatedAt);
                row.archived = archived_.contains(session.id());
                row.action = R::action(session);
                // The whole session travels with the row, so paint() and press() need no lookup in
                // the loader.
                row.session = session;
                entries.push_back(std::move(row));
            }
        }
    }
    // Also true when there is no loader. Loading shows just loading_; otherwise zero entries show
    // empty_, and one or more show list_.
    const bool empty = !loading && entries.empty();
    emptyMessage_->setText(qt(R::emptyMessage(search_->text().toStdString())));
    loading_->setVisible(loading);
    empty_->setVisible(empty);
    list_->setVisible(!loading && !empty);
    // Done even while the list is hidden, so no rows from an earlier filter remain in the model.
    model_->reset(std::move(entries));
}

}  // namespace veviva
