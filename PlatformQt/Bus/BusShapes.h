#pragma once
// Other programs on the session bus may send anything: a reply, a signal or a value inside one
// is read only once its D-Bus signature is the one expected, and anything else is dropped with
// one log line (one per kind, so a peer that keeps sending the wrong thing does not fill the
// log). Thread-safe.
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <string>

namespace veviva::busshape {

// Whether `message` is a reply whose arguments have exactly this signature.
bool isReply(const QDBusMessage& message, const char* signature);
// Whether `reply` is the error of a call that got no answer in time (the peer is slow or gone).
bool noAnswer(const QDBusMessage& reply);
// Whether `message` (a signal or a call) carries exactly this signature.
bool carries(const QDBusMessage& message, const char* signature);
// The D-Bus signature of one value Qt read from a message ("s", "a{sv}", …); empty for a
// value of no D-Bus type.
QString signatureOf(const QVariant& value);
// Whether `value` holds exactly this signature.
bool holds(const QVariant& value, const char* signature);
// The value `map` holds under `key` when it has this signature, else an invalid variant.
QVariant valueOf(const QVariantMap& map, const char* key, const char* signature);

// Says, once for each category, `what` and its signature, that a message of another shape
// from `message`'s sender was dropped.
void dropped(const char* category, const std::string& what, const QDBusMessage& message);

}  // namespace veviva::busshape
