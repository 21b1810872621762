#pragma once
// A control bound both ways to one of the monitor's settings, in one line: the control
// shows the setting's value and follows every change of it, and the user's change is
// written to the setting (which stores itself at once).
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Settings/IslandPaneRules.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QObject>
#include <QSignalBlocker>
#include <QString>

#include <algorithm>
#include <vector>

namespace veviva::settingsbinding {

inline Subscription bindSwitch(QAbstractButton* control, MonitorField<bool>& field) {
    QObject::connect(control, &QAbstractButton::toggled, control, [&field](bool on) {
        if (field() != on) field.set(on);
    });
    return field.subscribe([control](bool on) {
        const QSignalBlocker quiet(control);
        control->setChecked(on);
    });
}

// Fills the picker with the options (a line above those that ask for one) in their order.
template <class T>
void fillPicker(QComboBox* picker, const std::vector<IslandPaneRules::Option<T>>& options) {
    const QSignalBlocker quiet(picker);
    picker->clear();
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].dividerBefore) picker->insertSeparator(picker->count());
        picker->addItem(QString::fromStdString(options[i].label), static_cast<int>(i));
    }
}

// Selects the option holding `value`; none when no option holds it.
template <class T>
void selectValue(QComboBox* picker, const std::vector<IslandPaneRules::Option<T>>& options, const T& value) {
    const QSignalBlocker quiet(picker);
    auto found = std::find_if(options.begin(), options.end(), [&](const auto& option) { return option.value == value; });
    picker->setCurrentIndex(found == options.end() ? -1 : picker->findData(static_cast<int>(found - options.begin())));
}

template <class T>
Subscription bindPicker(QComboBox* picker, MonitorField<T>& field, std::vector<IslandPaneRules::Option<T>> options) {
    fillPicker(picker, options);
    QObject::connect(picker, &QComboBox::currentIndexChanged, picker, [picker, &field, options](int index) {
        const QVariant data = picker->itemData(index);
        if (!data.isValid()) return;
        const T& value = options.at(static_cast<std::size_t>(data.toInt())).value;
        if (!(field() == value)) field.set(value);
    });
    return field.subscribe([picker, options](const T& value) { selectValue(picker, options, value); });
}

}  // namespace veviva::settingsbinding
