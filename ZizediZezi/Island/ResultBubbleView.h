#pragma once
// The result bubble over the expanded island: a dark card with a tail pointing at the row
// element it belongs to, holding a session's AI summary and final reply in Markdown (or
// the files it made), sized and placed by ResultBubbleLayout. A long reply scrolls inside.
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/ResultBubbleLayout.h"

#include <QPainterPath>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veviva {

class ArtifactActions;

namespace cards {
class PlanMarkdownView;
}

class ResultBubbleView : public QWidget {
public:
    using Bubble = CodexIslandController::ResultBubble;

    explicit ResultBubbleView(QWidget* parent = nullptr);

    // Places the bubble in its parent for an anchor in the parent's coordinates.
    void show(const Bubble& bubble, const Rect& anchor, double panelHeight, double maxBodyHeight);
    const ResultBubbleLayout& layoutResult() const { return layout_; }
    // The scrolling body and what it holds.
    QScrollArea* body() const { return scroll_; }
    cards::PlanMarkdownView* reply() const { return reply_; }
    QPushButton* copyButton() const { return copy_; }
    bool scrollIndicatorsShown() const;
    bool copied() const { return copied_; }
    // What the bubble draws (body and tail), in its own coordinates.
    QPainterPath outline() const;

    // Opens the files of the files bubble; the system's by default.
    void setArtifactActions(std::shared_ptr<ArtifactActions> actions) { artifactActions_ = std::move(actions); }

    std::function<void(bool)> onHovered;
    std::function<void(const std::string&)> onCopy;  // the reply's Markdown source
    std::function<void(const CodingSession&)> onFileOpened;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuildContent();
    double idealContentWidth() const;

    Bubble bubble_;
    ResultBubbleLayout layout_;
    QWidget* header_ = nullptr;
    QWidget* spinner_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* summary_ = nullptr;
    cards::PlanMarkdownView* reply_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* files_ = nullptr;
    QPushButton* copy_ = nullptr;
    bool copied_ = false;
    std::shared_ptr<ArtifactActions> artifactActions_;
};

}  // namespace veviva
