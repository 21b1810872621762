#include "VevivaCore/Alerts/AlertSettings.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

bool MonitorAlertSettings::soundEnabled() const { return monitor_.soundEnabled(); }
void MonitorAlertSettings::setSoundEnabled(bool on) { monitor_.soundEnabled.set(on); }
AlertSound::Theme MonitorAlertSettings::soundTheme() const { return monitor_.soundTheme(); }
void MonitorAlertSettings::setSoundTheme(AlertSound::Theme theme) { monitor_.soundTheme.set(theme); }
double MonitorAlertSettings::soundVolume() const { return monitor_.soundVolume(); }
void MonitorAlertSettings::setSoundVolume(double volume) { monitor_.soundVolume.set(volume); }
bool MonitorAlertSettings::interfaceSounds() const { return monitor_.interfaceSounds(); }
void MonitorAlertSettings::setInterfaceSounds(bool on) { monitor_.interfaceSounds.set(on); }
std::set<AlertSound::Event> MonitorAlertSettings::soundEvents() const { return monitor_.soundEvents(); }
void MonitorAlertSettings::setSoundEvents(std::set<AlertSound::Event> events) {
    monitor_.soundEvents.set(std::move(events));
}

Subscriptions MonitorAlertSettings::observe(std::function<void()> changed) {
    Subscriptions bag;
    // Fields announce before they store: read the new values on the next turn.
    auto later = [changed](const auto&) { changed(); };
    bag.add(monitor_.soundEnabled.subscribe(later));
    bag.add(monitor_.soundTheme.subscribe(later));
    bag.add(monitor_.soundVolume.subscribe(later));
    bag.add(monitor_.interfaceSounds.subscribe(later));
    bag.add(monitor_.soundEvents.subscribe(later));
    return bag;
}

}  // namespace veviva
