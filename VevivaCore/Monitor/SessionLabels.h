#pragma once
// The short labels and predicates the interface shows for a session: how it is opened,
// where it lives, which client runs it, its project, its result and its age. Pure rules
// over the session; the two that name a terminal application ask `HostAppName`.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace veviva {

class DesktopApplications;
class ProcessTable;

namespace SessionLabels {

// The localized name of the running application that hosts a process; nothing when
// none is found.
using HostAppName = std::function<std::optional<std::string>(int pid)>;
// The lookup over the process table and the running applications.
HostAppName hostAppName(std::shared_ptr<const ProcessTable> processes,
                        std::shared_ptr<const DesktopApplications> applications);

bool isEditorSession(const CodingSession& session);
bool isDesktopSession(const CodingSession& session);
std::string openLabel(const CodingSession& session);
bool canReturnDirectly(const CodingSession& session);
std::string fallbackActionLabel(const CodingSession& session);
bool hasResult(const CodingSession& session);
std::optional<std::filesystem::path> projectDirectoryURL(const CodingSession& session);
std::string projectName(const CodingSession& session);
std::string originalClientLabel(const CodingSession& session, const HostAppName& host);
std::string sourceLabel(const CodingSession& session);
std::string locationLabel(const CodingSession& session, const HostAppName& host);
std::optional<std::string> locationNote(const CodingSession& session, const HostAppName& host);
std::optional<std::string> secondaryStatusDetail(const CodingSession& session);
// Whole minutes, hours or days from `since` to `now` ("0m" for a future `since`).
std::string ageLabel(Date since, Date now);

}  // namespace SessionLabels
}  // namespace veviva
