/*
 * Collects a new task from the phone over one or more messages and starts it. draftNew merges each
 * message into the draft held by the model, then asks for what is still lacking or, once a project
 * and a prompt are there, passes them to startTask. The start runs on the background executor and
 * its result returns to the main queue, where a terminal start is recorded as a launch.
 * attachLaunches then matches waiting launches with the monitor's sessions on later scans. install
 * must run first for a matched session to be entered through the handlers.
 */
#include "VevivaCore/Remote/Commands/RemoteNewTasks.h"

#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "VevivaCore/Remote/Commands/RemoteSend.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/NewTaskPanelModel.h"
#include "VevivaCore/Terminals/TerminalCommand.h"

#include <set>

namespace veviva {

namespace {

namespace fs = std::filesystem;

Mate::Markdown taskText(const std::string& plain) { return Mate::untrusted(plain); }

std::string taskFolderName(const fs::path& folder) { return paths::standardized(folder).filename().string(); }

// Each link carries "/new " and the folder's name, as if the owner had typed it. Folders past the
// limit get no link but can still be named in a message.
Mate::Markdown taskLinks(const std::vector<fs::path>& folders, std::size_t limit) {
    std::vector<Mate::Markdown> links;
    for (std::size_t i = 0; i < folders.size() && i < limit; ++i) {
        const std::string name = taskFolderName(folders[i]);
        links.push_back(Mate::link(name, "/new " + name));
    }
    return Mate::Markdown::joined(links, "　");
}

constexpr char taskNoProjects[] = "还没有用过的项目 · 先在电脑上用「新建任务」开一次";

}  // namespace

RemoteNewTasks::RemoteNewTasks(RemoteReach reach, std::shared_ptr<UserDefaults> defaults)
    : reach_(std::move(reach)), defaults_(std::move(defaults)) {}

// Ending the lifetime makes queued card jobs and late start results, which captured this object,
// stop before they touch it.
RemoteNewTasks::~RemoteNewTasks() { alive_.end(); }

void RemoteNewTasks::install(RemoteHandlers& handlers) {
    // Just the table's address is kept, so the table must outlive its use here. The closures below
    // hold this object, so they must not be called after it is gone.
    handlers_ = &handlers;
    handlers.draftOpen = [this] { return activeDraft().has_value(); };
    handlers.draftNew = [this](std::optional<std::string> project, std::string prompt, std::optional<CodingProvider> agent,
                               std::optional<bool> fullAccess, RemoteMonitor& monitor) {
        draftNew(std::move(project), std::move(prompt), agent, fullAccess, monitor);
    };
    handlers.fillDraft = [this](const std::string& words, RemoteMonitor& monitor) { fillDraft(words, monitor); };
    handlers.newUsage = [this](RemoteMonitor& monitor) { newUsage(monitor); };
}

std::optional<PhoneLaunches::NewDraft> RemoteNewTasks::activeDraft() const {
    return PhoneLaunches::activeDraft(reach_.model.newDraft, reach_.model.now());
}

std::vector<fs::path> RemoteNewTasks::knownProjects(RemoteMonitor& monitor) const {
    // Stored projects come first, then the monitor's recent ones, and the first of two equal paths
    // keeps its place: stored /a, /b and recent /b, /c give /a, /b, /c. The picker's hint uses the
    // first name.
    std::vector<fs::path> all;
    if (defaults_)
        for (const auto& stored :
             defaults_->stringArrayValue(NewTaskPanelModel::projectsKey).value_or(std::vector<std::string>{}))
            if (!stored.empty()) all.push_back(paths::standardized(stored));
    for (const auto& recent : monitor.recentProjects()) all.push_back(paths::standardized(recent));
    std::vector<fs::path> once;
    std::set<std::string> seen;
    for (auto& folder : all)
        if (seen.insert(folder.string()).second) once.push_back(std::move(folder));
    return once;
}

TaskTarget RemoteNewTasks::target(std::optional<CodingProvider> agent) const {
    std::optional<TaskTarget> remembered;
    if (defaults_)
        if (auto raw = defaults_->stringValue(NewTaskPanelModel::targetKey)) remembered = TaskTargets::fromRawValue(*raw);
    return TaskLaunch::target(remembered, agent);
}

bool RemoteNewTasks::access(std::optional<bool> fullAccess) const {
    // An explicit choice wins, including an explicit false. With no choice and nothing stored, the
    // answer is normal access.
    if (fullAccess) return *fullAccess;
    return defaults_ && defaults_->boolValue(NewTaskPanelModel::fullAccessKey).value_or(false);
}

bool RemoteNewTasks::assistantOn() const { return handlers_ && handlers_->assistantOn && handlers_->assistantOn(); }

std::string RemoteNewTasks::targetLabel(std::optional<CodingProvider> agent, std::optional<bool> fullAccess) const {
    // The terminal named as the new-task panel names it: the one the apps pane picked.
    const std::string terminal = defaults_ ? TerminalCommand::chosenDisplayName(*defaults_, TerminalServices{}) : "终端";
    // Uses the same target and access rules as startTask, so the label names what a start would
    // use right now.
    return NewTaskViewRules::targetTitle(target(agent), terminal) + (access(fullAccess) ? "（完全访问）" : "（正常访问）");
}

void RemoteNewTasks::reply(const Mate::Markdown& markdown) { reach_.delivery.say("new", markdown); }

// MARK: - The picker card

Mate::Card RemoteNewTasks::newCard(RemoteMonitor& monitor) const {
    const auto projects = knownProjects(monitor);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < projects.size() && i < cardProjects; ++i) names.push_back(taskFolderName(projects[i]));
    // Returning here also guarantees that names.front() in the hint below has an element.
    if (names.empty()) return Mate::Card{"开新任务", {Mate::Markdown(taskNoProjects)}};
    std::vector<Mate::Markdown> blocks;
    for (const auto& name : names) {
        // For a project shop, the cc row links to "/new cc 完全访问 shop" and "/new cc 正常访问 shop":
        // agent, access, then name.
        auto row = [&](const std::string& word) {
            return "　　" + taskText(word) + "　　" + Mate::link("完全访问", "/new " + word + " 完全访问 " + name) + "　" +
                   Mate::link("正常访问", "/new " + word + " 正常访问 " + name);
        };
        blocks.push_back("**" + taskText(name) + "**\n" + row("cc") + "\n" + row("cx"));
    }
    Mate::Markdown hint = "cc = Claude Code · cx = Codex · 点一个，再说要做什么\n也可以直接说「" + taskText(names.front()) +
                          " 修一下登录页」，用上次的 " + taskText(targetLabel(std::nullopt, std::nullopt));
    if (assistantOn()) hint += " · 说不清的我会问";
    return Mate::Card{"开新任务",
                      {Mate::Markdown::joined(blocks, "\n\n"), Mate::Divider{}, reach_.model.channel().muted(hint)}};
}

void RemoteNewTasks::newUsage(RemoteMonitor& monitor) {
    // Unlike draftNew, this throws away whatever an earlier draft had gathered.
    reach_.model.newDraft = [&] {
        PhoneLaunches::NewDraft fresh;
        fresh.at = reach_.model.now();
        return fresh;
    }();
    // Built now rather than in the job, which therefore holds a finished card and needs no
    // reference to the monitor.
    const Mate::Card card = newCard(monitor);
    const std::string id = "veviva-new-" + uuid::make().substr(0, 8);
    auto alive = alive_.watch();
    reach_.delivery.enqueue([this, alive, id, card](RemoteOutbox::Finish finish) {
        // finish is called even when this object is gone, so the outbox job still ends; no value
        // means no error.
        if (!alive) return finish(std::nullopt);
        reach_.model.channel().sendBoard(id, card, reach_.model.ownerID(), [finish](RemoteResult<RemoteDone> result) {
            auto* failure = std::get_if<Mate::Failure>(&result);
            finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
        });
    });
}

// MARK: - The dialogue

void RemoteNewTasks::draftNew(std::optional<std::string> project, std::string prompt, std::optional<CodingProvider> agent,
                              std::optional<bool> fullAccess, RemoteMonitor& monitor) {
    // Starts from the live draft, or an empty one, and overwrites only what this message brings.
    // If "/new shop" finds one project, the draft keeps it and the owner is asked what to do; a
    // following "fix login" adds the prompt, and the task starts.
    PhoneLaunches::NewDraft draft = activeDraft().value_or(PhoneLaunches::NewDraft{});
    draft.at = reach_.model.now();
    if (agent) draft.agent = agent;
    if (fullAccess) draft.fullAccess = fullAccess;
    std::string words = text::trim(prompt);

    if (project && !project->empty()) {
        const auto matches = TaskLaunch::projects(*project, knownProjects(monitor));
        if (matches.empty()) {
            // No project fits, so the word is taken as the start of the request and put back in
            // front: project "fix" with prompt "the login" becomes "fix the login". A project
            // already in the draft stays.
            words = words.empty() ? *project : *project + " " + words;
        } else if (matches.size() == 1) {
            draft.project = matches.front();
        } else {
            // The prompt is saved before asking, so the answer need only name the project.
            // draft.project is left as it was.
            if (!words.empty()) draft.prompt = words;
            reach_.model.newDraft = draft;
            return reply("**" + taskText(*project) + "** 指哪个项目？\n\n" + taskLinks(matches, ambiguousProjects));
        }
    }
    if (!words.empty()) draft.prompt = words;

    if (draft.project) {
        if (draft.prompt.empty()) {
            reach_.model.newDraft = draft;
            return reply("在 **" + taskText(taskFolderName(*draft.project)) + "** 里要做什么？直接说 · 用 " +
                         taskText(targetLabel(draft.agent, draft.fullAccess)));
        }
        // Cleared before the start so the next message does not add to a draft already used; draft
        // is a local copy, so its values remain usable below.
        reach_.model.newDraft.reset();
        return startTask(*draft.project, draft.prompt, draft.agent, draft.fullAccess, monitor);
    }

    reach_.model.newDraft = draft;
    const auto list = knownProjects(monitor);
    if (list.empty()) return reply(taskNoProjects);
    Mate::Markdown asked;
    if (!draft.prompt.empty()) asked = "要做：" + taskText(BarkPush::excerpt(draft.prompt, 60)) + "\n\n";
    reply(asked + "**在哪个项目做？** 点一个，或直接回项目名\n\n" + taskLinks(list, listedProjects));
}

void RemoteNewTasks::fillDraft(const std::string& words, RemoteMonitor& monitor) {
    const std::string trimmed = text::trim(words);
    const auto draft = activeDraft();
    if (draft && draft->project) return draftNew(std::nullopt, trimmed, std::nullopt, std::nullopt, monitor);
    const std::u32string points = text::codePoints(trimmed);
    std::size_t split = points.size();
    for (std::size_t i = 0; i < points.size(); ++i)
        if (text::isWhitespace(points[i])) {
            split = i;
            break;
        }
    // The first word is tried as a project and the rest becomes the prompt: "shop fix login" gives
    // "shop" and "fix login". When the word fits no project, draftNew joins the two again.
    const std::string word = text::fromCodePoints(points.substr(0, split));
    // The bound check matters: for a single word split equals the size, and substr(size + 1) would
    // throw. Further spaces are trimmed by draftNew.
    const std::string rest = split < points.size() ? text::fromCodePoints(points.substr(split + 1)) : std::string();
    draftNew(word, rest, std::nullopt, std::nullopt, monitor);
}

// MARK: - Starting

void RemoteNewTasks::startTask(const fs::path& directory, const std::string& prompt, std::optional<CodingProvider> agent,
                               std::optional<bool> fullAccess, RemoteMonitor& monitor) {
    // Files, quiet flag, target and access are read here on the main thread, so changes made while
    // the start is running do not affect it.
    const std::vector<std::string> files = reach_.model.files(std::nullopt);
    const std::string full = RemoteSend::withFiles(prompt, files);
    const bool quiet = reach_.model.quiet;
    const TaskTarget chosen = target(agent);
    const bool fullRights = access(fullAccess);
    const std::string agentWord = chosen == TaskTarget::claudeITerm ? "claude" : "codex";
    const std::string name = taskFolderName(directory);
    const std::string accessNote = fullRights ? " (full access)" : "";
    const Mate::Markdown header = Mate::prefix(name, std::string("new"), std::nullopt, agentWord);
    // The ids must be taken before anything starts, so that sessions already present can be told
    // apart from the one this start creates.
    std::set<std::string> before;
    for (const auto& session : monitor.sessions()) before.insert(session.id());
    auto roads = reach_.roads;
    // Failures are told even when quiet is set. Both helpers hold this object; they run either
    // directly here or in results guarded by alive_.
    auto failed = [this, name, header](const std::string& why) {
        reach_.delivery.say("✗", "✗ start in " + taskText(name) + " failed: " + taskText(why), std::nullopt, std::nullopt,
                            std::nullopt, header);
    };
    auto say = [this, header](const std::string& title, const Mate::Markdown& markdown) {
        reach_.delivery.say(title, markdown, std::nullopt, std::nullopt, std::nullopt, header);
    };

    if (chosen == TaskTarget::codexApp) {
        reach_.offMain<RemoteCodexStart>(
            alive_.watch(),
            [roads, home = monitor.codexHome(), full, directory, fullRights] {
                return roads->startCodex(home, full, directory, fullRights);
            },
            [this, files, failed, say, quiet, directory, before, header, name, accessNote](RemoteCodexStart started) {
                // A missing thread id is the sign of failure. The attachments are dropped only
                // past this point, so a failed start keeps them for a retry.
                if (!started.threadID) return failed(started.failure);
                const std::string thread = *started.threadID;
                auto& model = reach_.model;
                model.dropAttachments(files);
                model.engaged[thread] = model.now();
                if (reach_.delivery.groupMode()) {
                    // In group mode the thread waits as a launch although its id is known, and
                    // attachLaunches later handles its session; otherwise the phone's focus moves
                    // to the thread at once.
                    launches_.push_back(PhoneLaunches::Launch{.directory = directory,
                                                              .provider = CodingProvider::codex,
                                                              .target = TaskTarget::codexApp,
                                                              .before = before,
                                                              .at = model.now(),
                                                              .header = header.text()});
                    // A launch stores only the header's text, so the full markdown is kept here
                    // under that text for attachLaunches to find.
                    headers_[header.text()] = header;
                    if (!quiet) say("started", "✓ started codex in " + taskText(name + accessNote) + " · 它的群马上建好");
                } else {
                    model.focus = thread;
                    if (!quiet)
                        say("started", "✓ started codex in " + taskText(name + accessNote) +
                                           "\n\n**▶ 已进入** · 直接发消息 = 发给它 · " + Mate::link("/q", "/q") + " 退出");
                }
                // The monitor is asked for again and may be gone by now; the reference from the
                // call is not carried into this callback.
                if (auto monitor = model.monitor()) monitor->refresh();
            });
        return;
    }

    if (roads->scriptedTerminal() && !(defaults_ && defaults_->boolValue(MonitorKeys::automationExplained).value_or(false)))
        return say("✗",
                   "✗ the terminal needs a one-time OK on the computer · start one task there with 新建任务, then retry");
    const auto claudeHome = monitor.claudeHome();
    std::optional<std::string> custom;
    if (defaults_) custom = defaults_->stringValue(NewTaskPanelModel::commandKey(chosen, fullRights));
    const auto line = TaskLaunch::terminalCommand(chosen, full, directory,
                                                  claudeHome.empty() ? std::nullopt : std::optional<fs::path>(claudeHome),
                                                  custom, fullRights);
    if (!line) return;
    reach_.offMain<ClaudeTerminalJump::Result>(
        alive_.watch(), [roads, line = *line] { return roads->runInTerminal(line); },
        [this, files, failed, say, quiet, directory, before, header, name, accessNote, chosen, agentWord,
         fullRights](ClaudeTerminalJump::Result result) {
            // A match brings no session id, so the launch keeps the folder, provider, earlier ids
            // and time for the later matching.
            if (!result.isMatched()) return failed(result.text);
            auto& model = reach_.model;
            model.dropAttachments(files);
            launches_.push_back(PhoneLaunches::Launch{
                .directory = directory,
                .provider = chosen == TaskTarget::claudeITerm ? CodingProvider::claude : CodingProvider::codex,
                .target = chosen,
                .before = before,
                .at = model.now(),
                .header = header.text()});
            headers_[header.text()] = header;
            auto monitor = model.monitor();
            // The note needs normal access, a live monitor and hooks switched off; a missing
            // monitor gives no note.
            const bool hooksOff = !fullRights && monitor && !monitor->hooksEnabled();
            if (!quiet)
                say("starting",
                    "… opening " + taskText(agentWord) + " in " + taskText(name + accessNote) +
                        " · its letter comes when it shows up" +
                        (hooksOff ? Mate::Markdown(" · hooks off: approvals stay on the computer") : Mate::Markdown()));
            if (monitor) monitor->refresh();
        });
}

// MARK: - Matching started tasks

void RemoteNewTasks::attachLaunches(RemoteMonitor& monitor) {
    // Headers are added together with launches and pruned below, so with no launches there is
    // nothing to prune either.
    if (launches_.empty()) return;
    PhoneLaunches::Effects effects{
        .code = reach_.code,
        .enter =
            [this, &monitor](const CodingSession& session, const Mate::Markdown& note) {
                if (handlers_ && handlers_->enter) return handlers_->enter(session, monitor, note);
                reach_.delivery.say("started", note, std::nullopt, session);
            },
        .say =
            [this](const std::string& words, const std::string& header) {
                auto found = headers_.find(header);
                reach_.delivery.say("✗", Mate::untrusted(words), std::nullopt, std::nullopt, std::nullopt,
                                    found == headers_.end() ? std::nullopt : std::optional<Mate::Markdown>(found->second));
            },
    };
    PhoneLaunches::attach(launches_, monitor.sessions(), reach_.model.now(), effects);
    // Launches with equal header text share one entry, so it goes when the last of them has gone.
    // This must follow attach, which works on launches_.
    std::erase_if(headers_, [this](const auto& entry) {
        return std::none_of(launches_.begin(), launches_.end(),
                            [&](const PhoneLaunches::Launch& launch) { return launch.header == entry.first; });
    });
}

}  // namespace veviva
