#pragma once
// The result bubble over the expanded island: a dark card with a tail pointing at the row
// element it belongs to, holding a session's AI summary and final reply (or the files it
// made), sized and placed by ResultBubbleLayout.
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/ResultBubbleLayout.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace veviva {

class ResultBubbleView : public QWidget {
public:
    using Bubble = CodexIslandController::ResultBubble;

    explicit ResultBubbleView(QWidget* parent = nullptr);

    // Places the bubble in its parent for an anchor in the parent's coordinates.
    void show(const Bubble& bubble, const Rect& anchor, double panelHeight, double maxBodyHeight);
    const ResultBubbleLayout& layoutResult() const { return layout_; }
    QLabel* body() const { return body_; }
    QPushButton* copyButton() const { return copy_; }

    std::function<void(bool)> onHovered;
    std::function<void(const std::string&)> onCopy;  // the reply's Markdown source

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Bubble bubble_;
    ResultBubbleLayout layout_;
    QWidget* header_ = nullptr;
    QLabel* body_ = nullptr;
    QPushButton* copy_ = nullptr;
};

}  // namespace veviva
