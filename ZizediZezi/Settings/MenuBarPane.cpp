/*
 * Lets the user turn the pocket on, sort status icons between two rows by dragging, and pick the
 * icon spacing. PocketLayout holds the state; the widgets pass wishes to it and redraw from what
 * it publishes. A drag carries the tile's id as text from TileView to a TileRow, whose dropText()
 * hands it to PocketLayout::drop(). Published changes come back through refreshTiles(), which
 * rebuilds both rows, and refreshSpacing() does the same for the spacing buttons.
 */
#include "ZizediZezi/Settings/MenuBarPane.h"

#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace veviva {

namespace {

// Shared by heightForWidth() and place(), which must agree on the grid, or tiles would fall
// outside the row's height.
constexpr int tileWidth = 40, tileHeight = 32, tileSpacing = 6, rowInset = 8;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QVBoxLayout* columnOf(QFrame* card) { return static_cast<QVBoxLayout*>(card->layout()); }

}  // namespace

// MARK: - TileView

TileView::TileView(PocketLayout::Tile tile, QImage image, QWidget* parent)
    : QWidget(parent), tile_(std::move(tile)), image_(std::move(image)) {
    setObjectName(QStringLiteral("pocketTile.%1").arg(tile_.id));
    // Reads tile_, since the parameter has been moved from. A tile without a label still gets a
    // tooltip and an accessible name.
    const QString label = tile_.label.empty() ? QStringLiteral("菜单栏图标") : qt(tile_.label);
    setToolTip(plainToolTip(label));
    setAccessibleName(label);
    setFixedSize(tileWidth, tileHeight);
}

void TileView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity());
    QPainterPath back;
    back.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(back, kit::IslandPalette::white(0.06));
    if (image_.isNull()) {
        kit::Icons::paint(painter, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), "questionmark.square.dashed",
                          kit::Palette::ink2);
        return;
    }
    // The size is taken in logical pixels and fitted into 40 by 22, growing small pictures too. A
    // 44 by 44 pixel picture of ratio 2 counts as 22 by 22 and lands at x 9, y 5; one of 80 by 20
    // at ratio 1 shrinks to 40 by 10 at y 11.
    QSizeF size = image_.deviceIndependentSize();
    size.scale(QSizeF(width(), std::min<double>(22, height())), Qt::KeepAspectRatio);
    painter.drawImage(QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()),
                      image_);
}

void TileView::mousePressEvent(QMouseEvent* event) {
    pressedAt_ = event->position().toPoint();
    event->ignore();
}

void TileView::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) return;
    // A small slip during a click starts no drag. Both axes add up: 6 px right and 5 px down count
    // as 11.
    if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(QString::number(tile_.id));
    drag->setMimeData(data);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction);
}

// MARK: - TileRow

TileRow::TileRow(PocketLayout& layout, bool toPocket, QWidget* parent)
    : QWidget(parent), layout_(layout), toPocket_(toPocket) {
    setAcceptDrops(true);
    // Room for one line of tiles, 32 + 2 * 8 = 48 px, so that an empty row can still take a drop.
    setMinimumHeight(tileHeight + 2 * rowInset);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes the parent layout ask heightForWidth(), which lets the row grow when the tiles wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

std::vector<TileView*> TileRow::tiles() const {
    // The children are the one list of tiles. Qt keeps them in the order they were made, which is
    // the model's order, so place() depends on no tile being raised.
    std::vector<TileView*> views;
    for (QObject* child : children())
        if (auto* view = dynamic_cast<TileView*>(child)) views.push_back(view);
    return views;
}

void TileRow::setTiles(const std::vector<PocketLayout::Tile>& tiles, const std::function<QImage(std::uint32_t)>& picture,
                       bool moving) {
    // The old tiles must leave children() before the new ones come, as place() lays out whatever
    // tiles() finds.
    for (TileView* view : this->tiles()) delete view;
    for (const PocketLayout::Tile& tile : tiles) {
        auto* view = new TileView(tile, picture ? picture(tile.id) : QImage(), this);
        // A disabled tile starts no drag; during a move this holds for the whole row.
        view->setEnabled(tile.movable && !moving);
        // Children added to a widget already on screen stay hidden until shown.
        view->show();
    }
    place();
    updateGeometry();
}

int TileRow::heightForWidth(int width) const {
    const int count = static_cast<int>(tiles().size());
    // n tiles need n * 40 + (n - 1) * 6 px, hence the one spacing added before dividing. At width
    // 300 this gives 290 / 46 = 6 per line, so 7 tiles take 2 lines and 16 + 64 + 6 = 86 px. An
    // empty row counts as one line, and a very narrow one still gets one tile per line.
    const int perRow = std::max(1, (width - 2 * rowInset + tileSpacing) / (tileWidth + tileSpacing));
    const int rows = std::max(1, (count + perRow - 1) / perRow);
    return 2 * rowInset + rows * tileHeight + (rows - 1) * tileSpacing;
}

QSize TileRow::sizeHint() const { return {300, heightForWidth(300)}; }

void TileRow::place() {
    const int perRow = std::max(1, (width() - 2 * rowInset + tileSpacing) / (tileWidth + tileSpacing));
    int index = 0;
    for (TileView* view : tiles()) {
        // Fills line by line: with 6 per line, the tile of index 6 starts the second line at x 8,
        // y 8 + 38 = 46.
        const int row = index / perRow, column = index % perRow;
        view->move(rowInset + column * (tileWidth + tileSpacing), rowInset + row * (tileHeight + tileSpacing));
        ++index;
    }
}

void TileRow::resizeEvent(QResizeEvent*) { place(); }

void TileRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath back;
    back.addRoundedRect(QRectF(rect()), 8, 8);
    QColor gray(128, 128, 128);
    gray.setAlphaF(0.35f);
    painter.fillPath(back, gray);
}

bool TileRow::dropText(const QString& text, QPoint position) {
    std::optional<std::uint32_t> before;
    // A drop on a tile (even a disabled one) goes in front of it.
    for (TileView* view : tiles())
        if (view->geometry().contains(position)) before = view->tile().id;
    // The text is passed on as it came, since the drag handlers accept whatever has text; a
    // refusal comes from drop() and makes dropEvent() ignore the event.
    return layout_.drop({text.toStdString()}, toPocket_, before);
}

void TileRow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends no move or drop event to a widget that has not accepted the enter event.
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void TileRow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void TileRow::dropEvent(QDropEvent* event) {
    if (dropText(event->mimeData()->text(), event->position().toPoint())) event->acceptProposedAction();
    else event->ignore();
}

// MARK: - MenuBarPane

MenuBarPane::MenuBarPane(Services services, QWidget* parent)
    : Pane(QStringLiteral("menuBarPane"), parent), services_(std::move(services)) {
    // A layout of its own stands in for a missing one, so the code below needs no null checks. The
    // rows keep a plain reference to it: services_.layout must not be replaced later.
    if (!services_.layout) services_.layout = std::make_shared<PocketLayout>();
    PocketLayout& model = *services_.layout;

    // The switch.
    auto top = addSection(QStringLiteral("menuBar.pocketSection"), {}, QString::fromUtf8(footer));
    auto* title = rowLabel(QStringLiteral("用口袋打开状态栏图标"), top.card);
    switch_ = new settingsform::Switch(top.card);
    switch_->setObjectName(QStringLiteral("menuBar.enabled"));
    switch_->setAccessibleName(title->text());
    columnOf(top.card)->addLayout(settingsform::row(title, switch_));
    // The model has the last word on the switch. Without the blocker, putting back a refused state
    // would emit toggled again and send that state to setEnabled().
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        services_.layout->setEnabled(on);
        // The pocket writes the state back; without one the switch keeps showing it.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(services_.layout->enabled.current());
    });
    subscriptions_ += model.enabled.subscribe([this](bool on) {
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(on);
    });
    unavailable_ = settingsform::warning(model.unavailableText ? qt(*model.unavailableText) : QString(), top.card);
    unavailable_->setObjectName(QStringLiteral("menuBar.unavailable"));
    unavailable_->setTextFormat(Qt::PlainText);
    columnOf(top.card)->addWidget(unavailable_);

    // The layout: arranged by dragging where icons can be moved, else only listed.
    const bool movable = !model.fixedTilesText.has_value();
    auto arrangement = addSection(
        QStringLiteral("menuBar.layoutSection"), {},
        movable
            ? QStringLiteral(
                  "拖动图标调整：拖进「收在口袋里」就收进口袋，拖回「菜单栏上显示」就放回菜单栏，在同一行里拖动调整顺序。"
                  "Zadadizu 会替你在菜单栏上挪动真实图标，期间指针会短暂隐藏。灰色的是系统固定的图标，不能挪。")
            : QString::fromUtf8(listedFooter));
    auto* header = new QHBoxLayout;
    header->addWidget(
        settingsform::header(movable ? QStringLiteral("菜单栏布局") : QStringLiteral("口袋里的图标"), arrangement.card));
    header->addStretch(1);
    auto* busy = new QProgressBar(arrangement.card);
    busy->setObjectName(QStringLiteral("menuBar.moving"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(36, 6);
    progress_ = busy;
    header->addWidget(busy);
    auto* refresh = new QPushButton(QStringLiteral("刷新"), arrangement.card);
    refresh->setObjectName(QStringLiteral("menuBar.refresh"));
    refresh->setFlat(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; font-size: 11px; }").arg(settingsform::accent().name()));
    connect(refresh, &QPushButton::clicked, this, [this] { services_.layout->refreshTiles(); });
    refresh_ = refresh;
    header->addWidget(refresh);
    columnOf(arrangement.card)->addLayout(header);
    auto addRow = [&](const QString& text, bool toPocket) {
        auto* caption = settingsform::footnote(text, arrangement.card);
        caption->setObjectName(toPocket ? QStringLiteral("menuBar.hiddenCaption") : QStringLiteral("menuBar.shownCaption"));
        columnOf(arrangement.card)->addWidget(caption);
        auto* row = new TileRow(model, toPocket, arrangement.card);
        row->setObjectName(toPocket ? QStringLiteral("menuBar.hiddenRow") : QStringLiteral("menuBar.shownRow"));
        columnOf(arrangement.card)->addWidget(row);
        // Nothing can be put into the pocket where icons cannot be moved: no row for it.
        caption->setVisible(movable || !toPocket);
        row->setVisible(movable || !toPocket);
        return row;
    };
    shownRow_ = addRow(movable ? QStringLiteral("菜单栏上显示") : QStringLiteral("口袋列出的图标"), false);
    // Made even where it stays invisible, so refreshTiles() can fill both rows without a null
    // check.
    hiddenRow_ = addRow(QStringLiteral("收在口袋里"), true);
    message_ = settingsform::warning({}, arrangement.card);
    message_->setObjectName(QStringLiteral("menuBar.message"));
    message_->setTextFormat(Qt::PlainText);
    columnOf(arrangement.card)->addWidget(message_);
    fixed_ = settingsform::footnote(model.fixedTilesText ? qt(*model.fixedTilesText) : QString(), arrangement.card);
    fixed_->setObjectName(QStringLiteral("menuBar.fixed"));
    fixed_->setVisible(model.fixedTilesText.has_value());
    columnOf(arrangement.card)->addWidget(fixed_);
    // One handler for the four values: moving also enables or disables the tiles, so a change of
    // it needs the rows rebuilt as well.
    auto tilesChanged = [this](const auto&) { refreshTiles(); };
    subscriptions_ += model.shown.changes(tilesChanged);
    subscriptions_ += model.hidden.changes(tilesChanged);
    subscriptions_ += model.moving.changes(tilesChanged);
    subscriptions_ += model.message.changes(tilesChanged);

    // The spacing; where the desktop has no such setting, only why.
    auto spacing = addSection(
        QStringLiteral("menuBar.spacingSection"), {},
        model.spacingUnavailableText
            ? QString()
            : QStringLiteral("间距越小，菜单栏上放得下的图标越多。系统图标马上跟着变，其他 App 的图标在它重新打开后变。"));
    auto* spacingRow = new QHBoxLayout;
    spacingRow->addWidget(rowLabel(QStringLiteral("菜单栏图标间距"), spacing.card));
    spacingRow->addStretch(1);
    auto* group = new QButtonGroup(this);
    // The current spacing may match none of the buttons, say 10; an exclusive group would not let
    // them all be unchecked.
    group->setExclusive(false);
    // The order must match values in refreshSpacing(), which pairs the two by index.
    const std::vector<std::pair<QString, std::optional<int>>> choices{{QStringLiteral("系统默认"), std::nullopt},
                                                                      {QStringLiteral("8"), 8},
                                                                      {QStringLiteral("6"), 6},
                                                                      {QStringLiteral("4"), 4}};
    for (const auto& [text, value] : choices) {
        auto* button = new QPushButton(text, spacing.card);
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("menuBar.spacing.") +
                              (value ? QString::number(*value) : QStringLiteral("default")));
        connect(button, &QPushButton::clicked, this, [this, value] {
            services_.layout->setSpacing(value);
            // The click has flipped this button alone; the refresh sets the four from the model,
            // so a click on the chosen one leaves it chosen.
            refreshSpacing();
        });
        group->addButton(button);
        spacingRow->addWidget(button);
        spacing_.push_back(button);
    }
    columnOf(spacing.card)->addLayout(spacingRow);
    spacingUnavailable_ =
        settingsform::footnote(model.spacingUnavailableText ? qt(*model.spacingUnavailableText) : QString(), spacing.card);
    spacingUnavailable_->setObjectName(QStringLiteral("menuBar.spacingUnavailable"));
    spacingUnavailable_->setVisible(model.spacingUnavailableText.has_value());
    columnOf(spacing.card)->addWidget(spacingUnavailable_);
    subscriptions_ += model.spacing().changes([this](const std::optional<int>&) { refreshSpacing(); });

    // What the pocket needs of this desktop: no grant, only a status-icon service.
    auto needs =
        addSection(QStringLiteral("menuBar.serviceSection"), QStringLiteral("桌面支持"), QString::fromUtf8(serviceText));
    serviceRow_ = new SetupRow(QStringLiteral("menuBar.service"), needs.card);
    columnOf(needs.card)->addWidget(serviceRow_);

    // Comes after the last widget is made: both functions use the widgets without null checks,
    // apart from serviceRow_.
    refreshTiles();
    refreshSpacing();
    finish();
}

MenuBarPane::~MenuBarPane() = default;

void MenuBarPane::showEvent(QShowEvent* event) {
    Pane::showEvent(event);
    // Asks the model for the icons of this moment. The second call redraws even if the model
    // publishes no change, so the pictures and the availability, which have no subscription here,
    // are read again.
    services_.layout->refreshTiles();
    refreshTiles();
}

void MenuBarPane::refreshTiles() {
    const PocketLayout& model = *services_.layout;
    const bool moving = model.moving.current();
    shownRow_->setTiles(model.shown.current(), services_.picture, moving);
    hiddenRow_->setTiles(model.hidden.current(), services_.picture, moving);
    progress_->setVisible(moving);
    message_->setText(model.message.current() ? qt(*model.message.current()) : QString());
    message_->setVisible(model.message.current().has_value());
    const bool available = !model.unavailableText.has_value();
    unavailable_->setText(available ? QString() : qt(*model.unavailableText));
    unavailable_->setVisible(!available);
    switch_->setEnabled(available);
    // Read from the pocket's own watch of the session bus, the same that shows or hides its icon.
    if (serviceRow_)
        serviceRow_->set(available ? SetupState::ready : SetupState::missing, QString::fromUtf8(serviceTitle),
                         available ? QStringLiteral("这个桌面有状态栏图标服务，口袋可以用")
                                   : QStringLiteral("这个桌面没有状态栏图标服务，口袋用不了"));
}

void MenuBarPane::refreshSpacing() {
    const PocketLayout& model = *services_.layout;
    const std::optional<int> current = model.spacing().current();
    const std::vector<std::optional<int>> values{std::nullopt, 8, 6, 4};
    // With a current spacing of 6 the third button is checked; an empty one matches the default
    // button, and 10 would match none.
    for (std::size_t i = 0; i < spacing_.size(); ++i) {
        const QSignalBlocker quiet(spacing_[i]);
        spacing_[i]->setChecked(values[i] == current);
        spacing_[i]->setEnabled(!model.spacingUnavailableText.has_value());
    }
}

}  // namespace veviva
