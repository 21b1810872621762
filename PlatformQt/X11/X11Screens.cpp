/*
 * Builds the list of screens from RandR outputs, Qt's scale factors and the space that docks
 * reserve. RandR events, root property changes and Qt screen signals all lead to
 * scheduleRefresh(), which folds a burst into one refresh() on the next turn of the event loop. A
 * refresh asks the server for everything afresh, merges outputs showing the same area, subtracts
 * struts in native pixels and only then converts to logical coordinates. The native rectangles are
 * kept beside the published list under the same identifiers.
 */
#include "PlatformQt/X11/X11Screens.h"

#include <xcb/randr.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace veviva::x11 {

using desktop::Rect;

namespace {

// A screen's origin is taken as native pixels and only its size as scaled. Geometry 1280x720 at x
// 1920 with ratio 2 therefore covers native x from 1920 up to, but not including, 4480. A point
// outside every screen falls to the primary one, which is null when Qt has no screens.
QScreen* screenAtNative(double x, double y) {
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const double ratio = s->devicePixelRatio();
        if (x >= g.x() && y >= g.y() && x < g.x() + g.width() * ratio && y < g.y() + g.height() * ratio) return s;
    }
    return QGuiApplication::primaryScreen();
}

// Space reserved at each edge of the whole root window by docks and desktop bars.
struct Strut {
    // The order of these fields matters: refresh() fills them by position from the twelve values
    // of _NET_WM_STRUT_PARTIAL.
    std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
    std::uint32_t leftStart = 0, leftEnd = 0, rightStart = 0, rightEnd = 0;
    std::uint32_t topStart = 0, topEnd = 0, bottomStart = 0, bottomEnd = 0;
};

// The strut's range includes its end, the monitor's does not. A bar spanning 0 to 1919 thus leaves
// alone a monitor that starts at 1920.
bool overlaps(double start, double end, double from, double to) { return start < to && from <= end; }

}  // namespace

// Only the distance from the screen's origin is scaled: native x 2920 on a screen at 1920 with
// ratio 2 becomes 1920 + 1000 / 2 = 2420. Without any screen the point comes back unchanged.
desktop::Point logicalPoint(double x, double y) {
    QScreen* s = screenAtNative(x, y);
    if (!s) return {x, y};
    const QRect g = s->geometry();
    const double ratio = s->devicePixelRatio();
    return {g.x() + (x - g.x()) / ratio, g.y() + (y - g.y()) / ratio};
}

// The screen under the top left corner decides the ratio for the whole rectangle, even where it
// reaches onto a screen with another scale.
Rect logicalRect(const Rect& native) {
    QScreen* s = screenAtNative(native.x, native.y);
    const double ratio = s ? s->devicePixelRatio() : 1.0;
    const desktop::Point origin = logicalPoint(native.x, native.y);
    return {origin.x, origin.y, native.width / ratio, native.height / ratio};
}

X11Screens::X11Screens(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->raw();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
        // The current-resources and primary-output requests used by refresh() came with RandR 1.3.
        // With anything older the event base stays unset, and refresh() treats the root window as
        // one screen.
        if (version && (version->major_version > 1 || version->minor_version >= 3)) {
            randrEventBase_ = randr->first_event;
            xcb_randr_select_input(c, connection_->root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
        }
    }
    connection_->selectEvents(connection_->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    const xcb_atom_t workArea = connection_->atom("_NET_WORKAREA");
    const xcb_atom_t clientList = connection_->atom("_NET_CLIENT_LIST");
    events_ = connection_->addEventHandler([this, workArea, clientList](const xcb_generic_event_t& event) {
        const std::uint8_t type = event.response_type & 0x7F;
        // Extension events are numbered from a base the server assigns at run time. The second
        // type carries the CRTC, output and output property changes as subtypes, so two
        // comparisons cover all four selected kinds.
        if (randrEventBase_ &&
            (type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEventBase_ + XCB_RANDR_NOTIFY)) {
            scheduleRefresh();
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            // Struts sit on the client windows, whose properties are not selected here; the root's
            // work area and client list serve as the sign that they may have changed.
            if (p.window == connection_->root() && (p.atom == workArea || p.atom == clientList)) scheduleRefresh();
        }
    });
    // Qt's own screens give the logical geometry; follow their changes too.
    auto app = qGuiApp;
    if (app) {
        auto follow = [this](QScreen* s) {
            QObject::connect(s, &QScreen::geometryChanged, &context_, [this] { scheduleRefresh(); });
        };
        for (QScreen* s : QGuiApplication::screens()) follow(s);
        // `follow` is captured by copy because this slot runs long after the constructor's local
        // is gone.
        QObject::connect(app, &QGuiApplication::screenAdded, &context_, [this, follow](QScreen* s) {
            follow(s);
            scheduleRefresh();
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, &context_, [this] { scheduleRefresh(); });
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, &context_, [this] { scheduleRefresh(); });
    }
    // Run directly rather than scheduled, so the list is filled before the constructor returns.
    refresh();
}

X11Screens::~X11Screens() = default;

void X11Screens::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, &context_, [this] {
        // Cleared before the refresh, so a change reported while it runs can schedule another one.
        refreshScheduled_ = false;
        refresh();
    });
}

void X11Screens::refresh() {
    xcb_connection_t* c = connection_->raw();
    const xcb_window_t root = connection_->root();

    struct Output {
        std::string connector;
        std::optional<desktop::MonitorIdentity> monitor;
        Rect native;
        bool primary = false;
    };
    std::vector<Output> outputs;
    if (randrEventBase_) {
        Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), nullptr));
        Reply<xcb_randr_get_output_primary_reply_t> primary(
            xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
        const xcb_atom_t edidAtom = connection_->atom("EDID");
        if (resources) {
            const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
            const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
            for (int i = 0; i < count; ++i) {
                Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                    c, xcb_randr_get_output_info(c, ids[i], resources->config_timestamp), nullptr));
                // A connected output without a CRTC is switched off and shows nothing, so it is no
                // screen.
                if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
                Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                    c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
                if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
                Output out;
                // The name in the reply has no terminating zero, so its length must be passed
                // along.
                out.connector.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                     xcb_randr_get_output_info_name_length(info.get()));
                out.native = {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
                out.primary = primary && primary->output == ids[i];
                if (edidAtom != XCB_ATOM_NONE) {
                    // The length is counted in four-byte units, so 256 reads up to 1024 bytes: the
                    // 128-byte base block and several extension blocks.
                    Reply<xcb_randr_get_output_property_reply_t> edid(xcb_randr_get_output_property_reply(
                        c, xcb_randr_get_output_property(c, ids[i], edidAtom, XCB_ATOM_ANY, 0, 256, 0, 0), nullptr));
                    // An output without the property answers with format 0, and its monitor
                    // identity stays empty.
                    if (edid && edid->format == 8) {
                        const auto* data = xcb_randr_get_output_property_data(edid.get());
                        out.monitor = desktop::parseEDID(
                            std::vector<std::uint8_t>(data, data + xcb_randr_get_output_property_data_length(edid.get())));
                    }
                }
                outputs.push_back(std::move(out));
            }
        }
    }
    if (outputs.empty()) {
        // No RandR outputs: the root window is the one screen.
        outputs.push_back({.connector = "X11-" + std::to_string(connection_->screenNumber()),
                           .native = {0, 0, double(connection_->screen()->width_in_pixels),
                                      double(connection_->screen()->height_in_pixels)},
                           .primary = true});
    }
    // Puts the primary output first and keeps the server's order for the rest. The published list
    // follows this order, and a mirrored group takes its name and identifier from the first
    // member, so the primary wins there too.
    std::stable_partition(outputs.begin(), outputs.end(), [](const Output& o) { return o.primary; });

    std::vector<desktop::OutputDescription> descriptions;
    // Filled after the reordering, since the loop below uses one index for both vectors.
    for (const Output& o : outputs) descriptions.push_back({o.connector, o.monitor});

    // Struts of the windows the window manager lists.
    std::vector<Strut> struts;
    const xcb_atom_t partial = connection_->atom("_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t plain = connection_->atom("_NET_WM_STRUT");
    // Without a client list, as when no window manager runs, there are no struts and each visible
    // frame equals its frame.
    if (auto clients = connection_->cardinals(root, connection_->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        for (std::uint32_t window : *clients) {
            Strut s;
            if (auto v = connection_->cardinals(window, partial, XCB_ATOM_CARDINAL); v && v->size() >= 12) {
                s = {(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4],  (*v)[5],
                     (*v)[6], (*v)[7], (*v)[8], (*v)[9], (*v)[10], (*v)[11]};
            } else if (auto w = connection_->cardinals(window, plain, XCB_ATOM_CARDINAL); w && w->size() >= 4) {
                // The older property gives only the four depths, so each strut is taken to run
                // along its entire edge: an end this large overlaps every monitor.
                const std::uint32_t big = 0xFFFFFFFFu;
                s = {(*w)[0], (*w)[1], (*w)[2], (*w)[3], 0, big, 0, big, 0, big, 0, big};
            } else {
                continue;
            }
            struts.push_back(s);
        }
    }
    const double rootWidth = connection_->screen()->width_in_pixels;
    const double rootHeight = connection_->screen()->height_in_pixels;

    std::vector<desktop::ScreenInfo> list;
    std::vector<NativeScreen> native;
    std::vector<bool> taken(outputs.size(), false);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (taken[i]) continue;
        const Output& o = outputs[i];
        desktop::ScreenInfo info;
        info.id = desktop::screenIdentifier(descriptions[i], descriptions);
        info.name = o.monitor && !o.monitor->modelName.empty() ? o.monitor->modelName : o.connector;
        // Starting at i puts the output's own connector in the set, so a lone output has one entry
        // and a mirrored one at least two. Earlier outputs need no look: one with an equal
        // rectangle would have marked this one as taken.
        for (std::size_t j = i; j < outputs.size(); ++j) {
            if (outputs[j].native != o.native) continue;
            taken[j] = true;
            info.mirrorSet.push_back(outputs[j].connector);
        }
        info.mirrored = info.mirrorSet.size() > 1;

        const Rect& n = o.native;
        double top = 0, bottom = 0, left = 0, right = 0;
        for (const Strut& s : struts) {
            // Struts are measured from the edge of the whole root, not of the monitor. A top strut
            // of 1110 takes 30 from a monitor starting at y 1080, while one of 30 takes nothing
            // from it. Where several bars share an edge, the deepest counts, not their sum.
            if (s.top > n.y && overlaps(s.topStart, s.topEnd, n.x, n.maxX())) top = std::max(top, s.top - n.y);
            if (s.bottom > 0 && rootHeight - s.bottom < n.maxY() && overlaps(s.bottomStart, s.bottomEnd, n.x, n.maxX()))
                bottom = std::max(bottom, n.maxY() - (rootHeight - s.bottom));
            if (s.left > n.x && overlaps(s.leftStart, s.leftEnd, n.y, n.maxY())) left = std::max(left, s.left - n.x);
            if (s.right > 0 && rootWidth - s.right < n.maxX() && overlaps(s.rightStart, s.rightEnd, n.y, n.maxY()))
                right = std::max(right, n.maxX() - (rootWidth - s.right));
        }
        // The second edge of each pair gets only what the first left over, so the visible frame's
        // size cannot go below zero.
        top = std::min(top, n.height);
        bottom = std::min(bottom, n.height - top);
        left = std::min(left, n.width);
        right = std::min(right, n.width - left);
        info.frame = logicalRect(n);
        // This is logical units per native pixel, the inverse of Qt's ratio: at a scale of 2 it is
        // 0.5, and a 60-pixel bar takes 30 from the visible frame.
        const double ratio = n.width > 0 ? info.frame.width / n.width : 1.0;
        info.visibleFrame = {info.frame.x + left * ratio, info.frame.y + top * ratio,
                             info.frame.width - (left + right) * ratio, info.frame.height - (top + bottom) * ratio};
        // Copies the identifier, so it has to come before `info` is moved into the list.
        native.push_back({info.id, n});
        list.push_back(std::move(info));
    }
    // Replaced before the list is published, so whatever reacts to the new screens finds native
    // rectangles from the same refresh.
    native_ = std::move(native);
    connection_->scheduleQueuedDispatch();
    screens_.set(std::move(list));
}

}  // namespace veviva::x11
