/*
 * Turns one option into a single clickable row: the texts and the key hint are child labels, while
 * the background, outline and mark are painted behind them from selected_, hovering_ and the
 * enabled state. A click is reported through the base's clicked signal and changes no selection
 * here; the owner calls setSelected, which refreshes the accessible text and repaints. Hover and
 * enabled changes arrive through event, which then hands every event on to the base. The height
 * comes from the layout at the given width, with 38 as the least.
 */
#include "ZizediZezi/Cards/OptionRow.h"

#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/PanelCursor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veviva::cards {

namespace {
using kit::Typography::Weight;
// The left text margin is 11 + 25 = 36. The painted mark spans 10.25 to 26.75, so 9.25 stays free
// before the text.
constexpr int markColumn = 15 + 10;
}  // namespace

OptionRow::OptionRow(int index, const QString& label, const QString& description, bool selected, bool multiSelect,
                     std::optional<QString> keycap, QWidget* parent)
    : QAbstractButton(parent),
      index_(index),
      labelText_(label),
      description_(description),
      selected_(selected),
      multiSelect_(multiSelect) {
    setObjectName("optionRow");
    setAttribute(Qt::WA_Hover);
    // A click on a row leaves the keyboard focus where it was, such as in a text field.
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    kit::HoverCursor::attach(this, PanelCursorShape::link);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11 + markColumn, 7, 11, 7);
    row->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    label_ = CardStyle::label(label, kit::Typography::font(12.5, Weight::medium), Qt::white, true, this, "optionLabel");
    // Lets the pointer through to the row, so a press on the words counts as a press on the
    // button.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label_);
    description_view_ =
        CardStyle::label(description, kit::Typography::font(11), CardStyle::white(0.55), true, this, "optionDescription");
    description_view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A hidden label takes no room in the layout, not even the spacing of 2.
    description_view_->setVisible(!description.isEmpty());
    texts->addWidget(description_view_);
    row->addLayout(texts, 1);
    keycap_ = CardStyle::label(keycap.value_or(QString()), kit::Typography::font(10.5, Weight::medium, true),
                               CardStyle::white(0.45), false, this, "optionKeycap");
    keycap_->setAttribute(Qt::WA_TransparentForMouseEvents);
    keycap_->setVisible(keycap.has_value());
    row->addWidget(keycap_, 0, Qt::AlignVCenter);
    setMinimumHeight(38);
    updateAccessibility();
}

void OptionRow::updateAccessibility() {
    // The label is filled in last, so a "%1" within it stays as written.
    QString name = QString("选项 %1：%2").arg(index_).arg(labelText_);
    if (!description_.isEmpty()) name += "，" + description_;
    setAccessibleName(name);
    setAccessibleDescription(selected_ ? "已选择" : "未选择");
}

void OptionRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    updateAccessibility();
    update();
}

void OptionRow::setKeycap(std::optional<QString> keycap) {
    keycap_->setText(keycap.value_or(QString()));
    keycap_->setVisible(keycap.has_value());
}

std::optional<QString> OptionRow::keycap() const {
    // isHidden tells whether the hint itself was hidden; isVisible would also be false while the
    // row is not on screen yet.
    if (keycap_->isHidden()) return std::nullopt;
    return keycap_->text();
}

std::string OptionRow::markSymbol() const {
    if (selected_) return multiSelect_ ? "checkmark.square.fill" : "checkmark.circle.fill";
    return multiSelect_ ? "square" : "circle";
}

QColor OptionRow::background() const {
    if (selected_) {
        QColor blue = CardButton::blue();
        blue.setAlphaF(0.16f);
        return blue;
    }
    return CardStyle::white(hovering_ && isEnabled() ? 0.08 : 0.04);
}

QColor OptionRow::outline() const {
    if (selected_) {
        QColor blue = CardButton::blue();
        blue.setAlphaF(0.6f);
        return blue;
    }
    return CardStyle::white(0.08);
}

int OptionRow::heightForWidth(int width) const { return std::max(38, layout()->totalHeightForWidth(width)); }

QSize OptionRow::sizeHint() const {
    const QSize hint = layout()->totalSizeHint();
    return {hint.width(), std::max(38, hint.height())};
}

QSize OptionRow::minimumSizeHint() const { return {markColumn + 60, 38}; }

bool OptionRow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
        hovering_ = true;
        update();
        break;
    case QEvent::HoverLeave:
    // A row hidden under the pointer could otherwise come back still lit.
    case QEvent::Hide:
        hovering_ = false;
        update();
        break;
    case QEvent::EnabledChange: {
        // The labels dim with the row, as the whole row is drawn at half opacity.
        const double factor = isEnabled() ? 1.0 : 0.5;
        // The labels are widgets that paint themselves, so the painter's opacity in paintEvent
        // does not reach them. In a disabled row they get 0.5, 0.275 and 0.225.
        CardStyle::setColour(label_, CardStyle::white(factor));
        CardStyle::setColour(description_view_, CardStyle::white(0.55 * factor));
        CardStyle::setColour(keycap_, CardStyle::white(0.45 * factor));
        break;
    }
    default: break;
    }
    return QAbstractButton::event(event);
}

void OptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    QPainterPath shape;
    // Half a pixel in, the one-pixel outline falls on whole pixels and stays within the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(shape, background());
    painter.setPen(QPen(outline(), 1));
    painter.drawPath(shape);
    const double mark = 16.5;
    const QColor markColour = selected_ ? CardButton::blue() : CardStyle::white(0.4);
    kit::Icons::paint(painter, QRectF(11 - 0.75, height() / 2.0 - mark / 2, mark, mark), markSymbol(), markColour);
}

}  // namespace veviva::cards
