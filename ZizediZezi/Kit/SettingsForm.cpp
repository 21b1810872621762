/*
 * Builds the look and parts of a settings pane: its palette and style sheet, plain-text labels,
 * cards, rows and a painted on/off switch. applyPaneStyle runs first and finishPane last, because
 * children made in between get the pane's palette only in that final pass. A child with a palette
 * of its own, which label() gives to each text, is left alone there. Widgets go to the Qt parent
 * passed in, which owns them.
 */
#include "ZizediZezi/Kit/SettingsForm.h"

#include "VevivaCore/Island/BrandIcon.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <system_error>

namespace veviva::settingsform {

namespace {

namespace Palette = kit::Palette;
using kit::Typography::Weight;

// Alpha is written as 0 to 255, which Qt's style sheets accept, unlike the 0 to 1 of web CSS: an
// opaque colour ends in 255.
QString css(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

}  // namespace

QColor accent() { return kit::toQColor(BrandIcon::mint()); }

// Setting a palette marks the label with Qt::WA_SetPalette, and finishPane skips widgets so
// marked; that is how a footnote or an orange line keeps its colour.
QLabel* label(const QString& text, QWidget* parent, const QFont& font, const QColor& colour) {
    auto* out = new QLabel(parent);
    out->setTextFormat(Qt::PlainText);
    out->setText(text);
    out->setFont(font);
    QPalette palette = out->palette();
    palette.setColor(QPalette::WindowText, colour);
    out->setPalette(palette);
    return out;
}

void applyPaneStyle(QWidget* pane) {
    QPalette palette = pane->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Only the three text roles change when disabled; the other roles are the same in all
        // groups.
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, Palette::surface);
        palette.setColor(group, QPalette::WindowText, disabled ? Palette::ink3 : Palette::ink);
        palette.setColor(group, QPalette::Base, Palette::field);
        palette.setColor(group, QPalette::AlternateBase, Palette::hover);
        palette.setColor(group, QPalette::Text, disabled ? Palette::ink3 : Palette::ink);
        palette.setColor(group, QPalette::PlaceholderText, Palette::ink3);
        palette.setColor(group, QPalette::Button, Palette::lineStrong);
        palette.setColor(group, QPalette::ButtonText, disabled ? Palette::ink3 : Palette::ink);
        palette.setColor(group, QPalette::Mid, Palette::lineStrong);
        palette.setColor(group, QPalette::Dark, Palette::line);
        palette.setColor(group, QPalette::Light, Palette::lineStrong);
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, Palette::surface);
        palette.setColor(group, QPalette::ToolTipBase, Palette::field);
        palette.setColor(group, QPalette::ToolTipText, Palette::ink);
    }
    pane->setPalette(palette);
    // A picker's open list is a window of its own that takes the application's palette, not
    // its picker's: without this its frame and margins come out in the default light colours.
    QApplication::setPalette(palette, "QComboBoxPrivateContainer");
    // A plain child widget doesn't paint its Window colour unless told to.
    pane->setAutoFillBackground(true);
    pane->setFont(kit::Typography::font(13));

    const QString ink = css(Palette::ink), ink3 = css(Palette::ink3), line = css(Palette::line),
                  strong = css(Palette::lineStrong), field = css(Palette::field), surface = css(Palette::surface),
                  hover = css(Palette::hover), lit = css(accent());
    // The numbers follow the arguments: %1 ink, %2 ink3, %3 line, %4 field, %5 surface, %6 strong,
    // %7 hover, %8 lit; a colour inserted before the end shifts the rest. The slider's handle is
    // 14 high on a groove of 4, hence the margin of -5 on both sides (4 + 5 + 5 = 14). The scroll
    // bar rules are joined on after arg() because they fill a %1 of their own.
    pane->setStyleSheet(
        QStringLiteral("QFrame[settingsSection=\"true\"] { background: %4; border: 1px solid %3; border-radius: 10px; }"
                       "QLineEdit, QComboBox { background: %5; color: %1; border: 1px solid %6; border-radius: 6px;"
                       " padding: 3px 6px; selection-background-color: %8; selection-color: %5; }"
                       "QLineEdit:focus, QComboBox:focus { border-color: %8; }"
                       "QLineEdit:disabled, QComboBox:disabled { color: %2; }"
                       "QComboBox::drop-down { border: none; width: 18px; }"
                       "QComboBox QAbstractItemView { background: %4; color: %1; border: 1px solid %6;"
                       " selection-background-color: %7; selection-color: %1; outline: none; }"
                       "QComboBox QFrame { background: %4; border: none; }"
                       "QPushButton { background: %6; color: %1; border: none; border-radius: 6px; padding: 4px 12px; }"
                       "QPushButton:hover { background: %7; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:checked { background: %8; color: %5; }"
                       "QPushButton:disabled { background: %3; color: %2; }"
                       "QToolButton { background: transparent; border: none; border-radius: 5px; padding: 2px; }"
                       "QToolButton:hover { background: %7; }"
                       "QSlider::groove:horizontal { height: 4px; background: %6; border-radius: 2px; }"
                       "QSlider::sub-page:horizontal { background: %8; border-radius: 2px; }"
                       "QSlider::handle:horizontal { background: %1; width: 14px; height: 14px; margin: -5px 0;"
                       " border-radius: 7px; }"
                       "QScrollArea { background: transparent; border: none; }"
                       "QScrollArea > QWidget > QWidget { background: transparent; }")
            .arg(ink, ink3, line, field, surface, strong, hover, lit) +
        thinScrollBarStyle());
}

// Zero-height line buttons remove the arrows, and the 24 pixel minimum keeps the handle large
// enough to grab in long content. The radius of 4 is half the width of 8, so its ends are round.
QString thinScrollBarStyle() {
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(css(Palette::lineStrong));
}

void finishPane(QWidget* pane) {
    // This goes through all levels of children. The palette set here marks them too, so a second
    // call reaches only widgets added since.
    for (auto* child : pane->findChildren<QWidget*>())
        if (!child->testAttribute(Qt::WA_SetPalette)) child->setPalette(pane->palette());
}

QLabel* header(const QString& text, QWidget* parent) {
    return label(text, parent, kit::Typography::font(13, Weight::semibold), Palette::ink);
}

QLabel* footnote(const QString& text, QWidget* parent) {
    auto* note = label(text, parent, kit::Typography::font(11), Palette::ink3);
    note->setWordWrap(true);
    return note;
}

QLabel* warning(const QString& text, QWidget* parent) {
    auto* line = label(text, parent, kit::Typography::font(11), Palette::orange);
    line->setWordWrap(true);
    return line;
}

QString unsavedText(const QString& file, const std::exception& error) {
    // A system error's own message, without the call that failed.
    auto* system = dynamic_cast<const std::system_error*>(&error);
    // For a std::filesystem::filesystem_error, what() can also carry the operation and paths; the
    // code's message is the bare reason, such as "Permission denied".
    const std::string reason = system ? system->code().message() : error.what();
    return "无法保存 " + file + "：" + QString::fromStdString(reason);
}

QFrame* section(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    if (name) frame->setObjectName(name);
    // The card rule in applyPaneStyle's sheet selects frames by this property. Set it before the
    // frame is shown: Qt doesn't match the sheet again by itself when a property changes later.
    frame->setProperty("settingsSection", true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);
    return frame;
}

// The box owns its labels, so the pointer left in `warningSlot` is good only while the box lives.
QWidget* titledDetail(const QString& title, const QString& detail, QWidget* parent, QLabel** warningSlot) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(label(title, box, kit::Typography::font(13), Palette::ink));
    column->addWidget(footnote(detail, box));
    if (warningSlot) {
        *warningSlot = warning({}, box);
        column->addWidget(*warningSlot);
    }
    column->addStretch(1);  // extra height below the texts, never between them
    return box;
}

// The layout comes back without a parent: the caller has to add it to another layout or set it on
// a widget.
QHBoxLayout* row(QWidget* label, QWidget* control) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(label, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return layout;
}

Switch::Switch(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// QCheckBox takes clicks only where its style puts the indicator and text; here the whole
// rectangle counts.
bool Switch::hitButton(const QPoint& position) const { return rect().contains(position); }

// The base class isn't called, so a text set on the switch wouldn't show. The capsule keeps its
// hinted size and stays centred in a larger widget.
void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.4);
    const QSizeF size = sizeHint();
    QRectF capsule(QPointF(0, 0), size);
    capsule.moveCenter(QRectF(rect()).center());
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? accent() : Palette::lineStrong);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    // The knob stays 2 pixels inside the capsule: at 36 by 20 its radius is 20 / 2 - 2 = 8, with
    // its centre at 36 - 2 - 8 = 26 when on and 2 + 8 = 10 when off.
    const double radius = capsule.height() / 2 - 2;
    const double x = isChecked() ? capsule.right() - 2 - radius : capsule.left() + 2 + radius;
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(x, capsule.center().y()), radius, radius);
}

}  // namespace veviva::settingsform
