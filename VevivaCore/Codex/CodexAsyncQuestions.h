#pragma once
// Whether a Codex turn still asks the questions a reply is being composed for, checked by
// both ways an answer reaches a running turn (the control socket and the desktop app).
#include "VevivaCore/Codex/CodexAnswerDraft.h"

#include <vector>

namespace veviva {

// The items of the running turn still ask the draft's questions: the one agent message
// they came from asks exactly them (at most 3, each with at most 10 options), and no
// accepted reply answers any of them yet.
bool asyncQuestionsOpen(const CodexAnswerDraft& draft, const std::vector<Json>& turnItems);

}  // namespace veviva
