#pragma once
// What every settings pane is made of, in the kit's dark colours: the pane's surface and
// the look of its standard controls, section cards with a header above and a footnote
// below, rows of a title and its detail beside their control, and an on/off switch.
#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <exception>

class QHBoxLayout;

namespace veviva::settingsform {

// The accent of switches, selected cards and focused fields.
QColor accent();

// Gives `pane` the kit's dark surface, its type and the look of the fields, buttons,
// pickers, sliders and scroll areas it holds. Call it first: children made afterwards
// take the colours.
void applyPaneStyle(QWidget* pane);
// Thin vertical scroll bars in the panes' dark colours (a style sheet for a scroll area).
QString thinScrollBarStyle();

// Gives every child of `pane` that sets no colours of its own the pane's: with a style
// sheet on the pane, Qt no longer hands the pane's palette down by itself. Call it last.
void finishPane(QWidget* pane);

// A label of plain text (never read as markup) in a font and a colour.
QLabel* label(const QString& text, QWidget* parent, const QFont& font, const QColor& colour);
// A section's title, above its card.
QLabel* header(const QString& text, QWidget* parent);
// A small note in the secondary colour, wrapping onto as many lines as it needs.
QLabel* footnote(const QString& text, QWidget* parent);
// A line in orange: something the user should fix, or why nothing was saved.
QLabel* warning(const QString& text, QWidget* parent);
// What a pane shows where the user's change of `file` could not be written:
// "无法保存 <file>：" and the reason.
QString unsavedText(const QString& file, const std::exception& error);
// The rounded card that holds a section's rows (laid out in a column).
QFrame* section(QWidget* parent, const char* name = nullptr);

// A title over its detail; with `warningSlot`, an orange line under them (empty, for the
// caller to fill and show).
QWidget* titledDetail(const QString& title, const QString& detail, QWidget* parent, QLabel** warningSlot = nullptr);
// A row: its label part taking the width, its control on the right.
QHBoxLayout* row(QWidget* label, QWidget* control);

// An on/off switch: a capsule in the accent colour while on, its knob at the lit end.
class Switch final : public QCheckBox {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

}  // namespace veviva::settingsform
