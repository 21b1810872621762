#pragma once
// Temporary files that no other user can see, swap or pre-create: a folder of our own
// (mode 0700, owned by us, not a link) under the temporary folder, and files created
// exclusively in it.
#include <filesystem>

namespace veviva::fileio {

// $TMPDIR (when absolute, else /tmp) + "/veviva-<uid>", created 0700 or checked to be
// our own folder and tightened to 0700. Throws std::system_error.
std::filesystem::path privateTemporaryFolder();

// Creates `file` new and empty (never through a link, never an existing one) with `mode`,
// opened for reading and writing and close-on-exec. Returns the descriptor; throws std::system_error.
int createExclusiveFile(const std::filesystem::path& file, unsigned mode = 0600);

}  // namespace veviva::fileio
