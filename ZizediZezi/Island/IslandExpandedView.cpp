/*
 * Fills the open island: a header with what waits and runs, the usage meters and the action
 * buttons, above a scrolled list of session rows, unlisted requests or an empty state. A model
 * enters through setModel, which either refreshes the clock-bound texts in place or runs
 * rebuildHeader and rebuildList. Both rebuilds read model_, so it is stored before them, and both
 * keep the widgets that still apply and drop the rest. Input travels the other way, from the
 * widgets through lambdas into the optional callbacks of actions_. The header and the scroll area
 * get fixed heights, from which contentHeight gives the height of the whole.
 */
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Kit/ThinScrollBar.h"

#include "VevivaCore/Island/IslandHeaderRules.h"
#include "ZizediZezi/Alerts/SpeakingBubble.h"
#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Island/NotchHeaderQtLayout.h"
#include "ZizediZezi/Island/ReorderableMeter.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Kit/UsageMeter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>

namespace veviva {

namespace L = IslandListRules;
using W = kit::Typography::Weight;

namespace {

using kit::IslandPalette::white;

// The pixmap is drawn once for the given symbol, so a caller that keeps the button across models
// must set a new icon itself when the symbol changes.
QPushButton* symbolButton(QWidget* parent, const std::string& symbol, const std::string& help,
                          const std::string& accessibility, double rest, double hover, int radius) {
    auto* button = new kit::FillButton({rest, hover, double(radius)}, parent);
    button->setIcon(kit::Icons::pixmap(symbol, 14, white(0.85), 2, W::semibold));
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(26, 24);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QString::fromStdString(help));
    button->setAccessibleName(QString::fromStdString(accessibility));
    return button;
}

// A label's colour without a style sheet to parse.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Deletion waits for the event loop, since the widget may be the row whose mouse handler led here.
// Until then it stays a hidden child of its parent, and layouts pass over hidden widgets.
void dropWidget(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

// A part of the header that goes leaves it at once (it is deleted on a later turn: it may be
// the button whose click made the model without it).
void dropPart(QWidget* widget) {
    widget->hide();
    // Losing the parent also takes the widget out of the parent's layout. From here no parent
    // would delete it, so the deleteLater below is what frees it.
    widget->setParent(nullptr);
    widget->deleteLater();
}

// A waiting Codex request that no listed session shows.
class OrphanRow : public QWidget {
public:
    // The request and the desktop flag are the row's identity. A row is reused only when shows()
    // finds both equal, so the texts set here need no later update.
    OrphanRow(const L::OrphanRequest& request, bool desktop, std::function<void()> open, ProviderIconSource* icons,
              QWidget* parent)
        : QWidget(parent), request_(request), desktop_(desktop), open_(std::move(open)) {
        setObjectName("orphanRow");
        setFixedHeight(54);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromStdString(L::orphanAccessibility(desktop)));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(10);
        auto* icon = new ProviderAppIcon(CodingProvider::codex, 30, std::nullopt, icons, this);
        icon->setFixedSize(36, 36);
        row->addWidget(icon);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* title = new RunText(this);
        title->setObjectName("orphanTitle");
        title->setFont(kit::Typography::font(13, W::semibold));
        title->setText(L::orphanTitle(request, desktop), Qt::white);
        auto* detail = new RunText(this);
        detail->setObjectName("orphanDetail");
        detail->setFont(kit::Typography::font(11));
        detail->setText(L::orphanDetail(request), white(0.5));
        column->addWidget(title);
        column->addWidget(detail);
        // The stretch gives the texts the spare width and keeps the chip at the right edge.
        row->addLayout(column, 1);
        row->addSpacing(8);
        row->addWidget(new StatusChip(CodingSessionStatus::waiting, this));
    }

    bool shows(const L::OrphanRequest& request, bool desktop) const { return request_ == request && desktop_ == desktop; }
    // A row kept for a new model gets the new callback in place of the one made for the earlier
    // model.
    void setOpen(std::function<void()> open) { open_ = std::move(open); }

protected:
    void mouseReleaseEvent(QMouseEvent*) override {
        if (open_) open_();
    }

private:
    L::OrphanRequest request_;
    bool desktop_;
    std::function<void()> open_;
};

// These names end up in the buttons' object names, for example "island.header.sound", so changing
// one changes what a lookup by name finds. The last return is reached only by a value outside the
// four kinds.
std::string actionName(L::HeaderAction::Kind kind) {
    switch (kind) {
    case L::HeaderAction::Kind::sound: return "sound";
    case L::HeaderAction::Kind::workMap: return "workMap";
    case L::HeaderAction::Kind::newTask: return "newTask";
    case L::HeaderAction::Kind::settings: return "settings";
    }
    return "action";
}

// What waits and what runs. It offers two widths: with the age of the longest wait, and
// without it when the full form does not fit. Its parts stay across models while they show;
// only a part that comes is made and only one that goes is dropped.
class HeaderLead : public QWidget {
public:
    explicit HeaderLead(std::function<void()> pressed, QWidget* parent) : QWidget(parent), pressed_(std::move(pressed)) {
        setObjectName("headerLead");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        // Preferred lets the parent's layout shrink the lead below its hint down to
        // minimumSizeHint, which is the form without the age. The height stays at the hint.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The order matters: parts are made or dropped, then their texts set, then the row refilled,
    // and only then are both widths measured, since they depend on the new texts.
    void setModel(const IslandExpandedModel& model) {
        setToolTip(QString::fromStdString(model.providerBreakdown));
        const auto figureFont = kit::Typography::font(12, W::semibold, true);
        // Makes one figure text and appends it to the given layout. The age is made after the
        // count, so it stands to its right.
        const auto figure = [&](QWidget* parent, const char* name, QHBoxLayout* inner) {
            auto* text = new RunText(parent);
            text->setObjectName(name);
            text->setFont(figureFont);
            text->setKeepsWholeText(true);
            inner->addWidget(text);
            return text;
        };
        const bool attention = model.attentionCount >= 1;
        if (attention && !button_) {
            button_ = new kit::FillButton({0, 18 / 255.0, 6}, this);
            button_->setObjectName("attentionButton");
            button_->setCursor(Qt::PointingHandCursor);
            connect(button_, &QPushButton::clicked, this, [this] {
                if (pressed_) pressed_();
            });
            auto* inner = new QHBoxLayout(button_);
            inner->setContentsMargins(4, 2, 4, 2);
            inner->setSpacing(4);
            auto* symbol = new StatusSymbol(CodingSessionStatus::waiting, button_);
            symbol->setPulsing(true);
            inner->addWidget(symbol);
            attentionCount_ = figure(button_, "attentionCount", inner);
        } else if (!attention && button_) {
            dropPart(button_);  // may be the button whose click made this model
            // The count and the age are children of the button and are deleted with it. Their
            // pointers must be cleared in the same step, or the code below would go on using them.
            button_ = nullptr, attentionCount_ = nullptr, age_ = nullptr;
        }
        if (button_) {
            const auto help =
                IslandHeaderRules::attentionHelp(model.attentionCount, model.longestWaiting, model.longestWaitAge);
            button_->setToolTip(QString::fromStdString(help));
            button_->setAccessibleName(QString::fromStdString(help));
            attentionCount_->setText(std::to_string(model.attentionCount), QColor::fromRgbF(1.0f, 0.68f, 0.28f));
            // The age needs both a longest wait and a text for it. With two waiting and an empty
            // age text, the button shows its symbol and the 2 alone.
            const bool age = model.longestWaiting && !model.longestWaitAge.empty();
            if (age && !age_) {
                age_ = figure(button_, "attentionAge", static_cast<QHBoxLayout*>(button_->layout()));
            } else if (!age && age_) {
                dropPart(age_);
                age_ = nullptr;
            }
            if (age_) age_->setText(model.longestWaitAge, white(0.5));
        }

        const bool running = model.runningCount >= 1;
        if (running && !running_) {
            running_ = new QWidget(this);
            running_->setObjectName("runningFigure");
            auto* inner = new QHBoxLayout(running_);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(4);
            inner->addWidget(new StatusSymbol(CodingSessionStatus::running, running_));
            runningCount_ = figure(running_, "runningCount", inner);
        } else if (!running && running_) {
            dropPart(running_);
            running_ = nullptr, runningCount_ = nullptr;
        }
        if (running_) {
            runningCount_->setText(std::to_string(model.runningCount), QColor::fromRgbF(0.33f, 0.68f, 1.0f));
            const auto help = IslandHeaderRules::runningHelp(model.runningCount);
            running_->setToolTip(QString::fromStdString(help));
            running_->setAccessibleName(QString::fromStdString(help));
        }

        // The row is emptied and refilled so that the button stands before the running figure even
        // when it was made later. Deleting a layout item leaves its widget alive.
        auto* row = static_cast<QHBoxLayout*>(layout());
        while (auto* item = row->takeAt(0)) delete item;
        if (button_) row->addWidget(button_);
        if (running_) row->addWidget(running_);
        // A part just made still counts as hidden, and a layout leaves hidden widgets out of its
        // size hint, so the parts are shown before the measuring below.
        for (auto* part : {static_cast<QWidget*>(button_), running_})
            if (part) part->show();
        // The short form is measured first, with the age hidden; the full form follows with the
        // age shown.
        if (age_) {
            showAge(false);
            shortSize_ = layout()->sizeHint();
        }
        showAge(true);
        // With neither the button nor the running figure, the lead asks for no room.
        fullSize_ = row->count() > 0 ? layout()->sizeHint() : QSize(0, 0);
        if (!age_) shortSize_ = fullSize_;
        // The hints come from the two stored sizes, so the parent's layout has to be told that
        // they changed.
        updateGeometry();
        // A lead already placed keeps its width; the age follows it as on a resize.
        if (age_ && testAttribute(Qt::WA_Resized)) showAge(width() >= fullSize_.width());
    }

    // The button is exactly as wide as what it shows.
    void showAge(bool shown) {
        if (age_) age_->setVisible(shown);
        // The age lives inside the button, so without a button there is nothing to size.
        if (!button_) return;
        // Layouts cache their size hints. The inner one must forget its hint before the button
        // takes its width from it, and the outer one afterwards, because the button's size has
        // changed.
        button_->layout()->invalidate();
        button_->setFixedSize(button_->layout()->sizeHint());
        layout()->invalidate();
    }

    QPushButton* attentionButton() const { return button_; }
    // Asks whether the age itself was hidden, not whether it is on screen, so the answer also
    // holds while the island is not shown.
    bool showsAge() const { return age_ && !age_->isHidden(); }
    // The hint stays at the full width even while the age is hidden. If it followed the visible
    // form, a lead once shortened would go on asking for the short width and would not get its age
    // back.
    QSize sizeHint() const override { return fullSize_; }
    QSize minimumSizeHint() const override { return shortSize_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The age goes first when the full form does not fit.
        const bool fits = width() >= fullSize_.width();
        // Acts only when the fit changes. With a full width of 90 and a short one of 62, a lead
        // resized to 80 hides the age, a further step to 70 does nothing, and a return to 90 shows
        // it again.
        if (age_ && fits != !age_->isHidden()) showAge(fits);
        QWidget::resizeEvent(event);
    }

private:
    std::function<void()> pressed_;
    QPushButton* button_ = nullptr;
    RunText* attentionCount_ = nullptr;
    // A child of button_, set only while that is; null when the longest wait has no age to show.
    RunText* age_ = nullptr;
    QWidget* running_ = nullptr;
    RunText* runningCount_ = nullptr;
    // The size of the row with the age; shortSize_ is the size without it. The two are equal when
    // there is no age.
    QSize fullSize_;
    QSize shortSize_;
};

}  // namespace

// Only the scroll area is placed here. The header is put above it by the first rebuildHeader,
// which the setModel call at the end brings about.
IslandExpandedView::IslandExpandedView(std::shared_ptr<UserDefaults> defaults, Actions actions, QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)), actions_(std::move(actions)) {
    setObjectName("expandedContent");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The same 9 is added in contentHeight, so the two must change together.
    column->setSpacing(9);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("sessionList");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBar(new kit::ThinScrollBar(QColor(255, 255, 255, 60)));
    scroll_->setAutoFillBackground(false);
    listContent_ = new QWidget;
    listContent_->setObjectName("listContent");
    listContent_->setAttribute(Qt::WA_TranslucentBackground);
    // The layout installs itself on the widget. rebuildList casts it back to QVBoxLayout without a
    // check, so its type must stay.
    new QVBoxLayout(listContent_);
    scroll_->setWidget(listContent_);
    scroll_->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which turns the background fill of the widget it is given on.
    listContent_->setAutoFillBackground(false);
    column->addWidget(scroll_);
    // An empty model gives the header and the list a first form. contentHeight uses header_
    // without a null check and relies on this.
    setModel({});
}

namespace {

// Whether two models show the same header and list, the texts that move with the clock aside.
bool showsAlike(const IslandExpandedModel& a, const IslandExpandedModel& b) {
    // Whatever the header or the list draws from the model must be compared here, or a change to
    // it passes for a tick of the clock and is not shown. The wait's age is compared, so a new age
    // text leads to a rebuild; the model's now is not.
    const bool header =
        a.attentionCount == b.attentionCount && a.runningCount == b.runningCount && a.longestWaiting == b.longestWaiting &&
        a.longestWaitAge == b.longestWaitAge && a.providerBreakdown == b.providerBreakdown && a.usage == b.usage &&
        a.soundEnabled == b.soundEnabled && a.showsWorkMap == b.showsWorkMap && a.voiceMutedUntil == b.voiceMutedUntil &&
        a.notchWidth == b.notchWidth && a.notchHeight == b.notchHeight;
    const bool list = a.orphanedAppServer == b.orphanedAppServer && a.orphanedDesktop == b.orphanedDesktop &&
                      a.nothingToList == b.nothingToList && a.readError == b.readError && a.refreshing == b.refreshing &&
                      a.diagnostics == b.diagnostics && a.scrollHeightLimit == b.scrollHeightLimit &&
                      a.automaticHeightCap == b.automaticHeightCap && a.rows.size() == b.rows.size();
    // The row counts are equal from here on, so the loop may index both lists. Ids are compared by
    // position, so the same sessions in another order count as a change.
    if (!header || !list) return false;
    for (std::size_t i = 0; i < a.rows.size(); ++i)
        if (a.rows[i].in.session.id() != b.rows[i].in.session.id() ||
            !IslandSessionRowView::drawsAlike(a.rows[i], b.rows[i]))
            return false;
    return true;
}

}  // namespace

void IslandExpandedView::setModel(const IslandExpandedModel& model) {
    // The monitor publishes every few seconds, mostly with nothing new: then only the texts that
    // move with the clock are set, and nothing is laid out or drawn unless one reads differently.
    const bool inPlace = listed_ && showsAlike(model_, model) && listStands() && metersStand();
    // The comparison above needed the model shown so far; everything below reads the new one.
    model_ = model;
    if (inPlace) {
        // The row counts were found equal above, so one index serves both lists. The actions are
        // made anew because they hold a copy of the session. Orphan rows need nothing here, as
        // their requests were compared equal.
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setModel(model_.rows[i], rowActions(model_.rows[i]));
        // The usage is unchanged, so each meter gets its own back with the new time.
        for (auto* meter : meters_) meter->setUsage(meter->usage(), model_.now);
        return;
    }
    rebuildHeader();
    rebuildList();
}

// Whether the meters stand in the order the user stored (it may have changed since).
bool IslandExpandedView::metersStand() const {
    const auto sorted = UsageOrder::sorted(model_.usage, ReorderableMeter::storedOrder(defaults_.get()));
    // Guards the indexing below, besides catching an agent that came or went.
    if (sorted.size() != meters_.size()) return false;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].provider != meters_[i]->usage().provider) return false;
    return true;
}

// Whether the list laid out last still holds: the attention widget listed as it shows, at the
// height it had then.
bool IslandExpandedView::listStands() const {
    if (rows_.size() != model_.rows.size()) return false;
    // Catches a card that its owner has shown or hidden since, with no change in the model.
    if (listedAttention() != listedAttention_) return false;
    // Compares with the height rebuildList measured. A card that has grown by itself, say from 220
    // to 260, makes this false, and the next model lays the list out again.
    return listContent_->layout()->sizeHint().height() == listedHeight_;
}

// The attention widget, left out of the list only while its owner hides it: a waiting card shows
// even when no row is listed.
QWidget* IslandExpandedView::listedAttention() const {
    // isHidden alone is also true for a widget that was never shown. The attribute is set only
    // once show or hide was called, so a new card counts as listed and one its owner hid does not.
    const bool hidden = attention_ && attention_->testAttribute(Qt::WA_WState_ExplicitShowHide) && attention_->isHidden();
    return attention_ && !hidden ? attention_.data() : nullptr;
}

// Works from model_ and the stored meter order alone, so it can also run without a new model, as
// it does after a meter is dropped.
void IslandExpandedView::rebuildHeader() {
    // The header's widgets stay across models, as the list's rows do: the lead, the meters by
    // agent, the actions by kind; only what comes is made and only what goes is dropped (on a
    // later turn: it may be the button whose click made this model).
    if (!header_) {
        header_ = new QWidget(this);
        header_->setObjectName("header");
        // Index 0 puts the header above the scroll area, which the constructor added first.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, header_);
        actionsRow_ = new QWidget(header_);
        actionsRow_->setObjectName("headerActions");
        auto* actions = new QHBoxLayout(actionsRow_);
        actions->setContentsMargins(0, 0, 0, 0);
        actions->setSpacing(12);
        actionsRow_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // A notch width of 0 means the plain row.
    const bool notch = model_.notchWidth > 0;
    const bool showsLead = IslandHeaderRules::showsLead(notch, model_.attentionCount, model_.runningCount);

    // The plain header shows its lead only when something waits or runs.
    if (showsLead && !lead_) {
        lead_ = new HeaderLead(
            [this] {
                if (actions_.attentionPressed) actions_.attentionPressed();
            },
            header_);
    } else if (!showsLead && lead_) {
        dropPart(lead_);
        lead_ = nullptr;
    }
    // The cast holds because lead_ is set only here, to a HeaderLead or to null.
    if (lead_) static_cast<HeaderLead*>(lead_)->setModel(model_);

    const auto sorted = UsageOrder::sorted(model_.usage, ReorderableMeter::storedOrder(defaults_.get()));
    // Old meters are matched by agent, and each match is taken out. With meters for A and B and
    // new usage for B and C, B's meter stays, C's is made, and A's is left over to be dropped. A
    // multimap lets two entries of one agent each keep a meter.
    std::multimap<CodingProvider, ReorderableMeter*> oldMeters;
    for (auto* meter : meters_) oldMeters.emplace(meter->usage().provider, meter);
    meters_.clear();
    for (const auto& item : sorted) {
        ReorderableMeter* meter = nullptr;
        if (auto kept = oldMeters.find(item.provider); kept != oldMeters.end()) {
            meter = kept->second;
            oldMeters.erase(kept);
        } else {
            meter = new ReorderableMeter(defaults_, header_);
            meter->setProviderIconPainter(ProviderAppIcon::tilePainter(icons_));
            // The agent is captured by value. It stays right for the meter's whole life, since a
            // meter is reused only for the same agent.
            meter->onDropped = [this, provider = item.provider](const UsageOrder::DragResult& result, double droppedAt) {
                meterDropped(provider, result, droppedAt);
            };
        }
        meter->setRow(item, sorted, 14, model_.now);
        meters_.push_back(meter);
    }
    for (auto& [_, gone] : oldMeters) dropPart(gone);

    auto* actions = static_cast<QHBoxLayout*>(actionsRow_->layout());
    while (auto* item = actions->takeAt(0)) delete item;
    if (model_.voiceMutedUntil && !muteChip_) {
        // The face reads model_ at each call rather than a copy, so a chip kept across models
        // finds the current time.
        VoiceFace face;
        face.mutedUntil = [this] { return model_.voiceMutedUntil; };
        // The date passed in is ignored: whatever the chip sets is passed on as a wish to resume
        // the voice.
        face.setMutedUntil = [this](std::optional<Date>) {
            if (actions_.resumeVoice) actions_.resumeVoice();
        };
        muteChip_ = new VoiceMuteChip(std::move(face), actionsRow_);
    } else if (!model_.voiceMutedUntil && muteChip_) {
        dropPart(muteChip_);
        muteChip_ = nullptr;
    }
    if (muteChip_) {
        // The chip gets no value from here, so it must be told to read the face again after each
        // model.
        static_cast<VoiceMuteChip*>(muteChip_)->refresh();
        actions->addWidget(muteChip_);
    }
    // A moved-from map has unspecified contents, hence the clear before it is refilled.
    std::map<L::HeaderAction::Kind, HeaderButton> oldButtons = std::move(actionButtons_);
    actionButtons_.clear();
    for (const auto& action : L::headerActions(model_.soundEnabled, model_.showsWorkMap)) {
        auto kept = oldButtons.find(action.kind);
        HeaderButton shown;
        if (kept != oldButtons.end()) {
            shown = kept->second;
            oldButtons.erase(kept);
            // shown.action still holds the earlier action at this point and is replaced only
            // further down. The pixmap is drawn again only when the symbol differs.
            if (shown.action.symbol != action.symbol)
                shown.button->setIcon(kit::Icons::pixmap(action.symbol, 14, white(0.85), 2, W::semibold));
            shown.button->setToolTip(QString::fromStdString(action.help));
            shown.button->setAccessibleName(QString::fromStdString(action.accessibility));
        } else {
            shown.button = symbolButton(actionsRow_, action.symbol, action.help, action.accessibility, 0, 0.1, 6);
            shown.button->setObjectName(
                QStringLiteral("island.header.%1").arg(QString::fromStdString(actionName(action.kind))));
            connect(shown.button, &QPushButton::clicked, this, [this, kind = action.kind] {
                if (actions_.headerAction) actions_.headerAction(kind);
            });
        }
        shown.action = action;
        actions->addWidget(shown.button);
        shown.button->show();
        actionButtons_[action.kind] = shown;
    }
    for (auto& [_, gone] : oldButtons) dropPart(gone.button);

    // The row is laid out anew; its kind follows the notch.
    QLayout* row = header_->layout();
    // A row of the wrong kind is deleted first, because a widget takes no second layout while it
    // has one. With a plain row and a notch width of 180 the cast gives null, so false differs
    // from true and the row goes; its widgets stay as children of the header.
    if (row && (dynamic_cast<NotchHeaderQtLayout*>(row) != nullptr) != notch) {
        delete row;
        row = nullptr;
    }
    if (notch) {
        // Beside the notch in the menu-bar strip when the row fits there, else below it.
        auto* notchRow = row ? static_cast<NotchHeaderQtLayout*>(row) : new NotchHeaderQtLayout(header_);
        while (auto* item = notchRow->takeAt(0)) delete item;
        notchRow->setRules({model_.notchWidth, model_.notchHeight, 14, 12});
        if (lead_) notchRow->addWidget(lead_);
        for (auto* meter : meters_) notchRow->addWidget(meter);
        notchRow->addWidget(actionsRow_);
    } else {
        auto* plainRow = row ? static_cast<QHBoxLayout*>(row) : new QHBoxLayout(header_);
        while (auto* item = plainRow->takeAt(0)) delete item;
        plainRow->setContentsMargins(0, 0, 0, 0);
        plainRow->setSpacing(12);
        if (lead_) plainRow->addWidget(lead_);
        for (auto* meter : meters_) plainRow->addWidget(meter);
        // The stretch takes the spare width and pushes the actions to the right edge.
        plainRow->addStretch(1);
        plainRow->addWidget(actionsRow_);
    }
    if (lead_) lead_->show();
    for (auto* meter : meters_) meter->show();
    actionsRow_->show();
    // Measured only after the parts are shown, since hidden widgets do not count in a layout's
    // size.
    fitHeader();
    header_->show();
    // Widgets made in this pass do not know the current animation setting yet.
    setCanAnimateWithin(header_, canAnimate_);
}

// Runs after each rebuild and on each resize. It fixes the header's height and, in the plain row,
// decides how much the meters may show.
void IslandExpandedView::fitHeader() {
    if (!header_) return;
    if (auto* notchRow = dynamic_cast<NotchHeaderQtLayout*>(header_->layout())) {
        // The width may still be 0 before the first layout, hence the floor of 1.
        const int w = std::max(1, width());
        header_->setFixedHeight(std::max(1, notchRow->heightForWidth(w)));
    } else {
        // The actions keep their whole width (the mute chip's time is never cut): where even
        // the meters' percent figures leave them too little room, the meters show rings alone.
        auto leastWidth = [](ReorderableMeter* meter, UsageMeter::Figure figure) {
            // Rounded up, so a need of 41.2 reserves 42 and nothing is cut.
            return static_cast<int>(std::ceil(meter->partsFor(figure).size.width()));
        };
        // Starts from the wider form each time, which also brings the percent figures' room back
        // after an earlier narrow pass.
        for (auto* meter : meters_) meter->setMinimumWidth(leastWidth(meter, UsageMeter::Figure::percent));
        header_->layout()->invalidate();
        // With a least width of 430 in a view 400 wide, the minimums drop to what the rings alone
        // need. At 430 or more the percent figures keep their room.
        if (header_->layout()->minimumSize().width() > width())
            for (auto* meter : meters_) meter->setMinimumWidth(leastWidth(meter, UsageMeter::Figure::none));
        header_->setFixedHeight(28);
    }
}

void IslandExpandedView::resizeEvent(QResizeEvent* event) {
    const int before = header_ ? header_->height() : 0;
    fitHeader();
    QWidget::resizeEvent(event);
    // minimumHeight holds what fitHeader has just fixed, and contentHeight is built from the same
    // value. The callback therefore comes only when the header's height has changed.
    if (header_ && header_->minimumHeight() != before && onHeightChanged) onHeightChanged();
}

bool IslandExpandedView::headerInStrip() const {
    auto* notchRow = header_ ? dynamic_cast<NotchHeaderQtLayout*>(header_->layout()) : nullptr;
    // Asks the layout's plan for the present width; a plain header gives false.
    return notchRow && notchRow->plan(std::max(1, width())).inStrip;
}

// The new order is not taken from the result: rebuildHeader reads it back from the stored order,
// so it must be stored before this runs.
void IslandExpandedView::meterDropped(CodingProvider provider, const UsageOrder::DragResult& result, double droppedAt) {
    if (actions_.meterDropped) actions_.meterDropped(result.changed);
    // Re-sort with the stored order; the dropped meter springs from where it was let go.
    rebuildHeader();
    // The new layout has to be applied now, because the meter's new x is read next.
    if (auto* l = header_->layout()) l->activate();
    // The spring starts from the distance between the drop and the new place. Dropped at 210 with
    // its slot now at 150, the meter starts 60 to the right and moves home.
    for (auto* meter : meters_)
        if (meter->usage().provider == provider) meter->springFrom(droppedAt - meter->x());
}

void IslandExpandedView::rebuildList() {
    auto* column = static_cast<QVBoxLayout*>(listContent_->layout());
    // The layout is filled anew; the widgets in it stay unless the model no longer has them.
    while (auto* item = column->takeAt(0)) delete item;
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(2);
    // Asked once, so that what is laid out and what is recorded for listStands are the same.
    QWidget* const attention = listedAttention();
    if (attention) {
        column->addWidget(attention);
        column->addSpacing(6);
    }
    std::optional<L::EmptyState> emptyState;
    if (model_.nothingToList) emptyState = L::emptyState(model_.readError, model_.refreshing, model_.diagnostics);
    // The empty state goes when rows have come or when its contents changed; an equal one keeps
    // its widget.
    if (empty_ && (!emptyState || *emptyState != emptyShown_)) {
        dropWidget(empty_);
        empty_ = nullptr;
    }

    // Rows of the same session keep their widget, in the model's order.
    std::multimap<std::string, IslandSessionRowView*> oldRows;
    // Keyed by the id in the row's own model. As with the meters, each match is taken out, so a
    // repeated id never puts one widget in the list twice.
    for (auto* row : rows_) oldRows.emplace(row->model().in.session.id(), row);
    rows_.clear();
    std::vector<OrphanRow*> oldOrphans;
    for (auto* orphan : orphans_) oldOrphans.push_back(static_cast<OrphanRow*>(orphan));
    orphans_.clear();

    // With an empty state no old row is claimed, so all of them are still in the two old lists and
    // are dropped below.
    if (emptyState) {
        if (!empty_) {
            emptyShown_ = *emptyState;
            empty_ = makeEmptyState(*emptyState);
        }
        column->addWidget(empty_);
    } else {
        for (const auto& rowModel : model_.rows) {
            const auto a = rowActions(rowModel);
            IslandSessionRowView* row = nullptr;
            if (auto kept = oldRows.find(rowModel.in.session.id()); kept != oldRows.end()) {
                row = kept->second;
                oldRows.erase(kept);
                row->setModel(rowModel, a);
            } else {
                row = new IslandSessionRowView(rowModel, a, listContent_, icons_);
            }
            rows_.push_back(row);
            column->addWidget(row);
        }
        auto addOrphan = [&](const L::OrphanRequest& request, bool desktop) {
            // The id is copied because the request is a reference into model_, which the next
            // setModel replaces while the row may live on.
            auto open = [this, id = request.rowID] {
                if (actions_.openOrphan) actions_.openOrphan(id);
            };
            // Only an equal request from the same source keeps its row; one that differs in
            // anything gets a new row.
            auto kept = std::find_if(oldOrphans.begin(), oldOrphans.end(),
                                     [&](OrphanRow* row) { return row->shows(request, desktop); });
            OrphanRow* row = nullptr;
            if (kept != oldOrphans.end()) {
                row = *kept;
                oldOrphans.erase(kept);
                row->setOpen(std::move(open));
            } else {
                row = new OrphanRow(request, desktop, std::move(open), icons_, listContent_);
            }
            orphans_.push_back(row);
            column->addWidget(row);
        };
        for (const auto& request : model_.orphanedAppServer) addOrphan(request, false);
        for (const auto& request : model_.orphanedDesktop) addOrphan(request, true);
    }
    for (auto& [_, gone] : oldRows) dropWidget(gone);
    for (auto* gone : oldOrphans) dropWidget(gone);
    // When the viewport is taller than the list, the stretch takes the rest and the rows stay
    // together at the top.
    column->addStretch(1);
    // A widget added to a shown parent appears only on a later turn; the measure below needs it now.
    for (int i = 0; i < column->count(); ++i)
        if (auto* w = column->itemAt(i)->widget(); w && w != attention_) w->show();
    // The loop above passes over the attention widget, whose visibility is left to its owner.
    column->activate();
    const int content = column->sizeHint().height();
    // From here to the height is the record that listStands checks before the next model may be
    // applied in place.
    listed_ = true;
    listedAttention_ = attention;
    listedHeight_ = content;
    double limit = model_.scrollHeightLimit;
    if (model_.automaticHeightCap) {
        // The first six rows, with the gaps between them.
        double rows = 0;
        int counted = 0;
        std::vector<QWidget*> listed(rows_.begin(), rows_.end());
        listed.insert(listed.end(), orphans_.begin(), orphans_.end());
        for (QWidget* row : listed) {
            if (counted == L::automaticRows) break;
            // The first row adds no gap. Three rows of 40 with the spacing of 2 give 40 + 42 + 42
            // = 124. Orphan rows follow the session rows and count towards the same limit.
            rows += row->sizeHint().height() + (counted++ > 0 ? column->spacing() : 0);
        }
        limit = L::automaticScrollHeight(limit, *model_.automaticHeightCap, rows);
    }
    // The list is never taller than its content. Under a limit of 420.5, content of 300 gives 300
    // and content of 600 gives 420, the fraction being cut.
    const int limited = static_cast<int>(std::min<double>(limit, content));
    scroll_->setFixedHeight(std::max(1, limited));
    // The bar is allowed only when something is out of view: in the example above it is off for
    // 300 and as needed for 600.
    scroll_->setVerticalScrollBarPolicy(content > limit ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setCanAnimateWithin(listContent_, canAnimate_);
}

void IslandExpandedView::setCanAnimate(bool canAnimate) {
    if (canAnimate == canAnimate_) return;
    canAnimate_ = canAnimate;
    // Reaches the widgets that exist now; later ones get the setting at the end of each rebuild.
    setCanAnimateWithin(this, canAnimate);
}

IslandSessionRowView::Actions IslandExpandedView::rowActions(const IslandRowModel& rowModel) {
    IslandSessionRowView::Actions a;
    // Copied into the lambdas, so a row's callbacks do not depend on the model they were made
    // from.
    const auto session = rowModel.in.session;
    a.open = [this, session] {
        if (actions_.openRow) actions_.openRow(session);
    };
    a.openConversation = [this, session] {
        if (actions_.openConversation) actions_.openConversation(session);
    };
    a.headlineHovered = [this, session](bool hovering) {
        if (actions_.headlineHovered) actions_.headlineHovered(session, hovering);
    };
    // An archive choice first goes to the archive callback, with this session alone or with the
    // finished ones, and then to the menu callback like any other choice. Without a finished list,
    // archiveFinished only reaches the menu callback.
    a.menu = [this, session, finished = rowModel.finished](IslandRowRules::MenuItem::Action action) {
        using A = IslandRowRules::MenuItem::Action;
        if (action == A::archive && actions_.archive) actions_.archive({session});
        if (action == A::archiveFinished && actions_.archive && finished) actions_.archive(*finished);
        if (actions_.menu) actions_.menu(session, action);
    };
    a.copyFallback = [this, session] {
        if (actions_.copyFallback) actions_.copyFallback(session);
    };
    a.stopVoice = [this] {
        if (actions_.stopVoice) actions_.stopVoice();
    };
    a.filesHovered = [this, session](bool hovering) {
        if (actions_.filesHovered) actions_.filesHovered(session, hovering);
    };
    a.toggleFiles = [this, session] {
        if (actions_.toggleFiles) actions_.toggleFiles(session);
    };
    a.menuOpens = [this](QMenu* menu) {
        // The earlier menu is closed first, so its menuShown(false) arrives before the
        // menuShown(true) of the new one. The other way round, the owner would end up believing
        // that no menu is open.
        closeMenu();
        menu_ = menu;
        // Told when it goes, whoever closes it (a choice, Esc, a click elsewhere, the island).
        connect(menu, &QMenu::aboutToHide, this, [this] {
            if (actions_.menuShown) actions_.menuShown(false);
        });
        if (actions_.menuShown) actions_.menuShown(true);
    };
    return a;
}

// Nothing is reported here: the aboutToHide connection made when the menu opened tells the owner.
void IslandExpandedView::closeMenu() {
    if (menu_) menu_->close();
}

QMenu* IslandExpandedView::openMenu() const { return menu_; }

// The contents are set once. A changed state gets a new widget from rebuildList, which is also
// where the result is kept and placed.
QWidget* IslandExpandedView::makeEmptyState(const L::EmptyState& state) {
    auto* empty = new QWidget(listContent_);
    empty->setObjectName("emptyState");
    auto* inner = new QVBoxLayout(empty);
    inner->setContentsMargins(0, 20, 0, 20);
    inner->setSpacing(12);
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(kit::Icons::pixmap(state.symbol, 28, white(0.3), 2));
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QString::fromStdString(state.title), empty);
    title->setObjectName("emptyTitle");
    title->setFont(kit::Typography::font(13, W::semibold));
    setTextColour(title, QColor(255, 255, 255, 235));
    title->setAlignment(Qt::AlignCenter);
    auto* line = new QLabel(QString::fromStdString(state.line), empty);
    line->setObjectName("emptyLine");
    line->setFont(kit::Typography::font(11));
    setTextColour(line, QColor(255, 255, 255, 128));
    line->setAlignment(Qt::AlignCenter);
    // Without wrapping, a long line would raise the least width of the whole list.
    line->setWordWrap(true);
    inner->addWidget(symbol);
    inner->addWidget(title);
    inner->addWidget(line);
    return empty;
}

// The view takes the widget over: it becomes a child of the list, and the one before it is deleted
// on a later turn. Null just removes the present one.
void IslandExpandedView::setAttentionWidget(QWidget* widget) {
    // Passing the same widget again must do nothing, as the next line would otherwise delete the
    // very widget being set.
    if (attention_ == widget) return;
    if (attention_) attention_->deleteLater();
    attention_ = widget;
    if (widget) widget->setParent(listContent_);
    rebuildList();
}

void IslandExpandedView::revealAttention() {
    if (!attention_ || attention_->isHidden() || attention_->parentWidget() != listContent_) return;
    // The card's y is measured in the list content, which is also what the scroll bar's value
    // counts. The bar limits the value to its range, so a card near the end may not reach the top.
    scroll_->verticalScrollBar()->setValue(attention_->y());
}

// Gives the visible part of the card in this view's coordinates, or an empty rectangle when it is
// hidden, not in the list or scrolled out of view.
QRect IslandExpandedView::attentionFrame() const {
    if (!attention_ || attention_->isHidden() || attention_->parentWidget() != listContent_) return {};
    const QWidget* viewport = scroll_->viewport();
    const QRect shown(viewport->mapTo(this, QPoint()), viewport->size());
    // With a viewport from 37 to 337 and a card scrolled to span 10 to 110, what remains is 37 to
    // 110, a height of 73.
    return QRect(attention_->mapTo(this, QPoint()), attention_->size()) & shown;
}

// The first row is the session row with the smallest y, whatever its index. Orphan rows are not
// looked at, so a list of those alone gives an empty rectangle.
QRect IslandExpandedView::firstRowFrame() const {
    const QWidget* first = nullptr;
    for (const auto* row : rows_)
        if (!row->isHidden() && row->parentWidget() == listContent_ && (!first || row->y() < first->y())) first = row;
    if (!first) return {};
    const QWidget* viewport = scroll_->viewport();
    const QRect shown(viewport->mapTo(this, QPoint()), viewport->size());
    return QRect(first->mapTo(this, QPoint()), first->size()) & shown;
}

// Reads the policy rebuildList chose, not the bar itself, so the answer is right even before the
// view is on screen.
bool IslandExpandedView::scrollIndicatorsShown() const {
    return scroll_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

// Uses the fixed heights rather than the present ones, so it is right as soon as a rebuild ends,
// before the layout has run. A header of 28 and a list of 300 give 28 + 9 + 300 = 337.
int IslandExpandedView::contentHeight() const { return header_->minimumHeight() + 9 + scroll_->maximumHeight(); }

}  // namespace veviva
