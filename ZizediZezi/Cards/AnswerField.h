#pragma once
// The free-text answer of a question: a dark rounded row with a pencil and the field,
// outlined in blue while it has the keyboard. A secret answer gets a masked one-line field
// that neither shows nor copies what was typed; other answers grow from one to `maxLines`.
#include <QWidget>
#include <functional>

class QLineEdit;
class QPlainTextEdit;

namespace veviva::cards {

class AnswerField : public QWidget {
public:
    struct Options {
        bool secret = false;
        QString placeholder;
        int maxLines = 3;
        double fontSize = 12.5;
        bool showsPencil = true;
    };
    AnswerField(const Options& options, QWidget* parent = nullptr);

    QString text() const;
    // Replaces the text only when it differs, so typing keeps its cursor.
    void setText(const QString& text);
    void setEditable(bool editable);
    bool hasFocusInside() const;
    QWidget* editor() const;
    bool isSecret() const { return secret_ != nullptr; }

    std::function<void(const QString&)> onEdited;
    std::function<void()> onSubmit;   // Return
    std::function<void()> onFocused;  // a click gives it the keyboard

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void fitLines();

    QLineEdit* secret_ = nullptr;
    QPlainTextEdit* plain_ = nullptr;
    int maxLines_;
};

}  // namespace veviva::cards
