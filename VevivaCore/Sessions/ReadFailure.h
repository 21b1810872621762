#pragma once
// What a failed read of an agent's store says to the user.
#include <exception>
#include <string>

namespace veviva {

// A reader error's own sentence, else the exception's text.
std::string readFailureDescription(const std::exception_ptr& failure);

}  // namespace veviva
