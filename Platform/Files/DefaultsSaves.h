#pragma once
// Whether the file behind a UserDefaults holds its latest change. A full disk or a file kept
// aside because it could not be read leaves changes in memory only: the user is shown that,
// and nothing that must survive a restart relies on them. A store that keeps nothing on disk
// never fails.
#include "Platform/Files/UserDefaults.h"
#include "Platform/Published.h"

#include <functional>
#include <optional>
#include <string>

namespace veviva::defaultssaves {

// Why the latest change of `defaults` is not on disk; nothing once one was written.
std::optional<std::string> failure(const UserDefaults& defaults);
// `changed` runs after a change whose outcome differs from the one before (failed or written),
// on the thread that made it, without any lock of the defaults held.
[[nodiscard]] Subscription watch(const UserDefaults& defaults, std::function<void()> changed);

}  // namespace veviva::defaultssaves
