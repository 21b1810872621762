/*
 * Passes reads and writes straight to the sound fields of the session monitor and keeps no copy
 * here, so the monitor stays the single holder of these values. Each setter calls set on one
 * field, and observe subscribes to the same five fields. The monitor is held by reference and must
 * outlive this object.
 */
#include "VevivaCore/Alerts/AlertSettings.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

bool MonitorAlertSettings::soundEnabled() const { return monitor_.sound.enabled(); }
void MonitorAlertSettings::setSoundEnabled(bool on) { monitor_.sound.enabled.set(on); }
AlertSound::Theme MonitorAlertSettings::soundTheme() const { return monitor_.sound.theme(); }
void MonitorAlertSettings::setSoundTheme(AlertSound::Theme theme) { monitor_.sound.theme.set(theme); }
double MonitorAlertSettings::soundVolume() const { return monitor_.sound.volume(); }
void MonitorAlertSettings::setSoundVolume(double volume) { monitor_.sound.volume.set(volume); }
bool MonitorAlertSettings::interfaceSounds() const { return monitor_.sound.interfaceSounds(); }
void MonitorAlertSettings::setInterfaceSounds(bool on) { monitor_.sound.interfaceSounds.set(on); }
std::set<AlertSound::Event> MonitorAlertSettings::soundEvents() const { return monitor_.sound.events(); }
void MonitorAlertSettings::setSoundEvents(std::set<AlertSound::Event> events) {
    monitor_.sound.events.set(std::move(events));
}

// One generic callback serves the five fields because it ignores the announced value, whose type
// differs between them.
Subscriptions MonitorAlertSettings::observe(std::function<void()> changed) {
    Subscriptions bag;
    // Fields announce before they store: read the new values on the next turn.
    auto later = [changed](const auto&) { changed(); };
    bag.add(monitor_.sound.enabled.subscribe(later));
    bag.add(monitor_.sound.theme.subscribe(later));
    bag.add(monitor_.sound.volume.subscribe(later));
    bag.add(monitor_.sound.interfaceSounds.subscribe(later));
    bag.add(monitor_.sound.events.subscribe(later));
    return bag;
}

}  // namespace veviva
