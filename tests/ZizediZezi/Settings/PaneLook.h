#pragma once
// Checks that a settings pane draws in the kit's dark colours: the pane's own surface, a
// section card in the field colour, its texts in the kit's inks and a switch lit when on.
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsForm.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace panelook {

inline bool near(QRgb pixel, const QColor& colour, int tolerance = 3) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

inline QRgb pixelAt(const QImage& image, QWidget& pane, QWidget& part, QPoint inPart) {
    const QPoint at = part.mapTo(&pane, inPart) * image.devicePixelRatio();
    return image.pixel(at);
}

// `section` is one of the pane's cards; `title` a label on it.
inline void expectDark(QWidget& pane, QWidget& section, QLabel& title) {
    const QImage image = pane.grab().toImage();
    EXPECT_TRUE(near(image.pixel(2, 2), veviva::kit::Palette::surface)) << std::hex << image.pixel(2, 2);
    const QRgb card = pixelAt(image, pane, section, {section.width() / 2, 4});
    EXPECT_TRUE(near(card, veviva::kit::Palette::field)) << std::hex << card;
    EXPECT_EQ(title.palette().color(QPalette::WindowText), veviva::kit::Palette::ink);
}

// A switch shows the accent while on and none while off.
inline void expectSwitchLit(QWidget& pane, QWidget& toggle, bool on) {
    const QImage image = pane.grab().toImage();
    // Beside the knob: the lit end holds the knob, the other end the capsule's colour.
    const QRgb capsule = pixelAt(image, pane, toggle, {on ? 7 : toggle.width() - 7, toggle.height() / 2});
    EXPECT_EQ(near(capsule, veviva::settingsform::accent(), 8), on) << std::hex << capsule;
}

}  // namespace panelook
