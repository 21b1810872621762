/*
 * Runs the desktop the X11 tests share: one X server and one QApplication, both made the first
 * time a test asks and ended after the tests. XClient looks at and acts on that desktop over a
 * connection of its own, as another program would. Waiting goes through spinUntil, which runs Qt's
 * event loop, so the application and the client's socket notifier both get their turn. Events that
 * reach the client are gathered in one list, which the counting methods go through. If the server
 * does not start, there is no application and failure() has the reason.
 */
#include "tests/PlatformQt/X11TestSupport.h"

#include <xcb/shape.h>

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace x11test {

namespace {

std::string& failureText() {
    static std::string text;
    return text;
}

struct Desktop {
    std::unique_ptr<testsupport::XServer> server;
    QApplication* app = nullptr;
};

// The desktop once a test has asked for it; null before.
Desktop* startedDesktop = nullptr;

// The setup runs once; a failed start is kept as well, with no application, and is not tried
// again. The object is made with new and not deleted, so the exit handler can still reach it when
// static objects are going.
Desktop& desktop() {
    static Desktop* d = [] {
        auto* made = new Desktop;
        made->server = testsupport::XServer::start();
        if (!made->server) {
            failureText() = testsupport::XServer::lastError();
            return made;
        }
        ::setenv("DISPLAY", made->server->display().c_str(), 1);
        ::unsetenv("XAUTHORITY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv, so they have to outlive this function;
        // static storage does that.
        static int argc = 1;
        static char name[] = "PlatformQtTests";
        static char* argv[] = {name, nullptr};
        made->app = new QApplication(argc, argv);
        // When the test program ends: the application first, then its server.
        std::atexit([] {
            Desktop& d = desktop();
            delete d.app;
            d.app = nullptr;
            d.server.reset();
        });
        return made;
    }();
    // Lets TearDown see whether a desktop was made without calling desktop(), which would start
    // one.
    startedDesktop = d;
    return *d;
}

// Ends the application once the tests are done, before static objects go: Qt's clean-up
// at its end reads caches it made lazily during the tests (icons, for one), which exit
// handlers registered after the application would already have destroyed.
class EndApplicationAfterTests final : public ::testing::Environment {
public:
    void TearDown() override {
        if (!startedDesktop) return;
        delete startedDesktop->app;
        // Null, so that the exit handler does not delete the application a second time and only
        // has the server left to end.
        startedDesktop->app = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const endApplication =
    ::testing::AddGlobalTestEnvironment(new EndApplicationAfterTests);

}  // namespace

QApplication* application() { return desktop().app; }
const std::string& failure() { return failureText(); }
const std::string& display() { return desktop().server->display(); }

// The condition is checked before the deadline, so one that already holds returns true without
// running an event, and one that comes true during the last wait still counts. Needs the
// application, as the timer runs on its event loop.
bool spinUntil(const std::function<bool()>& done, double seconds) {
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    // Events wake the loop; the timer only makes sure state read without an event
    // (a property another client set) is looked at again.
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Sleeps until an event comes, about 20 ms at most because of the timer; without the timer
        // a quiet desktop could keep it here past the deadline.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
    return true;
}

bool busAnswers(const std::string& address) {
    const QString name = QStringLiteral("bus-answers-probe");
    return spinUntil([&] {
        const bool up = QDBusConnection::connectToBus(QString::fromStdString(address), name).isConnected();
        // connectToBus gives back an existing connection of the same name, so a failed one has to
        // be removed, or each further try would get that failure again.
        QDBusConnection::disconnectFromBus(name);
        return up;
    });
}

bool xdotool(const std::vector<std::string>& arguments) {
    static const std::string program = [] {
        for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
            const std::string candidate = std::string(folder) + "/xdotool";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return std::string("xdotool");
    }();
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testsupport::ProcessOptions options;
    options.environment["DISPLAY"] = display();
    const auto result = testsupport::runProcess(command, options);
    if (result.exitCode != 0) ADD_FAILURE() << "xdotool failed (" << result.exitCode << "): " << result.err;
    return result.exitCode == 0;
}

struct XClient::Notifier {
    QSocketNotifier notifier;
    explicit Notifier(int fd) : notifier(fd, QSocketNotifier::Read) {}
};

XClient::XClient() {
    c_ = xcb_connect(display().c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Asks for property changes on the root window, where the window manager publishes the active
    // window and the current desktop. Such a change makes the socket readable and so wakes
    // spinUntil before its timer does.
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    notifier_ = new Notifier(xcb_get_file_descriptor(c_));
    QObject::connect(&notifier_->notifier, &QSocketNotifier::activated, [this] { read(); });
}

XClient::~XClient() {
    // The notifier goes first, so read() cannot be called on a closed connection. The events are
    // malloc'd memory from xcb and are freed by hand; disconnecting then makes the server drop
    // this client's windows and grabs.
    delete notifier_;
    for (auto* e : events_) std::free(e);
    xcb_disconnect(c_);
}

// Moves waiting events into events_, which owns them until the destructor. Waiting for a reply can
// take events off the socket into xcb's own queue, where the notifier no longer sees them; that is
// why the methods that wait for a reply call this before they return.
void XClient::read() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) events_.push_back(e);
}

std::vector<xcb_generic_event_t*>& XClient::events() {
    read();
    return events_;
}

int XClient::buttonPressesOn(xcb_window_t window) {
    int count = 0;
    // The list is not emptied, so the count is a running total. The top bit of the type marks an
    // event sent by a client rather than made by the server: 0x84 & 0x7F gives 4,
    // XCB_BUTTON_PRESS, so both kinds count.
    for (auto* e : events())
        if ((e->response_type & 0x7F) == XCB_BUTTON_PRESS && reinterpret_cast<xcb_button_press_event_t*>(e)->event == window)
            ++count;
    return count;
}

void save(const QImage& image, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(ZADADIZU_BIN_DIR).parent_path() / "x11-shots";
    std::filesystem::create_directories(folder);
    const auto file = folder / (name + ".png");
    if (image.save(QString::fromStdString(file.string()))) std::printf("[x11-shots] %s\n", file.c_str());
}

int XClient::keyPressesOn(xcb_window_t window) {
    int count = 0;
    for (auto* e : events())
        if ((e->response_type & 0x7F) == XCB_KEY_PRESS && reinterpret_cast<xcb_key_press_event_t*>(e)->event == window)
            ++count;
    return count;
}

int XClient::depth(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    const int depth = reply ? reply->depth : 0;
    std::free(reply);
    read();
    return depth;
}

std::vector<Geometry> XClient::boundingShape(xcb_window_t window) { return shape(window, XCB_SHAPE_SK_BOUNDING); }

std::vector<Geometry> XClient::inputShape(xcb_window_t window) { return shape(window, XCB_SHAPE_SK_INPUT); }

// Rectangles are counted from the window's own corner. An empty list can mean an empty shape or no
// reply, such as for a window that is gone.
std::vector<Geometry> XClient::shape(xcb_window_t window, std::uint8_t kind) {
    std::vector<Geometry> out;
    auto* reply = xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, window, kind), nullptr);
    if (!reply) return out;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    std::free(reply);
    read();
    return out;
}

std::uint32_t XClient::pixelAt(int x, int y) {
    auto* reply = xcb_get_image_reply(c_,
                                      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                                                    static_cast<std::int16_t>(y), 1, 1, ~0u),
                                      nullptr);
    std::uint32_t pixel = 0;
    // Less than four bytes means no 32-bit pixel was sent, and the result stays 0, the same as
    // black. The mask below drops the top byte: 0xFF102030 becomes 0x102030.
    if (reply && xcb_get_image_data_length(reply) >= 4) std::memcpy(&pixel, xcb_get_image_data(reply), 4);
    std::free(reply);
    read();
    return pixel & 0xFFFFFFu;
}

QImage XClient::screenshot() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    auto* reply = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, screen->width_in_pixels, screen->height_in_pixels, ~0u),
        nullptr);
    QImage image;
    // The picture is built only when the data covers four bytes per pixel, 4,096,000 for 1280 ×
    // 800; otherwise the image stays null. The first QImage merely points into the reply, so
    // copy() must come before the reply is freed.
    if (reply && xcb_get_image_data_length(reply) >= screen->width_in_pixels * screen->height_in_pixels * 4)
        image = QImage(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                       screen->width_in_pixels * 4, QImage::Format_RGB32)
                    .copy();
    std::free(reply);
    read();
    return image;
}

void XClient::ownSelection(const char* selection) {
    const xcb_window_t owner = xcb_generate_id(c_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, owner, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(c_, owner, atom(selection), XCB_CURRENT_TIME);
    xcb_flush(c_);
    read();
}

xcb_atom_t XClient::atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    read();
    return a;
}

std::vector<std::uint32_t> XClient::cardinals(xcb_window_t window, const char* property) {
    auto* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(property), XCB_ATOM_ANY, 0, 4096), nullptr);
    std::vector<std::uint32_t> out;
    if (reply && reply->format == 32) {
        const auto* d = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length comes in bytes: 12 bytes are three values. The type is not checked, only the
        // 32-bit format, so lists of atoms and windows can be read here too.
        out.assign(d, d + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    read();
    return out;
}

std::optional<std::uint32_t> XClient::cardinal(xcb_window_t window, const char* property) {
    auto values = cardinals(window, property);
    if (values.empty()) return std::nullopt;
    return values.front();
}

xcb_window_t XClient::activeWindow() { return cardinal(root_, "_NET_ACTIVE_WINDOW").value_or(0); }

// Viewable needs all parents mapped too, so a window whose frame is hidden on another desktop
// counts as not viewable.
bool XClient::isViewable(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    read();
    return viewable;
}

Geometry XClient::geometry(xcb_window_t window) {
    Geometry g;
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    // A managed window can sit inside the window manager's frame, and its own x and y are then
    // relative to that frame. Translating its corner (0, 0) to the root gives the place on screen.
    auto* origin = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
    if (geometry && origin) g = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(origin);
    read();
    return g;
}

xcb_window_t XClient::createWindow(Geometry g, const char* title) {
    const xcb_window_t w = xcb_generate_id(c_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS |
                                                             XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
                                                             XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, static_cast<std::int16_t>(g.x), static_cast<std::int16_t>(g.y),
                      static_cast<std::uint16_t>(g.width), static_cast<std::uint16_t>(g.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(std::strlen(title)), title);
    // Placed where asked (a user-given position), never by the window manager's choice.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<std::uint32_t>(g.x);
    hints[2] = static_cast<std::uint32_t>(g.y);
    hints[3] = static_cast<std::uint32_t>(g.width);
    hints[4] = static_cast<std::uint32_t>(g.height);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    // Viewable alone is not enough: the window manager must also list the window, so that a later
    // activation or full-screen request finds it managed.
    spinUntil([&] {
        const auto clients = cardinals(root_, "_NET_CLIENT_LIST");
        return isViewable(w) && std::find(clients.begin(), clients.end(), w) != clients.end();
    });
    return w;
}

xcb_window_t XClient::createTopDock(int width, int height) {
    const xcb_window_t w = xcb_generate_id(c_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const std::uint32_t values[] = {screen->black_pixel};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // The order is left, right, top, bottom, then a start and an end for each edge. A dock of 1280
    // × 30 sets the top to 30 and its span to 0 through 1279; the end is inclusive, hence the
    // minus one.
    const std::uint32_t strut[12] = {0, 0, static_cast<std::uint32_t>(height),    0, 0, 0, 0,
                                     0, 0, static_cast<std::uint32_t>(width - 1), 0, 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, strut);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    spinUntil([&] { return isViewable(w); });
    return w;
}

void XClient::destroyWindow(xcb_window_t window) {
    xcb_destroy_window(c_, window);
    xcb_flush(c_);
}

void XClient::activate(xcb_window_t window) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("_NET_ACTIVE_WINDOW");
    // 2 marks the request as coming from a pager, that is, as a direct user action. It is sent to
    // the root window for the window manager to carry out later, so callers wait for
    // activeWindow() to change.
    e.data.data32[0] = 2;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
}

// Asks for the frame size of an unmapped window and waits for the four numbers. The window manager
// takes its events in order, so its answer shows that it has been through what this client sent
// before.
void XClient::windowManagerCaughtUp() {
    const xcb_window_t w = xcb_generate_id(c_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
    spinUntil([&] { return cardinals(w, "_NET_FRAME_EXTENTS").size() == 4; });
    xcb_destroy_window(c_, w);
    xcb_flush(c_);
}

void XClient::setFullScreen(xcb_window_t window, bool on) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("_NET_WM_STATE");
    // 1 adds the state and 0 removes it, so asking for the same state twice changes nothing; the 1
    // in field 3 marks a normal application as the source.
    e.data.data32[0] = on ? 1 : 0;
    e.data.data32[1] = atom("_NET_WM_STATE_FULLSCREEN");
    e.data.data32[3] = 1;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
}

int XClient::grabKey(std::uint8_t keycode, std::uint16_t modifiers) {
    // The checked request waits for the server's verdict: 0 for a granted grab, else the X error
    // code, such as 10 (BadAccess) when another client holds the key.
    auto* error = xcb_request_check(
        c_, xcb_grab_key_checked(c_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const int code = error ? error->error_code : 0;
    std::free(error);
    read();
    return code;
}

long XClient::serverStackIndex(xcb_window_t window) {
    // Only windows with the same parent have comparable places, so the window is first traced up
    // to the root's direct child that holds it. A window without a frame is its own top.
    xcb_window_t top = window;
    for (;;) {
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
        if (!tree) return -1;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root_ || parent == XCB_WINDOW_NONE) break;
        top = parent;
    }
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return -1;
    // Children are listed from bottom to top, so a higher index is nearer the viewer. The -1 for a
    // window that is not found sorts below them all.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    long found = -1;
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        if (children[i] == top) found = i;
    std::free(tree);
    return found;
}

}  // namespace x11test
