/*
 * Sets up a voice assistant and an interface sound gate on a manual clock, queue and executor, so
 * that tests of the alerts' views decide when waiting work runs. Spoken lines and interface sounds
 * are collected in lists instead of being played. A test acts on a view, calls settle() to carry
 * queued work through, then reads those lists and the widgets. The settings live in memory and
 * notify their observers on every setter call. Further helpers look up child widgets by object
 * name and tell whether they are shown.
 */
#pragma once
// The voice, the alert settings and the sounds behind the alerts' views, offscreen, with renders
// saved beside the build for a person to look at.
#include "VevivaCore/Alerts/AlertSettings.h"
#include "VevivaCore/Alerts/AlertSound.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "ZizediZezi/Kit/Animation.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace alertstest {

using namespace veviva;

inline void saveAlertsRender(QWidget& widget, const std::string& name) {
    std::filesystem::path folder = std::filesystem::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / name).string())));
}

class MemorySettings final : public AlertSettings {
public:
    bool soundEnabled() const override { return enabled; }
    void setSoundEnabled(bool on) override {
        change([&] { enabled = on; });
    }
    AlertSound::Theme soundTheme() const override { return theme; }
    void setSoundTheme(AlertSound::Theme t) override {
        change([&] { theme = t; });
    }
    double soundVolume() const override { return volume; }
    void setSoundVolume(double v) override {
        change([&] { volume = v; });
    }
    bool interfaceSounds() const override { return interface; }
    void setInterfaceSounds(bool on) override {
        change([&] { interface = on; });
    }
    std::set<AlertSound::Event> soundEvents() const override { return events; }
    void setSoundEvents(std::set<AlertSound::Event> e) override {
        // Counts calls, even those that hand over an unchanged set.
        ++eventAssignments;
        change([&] { events = std::move(e); });
    }
    // The returned handle is empty, so a callback stays registered as long as the settings live.
    // No setter may be called once the callback's owner is gone.
    Subscriptions observe(std::function<void()> changed) override {
        observers.push_back(std::move(changed));
        return {};
    }

    bool enabled = false;
    AlertSound::Theme theme = AlertSound::Theme::zezurizu;
    double volume = 0.7;
    bool interface = true;
    std::set<AlertSound::Event> events = AlertSound::defaultEnabled();
    int eventAssignments = 0;
    std::vector<std::function<void()>> observers;

private:
    // Assigns before notifying, so observers read the new value. An observer must not call
    // observe(), as growing the vector would break the loop.
    void change(const std::function<void()>& work) {
        work();
        for (auto& observer : observers) observer();
    }
};

struct Played {
    AlertSound::Event event;
    AlertSound::Theme theme;
    double volume;
    bool operator==(const Played&) const = default;
};

struct AlertsFixture {
    testsupport::TempDir dir;
    ConfigStore store{dir.path()};
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    // While this is set, every spoken line fails with its text as the message; unset means
    // success.
    std::optional<std::string> speechFailure;
    std::vector<std::string> spokenLines;
    std::unique_ptr<VoiceAssistant> voice;
    MemorySettings settings;
    std::vector<Played> played;
    std::vector<std::pair<AlertSound::Interface, double>> interfacePlayed;
    std::unique_ptr<InterfaceSound> gate;

    AlertsFixture() {
        apptest::application();
        kit::AnimationClock::shared().setDisabled(true);
        voice = std::make_unique<VoiceAssistant>(VoiceAssistant::Services{
            store, defaults, clock, queue, executor, nullptr,
            [this](const std::string& line, const std::string&, const VoiceConfig&, SpeechCancellation&) {
                // Recorded before the throw, so a failing line appears in the list too.
                spokenLines.push_back(line);
                if (speechFailure) throw SpeechError(401, *speechFailure);
            },
            nullptr});
        defaults->set("codexSoundEnabled", true);
        gate = std::make_unique<InterfaceSound>(
            defaults, [this](AlertSound::Interface s, double v) { interfacePlayed.emplace_back(s, v); });
    }
    // Executor work can post to the queue, whose callbacks can start more work or Qt events, hence
    // several rounds.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            executor->runAll();
            queue->drain();
            QCoreApplication::processEvents();
        }
    }
    CodingSession session(std::string title) {
        CodingSession s;
        s.sessionID = "s1";
        s.provider = CodingProvider::claude;
        s.title = std::move(title);
        s.isProjectless = true;
        return s;
    }
};

template <class T>
T* child(QWidget& parent, const char* name) {
    // A missing child is reported by name, but null is still returned and the test goes on.
    auto* found = parent.findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

// Asks about visibility relative to the window, so the answer does not depend on the window itself
// being shown.
inline bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

}  // namespace alertstest
