#pragma once
// Editors of the VS Code family: read from their own product description, found among the
// installed and running applications, and the jumps into them (an agent's integrated
// terminal, a session's conversation) with the installation of our own extension.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/EditorLink.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class BackgroundExecutor;
class MainQueue;

struct Editor {
    std::filesystem::path bundleURL;
    std::string name;
    std::string scheme;
    std::filesystem::path cli;
    std::filesystem::path extensionsURL;
    bool operator==(const Editor&) const = default;

    // Nothing when the installation is not an editor of the family. Its product description
    // lies in "Contents/Resources/app" (a macOS bundle) or in "resources/app" (Linux).
    static std::optional<Editor> fromBundle(const std::filesystem::path& bundle, const std::filesystem::path& home);

    // The known editors first (in table order), then other running applications, each once.
    static std::vector<Editor> installed(const TerminalServices& services);
    static std::optional<Editor> host(int pid, const TerminalServices& services);
    // Whether the extensions folder holds the extension (a folder named "<id>-…", any case).
    bool has(std::string_view extension) const;
    std::vector<EditorLink::Window> windows(const TerminalServices& services) const;

    // The running ordinary applications' installations, as editors where they are ones.
    static std::vector<Editor> running(const TerminalServices& services);
    static std::vector<Editor> unique(const std::vector<std::filesystem::path>& bundles, const std::filesystem::path& home);
};

// The installed editors for a view that asks once a second (the apps pane's tick). Listing the
// running applications walks every process, so it is done on the first call, every
// `relistEvery` calls after it and after `relist()`; in between, the editors found running are
// kept while one of their processes lives (a look at those few processes alone).
class InstalledEditors {
public:
    explicit InstalledEditors(int relistEvery = 15) : relistEvery_(relistEvery) {}
    std::vector<Editor> operator()(const TerminalServices& services);
    void relist();

private:
    struct Running {
        int pid = 0;
        std::optional<Date> startedAt;
        std::filesystem::path bundle;
    };
    std::mutex mutex_;
    std::vector<Running> running_;
    int relistEvery_;
    int sinceListing_ = -1;  // negative: list on the next call
};

namespace EditorJump {

// The names of the editors into which the installation failed, in the given order.
// Blocking: each editor's tool runs one after another, each within the services' limit.
std::vector<std::string> installExtension(const std::vector<Editor>& editors, const TerminalServices& services);
// The same off the main thread; the answer arrives on the main queue.
void installExtension(const std::vector<Editor>& editors, const TerminalServices& services, BackgroundExecutor& executor,
                      MainQueue& queue, std::function<void(std::vector<std::string>)> completion);

// Opens the folder (or the editor alone) and then, 0.4 s later, the link, both through the
// editor's own tool; true when every requested open was accepted. Blocking.
bool open(const std::optional<std::string>& link, const std::optional<std::string>& folder, const Editor& editor,
          const TerminalServices& services);

// Nothing: the jump was handed to the editor; a text: a message for the user. Blocking.
std::optional<std::string> terminal(const CodingSession& session, int pid, const Editor& editor,
                                    const TerminalServices& services);
std::optional<std::string> conversation(const CodingSession& session, const TerminalServices& services);

}  // namespace EditorJump

}  // namespace veviva
