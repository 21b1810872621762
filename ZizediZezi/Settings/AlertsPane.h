#pragma once
// The alerts page of the settings window: alert sounds (switch, theme cards with their
// waveform, volume, the events that sound), the interface sounds, and the spoken
// announcements (switch, speech key, voice, a preview). Sound settings belong to the
// monitor; the voice settings are voice.json, written back on every change.
#include "Platform/Lifetime.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Alerts/AlertSettings.h"
#include "VevivaCore/Alerts/AlertSound.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "ZizediZezi/Settings/AssistantPane.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

class QVBoxLayout;

namespace veviva {

// One theme's card: its waveform above its title and detail.
class ThemeCard final : public QAbstractButton {
    Q_OBJECT
public:
    ThemeCard(AlertSound::Theme theme, std::filesystem::path resources, QWidget* parent = nullptr);
    AlertSound::Theme theme() const { return theme_; }
    QSize sizeHint() const override { return {150, 110}; }
    // The 22 bars of the theme's `completed` sound, computed once per process.
    static const std::vector<float>& outline(AlertSound::Theme theme, const std::filesystem::path& resources);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AlertSound::Theme theme_;
    std::filesystem::path resources_;
};

class AlertsPane final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        AlertSettings* settings = nullptr;
        std::function<void(AlertSound::Event, AlertSound::Theme, double volume)> playEvent;
        InterfaceSound* interfaceSound = nullptr;
        VoiceAssistant* voice = nullptr;
        std::shared_ptr<ChatService> chat;
        ConfigStore store;
        std::filesystem::path soundResources;
        std::filesystem::path home;  // the sample session's folder lies in it
    };

    explicit AlertsPane(Services services, QWidget* parent = nullptr);

    const VoiceConfig& voiceSettings() const { return voice_; }
    const TestState& voiceTest() const { return voiceTest_; }
    void previewVoice();

    // The sample the preview speaks without a model, and what it gives the model.
    static constexpr const char* greeting = "你好，我是 Zadadizu。任务有进展时，我会第一时间告诉你。";
    static std::string sampleEvent();
    static CodingSession sampleSession(const std::filesystem::path& home, Date now);
    static QColor eventColor(AlertSound::Event event);

private:
    QWidget* group(QWidget* content, const char* name, const QString& title);
    void buildMasters(QWidget* content, QVBoxLayout* layout);
    void buildThemes(QWidget* content, QVBoxLayout* layout);
    void buildInterfaceSounds(QWidget* content, QVBoxLayout* layout);
    void buildEventSections(QWidget* content, QVBoxLayout* layout);
    void buildVoice(QWidget* content, QVBoxLayout* layout);
    void refresh();
    void scheduleRefresh();
    void saveVoice();
    void showVoiceNote();
    void setVoiceTest(TestState state);
    QWidget* eventRow(AlertSound::Event event, QWidget* parent);

    Services services_;
    VoiceConfig voice_;
    bool voiceUnreadable_ = false;
    QString voiceUnsaved_;  // why the last change of voice.json was not written; empty once one was
    TestState voiceTest_;
    bool refreshScheduled_ = false;
    bool updating_ = false;

    QCheckBox* soundSwitch_ = nullptr;
    QCheckBox* voiceSwitch_ = nullptr;
    QLabel* keyWarning_ = nullptr;
    QWidget* themes_ = nullptr;
    std::map<AlertSound::Theme, ThemeCard*> cards_;
    QSlider* volume_ = nullptr;
    QWidget* interfaceSection_ = nullptr;
    QCheckBox* interfaceSwitch_ = nullptr;
    std::vector<QWidget*> eventSections_;
    std::map<AlertSound::Event, QCheckBox*> eventSwitches_;
    QWidget* voiceSection_ = nullptr;
    KeyField* key_ = nullptr;
    QComboBox* voicePicker_ = nullptr;
    QPushButton* previewButton_ = nullptr;
    TestResult* previewResult_ = nullptr;
    QLabel* unreadable_ = nullptr;
    Subscriptions subscriptions_;
    Lifetime alive_;

public:
    ~AlertsPane() override { alive_.end(); }
};

}  // namespace veviva
