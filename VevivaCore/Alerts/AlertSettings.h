#pragma once
// The sound settings the alerts pane edits. They belong to the session monitor, which
// stores each one as it is set; the pane reaches them through this small interface, and
// MonitorAlertSettings forwards it to the monitor's own fields.
#include "Platform/Published.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"

#include <functional>
#include <set>

namespace veviva {

class CodexMonitorModel;

class AlertSettings {
public:
    virtual ~AlertSettings() = default;
    virtual bool soundEnabled() const = 0;
    virtual void setSoundEnabled(bool on) = 0;
    virtual AlertSound::Theme soundTheme() const = 0;
    virtual void setSoundTheme(AlertSound::Theme theme) = 0;
    virtual double soundVolume() const = 0;
    virtual void setSoundVolume(double volume) = 0;
    virtual bool interfaceSounds() const = 0;
    virtual void setInterfaceSounds(bool on) = 0;
    virtual std::set<AlertSound::Event> soundEvents() const = 0;
    virtual void setSoundEvents(std::set<AlertSound::Event> events) = 0;
    // `changed` runs after every change of any of them.
    [[nodiscard]] virtual Subscriptions observe(std::function<void()> changed) = 0;
};

class MonitorAlertSettings final : public AlertSettings {
public:
    explicit MonitorAlertSettings(CodexMonitorModel& monitor) : monitor_(monitor) {}
    bool soundEnabled() const override;
    void setSoundEnabled(bool on) override;
    AlertSound::Theme soundTheme() const override;
    void setSoundTheme(AlertSound::Theme theme) override;
    double soundVolume() const override;
    void setSoundVolume(double volume) override;
    bool interfaceSounds() const override;
    void setInterfaceSounds(bool on) override;
    std::set<AlertSound::Event> soundEvents() const override;
    void setSoundEvents(std::set<AlertSound::Event> events) override;
    Subscriptions observe(std::function<void()> changed) override;

private:
    CodexMonitorModel& monitor_;
};

}  // namespace veviva
