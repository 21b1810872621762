#pragma once
// A private X server for tests that need a real desktop: Xvfb on a free display
// number (the server picks it and reports it when it is ready), optionally with the
// openbox window manager, ready once openbox announces itself on the root window.
// No authority file is made or read: the server takes local connections only.
// Destroying the object stops both (by their process ids). Readiness is read from the
// server and the root window, never guessed with a sleep.
//
//   auto server = testsupport::XServer::start();     // nullptr + reason on failure
//   ASSERT_TRUE(server) << testsupport::XServer::lastError();
//   setenv("DISPLAY", server->display().c_str(), 1);  // then create the QApplication
#include <memory>
#include <string>

namespace testsupport {

class XServer {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        bool windowManager = true;
        double readyTimeoutSeconds = 30;
        // The server and the window manager in a session of their own, as a desktop's are
        // (not in the session of the program under test and whatever runs beside it there).
        bool ownSession = false;
    };

    static std::unique_ptr<XServer> start(const Options& options);
    static std::unique_ptr<XServer> start() { return start(Options{}); }
    static const std::string& lastError();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    // Where the server and the window manager write their messages.
    const std::string& logFolder() const { return folder_; }
    // The server's and the window manager's process ids (-1 when not running), for benches
    // that count what the desktop spends on a program's behalf.
    int serverPid() const { return serverPid_; }
    int windowManagerPid() const { return windowManagerPid_; }

    // Whether Xvfb, openbox and xdotool are installed (CI installs them; a test that
    // needs them fails there and skips elsewhere when they are missing).
    static bool toolsInstalled();

private:
    XServer() = default;
    bool startServer(const Options& options);
    bool startWindowManager(const Options& options);
    void stop();

    std::string display_;
    std::string folder_;
    int serverPid_ = -1;
    int windowManagerPid_ = -1;
};

}  // namespace testsupport
