// Codex rollout files: the reader of a whole file (head and tail windows) and the usage reader
// of a file's end. Seeds: recorded rollouts.
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace veviva;

namespace {

// One private file the input is written to for the readers that take a path.
const std::string& scratchFile() {
    static const std::string path = [] {
        char folder[] = "/tmp/rollout-fuzz-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        return std::string(folder) + "/rollout.jsonl";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)AgentUsageReader::codexRollout(bytes, Date{});
    const std::string& path = scratchFile();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    for (bool metadata : {true, false}) (void)CodexSessionReader::parseRollout(path, metadata);
    for (const auto& line : CodexSessionReader::lines(path, std::nullopt, 4096)) (void)CodexSessionReader::timestamp(line);
    return 0;
}
