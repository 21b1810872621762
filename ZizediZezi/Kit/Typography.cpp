#include "ZizediZezi/Kit/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <map>
#include <tuple>
#include <utility>

namespace veviva::kit {

namespace Typography {

namespace {

QFont::Weight qtWeight(Weight weight) {
    switch (weight) {
    case Weight::regular: return QFont::Normal;
    case Weight::medium: return QFont::Medium;
    case Weight::semibold: return QFont::DemiBold;
    case Weight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}

// Every font handed out is kept for the life of the program. Qt lets go of a font's loaded
// faces once no font uses them, and finding the faces that draw Chinese again for each new card
// (a font configuration match per face) took tens of milliseconds of every card's first frame.
QFont kept(const QString& kind, const QFont& font) {
    static auto* fonts = new std::map<QString, QFont>;  // lives until the process ends
    return fonts->try_emplace(kind + font.key(), font).first->second;
}

}  // namespace

QFont font(double size, Weight weight, bool monospacedDigits) {
    QFont font = QGuiApplication::font();
    // A point of the design is a device-independent pixel; Qt's point is 1/72 inch at the
    // screen's logical resolution.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    // Asked for at every measure and paint: each size and weight is looked up by what it was
    // made from, not by the kept font's key (a string made anew each time), until the
    // application's font or the screen's resolution changes.
    static auto* made = new std::map<std::tuple<double, Weight, bool>, QFont>;
    static auto* madeFrom = new std::pair<QFont, double>(font, dpi);
    if (madeFrom->first != font || madeFrom->second != dpi) {
        made->clear();
        *madeFrom = {font, dpi};
    }
    const auto key = std::make_tuple(size, weight, monospacedDigits);
    if (const auto found = made->find(key); found != made->end()) return found->second;
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(qtWeight(weight));
    // The interface faces (Noto Sans, DejaVu Sans) draw figures of one width by default;
    // ask for it explicitly where Qt can.
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    if (monospacedDigits) font.setFeature(QFont::Tag("tnum"), 1);
#else
    (void)monospacedDigits;
#endif
    return made->try_emplace(key, kept(monospacedDigits ? "figures|" : "text|", font)).first->second;
}

QFont monospaced(double size) {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(font(size).pointSizeF());
    fixed.setWeight(QFont::Normal);
    return kept("fixed|", fixed);
}

}  // namespace Typography

}  // namespace veviva::kit
