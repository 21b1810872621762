#pragma once
// The island pane: where the island shows, how it looks collapsed and expanded, what its
// rows show, usage, the reaction to approvals and questions with their card shortcuts, and
// when finished tasks are archived. Every control is bound to the monitor's setting, except
// the task-summary switch, which lives in ai.json: the pane reads that file when it is built
// and again whenever the model pane saved it, writes only the switch (what another pane
// wrote meanwhile stays), and puts the switch back, saying why, when the file cannot be
// read or written.
#include "Platform/Clock.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Published.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Settings/IslandStylePictures.h"

#include <cstdint>
#include <map>
#include <memory>

class QCheckBox;
class QComboBox;

namespace veviva {

class CodexMonitorModel;
class UserDefaults;

class IslandPane : public Pane {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<const desktop::Screens> screens;
        std::shared_ptr<Clock> clock;
        ConfigStore store;                                  // holds ai.json
        const Published<std::uint64_t>* aiSaved = nullptr;  // changes after the model pane saved
    };

    static constexpr const char* unreadableText = "ai.json 无法读取，未保存。";

    explicit IslandPane(Services services, QWidget* parent = nullptr);

    // The AI settings as the pane holds them.
    const AISummaryConfigLoad& ai() const { return ai_; }

    QCheckBox* control(const std::string& name) const;
    QComboBox* picker(const std::string& name) const;
    FeatureLabel* feature(const std::string& name) const;
    QWidget* details() const { return details_; }
    QLabel* screenFooter() const { return screenFooter_; }
    QLabel* attentionFooter() const { return attentionFooter_; }
    QLabel* summaryNote() const { return summaryNote_; }
    IslandStylePreview* preview() const { return preview_; }
    ChoiceCard* styleCard(IslandCompactStyle style) const;

    void refresh();

private:
    QCheckBox* addSwitch(QFrame* card, const std::string& name, QWidget* label);
    QComboBox* addPicker(QFrame* card, const std::string& name, const QString& label);
    FeatureLabel* addFeature(QFrame* card, const std::string& name, const QString& title, const QString& detail);
    void readAI();
    void setSummaries(bool on);

    Services services_;
    AISummaryConfigLoad ai_;
    std::map<std::string, QCheckBox*> switches_;
    std::map<std::string, QComboBox*> pickers_;
    std::map<std::string, FeatureLabel*> features_;
    std::map<IslandCompactStyle, ChoiceCard*> cards_;
    QWidget* details_ = nullptr;
    QLabel* screenFooter_ = nullptr;
    QLabel* attentionFooter_ = nullptr;
    QLabel* summaryNote_ = nullptr;
    IslandStylePreview* preview_ = nullptr;
    CoalescedUpdate update_;
    Subscriptions subscriptions_;
    Subscription willChange_;
};

}  // namespace veviva
