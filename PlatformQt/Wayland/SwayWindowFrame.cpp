/*
 * Fetches sway's window tree on a pool thread, picks one X window's decoration out of it and
 * queues the result back to the thread of the caller's context object.
 */
#include "PlatformQt/Wayland/SwayWindowFrame.h"

#include <QPointer>
#include <QThreadPool>

#include <cstdlib>

namespace veviva::swayframe {

std::optional<QString> socket() {
    const char* sway = std::getenv("SWAYSOCK");
    // A variable that is set but empty counts as no sway.
    if (!sway || !*sway) return std::nullopt;
    return QString::fromLocal8Bit(sway);
}

void ask(const QString& socket, std::uint32_t window, QObject* context,
         std::function<void(std::optional<swayipc::Decoration>)> answered) {
    QPointer<QObject> guard(context);
    // The task owns its copies of path and callback, so nothing in it refers to the caller's
    // stack.
    QThreadPool::globalInstance()->start([guard, path = socket.toStdString(), window, answered = std::move(answered)] {
        const auto tree = swayipc::request(path, swayipc::getTree, "", answerTimeoutSeconds);
        auto decoration = tree ? swayipc::decorationOf(*tree, window) : std::nullopt;
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(), [answered, decoration] { answered(decoration); }, Qt::QueuedConnection);
    });
}

}  // namespace veviva::swayframe
