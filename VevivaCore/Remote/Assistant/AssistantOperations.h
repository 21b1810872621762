#pragma once
// What the phone assistant does in the running program: every room and command of
// CommandOperations, and the lobby assistant that talks with the owner.
//
// Main thread only; made by and for one RazuvuVuzi.
#include "VevivaCore/Remote/Assistant/LobbyAssistant.h"
#include "VevivaCore/Remote/Commands/CommandOperations.h"

#include <memory>

namespace veviva {

class AssistantOperations : public CommandOperations {
public:
    AssistantOperations(RazuvuVuzi& model, Services services);
    ~AssistantOperations() override;
    // The operations of the running program, made from what the model was made with.
    static std::unique_ptr<RemoteOperations> forModel(RazuvuVuzi& model);

    LobbyAssistant& assistant() { return *assistant_; }

private:
    std::unique_ptr<LobbyAssistant> assistant_;
};

}  // namespace veviva
