#pragma once
// Every text a widget tree shows a user: labels, buttons, text fields' placeholders,
// tooltips and accessible names of the shown widgets, and the titles, tooltips and key hints
// of its menus' items (open or not).
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include <string>
#include <vector>

namespace apptest {

inline void addText(std::vector<std::string>& texts, const QString& text) {
    if (!text.trimmed().isEmpty()) texts.push_back(text.toStdString());
}

inline void addMenuTexts(std::vector<std::string>& texts, const QMenu& menu) {
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        addText(texts, action->text());
        addText(texts, action->toolTip() == action->text() ? QString() : action->toolTip());
        addText(texts, action->shortcut().toString(QKeySequence::NativeText));
        if (action->menu()) addMenuTexts(texts, *action->menu());
    }
}

// The texts of `root` and its children shown within its window.
inline std::vector<std::string> shownTexts(const QWidget& root) {
    std::vector<std::string> texts;
    std::vector<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (const QWidget* widget : widgets) {
        // A menu shows when it opens: its items count whether it is open now or not.
        if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
            addMenuTexts(texts, *menu);
            continue;
        }
        if (widget != &root && !widget->isVisibleTo(root.window())) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) addText(texts, label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) addText(texts, button->text());
        if (const auto* field = qobject_cast<const QLineEdit*>(widget)) addText(texts, field->placeholderText());
        addText(texts, widget->toolTip());
        addText(texts, widget->accessibleName());
    }
    return texts;
}

}  // namespace apptest
