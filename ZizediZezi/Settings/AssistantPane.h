#pragma once
// The settings pane of the language model ("AI 模型"): endpoint, model and key, saved to
// ai.json as the user types, a test with one real request, and a note on what is sent.
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/AI/ChatClient.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace veviva {

// The state of a settings test; also used by the alerts and phone panes.
struct TestState {
    enum class Kind { idle, running, passed, failed };
    Kind kind = Kind::idle;
    std::string text;  // what follows the check mark, or the whole failure message

    static TestState idle() { return {}; }
    static TestState running() { return {Kind::running, {}}; }
    static TestState passed(std::string text) { return {Kind::passed, std::move(text)}; }
    static TestState failed(std::string text) { return {Kind::failed, std::move(text)}; }
    bool operator==(const TestState&) const = default;
};

// The line that shows a test's outcome: "✓ " and the text, or the failure in orange.
class TestResult : public QLabel {
    Q_OBJECT
public:
    explicit TestResult(QWidget* parent = nullptr);
    void setState(const TestState& state);
    const TestState& state() const { return state_; }

private:
    TestState state_;
};

// A secret's input: masked until the eye button shows it.
class KeyField : public QWidget {
    Q_OBJECT
public:
    KeyField(const QString& title, QWidget* parent = nullptr);
    QLineEdit* input() const { return input_; }
    QToolButton* eyeButton() const { return eye_; }
    bool revealed() const { return revealed_; }
    void toggle();

private:
    void refresh();
    QString title_;
    QLineEdit* input_;
    QToolButton* eye_;
    bool revealed_ = false;
};

class AssistantPane : public QWidget {
    Q_OBJECT
public:
    // `store` holds ai.json; `chat` runs the test request.
    AssistantPane(ConfigStore store, std::shared_ptr<ChatService> chat, QWidget* parent = nullptr);

    // The settings as the fields show them (the switch as the file had it).
    AISummaryConfig settings() const;
    const TestState& testState() const { return testState_; }

    QLineEdit* endpointField() const { return endpoint_; }
    QLineEdit* modelField() const { return model_; }
    KeyField* keyField() const { return key_; }
    QPushButton* testButton() const { return testButton_; }
    TestResult* testResult() const { return result_; }
    // The orange line under the fields: ai.json cannot be read, or a change was not saved.
    QLabel* unreadableNote() const { return unreadable_; }

    void testModel();

    // After each write of ai.json, for views that show what it holds.
    std::function<void()> onSaved;

    // The two-line sample the test sends, as a transcript digest.
    static std::string sampleTranscript();

private:
    void save();
    void setTestState(TestState state);
    void refreshButton();

    ConfigStore store_;
    std::shared_ptr<ChatService> chat_;
    bool enabled_ = false;  // the summaries' switch, kept as loaded; another pane owns it
    bool loading_ = true;
    TestState testState_;
    QLineEdit* endpoint_ = nullptr;
    QLineEdit* model_ = nullptr;
    KeyField* key_ = nullptr;
    QPushButton* testButton_ = nullptr;
    TestResult* result_ = nullptr;
    QLabel* unreadable_ = nullptr;
};

}  // namespace veviva
