#pragma once
// Any program on the session bus can take a desktop service's well-known name. A name is
// believed only from the process expected behind it: the bus tells the name's owner and that
// owner's process, and the process must run the desktop's own program. Asked without waiting.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <string_view>

namespace veviva::busowners {

// Whether the process runs one of the system's programs named `names`: its executable has one
// of the names and only the system can replace it; where its executable cannot be looked at
// (it runs with raised privileges), its own name is one of them and it holds privileges no
// program of the user's own has.
bool runsSystemProgram(qint64 pid, std::initializer_list<std::string_view> names);

// Asks the bus who owns `name` and which process that is; `done` gets the owner's unique name
// when `believe` accepts the process, else an empty one (also when the name has no owner or the
// bus does not answer in `timeoutMs`), on the main thread unless `context` is gone.
void ownerOf(const QDBusConnection& bus, const QString& name, QObject* context, std::function<bool(qint64 pid)> believe,
             std::function<void(const QString& owner, qint64 pid)> done, int timeoutMs = 3000);

}  // namespace veviva::busowners
