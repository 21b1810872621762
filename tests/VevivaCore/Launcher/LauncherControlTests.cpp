// The launcher model on a manual clock, queue and executor over a real configuration
// folder: what it reads at creation, how edits are checked and stored, the probe cycle,
// launches and the folding-in of receipts.
#include "VevivaCore/Launcher/LaunchHosts.h"
#include "VevivaCore/Launcher/LauncherModel.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/Uuid.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Whole seconds, as the store writes dates.
Date wholeSecondsNow() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

// The id doubles as the name, so an "id:name" listing reads "b:b" until a test renames the
// profile. The path has to be absolute to pass the model's check on saving, and the command line
// kind sends a launch through the terminal instead of starting the program directly.
AppProfile tool(std::string id, std::optional<HotKey> hotKey = std::nullopt) {
    return AppProfile{.id = id, .name = id, .kind = AppKind::cli, .path = "/bin/true", .hotKey = hotKey};
}

// Two different chords, so two profiles can each hold one in the same configuration and a refusal
// can be put down to the registrar alone, not to a clash inside the file.
const HotKey chordA{9, HotKey::control | HotKey::option};
const HotKey chordB{46, HotKey::command | HotKey::option};

// Everything one test needs, built fresh each time. Member order matters: the folder comes first
// because HOME and the store are built from its path, and it is destroyed after them. The
// callbacks given to a model capture this object, so the model has to be declared after it and
// used only while it lives.
struct Launcher {
    TempDir dir;
    testsupport::ScopedEnv home{"HOME", dir.path().string()};
    // Starts on a whole second because a date loses its fraction in the store. With a fraction, a
    // record read back from disk would not equal the one in memory, and the comparisons of whole
    // records and probe results would fail.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(wholeSecondsNow());
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    // Held by its base type so a test can put another workspace here. That has to happen before
    // make(), which hands the pointer to the model.
    std::shared_ptr<Workspace> workspace = std::make_shared<SimulatedWorkspace>();
    std::shared_ptr<SimulatedTerminal> terminal = std::make_shared<SimulatedTerminal>();
    ConfigStore store{dir / "root"};
    std::map<std::string, std::string> occupied;       // profile id → the registrar's refusal
    std::vector<std::vector<std::string>> registered;  // profile ids of each registration
    int changes = 0;
    // A real listener on a loopback port. configuration() writes its port into the file, so a
    // probe of an enabled proxy succeeds without leaving the machine.
    testsupport::AgreeableHttpProxy proxy;

    // Builds a model from whatever is on disk at this moment, so a test writes its configuration
    // and status files first. The callbacks go in before the caller runs start(), since start may
    // already register chords. The model gets the same clock, queue and executor the fixture
    // holds, which is how the test decides when work runs.
    std::shared_ptr<LauncherModel> make() {
        LauncherModel::Services s;
        s.queue = queue;
        s.executor = executor;
        s.clock = clock;
        s.workspace = workspace;
        s.terminal = terminal;
        s.checker.clock = clock;
        s.checker.probeHost = "127.0.0.1";
        s.checker.probePort = 9;
        // The second argument is the path of the helper program that a terminal launch runs. Most
        // tests leave nothing there; the one on failing terminals puts a shell script at this
        // path.
        auto model = LauncherModel::make(store, dir / "Zadadizu", std::move(s));
        ShellLauncher::Callbacks callbacks;
        callbacks.onChange = [this] { ++changes; };
        // Plays the system's hot key registrar. A profile is refused only if it is listed in
        // `occupied` and also carries a chord. So with "b" occupied, a set where b has chordB
        // yields an error for b, while the earlier set where b has no chord registers without one.
        callbacks.registerHotKeys = [this](const std::vector<AppProfile>& profiles) {
            std::vector<std::string> ids;
            std::map<std::string, std::string> errors;
            for (const auto& p : profiles) {
                ids.push_back(p.id);
                if (p.hotKey && occupied.contains(p.id)) errors[p.id] = occupied[p.id];
            }
            // Recorded even when some chords are refused, so the number of entries counts attempts
            // and the last entry shows which set was tried last.
            registered.push_back(ids);
            return errors;
        };
        model->setCallbacks(std::move(callbacks));
        return model;
    }

    // The proxy is off unless asked for, which keeps probes out of the tests that count pending
    // work. The port comes from the fixture's own listener, so two fixtures do not share one
    // configuration.
    LauncherConfiguration configuration(std::vector<AppProfile> profiles, bool proxyOn = false) const {
        LauncherConfiguration c;
        c.proxy = ProxyConfiguration{.enabled = proxyOn,
                                     .protocol = ProxyProtocol::http,
                                     .host = "127.0.0.1",
                                     .port = proxy.port(),
                                     .bypass = {"localhost"}};
        c.profiles = std::move(profiles);
        return c;
    }
    // Writes behind the model's back, as an edit by hand would. A model already made sees it only
    // after reloadConfiguration().
    void write(const LauncherConfiguration& c) { store.save(c); }
    std::string configText() const { return testsupport::readText(store.configURL()); }
    // Runs the probe and anything else waiting, then what it posted back.
    void settle() {
        // Queue first, because a scheduled probe reaches the executor only once its queue entry
        // has run; then the executor; then the queue again to deliver the results. Results can
        // schedule more work, hence the rounds. The limit of eight keeps work that goes on
        // rescheduling itself from hanging the test.
        for (int i = 0; i < 8 && (executor->pendingCount() || queue->pendingCount()); ++i) {
            queue->drain();
            executor->runAll();
            queue->drain();
        }
    }
};

}  // namespace

TEST(LauncherControl, MissingBrokenAndMendedConfiguration) {
    {
        Launcher l;
        auto model = l.make();
        EXPECT_TRUE(model->configurationUsable());
        // Creating the model only reads. A missing file counts as usable defaults in memory, and
        // the file first appears when start() runs.
        EXPECT_FALSE(fs::exists(l.store.configURL()));
        model->start();
        EXPECT_TRUE(fs::exists(l.store.configURL())) << "start writes the defaults";
        EXPECT_EQ(l.store.load(*l.workspace), model->configuration());
    }
    std::string deep(10000, '[');
    deep += std::string(10000, ']');
    // Each text fails in its own way: cut off inside a string, nested far too deep, holding a NUL,
    // and well-formed with a version other than 1. The NUL is appended as a char because a literal
    // converted to a string would end at it and the rest would be lost.
    const std::pair<const char*, std::string> broken[] = {
        {"truncated", R"({"version": 1, "proxy": {"enabled": false, "protocol": "http", "ho)"},
        {"10,000 deep", deep},
        {"holding a NUL", std::string("{\"version\": 1,") + '\0' + " \"profiles\": []}"},
        {"a second version",
         R"({"version": 2, "proxy": {"enabled": false, "protocol": "http", "host": "127.0.0.1", "port": 7897, "bypass": []}, "profiles": []})"},
    };
    for (const auto& [name, text] : broken) {
        Launcher l;
        testsupport::writeText(l.store.configURL(), text);
        auto model = l.make();
        model->start();
        l.settle();
        EXPECT_FALSE(model->configurationUsable()) << name;
        ASSERT_TRUE(model->errorMessage()) << name;
        EXPECT_TRUE(model->errorMessage()->starts_with("配置文件无法读取：")) << name;
        EXPECT_TRUE(model->errorMessage()->ends_with("。原文件已保留，请修正后重新载入。")) << name;
        EXPECT_TRUE(l.registered.empty()) << name << ": no hot keys while unusable";
        // Nothing the pane can do replaces the kept file with the defaults in memory.
        EXPECT_FALSE(model->saveProfile(tool("new"))) << name;
        EXPECT_EQ(model->errorMessage(), LauncherModel::unusableText) << name;
        EXPECT_FALSE(model->removeProfile("codex")) << name;
        EXPECT_FALSE(model->saveProxy("127.0.0.1:8080", ProxyProtocol::http, "")) << name;
        model->setProxyEnabled(true);
        // Two layers of optional: the outer one says whether the callback ran, the inner one is
        // its answer. The test needs both, since a refused launch must still answer, and must
        // answer with no record. A single optional could not tell that from silence.
        std::optional<std::optional<LaunchRecord>> launched;
        model->launch(tool("new"), true, [&](std::optional<LaunchRecord> r) { launched = r; });
        ASSERT_TRUE(launched) << name;
        EXPECT_FALSE(*launched) << name;
        model->shutdown();
        // Also covers setProxyEnabled and shutdown above, which return nothing: had either of them
        // saved, the text on disk would now be the defaults instead of the broken original.
        EXPECT_EQ(l.configText(), text) << name << ": the file stays byte for byte";
    }

    // Mended, a reload makes the model usable, registers the chords and probes.
    Launcher l;
    testsupport::writeText(l.store.configURL(), "{");
    auto model = l.make();
    model->start();
    // The file is still broken here, so a reload alone must not make the model usable or clear its
    // message.
    model->reloadConfiguration();
    EXPECT_FALSE(model->configurationUsable());
    EXPECT_NE(model->errorMessage(), std::nullopt);
    l.write(l.configuration({tool("a", chordA)}, true));
    model->reloadConfiguration();
    EXPECT_TRUE(model->configurationUsable());
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    // Exactly one registration in the whole run, so neither the start nor the failed reload above
    // touched the chords; only the reload of the mended file did.
    ASSERT_EQ(l.registered.size(), 1u);
    EXPECT_EQ(l.registered[0], std::vector<std::string>{"a"});
    // Draining the queue only starts the probe. It now waits on the executor, so the checking
    // state can be seen before settle() finishes it.
    l.queue->drain();
    EXPECT_TRUE(model->current().isCheckingProxy);
    l.settle();
    ASSERT_TRUE(model->current().status.proxy);
    EXPECT_TRUE(model->current().status.proxy->available) << model->current().status.proxy->message;
}

TEST(LauncherControl, StatusFileAtCreation) {
    Launcher l;
    LauncherStatus old;
    old.updatedAt = l.clock->now();
    // Made for the very proxy that is configured below and dated now, so it is neither stale nor
    // about another address. If the model drops it, the restart is the only reason.
    old.proxy = ProxyCheckResult::make(true, l.clock->now(), "ok", l.configuration({}, true).proxy);
    old.launches = {
        LaunchRecord{.profileID = "a", .state = LaunchState::launched, .launchedAt = l.clock->now(), .message = "m"}};
    l.store.saveStatus(old);
    l.write(l.configuration({tool("a")}, true));
    auto model = l.make();
    EXPECT_EQ(model->current().status.proxy, std::nullopt) << "an old probe never survives a restart";
    EXPECT_EQ(model->proxySummary(), "尚未检查");
    EXPECT_EQ(model->current().status.launches, old.launches);
    // Before start nothing is written.
    EXPECT_TRUE(model->saveProfile(tool("b")));
    // The model in memory has already lost the old probe, yet the file still holds it. A status
    // write caused by the save above would have erased it there too.
    EXPECT_EQ(l.store.loadStatus()->proxy, old.proxy);

    // An undecodable status file is kept aside, not overwritten.
    Launcher bad;
    testsupport::writeText(bad.store.statusURL(), "{\"version\": 1, \"launches\": [");
    auto second = bad.make();
    second->start();
    EXPECT_EQ(testsupport::readText(bad.store.rootURL() / "status.json.bad"), "{\"version\": 1, \"launches\": [");
    EXPECT_TRUE(bad.store.loadStatus());
}

TEST(LauncherControl, SavingAndRemovingProfiles) {
    Launcher l;
    l.write(l.configuration({tool("a"), tool("b")}));
    auto model = l.make();
    model->start();

    AppProfile renamed = tool("a");
    renamed.name = "renamed";
    EXPECT_TRUE(model->saveProfile(renamed));
    EXPECT_TRUE(model->saveProfile(tool("c")));
    // Reads the file afresh on each call, so the expectations speak of what was stored and in
    // which order, not of what the model remembers.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& p : l.store.load(*l.workspace).profiles) out.push_back(p.id + ":" + p.name);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"a:renamed", "b:b", "c:c"})) << "replaced in place, new ones appended";
    EXPECT_EQ(model->current().notice, "应用配置已保存。");

    // A failing check leaves file and chords alone.
    const auto registrations = l.registered.size();
    // Two spaces instead of an empty string: a name made only of blanks counts as empty. The
    // message is shared by the checks on name, path and arguments, so it does not tell which one
    // failed.
    AppProfile nameless = tool("d");
    nameless.name = "  ";
    EXPECT_FALSE(model->saveProfile(nameless));
    EXPECT_EQ(model->errorMessage(), "App 名称不能为空，路径必须为绝对路径，参数不能包含空字符。");
    EXPECT_EQ(l.registered.size(), registrations);

    // The saved profile's own chord is occupied: refused, the kept set registered again.
    const std::string before = l.configText();
    // The chord is tried before anything is stored. The registrar refuses b with chordB, so the
    // model reports that refusal, leaves the file alone and registers the old set again. Without
    // that second registration the refused set would stay in force although it was not saved.
    l.occupied["b"] = "快捷键已被占用";
    EXPECT_FALSE(model->saveProfile(tool("b", chordB)));
    EXPECT_EQ(model->errorMessage(), "快捷键已被占用");
    EXPECT_EQ(l.configText(), before);
    ASSERT_GE(l.registered.size(), 2u);
    EXPECT_EQ(l.registered.back(), (std::vector<std::string>{"a", "b", "c"}));
    // Index 1 is b, since saving keeps the order of the file. Its chord must be gone from memory
    // as well as from disk.
    EXPECT_EQ(model->configuration().profiles[1].hotKey, std::nullopt);

    // Another profile's failing chord does not stop a save; its error is kept.
    ASSERT_TRUE(model->saveProfile(tool("a", chordA)));
    // Assigning the whole map also frees b. From here the registrar refuses only a, whose chord
    // was accepted when it was saved one line earlier. Saving c then succeeds because the refusal
    // is not about c, and the error for a stays visible in hotKeyErrors().
    l.occupied = {{"a", "被系统占用"}};
    EXPECT_TRUE(model->saveProfile(tool("c", chordB)));
    EXPECT_EQ(model->hotKeyErrors(), (std::map<std::string, std::string>{{"a", "被系统占用"}}));

    // Removing a profile removes its launch record and writes the status.
    model->launch(tool("c"), false, nullptr);  // a command line: a request and a record
    l.queue->drain();
    EXPECT_TRUE(model->record(tool("c")));
    EXPECT_TRUE(model->removeProfile("c"));
    EXPECT_FALSE(model->record(tool("c")));
    EXPECT_TRUE(l.store.loadStatus()->launches.empty());
    EXPECT_EQ(l.store.load(*l.workspace).profiles.size(), 2u);
}

TEST(LauncherControl, ProxyAddresses) {
    // No host means the address must be refused; the port is then a filler and is not compared.
    struct Case {
        const char* address;
        std::optional<std::string> host;
        std::int64_t port;
    };
    // Parsing settles only the shape of the text: blanks around it are trimmed, schemes, user
    // names, paths and stray colons are refused, and brackets are taken off an IPv6 host and
    // allowed around nothing else. Whether the port is in range is left to the configuration
    // check, so 70000 parses here and is refused by saveProxy further down.
    const Case cases[] = {
        {"127.0.0.1:7897", "127.0.0.1", 7897},
        {"[::1]:7897", "::1", 7897},
        {"  proxy.local:8080\n", "proxy.local", 8080},
        {"127.0.0.1:70000", "127.0.0.1", 70000},  // the range is the configuration check's
        {"127.0.0.1", std::nullopt, 0},
        {"http://127.0.0.1:7897", std::nullopt, 0},
        {"socks5://127.0.0.1:7897", std::nullopt, 0},
        {"user@127.0.0.1:7897", std::nullopt, 0},
        {"user:pw@127.0.0.1:7897", std::nullopt, 0},
        {"127.0.0.1:7897/", std::nullopt, 0},
        {"127.0.0.1:7897?", std::nullopt, 0},
        {"127.0.0.1:7897#", std::nullopt, 0},
        {"127.0.0.1:", std::nullopt, 0},
        {":7897", std::nullopt, 0},
        {"", std::nullopt, 0},
        // IPv6 only in brackets: a bare address has no place for a port.
        {"[2001:db8::8a2e:370:7334]:1080", "2001:db8::8a2e:370:7334", 1080},
        {"[::ffff:127.0.0.1]:7897", "::ffff:127.0.0.1", 7897},
        {"[FE80::1]:8080", "FE80::1", 8080},
        {"::1:7897", std::nullopt, 0},
        {"::1", std::nullopt, 0},
        {"2001:db8::1:7897", std::nullopt, 0},
        {"fe80::1%25eth0:7897", std::nullopt, 0},
        {"[::1]", std::nullopt, 0},
        {"[::1]:", std::nullopt, 0},
        {"[::1]7897", std::nullopt, 0},
        {"[::1:7897", std::nullopt, 0},
        {"::1]:7897", std::nullopt, 0},
        {"[]:7897", std::nullopt, 0},
        {"[proxy.local]:7897", std::nullopt, 0},
        {"[[::1]]:7897", std::nullopt, 0},
        {"127.0.0.1:78:97", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto parsed = LauncherModel::parseAddress(c.address);
        EXPECT_EQ(parsed.has_value(), c.host.has_value()) << c.address;
        // A failed expectation above does not end the loop, so both sides are checked before they
        // are dereferenced.
        if (parsed && c.host) {
            EXPECT_EQ(parsed->host, *c.host) << c.address;
            EXPECT_EQ(parsed->port, c.port) << c.address;
        }
    }

    Launcher l;
    l.write(l.configuration({}));
    auto model = l.make();
    model->start();
    EXPECT_TRUE(model->saveProxy("[::1]:7897", ProxyProtocol::socks5, " localhost, ,127.0.0.1,, ::1 "));
    const auto proxy = l.store.load(*l.workspace).proxy;
    EXPECT_EQ(proxy.host, "::1");
    EXPECT_EQ(proxy.bypass, (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
    EXPECT_FALSE(proxy.enabled) << "saving keeps the switch";
    // The host is stored without brackets, so the description has to put them back; otherwise the
    // port would read as one more group of the address.
    EXPECT_EQ(model->endpointDescription(), "SOCKS5 · [::1]:7897");
    EXPECT_EQ(l.executor->pendingCount() + l.queue->pendingCount(), 0u) << "no probe while off";

    // The four refusals below fail at different stages: the first two while parsing, the port
    // 70000 in the range check, and "a;b" in the bypass check. None may leave a partly changed
    // file. A semicolon is refused because only commas separate entries.
    const std::string before = l.configText();
    EXPECT_FALSE(model->saveProxy("127.0.0.1", ProxyProtocol::http, ""));
    EXPECT_EQ(model->errorMessage(), LauncherModel::invalidAddressText);
    EXPECT_FALSE(model->saveProxy("::1:7897", ProxyProtocol::socks5, ""));
    EXPECT_EQ(model->errorMessage(), LauncherModel::invalidAddressText);
    EXPECT_FALSE(model->saveProxy("127.0.0.1:70000", ProxyProtocol::http, ""));
    EXPECT_EQ(model->errorMessage(), "代理主机只能填写主机名或 IP，端口范围为 1–65535。");
    EXPECT_FALSE(model->saveProxy("127.0.0.1:1", ProxyProtocol::http, "a;b"));
    EXPECT_EQ(model->errorMessage(), "绕过地址不能包含换行、逗号或分号。");
    EXPECT_EQ(l.configText(), before);
}

TEST(LauncherControl, ProbeCycle) {
    Launcher l;
    l.write(l.configuration({}, true));
    auto model = l.make();
    model->start();
    EXPECT_EQ(l.queue->pendingCount(), 1u) << "start schedules a probe";
    l.queue->drain();
    EXPECT_EQ(model->proxySummary(), "检查中…");
    EXPECT_EQ(model->proxyHeadline(), "正在检查代理…");
    // One at a time: a second probe returns at once.
    bool second = false;
    // The probe has been started but still waits on the executor. The second call must answer its
    // callback at once instead of waiting, and must not queue more work, which the pending count
    // of 1 shows.
    model->checkProxy([&] { second = true; });
    EXPECT_TRUE(second);
    EXPECT_EQ(l.executor->pendingCount(), 1u);
    l.settle();
    EXPECT_FALSE(model->current().isCheckingProxy);
    EXPECT_EQ(model->proxySummary(), "代理可用");
    EXPECT_EQ(model->proxyHeadline(), "代理服务可用 · 所选协议探测通过");
    EXPECT_EQ(model->proxyColor(), ProxyTint::green);
    // The result is written to the status file as it arrives, even though a later start will not
    // trust it and probes again.
    EXPECT_EQ(l.store.loadStatus()->proxy, model->current().status.proxy);

    // Fresh under 60 s, stale at 60 s.
    l.clock->advance(59);
    EXPECT_TRUE(model->proxyIsFresh());
    model->checkIfStale();
    EXPECT_EQ(l.queue->pendingCount(), 0u);
    l.clock->advance(1);
    EXPECT_FALSE(model->proxyIsFresh());
    EXPECT_EQ(model->proxySummary(), "待检查");
    EXPECT_EQ(model->proxyHeadline(), "代理服务：检查结果已过期");
    EXPECT_EQ(model->proxyColor(), ProxyTint::secondary);
    model->checkIfStale();
    EXPECT_EQ(l.queue->pendingCount(), 1u);
    l.settle();
    EXPECT_TRUE(model->proxyIsFresh());

    // A result dated ahead of the clock counts as fresh.
    l.clock->advance(-30);
    EXPECT_TRUE(model->proxyIsFresh());
    l.clock->advance(30);

    // A port change while a probe runs: the old result is dropped, a new probe fills the state.
    l.clock->advance(120);
    model->checkProxy();
    ASSERT_TRUE(model->current().isCheckingProxy);
    EXPECT_TRUE(model->saveProxy("127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()), ProxyProtocol::http,
                                 "localhost"));
    EXPECT_EQ(model->current().status.proxy, std::nullopt);
    EXPECT_FALSE(model->current().isCheckingProxy);
    // Runs just the old probe, which was queued first and tested the working proxy. Draining then
    // delivers its result, which must not be shown for the new port, and lets the new probe start.
    // Using settle() here would run both and hide the moment between them.
    l.executor->runNext();  // the old probe ends
    l.queue->drain();
    ASSERT_TRUE(model->current().isCheckingProxy) << "the new probe runs";
    l.settle();
    ASSERT_TRUE(model->current().status.proxy);
    // Nothing listens on the new port, so "unavailable" can come only from the new probe. Had the
    // old result been accepted, the proxy would show as available.
    EXPECT_FALSE(model->current().status.proxy->available);
    EXPECT_EQ(model->proxySummary(), "代理不可用");
    EXPECT_EQ(model->proxyColor(), ProxyTint::orange);

    // Turning it off shows so and probes nothing.
    model->setProxyEnabled(false);
    EXPECT_EQ(model->proxySummary(), "代理未开启");
    EXPECT_EQ(model->current().notice, "设置已保存，将用于之后新启动的应用。");
    l.queue->drain();
    EXPECT_EQ(l.executor->pendingCount(), 0u);
    // After shutdown a late result is dropped and nothing is scheduled.
    model->setProxyEnabled(true);
    l.queue->drain();
    model->shutdown();
    l.settle();
    EXPECT_EQ(model->current().status.proxy, std::nullopt);
}

TEST(LauncherControl, RequestGateAndAgeing) {
    Launcher l;
    l.write(l.configuration({tool("cli"), tool("app"), tool("gone"), tool("other"), tool("odd"), tool("reused")}));
    const Date now = l.clock->now();
    const ProxyConfiguration used = l.configuration({}, true).proxy;
    // A finished child of ours, reaped.
    const int ended = ChildProcess::spawn({.executable = "/bin/true", .arguments = {"true"}, .nullInput = true});
    ChildProcess::wait(ended);
    LauncherStatus status;
    // One record for each way a pid can be judged. "app" and "gone" share the ended child but only
    // "gone" was started with a proxy, so their messages differ. "other" points at pid 1, "odd" at
    // a number too large for a 32-bit pid, and "reused" at this test itself, alive but started
    // long after the 400-day-old launch date. "cli" has no pid and can only age.
    status.launches = {
        {.profileID = "cli",
         .state = LaunchState::requested,
         .launchedAt = now - std::chrono::seconds(10),
         .message = "请求"},
        {.profileID = "app", .state = LaunchState::launched, .launchedAt = now, .message = "m", .pid = ended},
        {.profileID = "gone",
         .state = LaunchState::activated,
         .launchedAt = now,
         .message = "m",
         .pid = ended,
         .proxy = used},
        {.profileID = "other", .state = LaunchState::launched, .launchedAt = now, .message = "init", .pid = 1},
        {.profileID = "odd",
         .state = LaunchState::launched,
         .launchedAt = now,
         .message = "m",
         .pid = std::int64_t(1) << 40},
        {.profileID = "reused",
         .state = LaunchState::launched,
         .launchedAt = now - std::chrono::hours(24 * 400),
         .message = "m",
         .pid = ::getpid()},
    };
    l.store.saveStatus(status);
    auto model = l.make();
    model->start();

    // A request younger than 30 s holds the next launch back.
    std::optional<LaunchRecord> answer;
    // The stored request is 10 s old, inside the 30 s limit. The answer comes at once, without
    // draining the queue, and is the earlier request itself, so the caller sees what it is waiting
    // for.
    model->launch(tool("cli"), true, [&](std::optional<LaunchRecord> r) { answer = r; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, LaunchState::requested);
    EXPECT_EQ(model->current().notice, "正在等待终端执行上一次请求，请先查看终端窗口。");
    EXPECT_FALSE(model->isBusy());

    model->refreshReceipts();
    EXPECT_TRUE(model->isRefreshingReceipts());
    model->refreshReceipts();  // one pass at a time
    EXPECT_EQ(l.executor->pendingCount(), 1u);
    l.settle();
    // Looks a record up by profile id. value() throws if the record has vanished, so a pass that
    // dropped a record fails the test instead of comparing with nothing.
    auto state = [&](const std::string& id) { return model->record(tool(id)).value(); };
    EXPECT_EQ(state("cli").state, LaunchState::requested);
    EXPECT_EQ(state("app").state, LaunchState::exited);
    EXPECT_EQ(state("app").message, "进程已退出。");
    EXPECT_EQ(state("gone").message, "该次启动的进程已结束；App 流量仍未验证。");
    EXPECT_EQ(state("other").state, LaunchState::launched) << "another user's process is not ours to judge";
    EXPECT_EQ(state("odd").state, LaunchState::exited) << "a pid beyond pid_t is never signalled";
    EXPECT_EQ(state("reused").state, LaunchState::exited) << "the pid belongs to a later process";

    // 300 s is not yet over; 301 s is.
    l.clock->advance(290);
    model->refreshReceipts();
    l.settle();
    EXPECT_EQ(state("cli").state, LaunchState::requested);
    l.clock->advance(1);
    model->refreshReceipts();
    l.settle();
    EXPECT_EQ(state("cli").state, LaunchState::failed);
    EXPECT_EQ(state("cli").message, "终端未在五分钟内确认执行，请重新启动。没有把请求标记为启动成功。");

    // Nothing new: the status file is not written again.
    const auto written = fs::last_write_time(l.store.statusURL());
    const auto text = testsupport::readText(l.store.statusURL());
    l.clock->advance(5);
    for (int i = 0; i < 2; ++i) {
        model->refreshReceipts();
        l.settle();
    }
    EXPECT_EQ(testsupport::readText(l.store.statusURL()), text);
    EXPECT_EQ(fs::last_write_time(l.store.statusURL()), written);
}

// A terminal that ends in failure before the helper wrote a receipt never ran the request: the
// click is answered with a failed record and the next click goes ahead. A terminal that hands
// the script on and ends well, or one whose helper already answered, leaves the request waiting.
TEST(LauncherControl, ARequestWhoseTerminalFailedDoesNotHoldTheNextLaunchBack) {
    struct Case {
        const char* helper;  // what the terminal runs in place of the program's helper
        LaunchState after;
        std::string message;
        const char* why;
    };
    const std::string waiting = "正在等待终端执行上一次请求，请先查看终端窗口。";
    // A shell reports a command killed by signal 9 as 128 + 9 = 137, the status in the second row.
    // The last script writes a receipt named after its second argument and then fails, so there
    // both signs exist and the receipt has to win over the exit status.
    const Case cases[] = {
        {"exit 3", LaunchState::failed, "终端已退出（状态 3），CLI 未确认启动。", "a terminal that dies at once"},
        {"kill -9 $$", LaunchState::failed, "终端已退出（状态 137），CLI 未确认启动。", "a terminal killed"},
        {"exit 0", LaunchState::requested, "已请求终端启动；等待实际进程回执。CLI 运行中检测为尽力检查。",
         "a terminal that hands the script on"},
        {"echo '{}' > \"$VEVIVA_HOME/receipts/$2.json\"; exit 1", LaunchState::requested,
         "已请求终端启动；等待实际进程回执。CLI 运行中检测为尽力检查。", "the helper answered before the terminal failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Launcher l;
        l.write(l.configuration({tool("cli")}));
        // The last script writes its receipt by redirection, which does not create folders.
        // Without this line the receipt would be missing and the case would turn into an ordinary
        // failure.
        fs::create_directories(l.store.receiptsURL());
        // Takes the place of the helper at the path make() hands to the model. It has to exist and
        // be executable before the launch, since the terminal runs it as a real process.
        testsupport::writeText(l.dir / "Zadadizu", std::string("#!/bin/sh\n") + c.helper + "\n");
        fs::permissions(l.dir / "Zadadizu", fs::perms::owner_all);
        auto model = l.make();
        model->start();

        std::optional<LaunchRecord> answer;
        model->launch(tool("cli"), true, [&](std::optional<LaunchRecord> r) { answer = r; });
        // Delivers the answer to the click first: the request must be seen as sent before the end
        // of the terminal is looked at. The wait below is in real time, because the script is a
        // real process and the manual clock has no hold on it; the settle() after it folds the
        // ending in.
        l.settle();
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->state, LaunchState::requested) << answer->message;
        ASSERT_TRUE(l.terminal->waitForAll(60));
        l.settle();
        const auto record = model->record(tool("cli"));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, c.after);
        EXPECT_EQ(record->message, c.message);
        // The ending updates the record of the same request. A new id here would mean that a
        // second request had been made on its own.
        EXPECT_EQ(record->requestID, answer->requestID);

        // The next click within 30 s.
        l.clock->advance(5);
        std::optional<LaunchRecord> next;
        model->launch(tool("cli"), true, [&](std::optional<LaunchRecord> r) { next = r; });
        l.settle();
        ASSERT_TRUE(next);
        if (c.after == LaunchState::failed) {
            EXPECT_NE(next->requestID, answer->requestID) << "a new request went out";
            EXPECT_NE(model->current().notice, std::optional<std::string>(waiting));
        } else {
            EXPECT_EQ(next->requestID, answer->requestID) << "still waiting for the first one";
            EXPECT_EQ(model->current().notice, std::optional<std::string>(waiting));
        }
        // The second click may have started another terminal. It has to end before the fixture
        // goes, as its script lives in the temporary folder.
        ASSERT_TRUE(l.terminal->waitForAll(60));
        l.settle();
    }
}

TEST(LauncherControl, FoldingInReceipts) {
    Launcher l;
    l.write(l.configuration({tool("cli")}));
    const Date now = l.clock->now();
    // Ties the stored request to its receipts. A receipt is matched by this id as well as by the
    // profile, so another receipt for "cli" with a different id does not speak for this request.
    const std::string request = uuid::make();
    LauncherStatus status;
    status.launches = {
        {.profileID = "cli", .state = LaunchState::requested, .launchedAt = now, .message = "请求", .requestID = request}};
    l.store.saveStatus(status);
    auto model = l.make();
    model->start();

    // A receipt of a profile not configured changes nothing and stays.
    const std::string stranger = uuid::make();
    l.store.saveReceipt(
        {.profileID = "elsewhere", .state = LaunchState::exited, .launchedAt = now, .message = "x", .requestID = stranger},
        stranger);
    // The helper's launched receipt replaces the request.
    const int child = ChildProcess::spawn({.executable = "/bin/sleep", .arguments = {"sleep", "300"}, .nullInput = true});
    l.store.saveReceipt({.profileID = "cli",
                         .state = LaunchState::launched,
                         .launchedAt = now,
                         .message = "已启动",
                         .pid = child,
                         .requestID = request},
                        request);
    // An old launch log and an old receipt go after a week; a young log stays.
    testsupport::writeText(l.store.rootURL() / "logs/old.log", "x");
    testsupport::writeText(l.store.rootURL() / "logs/young.log", "x");
    // Its content is dated now and only the time of the file is set back below, so the clean-up is
    // shown to go by file age. The 24 × 8 hours put it a day past the week.
    const std::string old = uuid::make();
    l.store.saveReceipt(
        {.profileID = "cli", .state = LaunchState::requested, .launchedAt = now, .message = "x", .requestID = old}, old);
    const auto weekAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    fs::last_write_time(l.store.rootURL() / "logs/old.log", weekAgo);
    fs::last_write_time(l.store.receiptURL(old), weekAgo);

    model->refreshReceipts();
    l.settle();
    ASSERT_TRUE(model->record(tool("cli")));
    EXPECT_EQ(model->record(tool("cli"))->state, LaunchState::launched);
    EXPECT_EQ(model->record(tool("cli"))->pid, child);
    EXPECT_TRUE(fs::exists(l.store.receiptURL(request))) << "a receipt that can still change stays";
    EXPECT_TRUE(fs::exists(l.store.receiptURL(stranger)));
    EXPECT_FALSE(fs::exists(l.store.receiptURL(old)));
    EXPECT_FALSE(fs::exists(l.store.rootURL() / "logs/old.log"));
    EXPECT_TRUE(fs::exists(l.store.rootURL() / "logs/young.log"));
    EXPECT_EQ(model->current().status.launches.size(), 1u);

    // The tool ends: the model sees the process gone; the launched receipt still on disk does
    // not bring the record back; the final receipt is folded in and deleted.
    ChildProcess::stop(child);
    model->refreshReceipts();
    l.settle();
    EXPECT_EQ(model->record(tool("cli"))->state, LaunchState::exited);
    model->refreshReceipts();
    l.settle();
    EXPECT_EQ(model->record(tool("cli"))->state, LaunchState::exited);
    l.store.saveReceipt(
        {.profileID = "cli", .state = LaunchState::exited, .launchedAt = now, .message = "工具已退出", .requestID = request},
        request);
    model->refreshReceipts();
    l.settle();
    EXPECT_EQ(model->record(tool("cli"))->message, "工具已退出");
    EXPECT_FALSE(fs::exists(l.store.receiptURL(request)));

    // A receipts folder that cannot be listed is reported; the records stay.
    fs::remove_all(l.store.receiptsURL());
    testsupport::writeText(l.store.receiptsURL(), "not a folder");
    const auto records = model->current().status.launches;
    model->refreshReceipts();
    l.settle();
    EXPECT_NE(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->current().status.launches, records);
}

TEST(LauncherControl, SummonedDesktopEntryThatRunsComesForwardAndLaunchesAdmitOne) {
    Launcher l;
    const fs::path program = l.dir / "bin/store-tool";
    fs::create_directories(program.parent_path());
    // A copy at a path of its own, so that the program named in the desktop entry can be told from
    // other sleep processes on the machine.
    fs::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0755);
    const fs::path entries = l.dir / "applications";
    testsupport::writeText(entries / "org.example.Store.desktop",
                           "[Desktop Entry]\nType=Application\nName=Store\nExec=" + program.string() + " %U\n");
    testsupport::writeText(entries / "org.example.Stays.desktop",
                           "[Desktop Entry]\nType=Application\nName=Stays\nExec=/bin/sleep 300\n");
    auto windows = std::make_shared<SimulatedDesktopApplications>();
    // Replaces the simulated workspace before make(), so that the running program is looked up
    // through real desktop entries and real processes. Only the bringing forward of windows stays
    // simulated and is recorded.
    l.workspace = std::make_shared<LinuxWorkspace>(std::vector<fs::path>{entries}, windows);
    const AppProfile profile{
        .id = "store", .name = "Store", .kind = AppKind::gui, .path = (entries / "org.example.Store.desktop").string()};
    l.write(l.configuration({profile}));
    auto model = l.make();
    model->start();

    // The argument list includes the program's own name as its first entry, so the path stands
    // there before the 300 seconds.
    const int pid = ChildProcess::spawn({.executable = program, .arguments = {program.string(), "300"}, .nullInput = true});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Spawning can return before the new program shows up as running, so this polls in real time
    // until the launcher's own lookup finds it. The deadline turns a program that did not start
    // into a failure instead of an endless loop.
    while (!AppLauncher::runningApplication(profile, *l.workspace)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    struct Case {
        const char* name;
        bool activateExisting;
        LaunchState state;
        std::vector<int> activations;
    };
    // The order matters: the recorded activations add up over both cases. The first must leave the
    // list empty, and the second then adds the pid once.
    const Case cases[] = {
        {"launched from a row", false, LaunchState::alreadyRunning, {}},
        {"summoned by its hot key", true, LaunchState::activated, {pid}},
    };
    for (const auto& c : cases) {
        std::optional<LaunchRecord> record;
        model->launch(profile, c.activateExisting, [&](std::optional<LaunchRecord> r) { record = r; });
        l.queue->drain();
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->state, c.state) << c.name << ": " << record->message;
        EXPECT_EQ(windows->activations(), c.activations) << c.name;
        EXPECT_FALSE(model->isBusy()) << c.name;
        EXPECT_EQ(model->record(profile), record) << c.name;
        EXPECT_EQ(model->current().notice, record->message) << c.name;
    }
    ChildProcess::stop(pid);

    // A launch in flight (the new program must live a moment) admits no second one.
    const AppProfile stays{
        .id = "stays", .name = "Stays", .kind = AppKind::gui, .path = (entries / "org.example.Stays.desktop").string()};
    std::optional<LaunchRecord> first;
    // The callback has not run yet when the next line checks isBusy(): the launch waits for the
    // new program to live a moment, and that wait is on the manual queue. The second launch
    // therefore meets a busy model and is answered at once with no record.
    model->launch(stays, false, [&](std::optional<LaunchRecord> r) { first = r; });
    EXPECT_TRUE(model->isBusy());
    std::optional<std::optional<LaunchRecord>> second;
    model->launch(profile, false, [&](std::optional<LaunchRecord> r) { second = r; });
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    // Moves the queue past the waiting time, after which the first launch is answered and the
    // model is free again.
    l.queue->advance(1);
    ASSERT_TRUE(first);
    // On failure the launch log says what the program printed before it ended.
    const auto logAt = first->message.find("日志：");
    EXPECT_EQ(first->state, LaunchState::launched)
        << first->message
        << (logAt == std::string::npos ? std::string()
                                       : testsupport::readText(first->message.substr(logAt + std::string("日志：").size())));
    EXPECT_FALSE(model->isBusy());
    // The started program sleeps for 300 s and would outlive the test. The pid is stored wider
    // than the process functions take, hence the cast.
    if (first->pid) ChildProcess::stop(static_cast<int>(*first->pid));
}

TEST(LaunchHosts, CatalogMatchingAndStateLines) {
    TempDir dir;
    auto workspace = std::make_shared<SimulatedWorkspace>();
    const fs::path kitty = dir / "kitty.desktop";
    testsupport::writeText(kitty, "[Desktop Entry]\nName=kitty\n");
    workspace->registerApplication("net.kovidgoyal.kitty", kitty);
    auto hosts = Host::all(*workspace, {}, "veviva.terminal-focus");
    ASSERT_EQ(hosts.size(), Host::catalog().size()) << "every row, installed or not";
    // The rows are taken by their place in the catalogue: 0, 2, 3, 5 and 7 are used below. A row
    // added or moved in the catalogue shifts them, and the texts and identifiers expected here
    // have to follow.
    const Host& k = hosts[2];
    EXPECT_EQ(k.name, "kitty");
    EXPECT_TRUE(k.installed());
    EXPECT_EQ(hosts[7].carries(), "运行Cursor 自带的 Agent、Claude Code、Codex 扩展，以及集成终端里的命令行 Agent");
    EXPECT_EQ(hosts[5].carries(), "运行Claude Code、Codex 扩展，以及集成终端里的命令行 Agent");

    // Matching: installed only, graphical only, by identifier or by path.
    AppProfile byPath{.id = "p", .name = "k", .kind = AppKind::gui, .path = kitty.string()};
    AppProfile byID{.id = "i",
                    .name = "k",
                    .kind = AppKind::gui,
                    .path = "/elsewhere.desktop",
                    .bundleIdentifier = "net.kovidgoyal.kitty"};
    AppProfile tool = byPath;
    tool.kind = AppKind::cli;
    EXPECT_TRUE(k.matches(byPath));
    EXPECT_TRUE(k.matches(byID));
    EXPECT_FALSE(k.matches(tool));
    AppProfile ghostty{
        .id = "g", .name = "g", .kind = AppKind::gui, .path = "/x.desktop", .bundleIdentifier = hosts[0].bundleID};
    EXPECT_FALSE(hosts[0].matches(ghostty)) << "not installed";
    // What no installed host claims is left over, in its order: the command line profile because
    // of its kind, the other because its host is not installed. byPath belongs to kitty and drops
    // out.
    EXPECT_EQ(hostrules::otherProfiles(hosts, {byPath, tool, ghostty}), (std::vector<AppProfile>{tool, ghostty}));
    // The list starts with a profile that does not match, so the result shows that the order of
    // the list decides among the matching ones: byID stands before byPath and wins.
    EXPECT_EQ(hostrules::profile(k, {tool, byID, byPath}).profile, byID) << "the first matching profile";
    // With no matching profile one is made up for the row and marked as not saved. Its id is
    // derived from the host's identifier, so the same host gets the same id each time.
    const auto made = hostrules::profile(hosts[3], {});
    EXPECT_FALSE(made.saved);
    EXPECT_EQ(made.profile.id, "host." + hosts[3].bundleID);

    // Abilities: the chosen terminal starts agents; framing is limited without a tree.
    auto titles = [](const std::vector<Ability>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a.title);
        return out;
    };
    EXPECT_EQ(titles(hostrules::abilities(k, "", false, false, false)), (std::vector<std::string>{"回到窗口", "框出位置"}));
    EXPECT_EQ(titles(hostrules::abilities(k, "net.kovidgoyal.kitty", false, false, false)),
              (std::vector<std::string>{"启动 Agent", "回到窗口", "框出位置"}));
    // Index 1 is the framing ability here, as starting agents is absent when no terminal is
    // chosen. With a terminal chosen the same ability would stand at index 2.
    EXPECT_EQ(hostrules::abilities(k, "", false, false, false)[1].state, Ability::State::limited);
    EXPECT_EQ(hostrules::abilities(k, "", true, false, false)[1].state, Ability::State::ready);
    EXPECT_EQ(titles(hostrules::abilities(hosts[0], "", false, false, false)), std::vector<std::string>{"只切到应用"});

    // The state line, first rule that holds.
    const AppProfile app{.id = "a", .name = "a", .kind = AppKind::gui, .path = kitty.string()};
    // One record is changed step by step below, so each expectation differs from its neighbour in
    // a single thing. It carries a proxy, yet the line mentions the proxy only when the third
    // argument is true as well.
    LaunchRecord launched{.profileID = "a", .state = LaunchState::launched, .message = "m", .proxy = ProxyConfiguration{}};
    // The last argument is false, so the missing application wins over a record that says it was
    // launched: the first rule that holds decides the line.
    EXPECT_EQ(hostrules::subtitle(app, launched, false, false), "未找到应用 · 编辑路径");
    EXPECT_EQ(hostrules::subtitle(app, std::nullopt, false, true), "打开或切到前台");
    EXPECT_EQ(hostrules::subtitle(tool, std::nullopt, false, true), "在终端中启动");
    EXPECT_EQ(hostrules::subtitle(app, launched, true, true), "已按代理配置启动 · 流量未验证");
    EXPECT_EQ(hostrules::subtitle(app, launched, false, true), "已启动");
    // For a program that was already running, the kind decides the text: a tool points to its
    // terminal, while an application has to be quit before new settings reach it.
    launched.state = LaunchState::alreadyRunning;
    EXPECT_EQ(hostrules::subtitle(tool, launched, true, true), "已运行 · 查看终端");
    EXPECT_EQ(hostrules::subtitle(app, launched, true, true), "已运行 · 需退出后应用新设置");
    launched.state = LaunchState::proxyUnavailable;
    EXPECT_EQ(hostrules::subtitle(app, launched, false, true), "点击打开");
    EXPECT_EQ(hostrules::missingLabel(3, Host::Kind::terminal), "还支持 3 个终端和编辑器，本机未安装");
}
