#pragma once
// Draws a tool preview inside an approval card: a shell command as a code block, an edit as
// a file header over coloured diff rows, a new file as a file header over its text, a link
// or search query beside a globe, and below any of them the input's other members as JSON.
// Read-only; every text can be selected and copied; invisible characters show as escapes.
#include "VevivaCore/Cards/ToolPreview.h"

#include <QWidget>

namespace veviva::cards {

class CardText;

class ToolPreviewView : public QWidget {
public:
    explicit ToolPreviewView(const ToolPreview& preview, QWidget* parent = nullptr);

    const ToolPreview& preview() const { return preview_; }
    // The badge of a diff: "+added −removed".
    static QString diffBadge(const std::vector<ToolPreview::DiffLine>& lines);
    static QColor added();
    static QColor removed();

private:
    QWidget* content();
    QWidget* fileHeader(const std::string& path, const QString& badgeHTML);

    ToolPreview preview_;
};

}  // namespace veviva::cards
