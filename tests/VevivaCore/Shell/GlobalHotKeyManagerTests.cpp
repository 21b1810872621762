/*
 * Checks how a list of bindings turns into registered chords, error texts and delivered presses.
 * The tests built on Fixture hand the manager a ScriptedRegistrar and keep its State, through
 * which they script answers, read recorded calls and send events into the handler the manager
 * installed. Registration ids count up from 1 in call order, so the expected ids follow from the
 * order of bindings and updates. The last two tests use the simulated hot key system instead,
 * because there two managers, or one destroyed on another thread, act on one shared set of chords.
 */
#include "VevivaCore/Shell/GlobalHotKeyManager.h"

#include <gtest/gtest.h>
#include <thread>

using namespace veviva;
using desktop::HotKeyRegistration;
using Status = HotKeyRegistration::Status;

namespace {

// A registrar whose answers the test scripts per chord; it records every call and lets
// the test deliver presses and releases itself (repeats included).
class ScriptedRegistrar final : public desktop::HotKeyRegistrar {
public:
    // One registerChord call as it arrived. The defaulted comparison lets a test match the whole
    // call list at once, order included.
    struct Call {
        std::uint32_t id;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        bool operator==(const Call&) const = default;
    };
    // Held through a shared_ptr because the manager owns the registrar itself; the test keeps this
    // part and can still read the records after the manager was stopped.
    struct State {
        bool available = true;
        int installationStatus = 0;
        // Keyed by key code and modifier mask, not by id, so an answer holds when the same chord
        // is registered again under a new id. A chord without an entry gets a default
        // HotKeyRegistration, which counts as registered.
        std::map<std::pair<std::uint32_t, std::uint32_t>, HotKeyRegistration> answers;
        // Keeps refused attempts too and is not shortened by unregistering; registered below holds
        // just the chords in force at the moment.
        std::vector<Call> calls;
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> registered;
        int unregisterAllCount = 0;
        Handler handler;

        // Calls a copy of the handler, so the call stays valid even if it makes the manager
        // replace or clear the stored one. Without a handler the event is dropped. The id is not
        // compared with registered, which lets tests send stale and unknown ids.
        void deliver(std::uint32_t id, bool pressed) {
            if (auto h = handler) h(id, pressed);
        }
        std::vector<std::uint32_t> ids() const {
            std::vector<std::uint32_t> out;
            for (const Call& c : calls) out.push_back(c.id);
            return out;
        }
    };

    explicit ScriptedRegistrar(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool isAvailable() const override { return state_->available; }
    int installationStatus() const override { return state_->installationStatus; }
    // Records the call before looking up the answer, so a refusal is counted as well. A chord
    // scripted as taken, for example, adds an entry to calls but leaves registered as it was.
    HotKeyRegistration registerChord(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        state_->calls.push_back({id, keyCode, modifiers});
        auto it = state_->answers.find({keyCode, modifiers});
        const HotKeyRegistration answer = it == state_->answers.end() ? HotKeyRegistration{} : it->second;
        if (answer.status == Status::registered) state_->registered[id] = {keyCode, modifiers};
        return answer;
    }
    void unregisterChord(std::uint32_t id) override { state_->registered.erase(id); }
    void unregisterAll() override {
        ++state_->unregisterAllCount;
        state_->registered.clear();
    }
    void setHandler(Handler handler) override { state_->handler = std::move(handler); }

private:
    std::shared_ptr<State> state_;
};

constexpr std::uint32_t shift = HotKey::shift, control = HotKey::control, option = HotKey::option, command = HotKey::command;

// The member order matters: manager is declared last and so destroyed first, while the queue and
// the vectors behind its callbacks still exist. Those callbacks capture this, so a Fixture has to
// stay where it was built.
struct Fixture {
    std::shared_ptr<ScriptedRegistrar::State> registrar = std::make_shared<ScriptedRegistrar::State>();
    ManualMainQueue queue;
    std::vector<std::string> presses;
    // Copied out whenever the manager asks, so a test can fill it after construction as long as it
    // does so before update().
    std::vector<GlobalHotKeyManager::SystemChord> reserved;
    std::unique_ptr<GlobalHotKeyManager> manager;

    explicit Fixture(bool available = true, int status = 0) {
        // Set before the manager exists, so that one asking its registrar during construction
        // already sees these values.
        registrar->available = available;
        registrar->installationStatus = status;
        manager = std::make_unique<GlobalHotKeyManager>(
            GlobalHotKeyManager::applicationSignature, std::make_unique<ScriptedRegistrar>(registrar), queue,
            [this](const std::string& id) { presses.push_back(id); }, [this] { return reserved; });
    }
};

HotKeyBinding binding(std::string id, std::string name, std::optional<HotKey> hotKey) {
    return {std::move(id), std::move(name), hotKey};
}

}  // namespace

TEST(GlobalHotKeyManager, SignaturesAreFourCharacterCodes) {
    EXPECT_EQ(GlobalHotKeyManager::applicationSignature, 0x5A52564Bu);  // 'ZRVK'
    EXPECT_EQ(GlobalHotKeyManager::cardSignature, 0x5A564341u);         // 'ZVCA'
    Fixture f;
    EXPECT_EQ(f.manager->signature(), GlobalHotKeyManager::applicationSignature);
    // A working service reports nullopt here, not its status 0.
    EXPECT_EQ(f.manager->installationError(), std::nullopt);
}

// Good and bad bindings share one update, so the expected texts also show which check answers
// first: the chord's own form, then a chord claimed earlier in the list, then the system's
// reserved chords, and last the registrar. A binding without a hot key is passed over and gets no
// error.
TEST(GlobalHotKeyManager, ChecksRunInOrderAndEachFailureHasItsText) {
    Fixture f;
    f.reserved = {{49, 0x1000}};                                                // ⌃Space
    f.registrar->answers[{17, control | option}] = {Status::taken, 0};          // ⌃⌥T
    f.registrar->answers[{3, control | option}] = {Status::failed, 2};          // ⌃⌥F
    // Scripted with number 0, yet the expected text shows -9879, so for this status the number
    // comes from the manager. For failed it is the registrar's own number, here 2.
    f.registrar->answers[{5, control | option}] = {Status::unsupportedKey, 0};  // ⌃⌥G
    // List order decides who owns a chord: first claims key 40 with command and option, so second
    // is refused, and the text gives the owner's display name rather than its id.
    const auto errors = f.manager->update({
        binding("none", "无快捷键", std::nullopt), binding("plain", "单键", HotKey{0, 0}),  // A alone: needs a modifier
        binding("plain-again", "单键二", HotKey{0, 0}),             // an invalid chord claims nothing
        binding("unknown-key", "未知键", HotKey{52, command}),      // not in the key table
        binding("extra-bits", "多余位", HotKey{40, command | 16}),  // a modifier bit beyond the four
        binding("first", "第一个", HotKey{40, command | option}),   // ⌥⌘K: registered
        binding("second", "第二个", HotKey{40, command | option}),  // the same chord
        binding("reserved", "系统", HotKey{49, control}),
        binding("reserved-again", "系统二", HotKey{49, control}),  // claimed although refused
        binding("taken", "被占用", HotKey{17, control | option}), binding("failed", "失败", HotKey{3, control | option}),
        binding("no-key", "无此键", HotKey{5, control | option}),
        binding("f5", "功能键", HotKey{96, 0}),                   // F5 alone is allowed
        binding("shifted", "上档", HotKey{45, shift | command}),  // ⇧⌘N
    });
    const std::string needsModifier = "请同时按住 Super、Ctrl 或 Alt；也可以使用功能键 F1–F20。";
    const std::string unsupported = "这个按键暂不支持，请使用字母、数字、方向键或 F1–F20。";
    // Keyed by binding id and holding failures alone: none, first, f5 and shifted are missing
    // because nothing went wrong for them.
    EXPECT_EQ(errors, (std::map<std::string, std::string>{
                          {"plain", needsModifier},
                          {"plain-again", needsModifier},
                          {"unknown-key", unsupported},
                          {"extra-bits", unsupported},
                          {"second", "快捷键已绑定给 第一个。"},
                          {"reserved", "Ctrl+Space 已被系统快捷键占用，请换一个组合。"},
                          {"reserved-again", "快捷键已绑定给 系统。"},
                          {"taken", "Ctrl+Alt+T 已被其他快捷键占用，请换一个组合。"},
                          {"failed", "无法注册 Ctrl+Alt+F（2），请换一个组合。"},
                          {"no-key", "无法注册 Ctrl+Alt+G（-9879），请换一个组合。"},
                      }));
    // Only chords past every earlier check reach the registrar; failures use up their ids.
    EXPECT_EQ(f.registrar->calls, (std::vector<ScriptedRegistrar::Call>{{1, 40, command | option},
                                                                        {2, 17, control | option},
                                                                        {3, 3, control | option},
                                                                        {4, 5, control | option},
                                                                        {5, 96, 0},
                                                                        {6, 45, shift | command}}));
    // Ids 2, 3 and 4 went to the three chords the registrar refused. They are not handed out
    // again, which leaves the gap between first and f5.
    EXPECT_EQ(f.manager->bindingIDs(), (std::map<std::uint32_t, std::string>{{1, "first"}, {5, "f5"}, {6, "shifted"}}));
    EXPECT_EQ(f.manager->nextRegistrationID(), 7u);
}

// An update does not compare the new list with the old one: b keeps its chord and still moves from
// id 2 to id 3. A new id is what makes a late event of the old registration recognisable.
TEST(GlobalHotKeyManager, EveryUpdateReplacesAllRegistrationsWithFreshIds) {
    Fixture f;
    EXPECT_TRUE(f.manager->update({binding("a", "A", HotKey{0, command}), binding("b", "B", HotKey{11, command})}).empty());
    EXPECT_EQ(f.registrar->registered.size(), 2u);
    EXPECT_TRUE(f.manager->update({binding("b", "B", HotKey{11, command})}).empty());
    EXPECT_EQ(f.registrar->registered,
              (std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>{{3, {11, command}}}));
    EXPECT_EQ(f.manager->bindingIDs(), (std::map<std::uint32_t, std::string>{{3, "b"}}));

    // An empty list unregisters everything.
    EXPECT_TRUE(f.manager->update({}).empty());
    EXPECT_TRUE(f.registrar->registered.empty());
    EXPECT_TRUE(f.manager->bindingIDs().empty());

    // Two bindings with one id: the last text wins.
    const auto errors = f.manager->update({binding("x", "X", HotKey{0, 0}), binding("x", "X", HotKey{52, command})});
    // The first x lacks a modifier and the second names a key outside the table. Both errors land
    // under the same map key, so the later one replaces the earlier.
    EXPECT_EQ(errors.at("x"), "这个按键暂不支持，请使用字母、数字、方向键或 F1–F20。");
}

// The checks that need no service still come first: c hears about its missing modifier, and b
// about a, which claims the chord although it was refused itself. The registrar is not called, so
// no id is used up.
TEST(GlobalHotKeyManager, WithoutTheServiceEveryValidChordGetsTheUnavailableText) {
    Fixture f(false, -1);
    // The registrar's own status, -1 here, which also appears in the text for a.
    EXPECT_EQ(f.manager->installationError(), -1);
    const auto errors = f.manager->update({binding("a", "甲", HotKey{0, command}), binding("b", "乙", HotKey{0, command}),
                                           binding("c", "丙", HotKey{0, 0}), binding("d", "丁", std::nullopt)});
    EXPECT_EQ(errors, (std::map<std::string, std::string>{
                          {"a", "快捷键服务不可用（-1），请重新启动 Zadadizu。"},
                          {"b", "快捷键已绑定给 甲。"},
                          {"c", "请同时按住 Super、Ctrl 或 Alt；也可以使用功能键 F1–F20。"},
                      }));
    EXPECT_TRUE(f.registrar->calls.empty());
    EXPECT_EQ(f.manager->nextRegistrationID(), 1u);
}

// A press counts when its id is registered and not already down, and a release ends the hold.
// Holds are kept per id, so 2 may fire while 1 is still held.
TEST(GlobalHotKeyManager, OnePressPerHoldAndStaleReleasesAreIgnored) {
    Fixture f;
    f.manager->update(
        {binding("next", "下一个", HotKey{45, control | option}), binding("new", "新建", HotKey{11, control | option})});
    auto& r = *f.registrar;
    r.deliver(1, true);
    r.deliver(1, true);  // auto-repeat, or a press the window system repeats
    r.deliver(1, true);
    EXPECT_EQ(f.presses, (std::vector<std::string>{"next"}));
    r.deliver(2, true);  // another chord while the first is held
    r.deliver(1, false);
    r.deliver(1, true);
    EXPECT_EQ(f.presses, (std::vector<std::string>{"next", "new", "next"}));

    // Registered again: the old ids mean nothing, and nothing counts as held.
    f.manager->update(f.manager->desiredBindings());
    // The update moved next to id 3 and new to id 4. Id 1 was down at that moment, so the press of
    // 3 below also proves that the hold was dropped; had it stuck to the binding, next would stay
    // silent.
    r.deliver(1, false);
    r.deliver(2, true);
    EXPECT_EQ(f.presses.size(), 3u);
    r.deliver(3, true);
    EXPECT_EQ(f.presses, (std::vector<std::string>{"next", "new", "next", "next"}));
    r.deliver(99, true);  // never registered
    EXPECT_EQ(f.presses.size(), 4u);
}

// Suspending gives up the registrations but keeps the wanted list. An update in the meantime
// replaces that list without asking the registrar, so its errors first come up when resuming.
TEST(GlobalHotKeyManager, SuspendedItRegistersNothingAndResumesTheLastList) {
    Fixture f;
    f.registrar->answers[{17, control | option}] = {Status::taken, 0};
    f.manager->update({binding("a", "A", HotKey{0, command})});
    f.registrar->deliver(1, true);  // held when the recorder starts
    EXPECT_TRUE(f.manager->setSuspended(true).empty());
    EXPECT_TRUE(f.manager->isSuspended());
    EXPECT_TRUE(f.registrar->registered.empty());
    // Id 1 ended with the suspension, so neither its release nor a new press may add to the one
    // entry from before.
    f.registrar->deliver(1, false);
    f.registrar->deliver(1, true);
    EXPECT_EQ(f.presses, (std::vector<std::string>{"a"}));

    const std::vector<HotKeyBinding> list = {binding("a", "A", HotKey{0, command}),
                                             binding("t", "T", HotKey{17, control | option})};
    EXPECT_TRUE(f.manager->update(list).empty()) << "nothing registered, nothing to report";
    EXPECT_EQ(f.registrar->calls.size(), 1u);
    EXPECT_EQ(f.manager->desiredBindings(), list);

    const auto errors = f.manager->setSuspended(false);
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"t", "Ctrl+Alt+T 已被其他快捷键占用，请换一个组合。"}}));
    // Resuming registers in list order: a gets id 2, and the refused t uses up id 3.
    EXPECT_EQ(f.manager->bindingIDs(), (std::map<std::uint32_t, std::string>{{2, "a"}}));
    f.registrar->deliver(2, true);
    EXPECT_EQ(f.presses, (std::vector<std::string>{"a", "a"}));
}

// stop() is final: later updates and a resume register nothing and report no errors.
TEST(GlobalHotKeyManager, AfterStopNothingIsRegisteredOrDelivered) {
    Fixture f;
    f.manager->update({binding("a", "A", HotKey{0, command})});
    // Copied first because stop() clears the stored handler; the copy must remain callable
    // afterwards and do nothing.
    auto handler = f.registrar->handler;
    f.manager->stop();
    EXPECT_TRUE(f.registrar->registered.empty());
    EXPECT_FALSE(f.registrar->handler) << "the handler is taken away";
    handler(1, true);  // an event already on its way
    EXPECT_TRUE(f.presses.empty());
    EXPECT_TRUE(f.manager->update({binding("a", "A", HotKey{0, command})}).empty());
    EXPECT_TRUE(f.manager->setSuspended(false).empty());
    EXPECT_TRUE(f.registrar->registered.empty());
    EXPECT_EQ(f.registrar->calls.size(), 1u);
}

// Both registrars come from one simulated system, so a chord taken by one manager is refused to
// the other, while ids, presses and errors stay apart.
TEST(GlobalHotKeyManager, TwoManagersKeepTheirOwnChordsAndPresses) {
    auto system = std::make_shared<desktop::SimulatedHotKeys>();
    ManualMainQueue queue;
    std::vector<std::string> app, cards;
    GlobalHotKeyManager application(GlobalHotKeyManager::applicationSignature, system->makeRegistrar(), queue,
                                    [&](const std::string& id) { app.push_back(id); });
    GlobalHotKeyManager island(GlobalHotKeyManager::cardSignature, system->makeRegistrar(), queue,
                               [&](const std::string& id) { cards.push_back(id); });
    EXPECT_TRUE(application.update({binding("veviva.next-task", "跳到下一个任务", HotKey{45, control | option})}).empty());
    // The card group asks for the application's chord too: refused, nothing stolen.
    const auto errors = island.update(
        {binding("approve", "允许", HotKey{0, control | option}), binding("clash", "冲突", HotKey{45, control | option})});
    // island knows nothing of the application's bindings, so this is the system's refusal. The
    // manager's own duplicate check would have named the owner.
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"clash", "Ctrl+Alt+N 已被其他快捷键占用，请换一个组合。"}}));
    // Both managers count their ids from 1; each gets only its own presses.
    EXPECT_EQ(application.bindingIDs().begin()->first, 1u);
    EXPECT_EQ(island.bindingIDs().begin()->first, 1u);
    system->press(45, control | option);
    system->release(45, control | option);
    system->press(0, control | option);
    system->release(0, control | option);
    // Both chords have id 1 in their own manager, so presses routed by id alone would end up in
    // both lists.
    EXPECT_EQ(app, (std::vector<std::string>{"veviva.next-task"}));
    EXPECT_EQ(cards, (std::vector<std::string>{"approve"}));

    // Suspending or emptying one group leaves the other's chords alone.
    application.setSuspended(true);
    EXPECT_TRUE(system->isRegistered(0, control | option));
    EXPECT_FALSE(system->isRegistered(45, control | option));
    island.update({});
    // Registers key 45 again from the remembered list, with no new update().
    application.setSuspended(false);
    EXPECT_TRUE(system->isRegistered(45, control | option));
    EXPECT_FALSE(system->isRegistered(0, control | option));
}

// The chords are given back on the main thread, so a manager destroyed elsewhere leaves that work
// to the queue. Until the queue is drained the chord stays taken.
TEST(GlobalHotKeyManager, ReleasedOffTheMainThreadGivesItsChordsBackOnTheMainQueue) {
    auto system = std::make_shared<desktop::SimulatedHotKeys>();
    ManualMainQueue queue;
    auto manager = std::make_unique<GlobalHotKeyManager>(GlobalHotKeyManager::applicationSignature, system->makeRegistrar(),
                                                         queue, [](const std::string&) {});
    manager->update({binding("a", "A", HotKey{0, command})});
    // join() lets the destruction finish before the checks, so the chord is still registered
    // because the work is queued and not because the thread is late.
    std::thread([&] { manager.reset(); }).join();
    EXPECT_TRUE(system->isRegistered(0, command)) << "not touched off the main thread";
    queue.drain();
    EXPECT_FALSE(system->isRegistered(0, command));

    manager = std::make_unique<GlobalHotKeyManager>(GlobalHotKeyManager::applicationSignature, system->makeRegistrar(),
                                                    queue, [](const std::string&) {});
    manager->update({binding("a", "A", HotKey{0, command})});
    // No drain follows: on this thread the destructor itself must give the chord back.
    manager.reset();
    EXPECT_FALSE(system->isRegistered(0, command)) << "on the main thread: at once";
}
