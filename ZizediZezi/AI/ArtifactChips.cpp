/*
 * Turns a list of artifact URLs into a column of clickable rows under a count, and carries out
 * what a click asks for. ArtifactList builds its chips once, in its constructor, and wires their
 * signals to openChip and runContextAction. A chip holds no actions of its own: it paints itself
 * and reports clicks and menu requests, while the list passes the work to the ArtifactActions
 * object it was given. Text, place and icon come from static functions of ArtifactList, which
 * chips also call while painting, so icons are cached for the process. These are widgets and
 * belong on the main thread.
 */
#include "ZizediZezi/AI/ArtifactChips.h"

#include "VevivaCore/Support/Paths.h"
#include "ZizediZezi/Kit/FileManager.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <map>
#include <set>

namespace veviva {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

using kit::IslandPalette::white;

using kit::Typography::Weight;
QFont systemFont(double size, Weight weight) { return kit::Typography::font(size, weight); }

// The island's hover style for rows: nothing at rest, a faint white rounded backdrop under
// the pointer, a little more while pressed.
void paintHoverBackdrop(QPainter& painter, const QRect& rect, bool hovered, bool pressed) {
    // Pressed wins over hovered, and at rest the function returns before touching the painter.
    // When it does paint, it leaves the painter without a pen, so callers set their own before
    // drawing text.
    double opacity = pressed ? 0.15 : hovered ? 0.1 : 0;
    if (opacity <= 0) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(opacity));
    painter.drawRoundedRect(QRectF(rect), 7, 7);
}

// The kit's symbols where the desktop offers no icon.
QPixmap glyph(std::string_view name) { return kit::Icons::pixmap(name, 18, white(0.85), 2); }

// The desktop's side of the chips, handed out by ArtifactActions::system(). It keeps no state, so
// one object can serve every list.
class SystemArtifactActions final : public ArtifactActions {
public:
    bool open(const ArtifactURL& url) override {
        // fromLocalFile takes the value as a plain path; parsed as a URL, a file named "a#b.txt"
        // would lose "#b.txt" to the fragment.
        if (url.isFile()) return QDesktopServices::openUrl(QUrl::fromLocalFile(qt(url.value)));
        QUrl link(qt(url.value));
        // Links from agents' text open only in the browser.
        if (!link.isValid() || (link.scheme() != "http" && link.scheme() != "https")) return false;
        return QDesktopServices::openUrl(link);
    }

    void reveal(const std::vector<ArtifactURL>& files) override {
        std::vector<std::filesystem::path> paths;
        // Links in the list are skipped, and a list without files never reaches the file manager.
        for (const auto& file : files)
            if (file.isFile()) paths.emplace_back(file.value);
        if (!paths.empty()) kit::FileManager::reveal(paths);
    }

    void copyLink(const ArtifactURL& url) override { QGuiApplication::clipboard()->setText(qt(url.value)); }
};

// A full-width row button in the chips' hover style with a leading glyph.
class RevealAllButton final : public QAbstractButton {
public:
    explicit RevealAllButton(QWidget* parent) : QAbstractButton(parent) {
        setText("在文件管理器中显示全部文件");
        setObjectName("revealAll");
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        QFontMetrics metrics(systemFont(11.5, Weight::medium));
        // Left padding 8, glyph 14, gap 6, the text, right padding 8. paintEvent uses the same
        // numbers and font; change them together or the text is cut.
        return {8 + 14 + 6 + metrics.horizontalAdvance(text()) + 8, metrics.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintHoverBackdrop(painter, rect(), underMouse(), isDown());
        QFont font = systemFont(11.5, Weight::medium);
        painter.setFont(font);
        // The glyph is made for 18 points and drawn scaled into a 14-point square, centred
        // vertically.
        painter.drawPixmap(QRect(8, (height() - 14) / 2, 14, 14), glyph("folder"));
        painter.setPen(white(0.7));
        painter.drawText(rect().adjusted(8 + 14 + 6, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

}  // namespace

std::shared_ptr<ArtifactActions> ArtifactActions::system() {
    // Made on the first call and shared by later ones; the static pointer keeps it alive until the
    // program ends.
    static auto actions = std::make_shared<SystemArtifactActions>();
    return actions;
}

// The arguments are moved into the members before the body runs, so the body must read urls_, not
// the emptied urls. actions must not be null, since the handlers call it unchecked; opened may be
// empty.
ArtifactList::ArtifactList(std::vector<ArtifactURL> urls, std::function<void()> opened,
                           std::shared_ptr<ArtifactActions> actions, QWidget* parent)
    : QWidget(parent), urls_(std::move(urls)), opened_(std::move(opened)), actions_(std::move(actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* header = new QLabel(QString("附件 · %1").arg(urls_.size()), this);
    header->setObjectName("header");
    header->setFont(systemFont(11, Weight::semibold));
    // The style sheet takes alpha on the 0 to 255 scale, so 0.5 is written as 127.5.
    header->setStyleSheet(QString("color: rgba(255,255,255,%1); padding: 0 8px 4px 8px;").arg(0.5 * 255));
    layout->addWidget(header);

    for (const auto& url : urls_) {
        auto* chip = new ArtifactChip(url, this);
        // The handlers capture url by value because the loop's reference means nothing once the
        // constructor is done. Passing this as context ends the connection with the list.
        connect(chip, &QAbstractButton::clicked, this, [this, url] { openChip(url); });
        connect(chip, &ArtifactChip::contextActionRequested, this, [this, url](const QPoint& position) {
            QMenu menu;
            menu.addAction(contextActionTitle(url), [this, url] { runContextAction(url); });
            // exec runs its own event loop and returns when the menu closes, so the menu can live
            // on the stack and its action runs before it is destroyed.
            menu.exec(position);
        });
        layout->addWidget(chip);
    }

    std::size_t files = 0;
    for (const auto& url : urls_) files += url.isFile() ? 1 : 0;
    // The button appears from two files on. One file and three links get none, as that file's
    // context menu already reveals it.
    if (files >= 2) {
        auto* divider = new QFrame(this);
        divider->setObjectName("divider");
        divider->setFixedHeight(1);
        divider->setStyleSheet(QString("background: rgba(255,255,255,%1); margin: 0;").arg(0.08 * 255));
        layout->addSpacing(4);
        layout->addWidget(divider);
        layout->addSpacing(4);
        auto* revealAllButton = new RevealAllButton(this);
        connect(revealAllButton, &QAbstractButton::clicked, this, [this] { revealAll(); });
        layout->addWidget(revealAllButton);
    }
}

// Called on each paint of a chip, hence the cache: asking the desktop for a file's icon every time
// would be slow. The first answer stays, a fallback glyph included, even if the file changes
// later.
QIcon ArtifactList::icon(const ArtifactURL& url) {
    static std::map<ArtifactURL, QIcon> cache;  // main thread only; never shrinks
    if (auto found = cache.find(url); found != cache.end()) return found->second;
    QIcon made;
    if (url.isFile()) {
        made = QFileIconProvider().icon(QFileInfo(qt(url.value)));
        // An icon can be non-null and still offer no sizes, which would paint nothing, so both
        // cases fall back to the glyph.
        if (made.isNull() || made.availableSizes().isEmpty()) made = QIcon(glyph("doc.text"));
    } else {
        made = QIcon(glyph("link"));
    }
    cache.emplace(url, made);
    return made;
}

QString ArtifactList::place(const ArtifactURL& url) {
    if (url.isFile()) {
        QString folder = QFileInfo(qt(url.value)).path();
        QString home = QString::fromStdString(paths::userHome().string());
        // The "/" after the home path keeps neighbours apart: with home "/home/u", "/home/u/docs"
        // becomes "~/docs" while "/home/u2/docs" stays whole. The home folder itself becomes "~".
        if (!home.isEmpty() && (folder == home || folder.startsWith(home + "/"))) folder = "~" + folder.mid(home.size());
        return folder;
    }
    QUrl link(qt(url.value));
    // A link without a host, such as a "mailto:" one, shows its whole text so the second row isn't
    // blank.
    return link.host().isEmpty() ? qt(url.value) : link.host();
}

QString ArtifactList::tooltip(const ArtifactURL& url) { return "打开 " + qt(url.value); }

QString ArtifactList::accessibleName(const ArtifactURL& url) {
    return QString("打开") + (url.isFile() ? "文件" : "链接") + " " + qt(SessionArtifacts::name(url));
}

QString ArtifactList::contextActionTitle(const ArtifactURL& url) { return url.isFile() ? "在文件管理器中显示" : "拷贝链接"; }

// The answer of open is not looked at: opened_ runs for a refused link too.
void ArtifactList::openChip(const ArtifactURL& url) {
    actions_->open(url);
    if (opened_) opened_();
}

// Unlike openChip and revealAll, this doesn't call opened_; revealing one file or copying a link
// doesn't count as opening.
void ArtifactList::runContextAction(const ArtifactURL& url) {
    if (url.isFile()) {
        actions_->reveal({url});
    } else {
        actions_->copyLink(url);
    }
}

// Collects the files in list order and hands them over in a single call, rather than one reveal
// per file.
void ArtifactList::revealAll() {
    std::vector<ArtifactURL> files;
    for (const auto& url : urls_)
        if (url.isFile()) files.push_back(url);
    actions_->reveal(files);
    if (opened_) opened_();
}

// url has been moved from by the time the body runs, so the texts are made from url_.
ArtifactChip::ArtifactChip(ArtifactURL url, QWidget* parent) : QAbstractButton(parent), url_(std::move(url)) {
    setObjectName("chip");
    setText(QString::fromStdString(SessionArtifacts::name(url_)));
    setToolTip(ArtifactList::tooltip(url_));
    setAccessibleName(ArtifactList::accessibleName(url_));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Width is padding 8, icon 18, gap 9, the wider of the two texts, padding 8. With a name 16 high
// and a place 13 high the text takes 31, so the chip is 5 + 31 + 5 = 41 high. Fonts and numbers
// must match paintEvent.
QSize ArtifactChip::sizeHint() const {
    QFontMetrics name(systemFont(12.5, Weight::medium));
    QFontMetrics place(systemFont(10.5, Weight::regular));
    int textHeight = name.height() + 2 + place.height();
    return {8 + 18 + 9 + std::max(name.horizontalAdvance(text()), place.horizontalAdvance(ArtifactList::place(url_))) + 8,
            5 + std::max(18, textHeight) + 5};
}

void ArtifactChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintHoverBackdrop(painter, rect(), hovered_, isDown());
    QRect content = rect().adjusted(8, 5, -8, -5);
    QRect iconRect(content.left(), content.center().y() - 9, 18, 18);
    ArtifactList::icon(url_).paint(&painter, iconRect);

    QFont nameFont = systemFont(12.5, Weight::medium);
    QFont placeFont = systemFont(10.5, Weight::regular);
    QFontMetrics nameMetrics(nameFont), placeMetrics(placeFont);
    // QRect::right() is the last pixel inside, hence each + 1. In a chip 200 wide the icon covers
    // 8 to 25, the text starts at 35 and gets 192 - 35 = 157, ending 8 short of the edge.
    int textLeft = iconRect.right() + 1 + 9;
    // A chip squeezed narrower than its icon would give a negative width, so it stops at 0.
    int textWidth = std::max(0, content.right() + 1 - textLeft);
    int textHeight = nameMetrics.height() + 2 + placeMetrics.height();
    int top = content.center().y() - textHeight / 2;

    painter.setFont(nameFont);
    painter.setPen(white(0.92));
    // Cutting in the middle keeps both the start of a name and its extension readable.
    painter.drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(text(), Qt::ElideMiddle, textWidth));
    painter.setFont(placeFont);
    painter.setPen(white(0.45));
    painter.drawText(QRect(textLeft, top + nameMetrics.height() + 2, textWidth, placeMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     placeMetrics.elidedText(ArtifactList::place(url_), Qt::ElideMiddle, textWidth));
}

// hovered_ is what paintEvent reads, so it changes before the repaint is asked for; the base class
// still gets the event.
void ArtifactChip::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ArtifactChip::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The position is global because the list opens the menu with it directly, in screen coordinates.
void ArtifactChip::contextMenuEvent(QContextMenuEvent* event) { Q_EMIT contextActionRequested(event->globalPos()); }

}  // namespace veviva
