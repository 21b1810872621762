#pragma once
// The program's private folder (the configuration folder: the run lock, the hook socket,
// secrets). Made 0700 when missing. One that exists is used as it is and never re-moded (it
// may be shared on purpose), unless it is a symbolic link, not a folder, someone else's, or
// writable by its group or others (they could replace what is inside): then it is refused.
// One that others may only read is fine.
#include <filesystem>
#include <optional>
#include <string>

namespace veviva::privatefolder {

struct Problem {
    enum class Kind {
        cannotCreate,      // making it (or a missing parent) failed
        cannotRead,        // its status could not be read
        link,              // a symbolic link
        notFolder,         // something other than a folder
        otherOwner,        // belongs to another user
        writableByOthers,  // its group or others may write to it
    };
    Kind kind = Kind::cannotRead;
    int error = 0;            // the error number: the system's, or ELOOP, ENOTDIR, EPERM for a refusal
    std::string description;  // for the user: the system's text, or a sentence naming the folder
    bool operator==(const Problem&) const = default;
};

// Makes or checks `folder` as above; nothing when it may be used.
std::optional<Problem> prepare(const std::filesystem::path& folder);

}  // namespace veviva::privatefolder
