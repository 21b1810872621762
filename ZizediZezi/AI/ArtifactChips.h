#pragma once
// The files and links a session's latest turn produced, as a list of chips in the island's
// result bubble: a count, one chip per entry (icon, name, place), a click that opens it, a
// context menu, and a button that shows all files in the file manager.
#include "VevivaCore/AI/SessionArtifacts.h"

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace veviva {

// What a chip does with the desktop; tests record instead.
class ArtifactActions {
public:
    virtual ~ArtifactActions() = default;
    // Opens a file in its application, a web link in the browser. Only http and https links
    // open; anything else is refused (answers false).
    virtual bool open(const ArtifactURL& url) = 0;
    // Shows the files selected in the file manager.
    virtual void reveal(const std::vector<ArtifactURL>& files) = 0;
    virtual void copyLink(const ArtifactURL& url) = 0;

    static std::shared_ptr<ArtifactActions> system();
};

class ArtifactChip;

class ArtifactList : public QWidget {
    Q_OBJECT
public:
    ArtifactList(std::vector<ArtifactURL> urls, std::function<void()> opened, std::shared_ptr<ArtifactActions> actions,
                 QWidget* parent = nullptr);

    const std::vector<ArtifactURL>& urls() const { return urls_; }

    // The icon of an entry, looked up once per URL for the life of the process.
    static QIcon icon(const ArtifactURL& url);
    // The folder of a file ("~" for the home folder), or a link's host.
    static QString place(const ArtifactURL& url);

    // The chips' texts, shared by the chips and their tests.
    static QString tooltip(const ArtifactURL& url);
    static QString accessibleName(const ArtifactURL& url);
    static QString contextActionTitle(const ArtifactURL& url);

    // Runs the chip's context entry (reveal a file, copy a link); what the menu calls.
    void runContextAction(const ArtifactURL& url);
    void openChip(const ArtifactURL& url);
    void revealAll();

private:
    std::vector<ArtifactURL> urls_;
    std::function<void()> opened_;
    std::shared_ptr<ArtifactActions> actions_;
};

// One entry: icon, name over place, both cut in the middle.
class ArtifactChip : public QAbstractButton {
    Q_OBJECT
public:
    ArtifactChip(ArtifactURL url, QWidget* parent = nullptr);
    const ArtifactURL& url() const { return url_; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void contextActionRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ArtifactURL url_;
    bool hovered_ = false;
};

}  // namespace veviva
