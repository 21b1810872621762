/*
 * Compares messages and values from the session bus with the D-Bus signatures their readers
 * expect. Replies and signals are matched on the signature of the whole message, while values
 * inside a map go through valueOf and holds, which rest on signatureOf turning a Qt type back into
 * its D-Bus code. A reader that meets another shape reports it through dropped, whose set of
 * remembered kinds is the one piece of shared state here.
 */
#include "PlatformQt/Bus/BusShapes.h"

#include "Platform/Log.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>

#include <mutex>
#include <set>

namespace veviva::busshape {

bool noAnswer(const QDBusMessage& reply) {
    const QString error = reply.errorName();
    return reply.type() == QDBusMessage::ErrorMessage && (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                                                          error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
                                                          error == QLatin1String("org.freedesktop.DBus.Error.TimedOut"));
}

bool isReply(const QDBusMessage& message, const char* signature) {
    return message.type() == QDBusMessage::ReplyMessage && message.signature() == QLatin1String(signature);
}

bool carries(const QDBusMessage& message, const char* signature) { return message.signature() == QLatin1String(signature); }

QString signatureOf(const QVariant& value) {
    const int type = value.userType();
    // Qt leaves compound values such as "a{sv}" unread inside a QDBusArgument, which reports the
    // signature at its current read position, so ask before reading from it.
    if (type == qMetaTypeId<QDBusArgument>()) return value.value<QDBusArgument>().currentSignature();
    if (type == qMetaTypeId<QDBusObjectPath>()) return QStringLiteral("o");
    if (type == qMetaTypeId<QDBusSignature>()) return QStringLiteral("g");
    if (type == qMetaTypeId<QDBusVariant>()) return QStringLiteral("v");
    switch (type) {
    case QMetaType::QString: return QStringLiteral("s");
    case QMetaType::Bool: return QStringLiteral("b");
    case QMetaType::UChar: return QStringLiteral("y");
    case QMetaType::Short: return QStringLiteral("n");
    case QMetaType::UShort: return QStringLiteral("q");
    case QMetaType::Int: return QStringLiteral("i");
    case QMetaType::UInt: return QStringLiteral("u");
    case QMetaType::LongLong: return QStringLiteral("x");
    case QMetaType::ULongLong: return QStringLiteral("t");
    case QMetaType::Double: return QStringLiteral("d");
    // Qt unpacks string lists and byte arrays by itself, so they arrive under their own types and
    // not as a QDBusArgument.
    case QMetaType::QStringList: return QStringLiteral("as");
    case QMetaType::QByteArray: return QStringLiteral("ay");
    default: return {};
    }
}

bool holds(const QVariant& value, const char* signature) { return signatureOf(value) == QLatin1String(signature); }

QVariant valueOf(const QVariantMap& map, const char* key, const char* signature) {
    auto it = map.constFind(QLatin1String(key));
    // A missing key and a value of the wrong type look the same to the caller: an invalid variant.
    if (it == map.constEnd() || !holds(*it, signature)) return {};
    return *it;
}

void dropped(const char* category, const std::string& what, const QDBusMessage& message) {
    static std::mutex mutex;
    static std::set<std::string> said;
    // The sender chooses these texts, so their length is cut before they are remembered and
    // logged.
    const std::string signature = message.type() == QDBusMessage::ErrorMessage
                                      ? "error " + message.errorName().left(200).toStdString()
                                      : "(" + message.signature().left(200).toStdString() + ")";
    {
        // The lock covers the set alone and is released before logging. The sender is not part of
        // the key, so two peers sending the same wrong shape give one line.
        std::lock_guard lock(mutex);
        // Bounded: past a few hundred kinds nothing more is said.
        if (said.size() >= 256 || !said.insert(std::string(category) + what + signature).second) return;
    }
    Log::info(category, what + " from " + message.service().left(255).toStdString() + " dropped: " + signature);
}

}  // namespace veviva::busshape
