#pragma once
// The computable parts of the map's nodes: a task's title and status dot, the width of its
// leaf (estimated from its characters, not measured), and when each element grows in.
#include "VevivaCore/Sessions/CodingSession.h"

#include <string>

namespace veviva::MapNodes {

inline constexpr const char* untitledTask = "未命名任务";
// The session's title, or "未命名任务" when it has none.
std::string taskTitle(const CodingSession& session);

enum class StatusDot { none, running, waiting, failed };
StatusDot statusDot(CodingSessionStatus status);
// Running and waiting dots pulse; a failed one stays still.
inline bool pulses(StatusDot dot) { return dot == StatusDot::running || dot == StatusDot::waiting; }

// 7.2 per ASCII character (a CRLF pair is one), 13 per other character, + 27 for the icon
// and spacing, + 13 with a status dot, + 47 for the time and padding; at most the leaf row.
double leafWidth(const CodingSession& session);

// Seconds after the map starts growing in; no element waits longer than 0.8 s. `group` is
// the project's offset in the map, `task` the task's within its project.
inline constexpr double maxRevealDelay = 0.8;
enum class Element { root, branch, project, knob, leafBranch, leaf };
double revealDelay(Element element, int group = 0, int task = 0);

}  // namespace veviva::MapNodes
