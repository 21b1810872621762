/*
 * Derives what a node shows and when it appears from the session or from the element's place in
 * the map, without keeping state. leafWidth asks taskTitle and statusDot, so the estimate follows
 * the same fallback title and dot rule.
 */
#include "VevivaCore/WorkMap/MapNodes.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/WorkMap/MapLayout.h"

#include <algorithm>

namespace veviva::MapNodes {

std::string taskTitle(const CodingSession& session) { return session.title.empty() ? untitledTask : session.title; }

StatusDot statusDot(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return StatusDot::running;
    case CodingSessionStatus::waiting: return StatusDot::waiting;
    case CodingSessionStatus::failed: return StatusDot::failed;
    case CodingSessionStatus::completed:
    case CodingSessionStatus::interrupted:
    case CodingSessionStatus::idle:
    case CodingSessionStatus::unknown: return StatusDot::none;
    }
    return StatusDot::none;
}

double leafWidth(const CodingSession& session) {
    double width = 0;
    for (const auto& character : text::characters(taskTitle(session))) {
        // The size test keeps multi-byte characters out of the narrow case, whatever their first
        // byte.
        const bool narrow = character == "\r\n" || (character.size() == 1 && static_cast<unsigned char>(character[0]) < 128);
        width += narrow ? 7.2 : 13.0;
    }
    width += 27;
    if (statusDot(session.status) != StatusDot::none) width += 13;
    width += 7 + 32 + 8;
    // Two ASCII characters with a dot give 14.4 + 27 + 13 + 47 = 101.4.
    return std::min(width, MapLayout::leafW);
}

double revealDelay(Element element, int group, int task) {
    double delay = 0;
    switch (element) {
    case Element::root: delay = 0; break;
    case Element::branch: delay = group * 0.04 + 0.06; break;
    case Element::project: delay = group * 0.04 + 0.1; break;
    case Element::knob: delay = group * 0.04 + 0.2; break;
    // Task 5 of group 2 waits 0.1 + 0.08 + 0.22 = 0.4 s, and its leaf 0.04 s longer, so the line
    // leads the leaf.
    case Element::leafBranch: delay = task * 0.02 + group * 0.04 + 0.22; break;
    case Element::leaf: delay = task * 0.02 + group * 0.04 + 0.26; break;
    }
    return std::min(delay, maxRevealDelay);
}

}  // namespace veviva::MapNodes
