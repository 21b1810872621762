#pragma once
// Whether a newly arrived launch record takes the place of the one kept for its profile.
#include "VevivaCore/Config/LauncherModels.h"

namespace veviva::LaunchHistory {

// `kept`: the record so far; `incoming`: the new one of the same profile.
bool shouldReplace(const LaunchRecord& kept, const LaunchRecord& incoming);

}  // namespace veviva::LaunchHistory
