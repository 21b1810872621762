#pragma once
// The two sheets of the apps pane: the launch profile editor (name, kind, path, extra
// arguments one per line, a note), which closes only when the launcher model stored the
// profile; and the proxy's connection details (endpoint, the last probe, the bypass list).
#include "Platform/Desktop/Workspace.h"
#include "VevivaCore/Launcher/LauncherModel.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace veviva {

class ProfileEditor final : public QDialog {
public:
    // `choosePath`: the open panel; answers the chosen file, or nothing when cancelled.
    using PathChooser = std::function<std::optional<std::filesystem::path>(AppKind kind, QWidget* parent)>;

    ProfileEditor(std::shared_ptr<LauncherModel> model, AppProfile original, std::shared_ptr<Workspace> workspace,
                  PathChooser choosePath, QWidget* parent = nullptr);

    // The profile the entries make, field by field.
    AppProfile built() const;
    // Stores it; closes on success, shows the model's message otherwise.
    bool save();
    void choosePath();

    QLineEdit* nameField() const { return name_; }
    QComboBox* kindPicker() const { return kind_; }
    QLineEdit* pathField() const { return path_; }
    QPlainTextEdit* argumentsField() const { return arguments_; }
    QLineEdit* notesField() const { return notes_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* terminalNote() const { return cliNote_; }
    QToolButton* optionsToggle() const { return options_; }
    QPushButton* saveButton() const { return save_; }

    static const char* const newName;  // "新应用"

private:
    std::shared_ptr<LauncherModel> model_;
    AppProfile original_;
    std::shared_ptr<Workspace> workspace_;
    PathChooser chooser_;
    QLineEdit* name_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLineEdit* path_ = nullptr;
    QPlainTextEdit* arguments_ = nullptr;
    QLineEdit* notes_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* cliNote_ = nullptr;
    QToolButton* options_ = nullptr;
    QWidget* optionsBox_ = nullptr;
    QPushButton* save_ = nullptr;
};

class ConnectionDetails final : public QDialog {
public:
    ConnectionDetails(std::shared_ptr<LauncherModel> model, std::function<void(const std::filesystem::path&)> reveal,
                      QWidget* parent = nullptr);

    // "完成": saves a changed bypass list with the stored address and protocol.
    void finish();
    void refresh();

    QLineEdit* bypassField() const { return bypass_; }
    QLabel* endpoint() const { return endpoint_; }
    QLabel* headline() const { return headline_; }
    QLabel* message() const { return message_; }
    QLabel* checkedAt() const { return checkedAt_; }
    QPushButton* revealButton() const { return reveal_; }

private:
    std::shared_ptr<LauncherModel> model_;
    std::function<void(const std::filesystem::path&)> revealFile_;
    QLineEdit* bypass_ = nullptr;
    QLabel* endpoint_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* checkedAt_ = nullptr;
    QPushButton* reveal_ = nullptr;
    Subscription subscription_;
};

// The name a chosen or dropped file gives a profile: a desktop entry's Name, else the file
// name without its extension.
std::string applicationName(const std::filesystem::path& file);
// "a,b" of the stored bypass entries.
std::string joinedBypass(const ProxyConfiguration& proxy);
// The dot's colour for the model's tint.
QColor tintColour(ProxyTint tint);

}  // namespace veviva
