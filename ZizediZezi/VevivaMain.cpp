// The program entry. Nothing here may pull in Qt: agents run this executable for
// every hook event, and only the application mode opens the Qt application library.
#include "VevivaCore/AppLauncher.h"
#include "VevivaCore/ConfigStore.h"
#include "VevivaCore/HookBridge.h"
#include "ZizediZezi/ApplicationEntry.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace veviva {

namespace {

// Returns an empty path when the link cannot be read. readlink() writes no terminator, so one byte
// is kept free for it.
std::filesystem::path executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return std::filesystem::path(buffer).parent_path();
}

int runApplication(int argc, char** argv, const ConfigStore& store) {
    auto folder = executableFolder();
    void* library = nullptr;
    // Tries the library beside the executable first, then the installed place under ../lib.
    // RTLD_NOW resolves the functions at load, so an unresolved one fails here and not in the
    // middle of a run.
    for (const auto& candidate : {folder / ZIZEDIZEZI_LIBRARY_NAME, folder / "../lib/zadadizu" / ZIZEDIZEZI_LIBRARY_NAME}) {
        library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) break;
    }
    if (!library) {
        // After two failed attempts this prints the reason of the last one.
        std::fprintf(stderr, "Zadadizu: %s\n", ::dlerror());
        return 1;
    }
    auto run = reinterpret_cast<ZizediZeziRunApplicationFunction>(::dlsym(library, ZIZEDIZEZI_RUN_SYMBOL));
    if (!run) {
        std::fprintf(stderr, "Zadadizu: %s\n", ::dlerror());
        return 1;
    }
    // The library is not closed, since the whole application runs inside this call. The store
    // lives in the caller until it returns.
    return run(argc, argv, &store);
}

int runHookMode(const std::string& provider, const std::string& socketPath) {
    return HookBridgeClient::run(provider, socketPath, STDIN_FILENO, STDOUT_FILENO);
}

// Filled in by the command-line launcher; until then a request cannot be run.
int runCLIMode(const std::string& requestID, const ConfigStore& store) { return CLIHelper::run(requestID, store); }

}  // namespace

struct VevivaMain {
    // The two modes with a value are handled first and return before any library is loaded. No
    // argument, or --background alone, starts the application; anything else ends with status 2.
    static int main(int argc, char** argv) {
        ConfigStore store;
        if (argc == 3) {
            if (std::strcmp(argv[1], "--run-cli") == 0) return runCLIMode(argv[2], store);
            if (std::strcmp(argv[1], "--hook") == 0) return runHookMode(argv[2], (store.rootURL() / "hooks.sock").string());
        }
        bool application = argc == 1 || (argc == 2 && std::strcmp(argv[1], "--background") == 0);
        if (!application) {
            std::fputs("Zadadizu 不接受这些参数。\n", stderr);
            return 2;
        }
        return runApplication(argc, argv, store);
    }
};

}  // namespace veviva

int main(int argc, char** argv) { return veviva::VevivaMain::main(argc, argv); }
