/*
 * Supplies the building parts of the settings window: scrolling panes with titled card sections,
 * labels, selectable cards and setup rows. A pane is built in order: the constructor makes the
 * column, addSection appends to it, and finish closes it. ClampedLabel keeps the full text apart
 * from the text it shows and cuts it again when its width or text changes; SetupRow shows its
 * explanation through one and swaps symbol, texts and button together in a single call.
 * CoalescedUpdate gathers repeated requests into one run from the event loop.
 */
#include "ZizediZezi/Kit/SettingsBlocks.h"

#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Settings/IslandPaneRules.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace veviva {

namespace Palette = kit::Palette;
using W = kit::Typography::Weight;
using kit::IslandPalette::white;

// MARK: - Style

QColor VevivaStyle::background() { return {15, 16, 18}; }
QColor VevivaStyle::sidebar() { return Palette::surface; }
QColor VevivaStyle::accent() { return settingsform::accent(); }

QIcon VevivaStyle::icon() {
    const QIcon own = QApplication::windowIcon();
    if (!own.isNull()) return own;
    // The brand mark in the window's ink, for its dark sidebar.
    return QIcon(QPixmap::fromImage(BrandImages::render(BrandIcon::menuBarImage(), Palette::ink, 2)));
}

QString plainToolTip(const QString& text) {
    // Qt guesses whether a tooltip is markup, so text containing something like <b> would lose its
    // tags. Such text is escaped and wrapped in a paragraph that keeps its spaces and line breaks;
    // other text passes unchanged.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// MARK: - Coalesced updates

CoalescedUpdate::CoalescedUpdate(QObject* owner, std::function<void()> work) : owner_(owner), work_(std::move(work)) {}

void CoalescedUpdate::request() {
    // Requests made while a run is pending are dropped: three in a row lead to one call of the
    // work.
    if (*scheduled_) return;
    *scheduled_ = true;
    // Runs once control is back in the event loop. The owner is the timer's context, so the work
    // is not called after the owner is destroyed. The lambda holds copies instead of `this`, so it
    // does not reach back into this object.
    QTimer::singleShot(0, owner_, [scheduled = scheduled_, work = work_] {
        *scheduled = false;
        // The flag is already cleared here, so a request made by the work itself schedules another
        // run instead of being lost.
        work();
    });
}

// MARK: - Pane

void showWindowBackground(QScrollArea* area) {
    // The window's own colour behind the sections. The pane's style sheet makes scroll areas
    // transparent, so this one's viewport gets a rule of its own.
    const QColor colour = VevivaStyle::background();
    // Appended, so the rules already on the area stay in force. The selectors contain the object
    // name as it is now: it must be set before this call, and a later rename would leave them
    // matching nothing.
    area->setStyleSheet(
        area->styleSheet() +
        QStringLiteral("QAbstractScrollArea#%1, #%1 > QWidget#qt_scrollarea_viewport { background: rgb(%2, %3, %4); }")
            .arg(area->objectName())
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue()));
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    return settingsform::label(text, parent, kit::Typography::font(13), Palette::ink);
}

Pane::Pane(const QString& name, QWidget* parent) : QScrollArea(parent) {
    setObjectName(name);
    settingsform::applyPaneStyle(this);
    setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so sections reflow with the window instead of
    // scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showWindowBackground(this);
    content_ = new QWidget;
    content_->setObjectName(name + ".content");
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(28, 12, 28, 22);
    column_->setSpacing(4);
    setWidget(content_);
}

Pane::Section Pane::addSection(const QString& name, const QString& header, const QString& footer, QVBoxLayout* into) {
    // Without a target the section goes to the pane's own column; a caller may pass a nested
    // layout instead.
    if (!into) into = column_;
    Section section;
    section.box = new QWidget(content_);
    section.box->setObjectName(name);
    auto* layout = new QVBoxLayout(section.box);
    // The gap above separates a section from what precedes it, so only a section added while both
    // layouts are empty sits flush. The first one in a nested layout still gets the 14 when the
    // column already has entries.
    layout->setContentsMargins(0, column_->count() || into->count() ? 14 : 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = settingsform::header(header, section.box);
        title->setObjectName(name + ".header");
        layout->addWidget(title);
    }
    section.card = settingsform::section(section.box, nullptr);
    section.card->setObjectName(name + ".card");
    layout->addWidget(section.card);
    if (!footer.isEmpty()) {
        section.footer = settingsform::footnote(footer, section.box);
        section.footer->setObjectName(name + ".footer");
        // Keeps a footer with angle brackets or ampersands from being read as markup.
        section.footer->setTextFormat(Qt::PlainText);
        section.footer->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(section.footer);
    }
    into->addWidget(section.box);
    return section;
}

void Pane::finish() {
    // Takes up the spare height so the sections stay at the top. Call this after the last
    // addSection: a section added to the column later would land below the stretch.
    column_->addStretch(1);
    settingsform::finishPane(this);
}

// MARK: - Feature label

FeatureLabel::FeatureLabel(const QString& title, const QString& detail, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Also fills in missing_, which the lines below use, so it has to come first.
    layout->addWidget(settingsform::titledDetail(title, detail, this, &missing_));
    missing_->setTextFormat(Qt::PlainText);
    missing_->hide();
    setAccessibleName(title);
    setAccessibleDescription(detail);
}

void FeatureLabel::setMissing(const std::optional<std::string>& missing) {
    missing_->setText(missing ? QString::fromStdString(*missing) : QString());
    // Visibility follows the presence of a value, not its length; nullopt clears the line and
    // hides it.
    missing_->setVisible(missing.has_value());
}

// MARK: - Choice card

ChoiceCard::ChoiceCard(QWidget* preview, const QString& title, const QString& detail, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    // Qt does not uncheck sibling cards. A click toggles this card alone, so keeping one choice is
    // up to the code that calls setSelected.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 10, 6, 10);
    column->setSpacing(6);
    auto* frame = new QWidget(this);
    // A fixed height puts the titles of neighbouring cards on one line whatever their previews
    // measure.
    frame->setFixedHeight(30);
    auto* centre = new QHBoxLayout(frame);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    // The frame owns the preview from here on; the stretches on both sides centre it.
    preview->setParent(frame);
    centre->addWidget(preview, 0, Qt::AlignVCenter);
    centre->addStretch(1);
    column->addWidget(frame);
    auto* name = settingsform::label(title, this, kit::Typography::font(12, W::semibold), Palette::ink);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    auto* explanation = settingsform::label(detail, this, kit::Typography::font(11), Palette::ink2);
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    // Every part of the card takes the click, the empty space between them included.
    for (QWidget* part : {frame, preview, static_cast<QWidget*>(name), static_cast<QWidget*>(explanation)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ChoiceCard::setSelected(bool selected) { setChecked(selected); }

QSize ChoiceCard::sizeHint() const {
    const QSize content = layout() ? layout()->sizeHint() : QSize(120, 90);
    // A short title still gets a card 120 wide: content of 90 by 110 gives 120 by 110.
    return {std::max(content.width(), 120), content.height()};
}

void ChoiceCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const double line = on ? 2 : 1;
    // A pen draws half its width on each side of the path. Insetting by that half, 1 for a
    // selected card and 0.5 otherwise, keeps the whole outline inside the widget and its straight
    // edges on whole pixels.
    const QRectF card = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(white(on ? 0.06 : 0.025));
    p.drawRoundedRect(card, 10, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(on ? VevivaStyle::accent() : white(0.1), line));
    p.drawRoundedRect(card, 10, 10);
}

// MARK: - Clamped label

ClampedLabel::ClampedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    // The lines are laid out here, one per line of the label, so the label never wraps again.
    setWordWrap(false);
    // Ignored horizontally, so a long text cannot widen the surrounding layout; the height depends
    // on the width the label is given.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setFullText(const QString& text) {
    // Kept uncut, so a wider label can show again what a narrow one dropped.
    full_ = text;
    relayout();
}

void ClampedLabel::relayout() {
    // The width may still be 0 before the first layout, hence the lower bound of 1.
    const QString shown = clamp(full_, font(), std::max(width(), 1), lines_);
    if (shown != text()) setText(shown);
    // As tall as the lines it shows at its width: layouts that do not ask for the height at a
    // width still give it that.
    const int height = heightForWidth(std::max(width(), 1));
    // Set only on a real change, as for the text above, to avoid needless layout passes.
    if (minimumHeight() != height) setMinimumHeight(height);
    updateGeometry();
}

// Breaks each paragraph at `width` and joins the resulting lines with newlines. With three lines,
// "a", "b", "c", "d" on separate lines become "a", "b", "c…": the third reaches the limit while a
// paragraph still follows. `lines` must be at least 1; with 0 the limit is never met and nothing
// is cut.
QString ClampedLabel::clamp(const QString& text, const QFont& font, int width, int lines) {
    QStringList laid;
    bool cut = false;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    QFontMetrics metrics(font);
    for (qsizetype p = 0; p < paragraphs.size() && !cut; ++p) {
        const QString& paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            any = true;
            if (static_cast<int>(laid.size()) == lines - 1) {
                // The last line that shows holds the rest, cut with an ellipsis when more follows.
                const QString rest = paragraph.mid(line.textStart());
                const bool more = p + 1 < paragraphs.size();
                QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
                // The rest of this paragraph fits, yet further paragraphs are hidden. The ellipsis
                // is added before eliding, so that room is made for it when the text already fills
                // the width.
                if (more && shown == rest) shown = metrics.elidedText(rest + QStringLiteral("…"), Qt::ElideRight, width);
                if (more && !shown.endsWith(QStringLiteral("…"))) shown += QStringLiteral("…");
                laid << shown;
                // Ends the outer loop as well, while the break still lets endLayout run.
                cut = true;
                break;
            }
            // Each visual line becomes a line of its own, so the space at a wrap point would
            // otherwise be kept as part of it.
            laid << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        // A paragraph that produced no line still takes one, so blank lines in the text survive;
        // on the last line that shows, an ellipsis stands in when more follows.
        if (!any && !cut) {
            if (static_cast<int>(laid.size()) == lines - 1 && p + 1 < paragraphs.size()) {
                laid << QStringLiteral("…");
                cut = true;
            } else {
                laid << QString();
            }
        }
    }
    return laid.join(QLatin1Char('\n'));
}

// The height is that of the clamped text at the present width.
QSize ClampedLabel::sizeHint() const { return {QLabel::sizeHint().width(), heightForWidth(std::max(width(), 1))}; }

QSize ClampedLabel::minimumSizeHint() const { return {40, heightForWidth(std::max(width(), 1))}; }

int ClampedLabel::heightForWidth(int width) const {
    // Clamped afresh for the width asked about, which need not be the current one that text() was
    // cut for.
    const QString shown = clamp(full_, font(), std::max(width, 1), lines_);
    // Laid out as the label draws it: lines of Chinese take the fallback font's height.
    const int lines = static_cast<int>(shown.count(QLatin1Char('\n')) + 1);
    const int measured = fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::AlignLeft, shown).height();
    // The larger of the two measures, plus one spare pixel. Three lines with a spacing of 14 and a
    // measured height of 40 give 43; a taller fallback font measuring 51 gives 52.
    return std::max(measured, fontMetrics().lineSpacing() * lines) + 1;
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // relayout can change the minimum height and so cause another resize. Reacting to the width
    // alone keeps that from setting off a further round.
    if (event->size().width() != event->oldSize().width()) relayout();
}

// MARK: - Setup row

SetupRow::SetupRow(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(name + ".symbol");
    symbol_->setFixedSize(14, 14);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = settingsform::label({}, this, kit::Typography::font(13, W::medium), Palette::ink);
    title_->setObjectName(name + ".title");
    texts->addWidget(title_);
    detail_ = new ClampedLabel(3, this);
    detail_->setObjectName(name + ".detail");
    // The clamping measures with the label's font, so this comes before any text is set.
    detail_->setFont(kit::Typography::font(11));
    QPalette palette = detail_->palette();
    palette.setColor(QPalette::WindowText, Palette::ink2);
    detail_->setPalette(palette);
    // A selection copies what is displayed, which is the clamped text.
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(detail_);
    // Keeps the two texts at the top when the row is taller than they are.
    texts->addStretch(1);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    button_ = new QPushButton(this);
    button_->setObjectName(name + ".action");
    button_->setFont(kit::Typography::font(11));
    button_->hide();
    row->addWidget(button_, 0, Qt::AlignTop);
    connect(button_, &QPushButton::clicked, this, [this] {
        // Works on a copy: the action may call set(), which replaces action_ while it is still
        // running.
        if (auto action = action_) action();
    });
}

void SetupRow::set(SetupState state, const QString& title, const QString& detail, const std::optional<QString>& actionTitle,
                   std::function<void()> action) {
    state_ = state;
    symbol_->setPixmap(kit::Icons::pixmap(symbolName(state), 14, symbolColor(state), 2));
    title_->setText(title);
    detail_->setFullText(detail);
    action_ = std::move(action);
    // The member is tested because `action` has been moved from. A title without an action, or an
    // action without a title, leaves the button hidden.
    const bool shows = actionTitle.has_value() && action_;
    if (shows) {
        button_->setText(*actionTitle);
        button_->setAccessibleName(*actionTitle);
    }
    button_->setVisible(shows);
    setAccessibleName(title);
    // Assistive tools get the whole explanation even when the label shows it cut to three lines.
    detail_->setAccessibleName(detail);
}

std::string_view SetupRow::symbolName(SetupState state) {
    switch (state) {
    case SetupState::ready: return "checkmark.circle.fill";
    case SetupState::warning: return "exclamationmark.triangle.fill";
    case SetupState::missing: return "circle.dashed";
    }
    // Reached only by a value outside the listed states, which is then shown as missing;
    // symbolColor does the same.
    return "circle.dashed";
}

QColor SetupRow::symbolColor(SetupState state) {
    switch (state) {
    case SetupState::ready: return Palette::green;
    case SetupState::warning: return Palette::orange;
    case SetupState::missing: return Palette::ink2;
    }
    return Palette::ink2;
}

}  // namespace veviva
