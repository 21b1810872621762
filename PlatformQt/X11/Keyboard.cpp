/*
 * Reads the X server's keyboard through XKB and the core protocol and keeps that picture current.
 * The constructor sets up XKB, listens for mapping changes and loads the keymap and modifier
 * masks; each change notice loads both again before the owner's handler runs. Key lookup prefers
 * the keymap's position names and otherwise searches the core mapping for a symbol, so it also
 * works without XKB.
 */
#include "PlatformQt/X11/Keyboard.h"

#include "Platform/Log.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
// xcb's XKB header names a member "explicit": it is included between the define and the
// undef, in this order, which the formatter must not sort.
// clang-format off
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
// clang-format on

#include <QTimer>

#include <cstring>

namespace veviva::x11 {

Keyboard::Keyboard(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->raw();
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    std::uint8_t eventBase = 0;
    // When this fails, deviceID_ stays -1 and xkbEventBase_ stays 0, which switches off the keymap
    // and the XKB branch of the event handler; the core requests go on working.
    if (context_ &&
        xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)) {
        xkbEventBase_ = eventBase;
        deviceID_ = xkb_x11_get_core_keyboard_device_id(c);
        // Held chords then arrive as repeated presses without releases in between.
        const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
        // The reply carries the flags now in force, so the bit shows whether the server took the
        // request. No reply counts as a no.
        detectableAutoRepeat_ = flags && (flags->value & flag);
        const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        // Passing the same bits as "affect" and "select all" asks for every detail of both events,
        // so no detail list is needed.
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xFFFF, 0xFFFF, nullptr);
    }
    if (!detectableAutoRepeat_)
        Log::notice("desktop", "X11 keyboard: no detectable auto-repeat; repeats are told apart by their times");
    events_ = connection_->addEventHandler([this](const xcb_generic_event_t& event) {
        // The top bit only marks events sent by another client and is masked out before comparing.
        const std::uint8_t type = event.response_type & 0x7F;
        bool changed = type == XCB_MAPPING_NOTIFY;
        if (xkbEventBase_ && type == xkbEventBase_) {
            // All XKB events share one event number; their kind is in the second byte, which the
            // generic struct has no named field for.
            const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(&event)[1];
            changed = xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY;
        }
        if (!changed) return;
        reload();
        if (onChange_) onChange_();
    });
    // Loaded last, with the change events already selected, so that a change during the load still
    // leads to another one.
    reload();
}

Keyboard::~Keyboard() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

void Keyboard::reload() {
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = nullptr;
    // Without a keymap, keyCode falls back on the core mapping.
    if (context_ && deviceID_ >= 0)
        keymap_ = xkb_x11_keymap_new_from_device(context_, connection_->raw(), deviceID_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    readModifierMasks();
    // Waiting for replies can pull events off the socket into xcb's queue, where no socket notice
    // would announce them any more.
    connection_->scheduleQueuedDispatch();
}

void Keyboard::readModifierMasks() {
    xcb_connection_t* c = connection_->raw();
    // Cleared first: if a request below fails, the masks read as "no such modifier" instead of
    // keeping those of the old mapping.
    masks_ = {};
    Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    // The protocol's lowest key code is 8, so the count is at most 255 - 8 + 1 = 248 and fits the
    // request's one byte.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr));
    if (!modifiers || !mapping) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    auto keyHas = [&](xcb_keycode_t code, std::initializer_list<xcb_keysym_t> wanted) {
        // The reply covers only the range asked for; a code outside it would index past the
        // symbols.
        if (code < first || code >= first + count) return false;
        for (int level = 0; level < perKey; ++level) {
            // The symbols lie flat, perKey for each code: with first 8 and perKey 7, those of code
            // 77 start at 69 * 7 = 483.
            const xcb_keysym_t sym = syms[(code - first) * perKey + level];
            for (xcb_keysym_t w : wanted)
                if (sym == w) return true;
        }
        return false;
    };
    // Mod1 … Mod5 are modifier indexes 3 … 7.
    for (int index = 3; index < 8; ++index) {
        const auto bit = static_cast<std::uint16_t>(1u << index);
        for (int k = 0; k < perModifier; ++k) {
            // Each modifier has a row of perModifier codes, in which 0 marks an unused place.
            // Index 6 is Mod4, bit 0x40.
            const xcb_keycode_t code = codes[index * perModifier + k];
            if (!code) continue;
            // A mask once found is kept, so the lowest modifier with a fitting key wins. One
            // modifier can serve for both Alt and Super if its keys carry both symbols.
            if (!masks_.alt && keyHas(code, {XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L, XKB_KEY_Meta_R}))
                masks_.alt = bit;
            if (!masks_.super && keyHas(code, {XKB_KEY_Super_L, XKB_KEY_Super_R})) masks_.super = bit;
            if (!masks_.numLock && keyHas(code, {XKB_KEY_Num_Lock})) masks_.numLock = bit;
        }
    }
}

std::optional<std::uint8_t> Keyboard::keyCode(std::uint32_t macKeyCode) const {
    const auto position = keyPosition(macKeyCode);
    if (!position) return std::nullopt;
    if (keymap_) {
        const xkb_keycode_t code = xkb_keymap_key_by_name(keymap_, position->xkbName);
        // Keymaps may hold codes above 255, but core X11 events and grabs have only eight bits for
        // them.
        if (code != XKB_KEYCODE_INVALID && code <= 255) return static_cast<std::uint8_t>(code);
    }
    // Without key names: the key that prints the US layout's symbol at that position.
    const xkb_keysym_t wanted = xkb_keysym_from_name(position->keysym, XKB_KEYSYM_NO_FLAGS);
    if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
    xcb_connection_t* c = connection_->raw();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr));
    connection_->scheduleQueuedDispatch();
    if (!mapping) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // Every level is searched, so a symbol reached with Shift counts too, and the lowest key code
    // wins. Index 30 with first 8 gives code 38.
    for (int key = 0; key < count; ++key)
        for (int level = 0; level < mapping->keysyms_per_keycode; ++level)
            if (syms[key * mapping->keysyms_per_keycode + level] == wanted) return static_cast<std::uint8_t>(first + key);
    return std::nullopt;
}

}  // namespace veviva::x11
