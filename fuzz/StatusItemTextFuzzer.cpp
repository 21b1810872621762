// Texts other programs give their status icons and menus, as the pocket shows them. A menu
// entry's label: what a Qt menu shows of the converted label is what the menu's own rules show
// of it ("__" one "_", other single "_" hidden), and the key Qt marks is the one the label
// marks (none when that is "&", which Qt cannot mark); the result is valid UTF-8, one line,
// bounded, and never ends in a lone "&". An item's name: valid UTF-8, one line, bounded.
// Seeds: fuzz/fuzz_status_item_text.
#include "VevivaCore/Pocket/StatusItemText.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/VisibleText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace veviva;

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

struct Shown {
    std::string text;
    std::optional<char> key;
};

// As a Qt menu reads "&": "&&" is "&", "&x" marks x, a last "&" is dropped.
Shown qtShown(std::string_view label) {
    Shown shown;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') {
            shown.text += label[i];
            continue;
        }
        if (++i == label.size()) break;
        if (label[i] != '&' && !shown.key) shown.key = label[i];
        shown.text += label[i];
    }
    return shown;
}

// As the menu's protocol reads "_": "__" is "_", the first other "_" but a last one marks the
// next character, the rest are not shown.
Shown menuShown(std::string_view label) {
    Shown shown;
    bool marked = false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '_') {
            shown.text += label[i];
            continue;
        }
        if (i + 1 < label.size() && label[i + 1] == '_') {
            shown.text += '_';
            ++i;
        } else if (i + 1 < label.size() && !marked) {
            marked = true;
            shown.key = label[i + 1];
        }
    }
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string converted = statusnotifier::menuLabel(raw);
    check(text::isValidUTF8(converted));
    check(converted.find('\n') == std::string::npos && converted.find('\r') == std::string::npos);
    check(converted.size() <= 2 * 120 * 16);
    const Shown qt = qtShown(converted);
    // A "&" of the label doubled, never a lone one at the end.
    const std::size_t lastPlain = converted.find_last_not_of('&');
    check((converted.size() - (lastPlain == std::string::npos ? 0 : lastPlain + 1)) % 2 == 0);
    // Short printable ASCII is shown as it is: the two readings must agree.
    const bool plain = size <= 100 && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (plain) {
        const Shown menu = menuShown(raw);
        check(qt.text == menu.text);
        if (menu.key && *menu.key != '&') check(qt.key == menu.key);
        else check(!qt.key);
    }
    const std::string name = statusnotifier::label({raw});
    check(text::isValidUTF8(name));
    check(name.find('\n') == std::string::npos);
    check(text::characterCount(name) <= statusnotifier::labelLimit);
    return 0;
}
