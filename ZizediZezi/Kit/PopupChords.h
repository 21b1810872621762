#pragma once
// While a popup of ours (a context menu, a drop-down list) is open, the window system gives it
// every key and no grab hears the program's global chords. This filter of the application hands
// a chord pressed there to the hot keys and closes the popups, as a click elsewhere would:
// Ctrl+G opens the switcher and a card's chord answers the card with a row's menu open.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "PlatformQt/QtKeyCodes.h"

#include <QObject>

#include <memory>

namespace veviva::kit {

class PopupChords final : public QObject {
public:
    PopupChords(std::shared_ptr<desktop::HotKeyService> hotKeys, std::shared_ptr<QtKeyCodes> keyCodes);
    // Filters every event of the application until destroyed.
    static std::unique_ptr<PopupChords> install(std::shared_ptr<desktop::HotKeyService> hotKeys,
                                                std::shared_ptr<QtKeyCodes> keyCodes);
    ~PopupChords() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<desktop::HotKeyService> hotKeys_;
    std::shared_ptr<QtKeyCodes> keyCodes_;
};

}  // namespace veviva::kit
