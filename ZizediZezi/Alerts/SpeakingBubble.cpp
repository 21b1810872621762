/*
 * Shows the line being spoken on a card with stop and mute buttons, and a chip that tells how long
 * the voice stays muted. Both widgets read state and send commands through a VoiceFace, a set of
 * callbacks that may be left empty. Their constructors that take a VoiceAssistant build such a
 * face and subscribe, so each change runs refresh; those given a bare face subscribe to nothing,
 * and refresh must be called for them when the state changes. refresh measures and sets the texts,
 * and setVisible keeps a widget hidden while it has nothing to say. SpeakingWave animates beside
 * the title while it is visible.
 */
#include "ZizediZezi/Alerts/SpeakingBubble.h"

#include "VevivaCore/Support/DateText.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace veviva {

namespace {

// A round or rounded button painted in the island's hover style.
class IslandButton final : public QAbstractButton {
public:
    // rest and hover are the opacities of the white backdrop; a negative radius asks for fully
    // round ends.
    IslandButton(double rest, double hover, double radius, QWidget* parent)
        : QAbstractButton(parent), rest_(rest), hover_(hover), radius_(radius) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }
    void setSymbol(std::string symbol, QSize size) {
        symbol_ = std::move(symbol);
        size_ = size;
        // sizeHint has changed, so the surrounding layout must ask for it again.
        updateGeometry();
    }
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Pressing adds 0.05 to the hover value: a control goes 0.12, 0.2, 0.25, and the main
        // button 0, 0.06, 0.11.
        double opacity = isDown() ? hover_ + 0.05 : underMouse() ? hover_ : rest_;
        if (opacity > 0) {
            // Half the height turns a 22 by 22 control into a circle of radius 11.
            double r = radius_ < 0 ? height() / 2.0 : radius_;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, int(std::lround(255 * opacity))));
            p.drawRoundedRect(QRectF(rect()), r, r);
        }
        // The main button sets no symbol; its content is child labels laid out on top of it.
        if (!symbol_.empty()) {
            QRectF square(0, 0, 12, 12);
            square.moveCenter(QRectF(rect()).center());
            kit::Icons::paint(p, square, symbol_, QColor(255, 255, 255, 217));
        }
    }

private:
    double rest_, hover_, radius_;
    std::string symbol_;
    QSize size_{22, 22};
};

// The card and what its row holds before the text column: padding 12 leading and 8
// trailing, the control column 22 wide 10 points after the main button, and in the button
// the 30-point icon frame 10 points before the column.
constexpr int cardWidth = 440, cardHeight = 64, shadowMargin = 10;
constexpr int leadingPadding = 12, trailingPadding = 8, rowSpacing = 10, controlWidth = 22, iconFrame = 30;
constexpr int titleSpacing = 3;
constexpr int maxSpokenLines = 2;

double secondsSinceReferenceDate() {
    // 1 January 2001, 00:00 UTC, is 978,307,200 s after 1970.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

}  // namespace

// The callbacks hold a reference to voice, so it must outlive the face and the widgets that keep a
// copy.
VoiceFace VoiceFace::of(VoiceAssistant& voice) {
    VoiceFace face;
    face.speaking = [&voice] { return voice.speaking().current(); };
    face.mutedUntil = [&voice]() -> std::optional<Date> {
        // isMuted is asked first, so a deadline the assistant doesn't count as muting is never
        // reported.
        return voice.isMuted() ? voice.mutedUntil().current() : std::nullopt;
    };
    face.stop = [&voice] { voice.stop(); };
    face.setMutedUntil = [&voice](std::optional<Date> until) { voice.setMutedUntil(until); };
    return face;
}

SpeakingWave::SpeakingWave(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    // Exactly the room the bars need: the fourth starts at 13.5 and is 2.5 wide, which makes 16,
    // and the tallest is 8 + 3 = 11.
    setFixedSize(16, 11);
    setAccessibleName({});
}

// Only a shown wave wakes the program (and not while animations are off).
void SpeakingWave::updateTicking() {
    beat_.setRunning(isVisible());
    update();
}

// isVisible already gives the new state when a show or hide event arrives. Children get these
// events with their parent too, so hiding the bubble also stops the wave.
void SpeakingWave::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTicking();
}

void SpeakingWave::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTicking();
}

void SpeakingWave::setColor(QColor color) {
    color_ = color;
    update();
}

std::array<double, 4> SpeakingWave::heights(double t) {
    std::array<double, 4> out{};
    // Each bar stays between 3 and 11 high, and 1.3 sets it apart in phase from its neighbour. At
    // t = 0 the heights are about 3, 10.7, 7.1 and 8.5, which is also the still picture.
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = std::fabs(std::sin(7 * t + 1.3 * i)) * 8 + 3;
    return out;
}

void SpeakingWave::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // Still (the first frame) while animations are off.
    auto bars = heights(kit::AnimationClock::shared().disabled() ? 0 : secondsSinceReferenceDate());
    for (int i = 0; i < 4; ++i) {
        double h = bars[std::size_t(i)];
        // Bars stand 4.5 apart with gaps of 2, centred on the height so they grow both ways; the
        // radius of half the width rounds their ends.
        QRectF bar(i * 4.5, (11 - h) / 2, 2.5, h);
        p.drawRoundedRect(bar, 1.25, 1.25);
    }
}

SpeakingBubble::SpeakingBubble(VoiceAssistant& voice, Open open, ColorOf colorOf, std::shared_ptr<Clock> clock,
                               ProviderIconSource* icons, QWidget* parent)
    : SpeakingBubble(VoiceFace::of(voice), std::move(open), std::move(colorOf), std::move(clock), icons, parent) {
    // The other constructor has finished by now, so the widgets refresh touches exist before a
    // notification can arrive.
    subscription_ = voice.speaking().subscribe([this](const auto&) { refresh(); });
}

SpeakingBubble::SpeakingBubble(VoiceFace face, Open open, ColorOf colorOf, std::shared_ptr<Clock> clock,
                               ProviderIconSource* icons, QWidget* parent)
    : QWidget(parent),
      face_(std::move(face)),
      open_(std::move(open)),
      colorOf_(std::move(colorOf)),
      clock_(std::move(clock)),
      icons_(icons) {
    // clock must not be null, as the mute button reads it unchecked. The callbacks and icons may
    // be empty or null.
    setObjectName("speakingBubble");
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(cardWidth + 2 * shadowMargin, cardHeight + 2 * shadowMargin);  // room for the shadow around the card

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(shadowMargin + leadingPadding, shadowMargin, shadowMargin + trailingPadding, shadowMargin);
    outer->setSpacing(rowSpacing);

    auto* mainButton = new IslandButton(0, 0.06, 10, this);
    mainButton->setObjectName("openTaskButton");
    mainButton->setToolTip("回到这个任务");
    main_ = mainButton;
    auto* row = new QHBoxLayout(main_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    auto* column = new QVBoxLayout;
    column->setSpacing(titleSpacing);
    auto* first = new QHBoxLayout;
    first->setSpacing(5);
    title_ = new QLabel(main_);
    title_->setObjectName("taskTitle");
    title_->setFont(kit::Typography::font(11));
    title_->setTextFormat(Qt::RichText);
    // An ignored width keeps a long title from pushing the row wider than the card; refresh cuts
    // the text to fit.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    wave_ = new SpeakingWave(Qt::white, main_);
    first->addWidget(title_, 1);
    first->addWidget(wave_);
    line_ = new QLabel(main_);
    line_->setObjectName("spokenLine");
    line_->setFont(kit::Typography::font(12.5, kit::Typography::Weight::medium));
    // Broken into lines here, where the card's height is known; the label never wraps again.
    line_->setWordWrap(false);
    line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line_->setStyleSheet("color: rgba(255, 255, 255, 235);");
    column->addStretch(1);
    column->addLayout(first);
    column->addWidget(line_);
    column->addStretch(1);
    // The provider icon is painted in this place; a box layout puts no spacing after a spacer.
    row->addSpacing(iconFrame + rowSpacing);
    row->addLayout(column, 1);
    outer->addWidget(main_, 1);
    connect(main_, &QAbstractButton::clicked, this, [this] {
        // The speaking session is read at the time of the click, so the button opens what is on
        // the card now; if speech has ended, nothing happens.
        if (auto speaking = face_.speaking ? face_.speaking() : std::nullopt; speaking && open_) open_(speaking->session);
    });

    auto* controls = new QVBoxLayout;
    controls->setSpacing(4);
    auto makeControl = [this](const char* name, std::string symbol, const QString& help) {
        // The radius of -1 makes these buttons round.
        auto* button = new IslandButton(0.12, 0.2, -1, this);
        button->setObjectName(name);
        button->setSymbol(std::move(symbol), {controlWidth, controlWidth});
        button->setFixedSize(controlWidth, controlWidth);
        button->setToolTip(help);
        button->setAccessibleName(help);
        return button;
    };
    stop_ = makeControl("stopButton", "xmark", "停止这条播报");
    mute_ = makeControl("muteButton", "speaker.slash.fill", "静音 1 小时");
    controls->addWidget(stop_);
    controls->addWidget(mute_);
    outer->addLayout(controls);
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (face_.stop) face_.stop();
    });
    connect(mute_, &QAbstractButton::clicked, this, [this] {
        // The hour counts from the click: at 14:20 it asks for silence until 15:20. The line now
        // being spoken is ended by the separate stop call.
        if (face_.setMutedUntil) face_.setMutedUntil(clock_->now() + std::chrono::seconds(3600));
        if (face_.stop) face_.stop();
    });
    refresh();
}

int SpeakingBubble::spokenLineWidth() {
    // 440 - 12 - 8 - 10 - 22 - 30 - 10 = 348 points for the text column. It must follow the layout
    // built in the constructor, since texts are broken and cut to this width beforehand.
    return cardWidth - leadingPadding - trailingPadding - rowSpacing - controlWidth - iconFrame - rowSpacing;
}

QRect SpeakingBubble::cardRect() { return {shadowMargin, shadowMargin, cardWidth, cardHeight}; }

// Returns the text with its line breaks put in, and the height the label needs for it.
SpeakingBubble::FittedLine SpeakingBubble::fitSpokenLine(const QString& text, const QFont& font, int width, int height) {
    // Laid out as the label draws it, so fallback faces (CJK) count with their own heights.
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where possible, and inside a word longer than a line, such as a path.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    struct Line {
        int start, length;
        double height;
    };
    std::vector<Line> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before reading length and height, because it decides how much
        // text the line takes.
        line.setLineWidth(width);
        lines.push_back({line.textStart(), line.textLength(), line.height()});
    }
    layout.endLayout();
    // Empty text still gets the height of one line, so the label doesn't collapse.
    if (lines.empty()) return {{}, int(std::ceil(QFontMetricsF(font).lineSpacing()))};

    // As many lines as the height holds, one at least and never more than two.
    std::size_t kept = 0;
    double used = 0;
    while (kept < lines.size() && kept < std::size_t(maxSpokenLines) && (kept == 0 || used + lines[kept].height <= height)) {
        used += lines[kept].height;
        ++kept;
    }
    QStringList shown;
    for (std::size_t i = 0; i < kept; ++i) {
        const auto& line = lines[i];
        if (i + 1 == kept && kept < lines.size()) {
            // The last line shown ends in "…" where the text goes on.
            shown << QFontMetricsF(font).elidedText(text.mid(line.start).trimmed(), Qt::ElideRight, width);
        } else {
            shown << text.mid(line.start, line.length).trimmed();
        }
    }
    return {shown.join('\n'), int(std::ceil(used))};
}

QString SpeakingBubble::accessibleText(const VoiceAssistant::Speaking& speaking) {
    auto title = speaking.session.title.empty() ? std::string("未命名任务") : speaking.session.title;
    return QString::fromStdString("Zadadizu 正在播报 " + title + "：" + speaking.line + "，点按回到任务");
}

// show() comes through here as well, so a parent showing the bubble can't bring up an empty card.
// Asking for true means "visible if something is being spoken".
void SpeakingBubble::setVisible(bool visible) {
    QWidget::setVisible(visible && face_.speaking && face_.speaking().has_value());
}

// Rebuilds the card from the current state: colour, title row, then the spoken line in the height
// that is left. The order matters, as the title's height decides how many lines fit below it.
void SpeakingBubble::refresh() {
    auto speaking = face_.speaking ? face_.speaking() : std::nullopt;
    if (!speaking) {
        setVisible(false);
        return;
    }
    QColor c = colorOf_ ? colorOf_(speaking->session.id()) : QColor(Qt::white);
    auto title = speaking->session.title.empty() ? std::string("未命名任务") : speaking->session.title;
    QColor faded = c;
    faded.setAlphaF(0.7f);
    // One line: the project, then the title, each cut with "…" where the row ends.
    const QFont plain = title_->font();
    QFont bold = plain;
    bold.setBold(true);
    const QFontMetrics plainMetrics(plain), boldMetrics(bold);
    // 348 less the wave's 16, the row spacing of 5 and 2 to spare leaves 325 for the marker,
    // project and title.
    const int room = spokenLineWidth() - wave_->width() - 5 - 2;
    const QString marker = QStringLiteral("▪ "), gap = QStringLiteral("  ");
    const QString project =
        boldMetrics.elidedText(QString::fromStdString(sessionProjectName(speaking->session)), Qt::ElideRight,
                               std::max(0, room - plainMetrics.horizontalAdvance(marker)));
    // The project is measured first and the title gets what remains: with a marker of 10, a
    // project of 80 and a gap of 6, that is 325 - 96 = 229. A long project can leave less than
    // nothing, hence the max below.
    const int left = room - plainMetrics.horizontalAdvance(marker) - boldMetrics.horizontalAdvance(project) -
                     plainMetrics.horizontalAdvance(gap);
    const QString name = plainMetrics.elidedText(QString::fromStdString(title), Qt::ElideRight, std::max(0, left));
    // The label reads rich text, so names are escaped, or a "<" in a title would start a tag.
    // Passing the strings to one arg call also keeps a "%1" inside a name from being replaced. The
    // gap uses "&nbsp;" because HTML folds plain spaces.
    title_->setText(QString("<span style='color:%1'>▪ <b>%2</b></span><span style='color:%3'>%4</span>")
                        .arg(c.name(QColor::HexRgb), project.toHtmlEscaped(), faded.name(QColor::HexArgb),
                             name.isEmpty() ? QString() : "&nbsp;&nbsp;" + name.toHtmlEscaped()));
    wave_->setColor(c);
    const int titleHeight = std::max(title_->sizeHint().height(), wave_->height());
    // With a title row 15 high, 64 - 15 - 3 = 46 is left for the spoken line.
    const auto fitted = fitSpokenLine(QString::fromStdString(speaking->line), line_->font(), spokenLineWidth(),
                                      cardHeight - titleHeight - titleSpacing);
    title_->setFixedHeight(titleHeight);
    line_->setText(fitted.text);
    line_->setFixedHeight(fitted.height);
    main_->setAccessibleName(accessibleText(*speaking));
    setVisible(true);
    // Placed now rather than on the next pass of the event loop, so the new line never
    // shows at the old one's place.
    layout()->activate();
    main_->layout()->activate();
    update();
}

void SpeakingBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF card(shadowMargin, shadowMargin, cardWidth, cardHeight);
    // Shadow: black 35 %, radius 10, 4 points down.
    for (int i = 10; i > 0; i -= 2) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.35 * 255 / 5)));
        p.drawRoundedRect(card.translated(0, 4).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 18 + i / 2.0, 18 + i / 2.0);
    }
    QPainterPath path;
    path.addRoundedRect(card, 18, 18);
    p.fillPath(path, Qt::black);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.drawPath(path);
    auto speaking = face_.speaking ? face_.speaking() : std::nullopt;
    if (!speaking) return;
    // The tile of 26 sits centred in the 30-point icon frame, so it starts 2 in from the leading
    // padding: x is 10 + 12 + 2 = 24, y is 42 - 13 = 29. The layout leaves this place free.
    QRectF tile(card.left() + 12 + 2, card.center().y() - 13, 26, 26);
    ProviderAppIcon::paintTile(p, tile, speaking->session.provider,
                               icons_ ? icons_->providerIcon(speaking->session.provider) : std::nullopt);
}

VoiceMuteChip::VoiceMuteChip(VoiceAssistant& voice, QWidget* parent) : VoiceMuteChip(VoiceFace::of(voice), parent) {
    subscription_ = voice.mutedUntil().subscribe([this](const auto&) { refresh(); });
}

VoiceMuteChip::VoiceMuteChip(VoiceFace face, QWidget* parent) : QAbstractButton(parent), face_(std::move(face)) {
    setObjectName("voiceMuteChip");
    setToolTip("点击立即恢复语音播报");
    setCursor(Qt::PointingHandCursor);
    setFont(kit::Typography::font(10.5, kit::Typography::Weight::medium));
    // Its whole width always: the time is never cut.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // No deadline means the mute is lifted.
        if (face_.setMutedUntil) face_.setMutedUntil(std::nullopt);
    });
    refresh();
}

// An empty text stands for "not muted"; setVisible and refresh rely on that instead of asking the
// face themselves.
QString VoiceMuteChip::labelText() const {
    auto until = face_.mutedUntil ? face_.mutedUntil() : std::nullopt;
    if (!until) return {};
    return QString::fromStdString("静音至 " + datetext::clockTime(*until));
}

void VoiceMuteChip::setVisible(bool visible) { QAbstractButton::setVisible(visible && !labelText().isEmpty()); }

void VoiceMuteChip::refresh() {
    const bool muted = !labelText().isEmpty();
    setVisible(muted);
    // mid(4) drops the three characters of "静音至" and the space, leaving the time alone. It must
    // change with the prefix in labelText.
    if (muted) setAccessibleName("播报静音至 " + labelText().mid(4) + "，点击立即恢复语音播报");
    updateGeometry();
    update();
}

QSize VoiceMuteChip::sizeHint() const {
    QFontMetrics metrics(font());
    // Padding 8, icon 12 and gap 4 put the text at 24, where paintEvent draws it; 8 more follow on
    // the right.
    return {8 + 12 + 4 + metrics.horizontalAdvance(labelText()) + 8, metrics.height() + 6};
}

void VoiceMuteChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, int(255 * (underMouse() ? 0.16 : 0.1))));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    QColor ink(255, 255, 255, 191);
    kit::Icons::paint(p, QRectF(8, (height() - 12) / 2.0, 12, 12), "speaker.slash.fill", ink);
    p.setPen(ink);
    p.drawText(QRectF(24, 0, width() - 24 - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, labelText());
}

}  // namespace veviva
