#pragma once
// How a read of an agent's store fails, and what the failure says to the user.
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace veviva {

// The error of a session reader: its description is the message itself.
class CodexSessionReaderError : public std::runtime_error {
public:
    static CodexSessionReaderError unavailable(std::string message) { return CodexSessionReaderError(std::move(message)); }
    const std::string& message() const { return message_; }
    const std::string& errorDescription() const { return message_; }

private:
    explicit CodexSessionReaderError(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
    std::string message_;
};

// A read that nobody waits for any more: the history readers look at their flag between
// files and rows and give up with ReadCancelled.
class ReadCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "read cancelled"; }
};

inline void stopIfCancelled(const std::atomic<bool>* cancellation) {
    if (cancellation && cancellation->load(std::memory_order_relaxed)) throw ReadCancelled();
}

// A reader error's own sentence, else the exception's text.
std::string readFailureDescription(const std::exception_ptr& failure);

}  // namespace veviva
