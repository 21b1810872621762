/*
 * Asks the session bus, with a blocking call, whether the status-icon watcher's name has an owner.
 * A missing bus, an error, a timeout and an empty answer all count as no service.
 */
#include "PlatformQt/QtDesktopAbilities.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <optional>

namespace veviva {

namespace {

// The first value of the session bus's answer, within the limit; nothing without a bus or answer.
std::optional<QVariant> ask(const QString& service, const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The calling thread waits here for up to busAnswerMilliseconds. An error or a timeout comes
    // back as a message of another type than ReplyMessage, which the next check turns into
    // nothing.
    const QDBusMessage reply = bus.call(message, QDBus::Block, QtDesktopAbilities::busAnswerMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().front();
}

}  // namespace

bool QtDesktopAbilities::hasStatusIconService() const {
    auto owned =
        ask(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {QString::fromLatin1(watcherService)});
    return owned && owned->toBool();
}

}  // namespace veviva
