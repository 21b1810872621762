/*
 * Wraps CLIHelper::run in a catch-all, because a C++ exception must not unwind through a C entry
 * point.
 */
#include "VevivaCore/Launcher/CLIHelperEntry.h"

#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Launcher/AppLauncher.h"

extern "C" int vevivaRunCLIHelper(const char* requestID, const char* configRoot) {
    try {
        return veviva::CLIHelper::run(requestID, veviva::ConfigStore(std::filesystem::path(configRoot)));
    } catch (...) {
        return 1;
    }
}
