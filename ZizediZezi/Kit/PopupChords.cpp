#include "ZizediZezi/Kit/PopupChords.h"

#include "VevivaCore/Support/HotKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace veviva::kit {

PopupChords::PopupChords(std::shared_ptr<desktop::HotKeyService> hotKeys, std::shared_ptr<QtKeyCodes> keyCodes)
    : hotKeys_(std::move(hotKeys)), keyCodes_(std::move(keyCodes)) {}

std::unique_ptr<PopupChords> PopupChords::install(std::shared_ptr<desktop::HotKeyService> hotKeys,
                                                  std::shared_ptr<QtKeyCodes> keyCodes) {
    auto filter = std::make_unique<PopupChords>(std::move(hotKeys), std::move(keyCodes));
    if (qApp) qApp->installEventFilter(filter.get());
    return filter;
}

PopupChords::~PopupChords() {
    if (qApp) qApp->removeEventFilter(this);
}

bool PopupChords::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !hotKeys_) return false;
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) return false;
    // Once per key: at the widget of the popup Qt gives it to first, not again on its way up.
    auto* target = qobject_cast<QWidget*>(watched);
    QWidget* focus = popup->focusWidget();
    if (!target || target != (focus ? focus : popup)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat() || QtKeyCodes::isModifierKey(key->key())) return false;
    const auto code = keyCodes_ ? keyCodes_->macKeyCode(*key) : QtKeyCodes::macKeyCodeOfUSKey(key->key(), key->modifiers());
    if (!code) return false;
    const std::uint32_t modifiers = HotKey::modifiersFrom(QtKeyCodes::modifierFlags(key->modifiers()));
    // Any other key is the popup's own.
    if (!hotKeys_->pressInOurPopup(*code, modifiers)) return false;
    // As a click elsewhere would, the chord closes the popups (a menu of the island included).
    while (QWidget* open = QApplication::activePopupWidget()) {
        if (!open->close()) break;
    }
    return true;
}

}  // namespace veviva::kit
