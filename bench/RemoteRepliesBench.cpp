// What the phone's readers of a session cost on a long transcript: the last reply and the
// produced files of a 50 MB transcript, beside the same readers on a file holding only its
// last 512 kB. They read from the end within their budgets, so the ratio stays near 1.
// Then the produced files of that 512 kB tail beside their floor, reading its lines and
// parsing each as JSON: goal at most 50 ms.
//
//   remote-replies-bench [--rounds N]
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Remote/Model/RemoteReplies.h"
#include "VevivaCore/Support/Json.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

volatile std::size_t sink = 0;

// Turns of a prompt, a tool write and a reply naming files and a link, up to `bytes`.
std::string transcript(const fs::path& project, std::size_t bytes) {
    std::string out;
    for (int turn = 0; out.size() < bytes; ++turn) {
        const std::string file = (project / ("f" + std::to_string(turn % 40) + ".md")).string();
        out += Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", "step " + std::to_string(turn)}}}}.dump();
        out += "\n";
        out +=
            Json{{"type", "assistant"},
                 {"message",
                  {{"content", Json::array({{{"type", "tool_use"}, {"name", "Write"}, {"input", {{"file_path", file}}}}})}}}}
                .dump();
        out += "\n";
        out += Json{{"type", "assistant"},
                    {"message",
                     {{"content", Json::array({{{"type", "text"},
                                                {"text", "Wrote " + file + " and read https://example.com/docs/" +
                                                             std::to_string(turn) + " " + std::string(600, 'x')}}})}}}}
                   .dump();
        out += "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    char pattern[] = "/tmp/remote-replies-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path folder = pattern, project = folder / "proj";
    fs::create_directories(project);
    for (int i = 0; i < 40; ++i) std::ofstream(project / ("f" + std::to_string(i) + ".md")) << "x";

    const std::string text = transcript(project, 50'000'000);
    const fs::path whole = folder / "whole.jsonl", tail = folder / "tail.jsonl";
    std::ofstream(whole, std::ios::binary) << text;
    std::ofstream(tail, std::ios::binary) << text.substr(text.size() - 512'000);

    auto cost = [&](const fs::path& file) {
        const CodingSession session{
            .sessionID = "s", .provider = CodingProvider::claude, .cwd = project.string(), .rolloutPath = file.string()};
        return benchsupport::bestOf(rounds, [&] {
            sink = sink + RemoteReplies::reply(session).size();
            sink = sink + RemoteReplies::newestFirst(RemoteReplies::producedTurns(session)).size();
        });
    };
    const double floor = cost(tail);
    const double big = cost(whole);
    std::printf("reply + producedTurns: 50 MB %.2f ms, last 512 kB %.2f ms, ratio %.2f\n", big * 1e3, floor * 1e3,
                big / floor);
    const CodingSession session{
        .sessionID = "s", .provider = CodingProvider::claude, .cwd = project.string(), .rolloutPath = whole.string()};
    std::printf("of which reply alone: %.2f ms\n",
                benchsupport::bestOf(rounds, [&] { sink = sink + RemoteReplies::reply(session).size(); }) * 1e3);
    const CodingSession tailSession{
        .sessionID = "s", .provider = CodingProvider::claude, .cwd = project.string(), .rolloutPath = tail.string()};
    const double produced = benchsupport::bestOf(
        rounds, [&] { sink = sink + RemoteReplies::newestFirst(RemoteReplies::producedTurns(tailSession)).size(); });
    const double parsed = benchsupport::bestOf(rounds, [&] {
        for (const auto& line : SessionDigest::tailLines(tail.string(), RemoteReplies::producedBytes))
            sink = sink + (json::parseObject(line) ? 1 : 0);
    });
    std::printf(
        "producedTurns of the last 512 kB: %.2f ms (floor: its lines read and parsed %.2f ms, %.2fx); goal 50 ms: %s\n",
        produced * 1e3, parsed * 1e3, produced / parsed, produced <= 0.05 ? "met" : "missed");
    fs::remove_all(folder);
    return big / floor <= 1.2 && produced <= 0.05 ? 0 : 1;
}
