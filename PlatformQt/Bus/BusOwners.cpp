/*
 * Finds which process stands behind a bus name and judges a process by what /proc says of it.
 * ownerOf chains two asynchronous bus calls, name to unique owner and owner to process id, then
 * puts the id to the caller's test, a role runsSystemProgram can fill. What the second step needs
 * travels in the lambdas' captures.
 */
#include "PlatformQt/Bus/BusOwners.h"

#include "PlatformQt/Bus/BusShapes.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace veviva::busowners {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");

QDBusMessage busCall(const QString& method, const QString& name) {
    auto message = QDBusMessage::createMethodCall(busService, QStringLiteral("/org/freedesktop/DBus"), busService, method);
    message << name;
    return message;
}

// A small file of /proc, within a bound; empty when unreadable.
std::string procText(qint64 pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that did not open leaves gcount at 0, so the text shrinks to empty.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool named(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool runsSystemProgram(qint64 pid, std::initializer_list<std::string_view> names) {
    if (pid <= 0) return false;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error) {
        // A readable link settles the answer: the process's own name, which a program can change
        // itself, is not consulted after a mismatch.
        if (!named(exe.filename().string(), names)) return false;
        struct stat status {};
        // Owned by root, mode 0755 passes and 0775 fails on the group's write bit.
        return ::stat(exe.c_str(), &status) == 0 && status.st_uid == 0 && !(status.st_mode & (S_IWGRP | S_IWOTH));
    }
    std::string comm = procText(pid, "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The kernel keeps at most 15 characters of this name, so a longer entry cannot match here.
    if (!named(comm, names)) return false;
    std::istringstream status(procText(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("CapPrm:")) return std::strtoull(line.c_str() + 7, nullptr, 16) != 0;
    return false;
}

void ownerOf(const QDBusConnection& bus, const QString& name, QObject* context, std::function<bool(qint64 pid)> believe,
             std::function<void(const QString& owner, qint64 pid)> done, int timeoutMs) {
    // The timeout covers each call separately, so with 3000 the answer may take nearly 6000 ms.
    auto* asked =
        new QDBusPendingCallWatcher(bus.asyncCall(busCall(QStringLiteral("GetNameOwner"), name), timeoutMs), context);
    QObject::connect(asked, &QDBusPendingCallWatcher::finished, context,
                     [bus, asked, context, believe = std::move(believe), done = std::move(done), timeoutMs]() mutable {
                         // The watcher is still emitting its signal, so it must not be deleted on
                         // the spot.
                         asked->deleteLater();
                         const QDBusMessage reply = asked->reply();
                         if (!busshape::isReply(reply, "s")) return done(QString(), 0);
                         const QString owner = reply.arguments().front().toString();
                         // Asks about the unique owner, not the name, which could change hands
                         // between the two calls.
                         auto* process = new QDBusPendingCallWatcher(
                             bus.asyncCall(busCall(QStringLiteral("GetConnectionUnixProcessID"), owner), timeoutMs),
                             context);
                         QObject::connect(process, &QDBusPendingCallWatcher::finished, context,
                                          [process, owner, believe = std::move(believe), done = std::move(done)] {
                                              process->deleteLater();
                                              const QDBusMessage answer = process->reply();
                                              if (!busshape::isReply(answer, "u")) return done(QString(), 0);
                                              const qint64 pid = answer.arguments().front().toUInt();
                                              // A refused process still reports its real id; only
                                              // a non-empty owner means it was believed.
                                              done(believe(pid) ? owner : QString(), pid);
                                          });
                     });
}

}  // namespace veviva::busowners
