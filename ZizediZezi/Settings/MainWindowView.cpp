/*
 * Builds the settings window and keeps it in step with three sources: the router names the pane,
 * the monitor decides the dot on the agents entry, and the unsaved reason fills the warning under
 * the header. A click in the sidebar goes to the router, not to the pane; the router's
 * subscription then calls showPane(), which marks the entry, rewrites the header and swaps the
 * pane. Route changes from elsewhere take the same path. The constructor subscribes last, since
 * the callbacks use the widgets built before.
 */
#include "ZizediZezi/Settings/MainWindowView.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Settings/SettingsPanes.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace veviva {

namespace Palette = kit::Palette;
using W = kit::Typography::Weight;

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString itemName(MainPane pane) { return QStringLiteral("settings.sidebar.") + qt(rawValue(pane)); }

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    return settingsform::label(text, parent, font, colour);
}

// A widget filled with one colour (the window, the sidebar, the lines between them).
void fill(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // Without this a plain child widget leaves its background unpainted and the colour would not
    // show.
    widget->setAutoFillBackground(true);
}

// The header's symbol on its tinted tile.
QPixmap headerTile(MainPane pane, double devicePixelRatio) {
    // The pixmap is sized in device pixels and then given its ratio, so the painting below works
    // in a 34 by 34 space: at ratio 2 it holds 68 by 68 pixels. The 17 px symbol is centred by (34
    // - 17) / 2 = 8.5.
    QPixmap tile(QSize(34, 34) * devicePixelRatio);
    tile.setDevicePixelRatio(devicePixelRatio);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = VevivaStyle::accent();
    wash.setAlphaF(0.13f);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(0, 0, 34, 34), 9, 9);
    kit::Icons::paint(p, QRectF(8.5, 8.5, 17, 17), MainPanes::symbol(pane), VevivaStyle::accent(), W::semibold);
    return tile;
}

}  // namespace

QWidget* SettingsPaneRegistry::make(MainPane pane, QWidget* parent) const {
    auto found = factories_.find(pane);
    return found == factories_.end() ? nullptr : found->second(parent);
}

// MARK: - Sidebar entry

SidebarItem::SidebarItem(MainPane pane, QWidget* parent) : QAbstractButton(parent), pane_(pane) {
    setObjectName(itemName(pane));
    // Being checkable, the button flips its own state on a click; MainWindowView's click handler
    // sets it right again.
    setCheckable(true);
    setText(qt(MainPanes::title(pane)));
    setToolTip(qt(MainPanes::subtitle(pane)));
    setAccessibleDescription(toolTip());
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hover_.setOnChange([this] { update(); });
    refreshName();
}

void SidebarItem::setSelected(bool selected) {
    // setChecked emits toggled but not clicked, so marking entries from showPane() does not set
    // the router again.
    setChecked(selected);
    update();
}

void SidebarItem::setAttention(bool attention) {
    if (attention_ == attention) return;
    attention_ = attention;
    // The dot is only painted, so the accessible name has to carry the same state.
    refreshName();
    update();
}

void SidebarItem::refreshName() { setAccessibleName(QString::fromStdString(MainPanes::accessibleName(pane_, attention_))); }

QSize SidebarItem::sizeHint() const {
    // Measured in the selected weight and with the dot's 4 + 6 px in every case, so the hint stays
    // the same when selection or attention changes. A 50 px title gives 107 px; a 16 px high font
    // gives 18 + 14 = 32 px.
    const QFontMetrics metrics(kit::Typography::font(13, W::semibold));
    return {10 + 18 + 9 + metrics.horizontalAdvance(text()) + 4 + 6 + 10, std::max(metrics.height(), 18) + 14};
}

void SidebarItem::enterEvent(QEnterEvent* event) {
    hover_.animate(1, kit::Curve::easeOut(0.15));
    QAbstractButton::enterEvent(event);
}

void SidebarItem::leaveEvent(QEvent* event) {
    hover_.animate(0, kit::Curve::easeOut(0.25));
    QAbstractButton::leaveEvent(event);
}

void SidebarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QRectF bounds = rect();
    p.setPen(Qt::NoPen);
    if (selected || isDown()) {
        p.setBrush(Palette::field);
        p.drawRoundedRect(bounds, 7, 7);
    } else if (hover_.value() > 0) {
        p.setOpacity(hover_.value());
        p.setBrush(Palette::hover);
        p.drawRoundedRect(bounds, 7, 7);
        // Back to full strength, or the symbol and title would fade with the hover.
        p.setOpacity(1);
    }
    const double middle = bounds.center().y();
    kit::Icons::paint(p, QRectF(10 + 1.5, middle - 7.5, 15, 15), MainPanes::symbol(pane_),
                      selected ? VevivaStyle::accent() : Palette::ink3);
    const QFont font = kit::Typography::font(13, selected ? W::semibold : W::regular);
    p.setFont(font);
    p.setPen(selected ? Palette::ink : Palette::ink2);
    // The dot's space comes off the text only while it is shown: an entry 170 px wide leaves 170 -
    // 37 - 10 = 123 px for the title, or 113 with the dot, and a longer title is cut with an
    // ellipsis.
    const double textLeft = 10 + 18 + 9, dotSpace = attention_ ? 4 + 6 : 0;
    const QRectF textRect(textLeft, 0, bounds.width() - textLeft - 10 - dotSpace, bounds.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(text(), Qt::ElideRight, static_cast<int>(textRect.width())));
    if (attention_) {
        p.setBrush(Palette::orange);
        p.drawEllipse(QRectF(bounds.right() - 10 - 6, middle - 3, 6, 6));
    }
}

// MARK: - Window content

MainWindowView::MainWindowView(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)), attention_(this, [this] { refreshAttention(); }) {
    setObjectName("settings.view");
    fill(this, VevivaStyle::background());

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    sidebar_ = new QWidget(this);
    sidebar_->setObjectName("settings.sidebar");
    sidebar_->setFixedWidth(190);
    fill(sidebar_, VevivaStyle::sidebar());
    auto* list = new QVBoxLayout(sidebar_);
    list->setContentsMargins(10, 0, 10, 10);
    list->setSpacing(3);

    auto* brand = new QWidget(sidebar_);
    brand->setObjectName("settings.brand");
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(6, 8, 6, 14);
    brandRow->setSpacing(9);
    auto* icon = new QLabel(brand);
    icon->setObjectName("settings.brand.icon");
    icon->setPixmap(VevivaStyle::icon().pixmap(30, 30));
    icon->setFixedSize(30, 30);
    icon->setScaledContents(true);
    brandRow->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* product = label(QStringLiteral("Zadadizu"), kit::Typography::font(15, W::semibold), Palette::ink, brand);
    product->setObjectName("settings.brand.name");
    names->addWidget(product);
    // Without a version the line is not made and versionLine() stays null.
    if (in_.version && !in_.version->empty()) {
        version_ = label(QStringLiteral("版本 ") + QString::fromStdString(*in_.version), kit::Typography::font(10),
                         Palette::ink2, brand);
        version_->setObjectName("settings.brand.version");
        names->addWidget(version_);
    }
    brandRow->addLayout(names);
    brandRow->addStretch(1);
    list->addWidget(brand);

    for (MainPane pane : MainPanes::allCases) {
        const auto mark = MainPanes::groupMark(pane);
        if (mark.kind == MainPanes::GroupMark::Kind::divider) {
            auto* divider = new QFrame(sidebar_);
            divider->setObjectName(itemName(pane) + ".divider");
            divider->setFixedHeight(1);
            fill(divider, Palette::line);
            // The holder carries the 6 px above and below, since the line itself is fixed at 1 px.
            auto* holder = new QWidget(sidebar_);
            auto* pad = new QVBoxLayout(holder);
            pad->setContentsMargins(10, 6, 10, 6);
            pad->addWidget(divider);
            list->addWidget(holder);
        } else if (mark.kind == MainPanes::GroupMark::Kind::label) {
            auto* group = label(qt(mark.label), kit::Typography::font(11, W::medium), Palette::ink3, sidebar_);
            group->setObjectName(itemName(pane) + ".group");
            group->setAccessibleName(group->text());
            group->setContentsMargins(10, 10, 10, 2);
            list->addWidget(group);
        }
        auto* item = new SidebarItem(pane, sidebar_);
        items_[pane] = item;
        // Qt has flipped the check state by the time clicked arrives, so a second click on the
        // chosen entry comes in unchecked. The state is therefore taken from shown_, not from the
        // button.
        connect(item, &QAbstractButton::clicked, this, [this, pane] {
            in_.router->set(pane);
            // A click on the chosen entry keeps it chosen.
            items_[pane]->setSelected(shown_ == pane);
        });
        list->addWidget(item);
    }
    list->addStretch(1);
    columns->addWidget(sidebar_);

    auto* separator = new QFrame(this);
    separator->setObjectName("settings.separator");
    separator->setFixedWidth(1);
    fill(separator, Palette::line);
    columns->addWidget(separator);

    auto* detail = new QWidget(this);
    detail->setObjectName("settings.detail");
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    auto* header = new QWidget(detail);
    header->setObjectName("settings.header");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(28, 22, 28, 4);
    headerRow->setSpacing(12);
    headerIcon_ = new QLabel(header);
    headerIcon_->setObjectName("settings.header.icon");
    headerIcon_->setFixedSize(34, 34);
    headerRow->addWidget(headerIcon_, 0, Qt::AlignVCenter);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(3);
    headerTitle_ = label({}, kit::Typography::font(17, W::semibold), Palette::ink, header);
    headerTitle_->setObjectName("settings.header.title");
    headerSubtitle_ = label({}, kit::Typography::font(11), Palette::ink2, header);
    headerSubtitle_->setObjectName("settings.header.subtitle");
    headerSubtitle_->setWordWrap(true);
    headerTexts->addWidget(headerTitle_);
    headerTexts->addWidget(headerSubtitle_);
    unsaved_ = settingsform::warning({}, header);
    unsaved_->setObjectName("settings.unsaved");
    // Stays hidden for good if no unsaved source is given.
    unsaved_->hide();
    headerTexts->addWidget(unsaved_);
    headerRow->addLayout(headerTexts, 1);
    detailColumn->addWidget(header);
    paneArea_ = new QWidget(detail);
    paneArea_->setObjectName("settings.paneArea");
    paneLayout_ = new QVBoxLayout(paneArea_);
    paneLayout_->setContentsMargins(0, 0, 0, 0);
    detailColumn->addWidget(paneArea_, 1);
    columns->addWidget(detail, 1);

    if (in_.monitor) willChange_ = in_.monitor->willChange.subscribe([this] { attention_.request(); });
    // Needs items_ filled; it sets the first state without waiting for a change of the monitor.
    refreshAttention();
    // No other code calls showPane(), so the first pane also comes through this subscription. The
    // header labels and paneLayout_ must exist by now.
    router_ = in_.router->subscribe([this](const MainPane& pane) { showPane(pane); });
    if (in_.unsaved)
        unsavedWatch_ = in_.unsaved->subscribe([this](const std::optional<std::string>& reason) {
            // Presence decides, not content: an empty reason still shows the line.
            unsaved_->setText(reason ? "无法保存 defaults.json：" + qt(*reason) : QString());
            unsaved_->setAccessibleName(unsaved_->text());
            unsaved_->setVisible(reason.has_value());
        });
}

MainWindowView::~MainWindowView() {
    // These three callbacks end first, so none of them reaches a pane or label being torn down.
    // The pane is then deleted by hand while in_ is intact; left to ~QWidget, it would go after
    // this class's members.
    router_.reset();
    willChange_.reset();
    unsavedWatch_.reset();
    delete pane_.data();
}

SidebarItem* MainWindowView::item(MainPane pane) const {
    auto found = items_.find(pane);
    return found == items_.end() ? nullptr : found->second;
}

void MainWindowView::showPane(MainPane pane) {
    for (auto& [each, item] : items_) item->setSelected(each == pane);
    // Drawn at no less than double resolution, also on a screen of ratio 1.
    headerIcon_->setPixmap(headerTile(pane, std::max(devicePixelRatioF(), 2.0)));
    headerTitle_->setText(qt(MainPanes::title(pane)));
    headerSubtitle_->setText(qt(MainPanes::subtitle(pane)));
    // shown_ starts as general, so without hasShown_ a first route to general would build no pane.
    // For the pane already shown, the selection and header above are refreshed but the view with
    // its state is kept.
    if (hasShown_ && shown_ == pane) return;
    // The pane left is destroyed; the chosen one is made anew.
    if (QWidget* old = pane_.data()) {
        paneLayout_->removeWidget(old);
        // deleteLater waits for the event loop, so a pane may change the route from its own
        // handler. Until then it must be hidden and out of the layout, to leave the area to the
        // new one.
        old->hide();
        old->deleteLater();
    }
    shown_ = pane;
    hasShown_ = true;
    // Null without a registry or a factory; paneView() then returns null too, as the old pane is
    // let go here.
    pane_ = in_.panes ? in_.panes->make(pane, paneArea_) : nullptr;
    if (pane_) {
        paneLayout_->addWidget(pane_);
        pane_->show();
    }
}

void MainWindowView::refreshAttention() {
    const bool attention = in_.monitor && anyAgentNeedsAttention(in_.monitor->agentConnection());
    if (auto* agents = item(MainPane::agents)) agents->setAttention(attention);
}

}  // namespace veviva
