#pragma once
// The conversation composer's floating window and its card: a header naming the session,
// the last lines of the conversation as chat rows, a one-line notice about the last
// delivery, and the message field with its buttons. Everything shown is read from the
// composer model; every action is one call on it. Return sends, Shift or Alt+Return
// breaks the line, Esc, a click beside the card or losing the keyboard closes.
#include "Platform/Published.h"
#include "VevivaCore/Composer/ConversationComposer.h"
#include "ZizediZezi/Kit/FloatingPanel.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace veviva {

class ProviderIconSource;
class StatusChip;
class ComposerHeaderNames;

namespace kit {
class GhostButton;
class Animation;
class PressButton;
}  // namespace kit

// The message field. It knows when an input method composes: Return then belongs to the
// input method, and what it shows is committed rather than sent.
class ComposerMessageEdit final : public QPlainTextEdit {
public:
    explicit ComposerMessageEdit(ConversationComposer& composer, QWidget* parent = nullptr);
    bool isComposing() const { return !preedit_.isEmpty(); }
    void fitToContent();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void commitPreedit();
    ConversationComposer& composer_;
    QString preedit_;
};

class ConversationComposerView final : public QWidget {
public:
    static constexpr int cardWidth = 560;
    static constexpr int cardHeight = 420;

    ConversationComposerView(ConversationComposer& composer, ProviderIconSource* icons, QWidget* parent = nullptr);
    ~ConversationComposerView() override;

    ComposerMessageEdit* field() const { return field_; }
    // Gives the message field the keyboard focus (the window's focus while it is not active).
    void focusField();
    QAbstractButton* sendButton() const;
    // "打开原任务", or the orange "处理待办" while a request waits.
    QAbstractButton* headerButton() const;
    QAbstractButton* pendingButton() const;
    QAbstractButton* closeButton() const;
    QAbstractButton* copyButton() const;
    QAbstractButton* acknowledgeButton() const;
    QWidget* busyIndicator() const { return busy_; }
    QLabel* noticeLabel() const { return noticeText_; }
    QLabel* titleLabel() const { return title_; }
    QWidget* conversationArea() const;
    // The texts of the conversation rows as shown (without their role prefix), in order,
    // and which rows carry the speaker label.
    std::vector<QString> rowTexts() const;
    std::vector<bool> rowSpeakers() const;
    std::vector<bool> rowIsUser() const;
    bool sendReady() const;
    // Re-reads everything from the model.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The card's parts, top to bottom.
    QWidget* buildHeader();
    QWidget* makeDivider();
    QWidget* buildConversationArea();
    QWidget* buildNotice();
    QWidget* buildInputBox();
    void connectControls();
    void followComposer();
    void rebuildConversation(const std::vector<std::string>& lines);

    ConversationComposer& composer_;
    ProviderIconSource* icons_;
    Subscriptions subscriptions_;
    QWidget* header_ = nullptr;
    QHBoxLayout* headerLayout_ = nullptr;
    QWidget* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* place_ = nullptr;
    StatusChip* status_ = nullptr;
    kit::GhostButton* headerButton_ = nullptr;
    kit::GhostButton* pendingButton_ = nullptr;
    kit::GhostButton* closeButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* notice_ = nullptr;
    QLabel* noticeIcon_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QWidget* box_ = nullptr;
    ComposerMessageEdit* field_ = nullptr;
    kit::GhostButton* copy_ = nullptr;
    kit::GhostButton* acknowledge_ = nullptr;
    QWidget* busy_ = nullptr;
    kit::PressButton* send_ = nullptr;
    std::vector<std::string> shownLines_;
    std::optional<CodingProvider> shownProvider_;
    std::optional<CodingProvider> rowsProvider_;
    bool refreshing_ = false;
    std::unique_ptr<kit::Animation> sendBlend_;
    std::unique_ptr<kit::Animation> scrollMotion_;
    bool scrolledOnce_ = false;
    ComposerHeaderNames* names_ = nullptr;  // the title and the place
};

// The composer's window: a floating panel around the card.
class ConversationComposerWindow final : public kit::FloatingPanel, public ComposerWindow {
public:
    ConversationComposerWindow(ConversationComposer& composer, ProviderIconSource* icons);
    ~ConversationComposerWindow() override;

    ConversationComposerView* view() const { return view_; }

    double width() const override { return QWidget::width(); }
    double height() const override { return QWidget::height(); }
    void moveTo(desktop::Point origin) override;
    void present() override;
    void hide() override { QWidget::hide(); }
    bool isVisible() const override { return QWidget::isVisible(); }
    bool isKey() const override { return isActiveWindow(); }

    // The application's factory; `pointer` tells of clicks beside the card where the window is
    // cut to it.
    static std::function<std::unique_ptr<ComposerWindow>(ConversationComposer&)> factory(
        ProviderIconSource* icons, std::shared_ptr<const desktop::PointerSource> pointer = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ConversationComposer& composer_;
    ConversationComposerView* view_;
};

}  // namespace veviva
