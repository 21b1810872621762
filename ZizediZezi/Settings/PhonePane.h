/*
 * Declares a settings pane with two halves, one around a RazuvuVuzi and one around a PushNotifier,
 * both held through shared pointers. Private build methods take a layout or a parent and fill in
 * the raw widget pointers kept as members, while refresh() is public so that callers can ask for
 * an update. Row texts come from static functions that need a model or an error string but no
 * pane, so they can be checked without creating widgets. Each half has its own test state, test
 * row and send method.
 */
#pragma once
// The settings pane of everything that reaches the phone: the chat bot the phone assistant
// runs on DingTalk or Feishu/Lark, and the Bark push. Every control edits a field of the two
// models, which store and apply it themselves; the pane keeps only its test results and the
// guide's fold.
#include "Platform/Lifetime.h"
#include "VevivaCore/Alerts/PushNotifier.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Settings/AssistantPane.h"

#include <QPointer>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veviva {

namespace settingsform {
class Switch;
}

class PhonePane : public Pane {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<RazuvuVuzi> remote;  // required
        std::shared_ptr<PushNotifier> push;  // required
        ConfigStore store;                   // the AI settings and the memory folder
        std::filesystem::path home;          // where the phone's files go
        // Not marked required, unlike the two models. Calling an empty std::function throws
        // std::bad_function_call, so test it before use.
        std::function<void(const std::filesystem::path&)> reveal;
    };

    explicit PhonePane(Services services, QWidget* parent = nullptr);

    // The texts of the rows, for the views and their tests.
    static QString connectionText(const RazuvuVuzi& remote);
    // Like its neighbours it takes the model by const reference, so working out a text cannot call
    // the model's changing methods.
    static QString bindingText(const RazuvuVuzi& remote);
    static QString callsText(const RazuvuVuzi& remote);
    static bool callsWarn(const RazuvuVuzi& remote);
    static QString entriesText(const std::string& error);

    // Returns a reference into the pane, not a snapshot: a caller comparing the state before and
    // after a test must copy it first.
    const TestState& remoteTest() const { return remoteTest_; }
    const TestState& pushTest() const { return pushTest_; }
    void sendRemoteTest();
    void sendPushTest();
    void refresh();

private:
    // Both pointers are null until testRow() has supplied a real row. The same shape serves
    // remoteTestRow_ and pushTestRow_.
    struct TestRow {
        QPushButton* button = nullptr;
        TestResult* result = nullptr;
    };
    // The return value is a widget, so the switch comes back through toggle. detailLabel may be
    // left out when the caller has no need to change the detail text later.
    QWidget* explained(QWidget* parent, QLayout* column, const QString& name, const QString& title, const QString& detail,
                       settingsform::Switch** toggle, QLabel** detailLabel = nullptr);
    QWidget* labelled(QWidget* parent, QLayout* column, const QString& name, const QString& label, QWidget* value);
    TestRow testRow(QWidget* parent, QLayout* column, const QString& name, const QString& title);
    // lastError is optional, so "no error" and "an error with empty text" remain two different
    // inputs.
    void showTest(const TestRow& row, const TestState& state, bool disabled, const std::optional<std::string>& lastError,
                  const QString& title);
    void buildRemote();
    void buildChannelChoice(QVBoxLayout* rows);
    void buildDingTalkFields(QVBoxLayout* rows);
    void buildFeishuFields(QVBoxLayout* rows);
    void buildBinding(QVBoxLayout* rows);
    void buildRemoteOptions(QVBoxLayout* rows);
    void buildQuietHours(QVBoxLayout* rows);
    void secretRow(QWidget* parent, QLayout* into, const QString& name, const QString& label, KeyField** field,
                   QLabel** error, std::function<void(std::string)> write);
    void guide(QWidget* parent, QLayout* into, int index, const QString& title, const QString& text);
    QLineEdit* field(QWidget* parent, QLayout* into, const QString& name, const QString& label, const QString& placeholder,
                     std::function<void(std::string)> write);
    void buildPush();

    // Declared first and therefore destroyed last: the shared models are still held while
    // subscriptions_ is torn down.
    Services s_;
    Subscriptions subscriptions_;
    CoalescedUpdate update_;
    TestState remoteTest_;
    TestState pushTest_;
    // One flag for both entries of guides_, so there is no separate fold per guide.
    bool guideOpen_ = false;
    // Declared after the state above, so it is destroyed before the test states, update_ and s_.
    Lifetime alive_;

    Section remote_{};
    // The widget pointers from here on start null; code that reads one must run after the step
    // that builds it.
    settingsform::Switch* enabled_ = nullptr;
    QWidget* remoteRows_ = nullptr;
    QPushButton* dingTalkChoice_ = nullptr;
    QPushButton* feishuChoice_ = nullptr;
    QWidget* dingTalkFields_ = nullptr;
    QWidget* feishuFields_ = nullptr;
    // Parallel to guideTexts_: the same index names a button and its text. Only 0 and 1 are in
    // range.
    std::array<QToolButton*, 2> guides_{};
    std::array<QLabel*, 2> guideTexts_{};
    QLineEdit* clientID_ = nullptr;
    KeyField* secret_ = nullptr;
    QLabel* secretError_ = nullptr;
    QLineEdit* robotCode_ = nullptr;
    QLineEdit* cardTemplate_ = nullptr;
    QLabel* cardTemplateError_ = nullptr;
    QComboBox* domain_ = nullptr;
    QLineEdit* appID_ = nullptr;
    KeyField* appSecret_ = nullptr;
    QLabel* appSecretError_ = nullptr;
    QLabel* connection_ = nullptr;
    QLabel* binding_ = nullptr;
    QPushButton* unbind_ = nullptr;
    QPushButton* newCode_ = nullptr;
    QLabel* bindNote_ = nullptr;
    QWidget* entriesRow_ = nullptr;
    QLabel* entries_ = nullptr;
    TestRow remoteTestRow_;
    settingsform::Switch* groups_ = nullptr;
    QLabel* groupsDetail_ = nullptr;
    QWidget* coolAppRow_ = nullptr;
    QLineEdit* coolApp_ = nullptr;
    QLabel* coolAppNote_ = nullptr;
    settingsform::Switch* aiChat_ = nullptr;
    QLabel* aiDetail_ = nullptr;
    QWidget* memoryRow_ = nullptr;
    settingsform::Switch* awayOnly_ = nullptr;
    settingsform::Switch* quiet_ = nullptr;
    QWidget* quietRange_ = nullptr;
    QComboBox* quietFrom_ = nullptr;
    QComboBox* quietTo_ = nullptr;
    QLabel* calls_ = nullptr;

    Section bark_{};
    Section barkKinds_{};
    Section overlap_{};
    settingsform::Switch* pushEnabled_ = nullptr;
    QWidget* pushRows_ = nullptr;
    QLineEdit* server_ = nullptr;
    KeyField* deviceKey_ = nullptr;
    TestRow pushTestRow_;
    // Look kinds up with find() or at(): operator[] on a missing kind would insert a null switch.
    std::map<PushKind, settingsform::Switch*> kinds_;
    settingsform::Switch* pushAway_ = nullptr;
    settingsform::Switch* previews_ = nullptr;
};

}  // namespace veviva
