// The program entry. Nothing here may pull in Qt: agents run this executable for
// every hook event, and only the application mode opens the Qt application library.
#include "Platform/System/GraphicalSession.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/HookRelay.h"
#include "VevivaCore/Launcher/CLIHelperEntry.h"
#include "ZadadizuVersion.h"
#include "ZizediZezi/ApplicationEntry.h"
#include "ZizediZezi/Kit/UiProbeEntry.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace veviva {

namespace {

constexpr const char* helpText =
    "用法：zadadizu [--background]\n"
    "\n"
    "在屏幕顶部的灵动岛里看住每个 AI 编程代理（Claude Code、Codex、Gemini CLI、Cursor）的会话，\n"
    "回答卡住它的权限请求、问题和计划。\n"
    "\n"
    "  --background  安静地启动，不打开主界面（登录时自动启动用的就是它）\n"
    "  --help        显示这段说明后退出\n"
    "  --version     显示版本后退出\n";

std::filesystem::path executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return std::filesystem::path(buffer).parent_path();
}

// Opens a library of ours that sits beside the executable (build tree) or in ../lib/zadadizu
// (installed), and looks up one entry point in it.
void* entryPoint(const char* libraryName, const char* symbol) {
    auto folder = executableFolder();
    void* library = nullptr;
    for (const auto& candidate : {folder / libraryName, folder / "../lib/zadadizu" / libraryName}) {
        library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) break;
    }
    void* function = library ? ::dlsym(library, symbol) : nullptr;
    if (!function) std::fprintf(stderr, "Zadadizu: %s\n", ::dlerror());
    return function;
}

int runApplication(int argc, char** argv, const ConfigStore& store) {
    auto run =
        reinterpret_cast<ZizediZeziRunApplicationFunction>(entryPoint(ZIZEDIZEZI_LIBRARY_NAME, ZIZEDIZEZI_RUN_SYMBOL));
    // Tests that look at the running program's widgets name a probe file (ZizediZezi/Kit/UiProbe.h).
    if (const char* probe = std::getenv(ZIZEDIZEZI_UI_PROBE_VARIABLE); probe && run)
        if (auto install = reinterpret_cast<ZizediZeziInstallUiProbeFunction>(
                entryPoint(ZIZEDIZEZI_LIBRARY_NAME, ZIZEDIZEZI_UI_PROBE_SYMBOL)))
            install(probe);
    return run ? run(argc, argv, store.rootURL().c_str()) : 1;
}

int runHookMode(const std::string& provider, const std::string& socketPath) {
    return HookRelay::run(provider, socketPath, STDIN_FILENO, STDOUT_FILENO);
}

int runCLIMode(const std::string& requestID, const ConfigStore& store) {
    auto run = reinterpret_cast<VevivaRunCLIHelperFunction>(entryPoint(VEVIVA_CORE_LIBRARY_NAME, VEVIVA_RUN_CLI_SYMBOL));
    return run ? run(requestID.c_str(), store.rootURL().c_str()) : 1;
}

}  // namespace

struct VevivaMain {
    static int main(int argc, char** argv) {
        ConfigStore store;
        if (argc == 3) {
            if (std::strcmp(argv[1], "--run-cli") == 0) return runCLIMode(argv[2], store);
            // The store's root, as the application finds it: the hook command carries VEVIVA_HOME
            // whenever an agent's own environment could lead elsewhere.
            if (std::strcmp(argv[1], "--hook") == 0) return runHookMode(argv[2], store.hookSocketURL().string());
        }
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::fputs("Zadadizu " ZADADIZU_VERSION "\n", stdout);
            return 0;
        }
        bool application = argc == 1 || (argc == 2 && std::strcmp(argv[1], "--background") == 0);
        if (!application) {
            std::fputs("Zadadizu 不接受这些参数。\n", stderr);
            return 2;
        }
        if (graphicalsession::missing(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                      std::getenv("QT_QPA_PLATFORM"))) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(graphicalsession::missingText.size()),
                         graphicalsession::missingText.data());
            return 1;
        }
        return runApplication(argc, argv, store);
    }
};

}  // namespace veviva

int main(int argc, char** argv) { return veviva::VevivaMain::main(argc, argv); }
