/*
 * Finds the editors on this machine, installs the program's extension into them and jumps into
 * their windows. An `Editor` comes from an installation's product description through
 * `fromBundle`, and lists of installations pass through `unique` on the way. A jump matches the
 * session's process chain to a window record, then `open` runs the editor's own command-line tool.
 * `InstalledEditors` remembers the editors it found running, guarded by its mutex. The tool runs
 * block, so they belong off the main thread.
 */
#include "VevivaCore/Terminals/Editors.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/Files/FileIO.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/HostApp.h"

#include <set>

namespace veviva {

namespace fs = std::filesystem;

namespace {

struct KnownEditor {
    std::vector<std::string> ids;  // the macOS bundle identifier, then the Linux desktop entry
};

// The table's order is also the order in which these editors are listed.
const std::vector<KnownEditor>& knownEditors() {
    static const std::vector<KnownEditor> editors{
        {{"com.microsoft.VSCode", "code"}},
        {{"com.microsoft.VSCodeInsiders", "code-insiders"}},
        {{"com.todesktop.230313mzl4w4u92", "cursor"}},
        {{"com.exafunction.windsurf", "windsurf"}},
        {{"com.vscodium", "codium"}},
    };
    return editors;
}

// A missing key and a value that is not a string give the same answer, so callers need only one
// check.
std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// How long one call of an editor's tool for opening may take.
constexpr double openLimit = 10.0;

// Waits for the tool to end, at most `limit` seconds. An outcome without a result counts as
// failure, just like an exit status other than 0.
bool runTool(const Editor& editor, const std::vector<std::string>& arguments, double limit) {
    ChildProcess::Request request{.executable = editor.cli,
                                  .arguments = arguments,
                                  .environment = ChildProcess::currentEnvironment(),
                                  .timeoutSeconds = limit};
    auto outcome = ChildProcess::run(request);
    return outcome.result && outcome.result->status == 0;
}

// The process ids to look for in window records. Without a process table only the process itself
// can be matched.
std::vector<std::int64_t> chainOf(int pid, const TerminalServices& services) {
    std::vector<std::int64_t> out;
    if (!services.processes) return {pid};
    for (int id : HostApp::chain(pid, *services.processes)) out.push_back(id);
    return out;
}

}  // namespace

// The bundle layout is tried first, and the Linux one only when the first has no product
// description. A description that can't be read or parsed, or lacks one of the three required
// names, means that this is no such editor; only the display name has a substitute.
std::optional<Editor> Editor::fromBundle(const fs::path& bundle, const fs::path& home) {
    fs::path app = bundle / "Contents/Resources/app";
    bool linuxLayout = false;
    std::error_code error;
    if (!fs::is_regular_file(app / "product.json", error)) {
        app = bundle / "resources/app";
        linuxLayout = true;
    }
    std::string text;
    try {
        text = fileio::readFile(app / "product.json");
    } catch (...) {
        return std::nullopt;
    }
    auto product = json::parse(text);
    if (!product || !product->is_object()) return std::nullopt;
    auto scheme = textMember(*product, "urlProtocol");
    if (!scheme || scheme->empty()) return std::nullopt;
    auto applicationName = textMember(*product, "applicationName");
    // The name becomes one component of a path. A "/" would add further components, and a leading
    // one would replace the base path altogether. The data folder's name is held to the same rule.
    if (!applicationName || applicationName->find('/') != std::string::npos) return std::nullopt;
    auto dataFolderName = textMember(*product, "dataFolderName");
    if (!dataFolderName || dataFolderName->find('/') != std::string::npos) return std::nullopt;
    std::string name;
    // Only ".app" is cut off: "Example.app" gives "Example", while a Linux folder "editor-1.9"
    // keeps its whole name, which `stem` would shorten to "editor-1".
    if (auto nameLong = textMember(*product, "nameLong")) name = *nameLong;
    else name = bundle.filename().extension() == ".app" ? bundle.stem().string() : bundle.filename().string();
    // The command-line tool: beside the product description in a bundle, at the top of a
    // Linux installation.
    fs::path cli = linuxLayout ? bundle / "bin" / *applicationName : app / "bin" / *applicationName;
    return Editor{.bundleURL = bundle,
                  .name = name,
                  .scheme = *scheme,
                  .cli = cli,
                  .extensionsURL = home / *dataFolderName / "extensions"};
}

// Keeps the order of the input and the first of several equal paths. Paths are compared in
// standardized form, but the editor keeps the path as it was given. A repeated path is dropped
// before its product description is read again, and installations that are not editors simply
// vanish from the list.
std::vector<Editor> Editor::unique(const std::vector<fs::path>& bundles, const fs::path& home) {
    std::vector<Editor> out;
    std::set<std::string> seen;
    for (const auto& bundle : bundles) {
        std::string key = paths::standardized(bundle).string();
        if (!seen.insert(key).second) continue;
        if (auto editor = fromBundle(bundle, home)) out.push_back(std::move(*editor));
    }
    return out;
}

namespace {

// The running applications with a window of their own and an installation to read.
std::vector<DesktopApplication> regularRunning(const TerminalServices& services) {
    std::vector<DesktopApplication> out;
    if (!services.applications) return out;
    for (auto& application : services.applications->running())
        if (application.policy == ActivationPolicy::regular && application.bundlePath) out.push_back(std::move(application));
    return out;
}

// Several processes of one application repeat its path here; `unique` removes the repeats later.
std::vector<fs::path> regularApps(const TerminalServices& services) {
    std::vector<fs::path> out;
    for (const auto& application : regularRunning(services)) out.push_back(*application.bundlePath);
    return out;
}

}  // namespace

// No extra test for editors is needed: `fromBundle`, called by `unique`, rejects the other
// applications.
std::vector<Editor> Editor::running(const TerminalServices& services) {
    return unique(regularApps(services), services.home);
}

namespace {

std::vector<fs::path> knownInstalled(const TerminalServices& services) {
    std::vector<fs::path> bundles;
    if (services.applications) {
        for (const auto& known : knownEditors()) {
            for (const auto& id : known.ids) {
                if (auto path = services.applications->applicationPath(id)) {
                    bundles.push_back(*path);
                    // One installation per table entry is enough, so the second identifier is
                    // asked only when the first finds nothing.
                    break;
                }
            }
        }
    }
    return bundles;
}

}  // namespace

// A known editor that is also running comes in twice. Because the known ones are added first,
// `unique` keeps that place and drops the later one.
std::vector<Editor> Editor::installed(const TerminalServices& services) {
    std::vector<fs::path> bundles = knownInstalled(services);
    for (auto& bundle : regularApps(services)) bundles.push_back(bundle);
    return unique(bundles, services.home);
}

// Only marks the list as outdated; the next call does the work. `operator()` holds the same mutex
// throughout, so this waits for a call in progress.
void InstalledEditors::relist() {
    std::lock_guard lock(mutex_);
    sinceListing_ = -1;
}

std::vector<Editor> InstalledEditors::operator()(const TerminalServices& services) {
    std::lock_guard lock(mutex_);
    // Without a process table there is no cheap look at one process: list every time.
    if (!services.processes) return Editor::installed(services);
    // With `relistEvery_` at 15, the first call lists and sets the count to 0, the next 14 raise
    // it to 14, and the sixteenth lists again because 14 + 1 reaches 15. A value of 1 lists on
    // every call.
    if (sinceListing_ < 0 || sinceListing_ + 1 >= relistEvery_) {
        running_.clear();
        for (const auto& application : regularRunning(services)) {
            // Only the editors among them are worth a look later.
            if (!Editor::fromBundle(*application.bundlePath, services.home)) continue;
            // If the process has no information at this moment, the start time stays empty, and
            // later looks can then check only that the id exists.
            auto process = services.processes->info(application.pid);
            running_.push_back(
                {application.pid, process ? std::optional(process->startedAt) : std::nullopt, *application.bundlePath});
        }
        sinceListing_ = 0;
    } else {
        ++sinceListing_;
        // A process gone, or its id taken by another one since, no longer counts.
        std::erase_if(running_, [&](const Running& r) {
            auto process = services.processes->info(r.pid);
            return !process || (r.startedAt && process->startedAt != *r.startedAt);
        });
    }
    // The known editors are looked up on every call, so one that was just installed appears at
    // once. An editor outside the table that was just started has to wait for the next listing.
    std::vector<fs::path> bundles = knownInstalled(services);
    for (const auto& r : running_) bundles.push_back(r.bundle);
    return Editor::unique(bundles, services.home);
}

// The application found for the process can be any program; `fromBundle` decides whether it is an
// editor. Nothing is returned when the process table or the application list is absent.
std::optional<Editor> Editor::host(int pid, const TerminalServices& services) {
    if (!services.processes || !services.applications) return std::nullopt;
    auto application = HostApp::app(pid, *services.processes, *services.applications);
    if (!application || !application->bundlePath) return std::nullopt;
    return fromBundle(*application->bundlePath, services.home);
}

// Only the folder's name is lowercased, so `extension` must be given in lower case, as the three
// identifiers in EditorLink are. The added "-" keeps a longer identifier from matching:
// "openai.chatgpt2-1.0" is not "openai.chatgpt". A folder that can't be listed counts as not
// having the extension.
bool Editor::has(std::string_view extension) const {
    std::error_code error;
    fs::directory_iterator it(extensionsURL, error);
    if (error) return false;
    std::string prefix = std::string(extension) + "-";
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        if (text::lowercased(it->path().filename().string()).starts_with(prefix)) return true;
    }
    return false;
}

std::vector<EditorLink::Window> Editor::windows(const TerminalServices& services) const {
    return EditorLink::windows(scheme, EditorLink::recordsFolder(services.home));
}

namespace EditorJump {

std::vector<std::string> installExtension(const std::vector<Editor>& editors, const TerminalServices& services) {
    std::vector<std::string> failed;
    std::error_code error;
    // Without the package no tool is run, and every editor is reported as failed.
    bool havePackage = services.editorExtension && fs::is_regular_file(*services.editorExtension, error);
    for (const auto& editor : editors) {
        if (!havePackage) {
            failed.push_back(editor.name);
            continue;
        }
        // Exit status 0 alone is not enough: the extension's folder must also be there afterwards.
        bool ok = runTool(editor, {"--install-extension", services.editorExtension->string(), "--force"},
                          services.editorInstallLimit) &&
                  editor.has(EditorLink::extensionID);
        if (!ok) failed.push_back(editor.name);
    }
    return failed;
}

void installExtension(const std::vector<Editor>& editors, const TerminalServices& services, BackgroundExecutor& executor,
                      MainQueue& queue, std::function<void(std::vector<std::string>)> completion) {
    // The editors and services are copied into the job, but the queue is held by reference and
    // must outlive it.
    executor.run([editors, services, &queue, completion = std::move(completion)] {
        std::vector<std::string> failed;
        try {
            failed = installExtension(editors, services);
        } catch (...) {
            // `failed` is still empty here, because the exception came before the assignment, so
            // each editor is named once, even one whose installation had already succeeded.
            for (const auto& editor : editors) failed.push_back(editor.name);
        }
        queue.post([completion, failed = std::move(failed)] { completion(failed); });
    });
}

bool open(const std::optional<std::string>& link, const std::optional<std::string>& folder, const Editor& editor,
          const TerminalServices& services) {
    // The tool reuses the editor's window for the folder, or brings the editor forward.
    std::vector<std::string> first = folder ? std::vector<std::string>{*folder} : std::vector<std::string>{"--reuse-window"};
    // The link names no window, so the folder's window has to come forward before it is sent. If
    // this step fails, the link is not tried.
    if (!runTool(editor, first, openLimit)) return false;
    if (link) {
        if (services.pause) services.pause(0.4);
        if (!runTool(editor, {"--open-url", *link}, openLimit)) return false;
    }
    return true;
}

std::optional<std::string> terminal(const CodingSession& session, int pid, const Editor& editor,
                                    const TerminalServices& services) {
    // This check comes before any tool is run, so a process that can't be confirmed leaves the
    // windows as they are.
    if (!ClaudeTerminalJump::verifiedTTY(session, services))
        return "无法核对 " + std::string(shortLabel(session.provider)) + " 进程与原终端，未切换窗口。";
    // A window record may list any process of this chain, not necessarily the agent itself, so the
    // whole chain is matched and also goes into the link.
    auto chain = chainOf(pid, services);
    if (editor.has(EditorLink::extensionID)) {
        if (auto window = EditorLink::window(chain, editor.windows(services))) {
            open(EditorLink::terminal(chain, editor.scheme), window->target(), editor, services);
            return std::nullopt;
        }
        // The extension is installed but no live record matches, so the editor is only brought
        // forward, and the message says why the jump stops there.
        open(std::nullopt, std::nullopt, editor, services);
        return "已切到 " + editor.name + "，但没有找到这个终端所在的窗口。若刚安装扩展，请重新打开该窗口后再试。";
    }
    open(std::nullopt, std::nullopt, editor, services);
    return "已切到 " + editor.name + "。在 Zadadizu 设置 →「应用」为它安装 Zadadizu 扩展后，可以直接跳到对应的终端标签页。";
}

// The editor is chosen in three steps: the one hosting the session's process, then a running one
// with the agent's extension, then an installed one with it. The host is taken without looking for
// the extension, since the session already runs there.
std::optional<std::string> conversation(const CodingSession& session, const TerminalServices& services) {
    bool claude = session.provider == CodingProvider::claude;
    std::string_view extension = claude ? EditorLink::claudeExtensionID : EditorLink::codexExtensionID;
    std::optional<Editor> editor;
    if (session.hostProcessID) editor = Editor::host(*session.hostProcessID, services);
    if (!editor) {
        for (auto& candidate : Editor::running(services))
            if (candidate.has(extension)) {
                editor = candidate;
                break;
            }
    }
    if (!editor) {
        for (auto& candidate : Editor::installed(services))
            if (candidate.has(extension)) {
                editor = candidate;
                break;
            }
    }
    if (!editor) return "没有找到装有 " + std::string(claude ? "Claude Code" : "Codex") + " 扩展的 VS Code 或同类编辑器。";

    // The target of the window that holds the session's process is preferred, as it may be a
    // workspace file or a parent of the working directory. The working directory serves only when
    // it is absolute; with neither, `open` just brings the editor forward.
    std::optional<std::string> folder;
    if (session.hostProcessID)
        if (auto window = EditorLink::window(chainOf(*session.hostProcessID, services), editor->windows(services)))
            folder = window->target();
    if (!folder && session.cwd.starts_with('/')) folder = session.cwd;
    // There is no link when the session's id or the scheme fails its check; the folder is then
    // opened alone, and that still counts as success.
    auto link = claude ? EditorLink::claudeSession(session.sessionID, editor->scheme)
                       : EditorLink::codexThread(session.sessionID, editor->scheme);
    if (open(link, folder, *editor, services)) return std::nullopt;
    return "无法打开 " + editor->name + "。";
}

}  // namespace EditorJump

}  // namespace veviva
