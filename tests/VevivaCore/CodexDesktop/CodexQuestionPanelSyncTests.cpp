/*
 * Tests how the answered question panel in the Codex window is found, dismissed through the
 * accessibility tree and confirmed closed. The first tests work on plain node lists: window()
 * builds one from a Layout, and the address, target and reason functions are asked about it. The
 * later ones put such a list into a simulated tree with populate() and let RunHarness drive
 * dismissAnsweredPanel() with a manual clock, queue and executor, so waits cost no real time and
 * can be measured. Node ids are list positions, and populate() gives a node the element number id
 * plus one.
 */
#include "VevivaCore/CodexDesktop/CodexQuestionPanelSync.h"

#include "Platform/Log.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::CodexQuestionPanelSync;
using Element = AccessibilityTree::Element;
using Status = AccessibilityTree::Status;

namespace {

// The letters in this id matter: the address test writes them in upper case to show that the
// comparison ignores case.
const std::string panelThread = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string otherThread = "bbbbbbbb-2222-4222-8222-222222222222";
const std::string title = "Which colour?";

// Makes a draft with one question whose title is the text shown in the panel. Without an answer
// the draft stays incomplete. The default labels are those of the radio buttons in Layout, and a
// test that changes one side must think of the other.
CodexAnswerDraft draftWith(std::optional<CodexAnswerDraft::Answer> answer,
                           std::vector<std::string> labels = {"Red", "Blue"}) {
    std::vector<CodexQuestion::Option> choices;
    for (auto& label : labels) choices.push_back({label, ""});
    CodexAnswerDraft draft({CodexQuestion(title, "Colour", choices, true, std::string("item-a"), std::nullopt, 0)});
    if (answer) {
        // The id is taken from the draft, because the answer has to be filed under the id the
        // draft itself uses for the question.
        const std::string id = draft.questions()[0].id;
        if (answer->kind == CodexAnswerDraft::Answer::Kind::option) draft.select(id, answer->text);
        else draft.setCustomAnswer(id, answer->text);
    }
    return draft;
}
const CodexAnswerDraft red = draftWith(CodexAnswerDraft::Answer::option("Red"));

// A node list built in pre-order, ids by position.
class Nodes {
public:
    // The id is the position in the list, so a parent has to be added before its children. The
    // default frame has an area and therefore counts as visible; pass an empty one for a node that
    // should not.
    int add(std::optional<int> parent, std::string role, std::vector<std::string> texts = {},
            ScreenRect frame = {10, 10, 80, 20}) {
        Node node;
        node.id = static_cast<int>(list.size());
        node.parent = parent;
        node.role = std::move(role);
        node.texts = std::move(texts);
        node.frame = frame;
        list.push_back(node);
        return node.id;
    }
    // The reference points into the vector, and a later add() may move its storage, so use it at
    // once and do not keep it.
    Node& operator[](int id) { return list[static_cast<std::size_t>(id)]; }
    std::vector<Node> list;
};

// What a panel fixture looks like.
struct Layout {
    // The defaults together describe a panel that matches the draft `red`, in a view that names
    // panelThread. A test changes the fields it is about and leaves the rest matching.
    std::optional<std::string> address = "app://-/index.html#/local/" + panelThread;
    std::vector<std::string> radios = {"Red", "Blue"};
    // Compared with the radio labels, so an empty text selects none of them.
    std::string selected = "Red";
    std::string typed;
    bool dismissEnabled = true;
    // Lies inside the default panel frame, which spans 100 to 700 across and 500 to 800 down.
    ScreenRect dismissFrame{600, 760, 60, 24};
    int dismissButtons = 1;
    // "Send update" marks a panel whose answer was already given; "Send" is the label of one still
    // waiting for it.
    std::string continueLabel = "Send update";
    bool skip = true;
    ScreenRect panelFrame{100, 500, 600, 300};
    bool webArea = true;
    int panels = 1;
};

// The app's window: a thread view with its transcript (which repeats the question) and the panel.
std::vector<Node> window(const Layout& layout = {}) {
    // With the defaults the ids are 0 application, 1 window, 2 web view, 3 transcript text, 4
    // panel, 5 question, 6 and 7 radio buttons, 8 text field, 9 Skip, 10 Send update and 11
    // Dismiss. Tests name 2 and 4 directly and cut the list by length, so a node added early here
    // shifts what they mean.
    Nodes n;
    int root = n.add(std::nullopt, "AXApplication", {}, {});
    int win = n.add(root, "AXWindow", {"Codex"}, {0, 0, 1200, 900});
    // Without a web view the content hangs on the window itself, and there is no address to read.
    int area = win;
    if (layout.webArea) {
        area = n.add(win, "AXWebArea", {}, {0, 0, 1200, 900});
        n[area].url = layout.address;
    }
    // The same text as in the panel, so finding the question alone does not yet find the panel.
    n.add(area, "AXStaticText", {title});
    for (int p = 0; p < layout.panels; ++p) {
        int panel = n.add(area, "AXGroup", {}, layout.panelFrame);
        n.add(panel, "AXStaticText", {title});
        for (const auto& label : layout.radios) {
            int radio = n.add(panel, "AXRadioButton", {label});
            n[radio].selected = label == layout.selected;
        }
        n.add(panel, "AXTextField", {layout.typed});
        if (layout.skip) n.add(panel, "AXButton", {"Skip"});
        n.add(panel, "AXButton", {layout.continueLabel});
        for (int d = 0; d < layout.dismissButtons; ++d) {
            int dismiss = n.add(panel, "AXButton", {"Dismiss"}, layout.dismissFrame);
            n[dismiss].enabled = layout.dismissEnabled;
        }
    }
    return n.list;
}

// Returns the first match in pre-order, so for the question title that is the transcript's node
// and not the panel's. The result is -1 when no node has the text.
int firstWithText(const std::vector<Node>& nodes, const std::string& text) {
    for (const auto& node : nodes)
        for (const auto& each : node.texts)
            if (each == text) return node.id;
    return -1;
}

}  // namespace

TEST(CodexQuestionPanelAddresses, WhichAddressesNameTheThread) {
    const std::string upper = "AAAAAAAA-1111-4111-8111-111111111111";
    struct Case {
        std::optional<std::string> address;
        bool identifies, hasThread;
    };
    // The first flag needs the right thread and an accepted kind of address: the https address
    // holds the right id and still does not identify the thread. The second asks just whether a
    // thread id is there. An id in the query counts for neither.
    const Case cases[] = {
        {"app://-/index.html#/local/" + upper, true, true},
        {"codex://threads/" + panelThread, true, true},
        {"CODEX://threads/" + panelThread, true, true},
        {"file:///tmp/" + panelThread + "/view", true, true},
        {"https://chat.example/" + panelThread, false, true},
        {"app://-/index.html#/local/" + otherThread, false, true},
        {"app://-/index.html", false, false},
        {"app://-/index.html?thread=" + panelThread, false, false},
        {"app://-/ind ex.html#/" + panelThread, false, false},  // no URL
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identifiesThread(c.address, panelThread), c.identifies) << c.address.value_or("(none)");
        EXPECT_EQ(hasThreadID(c.address), c.hasThread) << c.address.value_or("(none)");
    }
    // The last path part equals the wanted thread here, but the thread itself is no UUID, so equal
    // text is not enough.
    EXPECT_FALSE(identifiesThread(std::optional<std::string>("app://-/not-a-thread"), "not-a-thread"));
}

TEST(CodexQuestionPanelAddresses, AThreadlessViewIsTheThreadsThroughItsCurrentLink) {
    // Builds an application and a web view with node id 1, lets the caller fill the view, then
    // asks whether the view belongs to panelThread. The default address names no thread, which
    // leaves the links to decide.
    auto view = [](std::function<void(Nodes&, int area)> build, std::optional<std::string> address = "app://-/index.html") {
        Nodes n;
        int root = n.add(std::nullopt, "AXApplication");
        int area = n.add(root, "AXWebArea", {}, {0, 0, 1000, 800});
        n[area].url = address;
        build(n, area);
        return identifiesThread(n.list, area, panelThread);
    };
    // The link's address names the target thread, and `current` is its own mark; the cases below
    // put the mark on other nodes to see which of them count.
    auto link = [](Nodes& n, int parent, bool current, const std::string& target = panelThread) {
        int id = n.add(parent, "AXLink", {"Thread"});
        n[id].url = "codex://threads/" + target;
        n[id].current = current;
        return id;
    };
    EXPECT_TRUE(view([&](Nodes& n, int area) { link(n, area, true); }));
    EXPECT_FALSE(view([&](Nodes& n, int area) { link(n, area, false); }));
    EXPECT_FALSE(view([&](Nodes& n, int area) { link(n, area, true, otherThread); }));
    // The mark may sit on a container between the link and the view, such as the row around it.
    EXPECT_TRUE(view([&](Nodes& n, int area) {
        int row = n.add(area, "AXGroup");
        n[row].current = true;
        link(n, row, false);
    }));
    EXPECT_FALSE(view([&](Nodes& n, int area) {
        n[area].current = true;  // the view's own mark does not count
        link(n, area, false);
    }));
    EXPECT_FALSE(view([&](Nodes& n, int area) {
        int id = link(n, area, true);
        n[id].frame = {};  // not visible
    }));
    EXPECT_FALSE(view([&](Nodes& n, int) { link(n, 0, true); }));  // outside the view
    // The walk goes from the link up to the view. With 38 groups it visits 1 link + 38 groups + 1
    // view = 40 nodes; with 39 the view would be the 41st and is not reached.
    auto deep = [&](int levels) {
        return view([&](Nodes& n, int area) {
            int parent = area;
            for (int i = 0; i < levels; ++i) parent = n.add(parent, "AXGroup");
            link(n, parent, true);
        });
    };
    EXPECT_TRUE(deep(38));   // the view is the 40th node of the walk
    EXPECT_FALSE(deep(39));  // the 41st
    // A view that names another thread is not this one's, whatever its links say.
    EXPECT_FALSE(view([&](Nodes& n, int area) { link(n, area, true); }, "file:///" + otherThread));
    // Node 0 does not exist in an empty list, and the answer must be false rather than a read past
    // the end.
    EXPECT_FALSE(identifiesThread(std::vector<Node>{}, 0, panelThread));
}

TEST(CodexQuestionPanelTarget, FindsExactlyTheAnsweredPanel) {
    auto nodes = window();
    auto found = target(nodes, panelThread, red, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->webAreaID, 2);
    EXPECT_EQ(found->panelID, 4);
    // Checked by its text, since the button's id depends on how many radio buttons and other
    // controls come before it.
    EXPECT_EQ(nodes[static_cast<std::size_t>(found->dismissID)].texts, std::vector<std::string>{"Dismiss"});

    // Free text: the field shows it trimmed and no choice is selected.
    auto typed = draftWith(CodexAnswerDraft::Answer::custom("  teal\n"));
    // "  teal\n" is trimmed to "teal" before the comparison. The next line shows that the field's
    // own text is not trimmed to fit, and the one after that a selected choice rules out a
    // free-text match.
    EXPECT_TRUE(target(window({.selected = "", .typed = "teal"}), panelThread, typed, true));
    EXPECT_FALSE(target(window({.selected = "", .typed = "  teal\n"}), panelThread, typed, true));
    EXPECT_FALSE(target(window({.selected = "Red", .typed = "teal"}), panelThread, typed, true));
    // A question without choices and a panel without radio buttons.
    auto open = draftWith(CodexAnswerDraft::Answer::custom("x"), {});
    EXPECT_TRUE(target(window({.radios = {}, .selected = "", .typed = "x"}), panelThread, open, true));
}

TEST(CodexQuestionPanelTarget, PanelsThatAreNotTargets) {
    struct Case {
        const char* why;
        Layout layout;
        // Rows that leave the draft out are tried with the matching answer, so what is refused
        // there is the layout.
        CodexAnswerDraft draft = red;
    };
    // A row spoils one thing about a panel that would otherwise be found. The outside panel starts
    // at x = 1300, past the view's right edge at 1200; the tall one has the view's full height of
    // 900. Two qualifying panels are refused because there is no telling which one was answered.
    const Case cases[] = {
        {"another choice is selected", {.selected = "Blue"}},
        {"the free-text field is not blank", {.typed = "and more"}},
        {"a disabled dismiss button", {.dismissEnabled = false}},
        {"an invisible dismiss button", {.dismissFrame = {600, 760, 0, 24}}},
        {"two dismiss buttons in one container", {.dismissButtons = 2}},
        {"one radio button too many", {.radios = {"Red", "Blue", "Green"}}},
        {"one too few", {.radios = {"Red"}}},
        {"no skip button", {.skip = false}},
        {"only a submit button while the answer must show", {.continueLabel = "Send"}},
        {"a panel too narrow", {.panelFrame = {100, 500, 150, 300}}},
        {"a panel as tall as its view", {.panelFrame = {0, 0, 600, 900}}},
        {"a panel outside its view", {.panelFrame = {1300, 500, 600, 300}}},
        {"another thread's view", {.address = "app://-/index.html#/local/" + otherThread}},
        {"a view that is no app address", {.address = "https://example.com/"}},
        {"two qualifying panels", {.panels = 2}},
        {"an incomplete draft", {}, draftWith(std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_FALSE(target(window(c.layout), panelThread, c.draft, true)) << c.why;

    // Without the answer test, submit labels count and one of several panels will do.
    EXPECT_TRUE(target(window({.continueLabel = "Send"}), panelThread, red, false));
    // These two layouts were refused above. The last argument alone makes the difference, as it
    // switches off the test of the shown answer.
    EXPECT_TRUE(target(window({.panels = 2}), panelThread, red, false));
    EXPECT_TRUE(target(window({.selected = "Blue"}), panelThread, red, false));
    // A threadless app address is accepted as it stands.
    EXPECT_TRUE(target(window({.address = "app://-/index.html"}), panelThread, red, true));
    // With an address that names no thread there is nothing to compare, so even a thread that is
    // no UUID gets through.
    EXPECT_TRUE(target(window({.address = "app://-/index.html"}), "not-a-uuid", red, true));
}

TEST(CodexQuestionPanelTarget, ReasonsWhenNoPanelIsFound) {
    auto noPanel = window();
    noPanel.resize(4);  // the view and its transcript only
    // The transcript repeats the question, so its text has to go as well; otherwise the question
    // would still be on the screen.
    noPanel[3].texts = {"Something else"};
    struct Case {
        const char* why;
        std::vector<Node> nodes;
        const char* reason;
    };
    // The reason depends on how far the search got: question not shown, no answered state, no view
    // for this thread, and a mismatch when the view fits but the panel's answer does not. The web
    // view missing and another thread's view share one reason.
    const Case cases[] = {
        {"nothing at all", {}, reasons::notShown},
        {"no panel", noPanel, reasons::notShown},
        {"no answered state", window({.continueLabel = "Send"}), reasons::noAnsweredState},
        {"no web view", window({.webArea = false}), reasons::noThreadAddress},
        {"the thread's view, but the panel does not match", window({.selected = "Blue"}), reasons::mismatch},
        {"a threadless app view", window({.address = "app://-/index.html", .selected = "Blue"}), reasons::mismatch},
        {"another thread's view", window({.address = "codex://threads/" + otherThread}), reasons::noThreadAddress},
    };
    for (const auto& c : cases) EXPECT_EQ(unavailableReason(c.nodes, panelThread, red), c.reason) << c.why;
}

// MARK: the run over a simulated tree

namespace {

AccessibilityTree::Read textValue(std::string text) { return {Status::success, AccessibilityTree::Value(std::move(text))}; }

// Puts a node list into the simulated tree as the elements the app would show (element = id + 1).
void populate(SimulatedAccessibilityTree& tree, const std::vector<Node>& nodes) {
    for (const auto& node : nodes) {
        SimulatedAccessibilityTree::Node element;
        element.role = node.role;
        if (node.parent) element.parent = static_cast<Element>(*node.parent + 1);
        // A frame of zeros is left out instead of being written, so the node has no frame
        // attribute in the tree.
        if (node.frame != ScreenRect{}) element.frame = node.frame;
        // Text fields carry their text as the value. Other roles carry the first text as title and
        // the second as description, and further ones are dropped, so a fixture with three texts
        // would not survive the round trip.
        if (node.role == "AXTextField" || node.role == "AXTextArea") {
            if (!node.texts.empty()) element.attributes["AXValue"] = textValue(node.texts[0]);
        } else {
            const char* names[] = {"AXTitle", "AXDescription"};
            for (std::size_t i = 0; i < node.texts.size() && i < 2; ++i)
                element.attributes[names[i]] = textValue(node.texts[i]);
        }
        if (node.url) element.attributes["AXURL"] = {Status::success, AccessibilityTree::URL{*node.url}};
        // Written for disabled nodes alone. The snapshot test compares the result with window(),
        // which proves that an absent attribute reads as enabled.
        if (!node.enabled) element.attributes["AXEnabled"] = {Status::success, false};
        // A radio button reports its selection as a number, 1 or 0, and not as a Boolean.
        if (node.role == "AXRadioButton") element.attributes["AXValue"] = {Status::success, node.selected ? 1.0 : 0.0};
        if (node.current) element.attributes["AXARIACurrent"] = textValue("page");
        tree.add(static_cast<Element>(node.id + 1), element);
    }
}

struct RunHarness {
    std::shared_ptr<SimulatedAccessibilityTree> tree = std::make_shared<SimulatedAccessibilityTree>();
    std::shared_ptr<SimulatedCodexDesktopAppLocator> locator = std::make_shared<SimulatedCodexDesktopAppLocator>();
    // The queue is built on this same clock, so advancing the queue also moves the time the run
    // reads. The clock must stay declared before the queue.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1000));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::vector<std::string> logLines;
    int reads = 0;

    RunHarness(const std::vector<Node>& nodes = window()) {
        populate(*tree, nodes);
        // Two processes run, but just 77 gets an application element. It is element 1, the node
        // with id 0 in the list.
        locator->setRunning({{.process = {.pid = 77}}, {.process = {.pid = 78}}});
        tree->setApplication(77, 1);
        tree->onRead([this](Element, std::string_view) { ++reads; });
        // The sink is global and the lambda holds `this`, so the harness must stay where it is and
        // must take the sink away when it ends. Lines of other categories are ignored.
        Log::setSink([this](Log::Level, std::string_view category, std::string_view message) {
            if (category == "codex-panel-sync") logLines.emplace_back(message);
        });
    }
    // Without this the global sink would keep calling into a destroyed harness.
    ~RunHarness() { Log::setSink(nullptr); }

    Services services() {
        return {.tree = tree, .locator = locator, .executor = executor, .mainQueue = queue, .clock = clock};
    }

    // Drives the run to its end; `between` runs once the run has started.
    Outcome run(const CodexAnswerDraft& draft = red, std::function<void(Cancellation&)> between = {}) {
        std::optional<Outcome> outcome;
        auto cancellation = dismissAnsweredPanel(panelThread, draft, services(), [&](Outcome o) { outcome = o; });
        // Runs the first stage before `between`, so that a cancellation arrives with the run under
        // way but before its first pass.
        executor->runAll();
        if (between) between(*cancellation);
        // A limit against a run that does not finish: 1000 steps of 0.05 s are 50 s of simulated
        // time, while the longest run expected here takes 2.2 s.
        for (int guard = 0; guard < 1000; ++guard) {
            executor->runAll();
            queue->drain();
            // Checked before the clock moves on, so the clock still shows the moment the run ended
            // and tests can measure it.
            if (outcome) break;
            // The run's waits of 0.15, 0.2 and 0.25 s are whole multiples of this step. A coarser
            // step would let the measured times overshoot.
            queue->advance(0.05);
        }
        return outcome.value_or(Outcome::unavailable("the run never ended"));
    }

    int passes() const {
        int count = 0;
        // Of the log lines a run writes, the summary of a pass is the one with " nodes=" in it, so
        // counting them counts the passes. The comparison adds 1 or 0.
        for (const auto& line : logLines) count += line.find(" nodes=") != std::string::npos;
        return count;
    }
    std::vector<SimulatedAccessibilityTree::Performed> presses() const { return tree->actions(); }
};

}  // namespace

TEST(CodexQuestionPanelSnapshot, ReadsWhatTheTreeShows) {
    RunHarness h;
    auto snapshot = Snapshot::read(*h.tree, 1, *h.clock);
    EXPECT_TRUE(snapshot.complete);
    // A full round trip: what populate() wrote must read back equal to the list it came from, ids
    // and order included.
    EXPECT_EQ(snapshot.nodes, window());
    EXPECT_EQ(snapshot.elements.at(4), 5u);

    // Missing values and unsupported attributes are just absent; any other failure marks it incomplete.
    SimulatedAccessibilityTree::Node field{.role = "AXTextArea"};
    h.tree->add(100, field);
    SimulatedAccessibilityTree::Node link{.role = "AXLink", .parent = 100};
    // The address is given as plain text here, not as a URL value as in populate(), and both forms
    // are read.
    link.attributes["AXURL"] = textValue("codex://threads/x");
    link.attributes["AXTitle"] = {Status::attributeUnsupported, std::nullopt};
    link.attributes["AXEnabled"] = {Status::success, std::string("yes")};  // not a Boolean: absent
    h.tree->add(101, link);
    auto small = Snapshot::read(*h.tree, 100, *h.clock);
    EXPECT_TRUE(small.complete);
    ASSERT_EQ(small.nodes.size(), 2u);
    // A text field without a value still yields one empty text, so it can be told to be blank.
    EXPECT_EQ(small.nodes[0].texts, std::vector<std::string>{""});
    EXPECT_EQ(small.nodes[1].url, "codex://threads/x");
    EXPECT_TRUE(small.nodes[1].enabled);
    // Ids count from the element the reading began at, not from the application: element 100 is
    // node 0 and element 101 its child.
    EXPECT_EQ(small.nodes[1].parent, 0);
    link.attributes["AXTitle"] = {Status::cannotComplete, std::nullopt};
    h.tree->add(101, link);
    EXPECT_FALSE(Snapshot::read(*h.tree, 100, *h.clock).complete);
}

TEST(CodexQuestionPanelSnapshot, LimitsMakeItIncomplete) {
    SimulatedAccessibilityTree deep;
    // A single chain of 41 elements, one level deeper than is read. The result holds the first 40
    // and is marked incomplete.
    for (Element e = 1; e <= 41; ++e)
        deep.add(e, {.role = "AXGroup", .parent = e == 1 ? std::nullopt : std::optional<Element>(e - 1)});
    ManualClock clock;
    auto snapshot = Snapshot::read(deep, 1, clock);
    EXPECT_FALSE(snapshot.complete);
    EXPECT_EQ(snapshot.nodes.size(), 40u);
    // Exactly at the limit of 40 levels, which is still complete.
    deep.remove(41);
    EXPECT_TRUE(Snapshot::read(deep, 1, clock).complete);

    SimulatedAccessibilityTree wide;
    wide.add(1, {.role = "AXGroup"});
    // One group and 2000 buttons make 2001 elements, one more than the limit.
    for (Element e = 2; e <= 2001; ++e) wide.add(e, {.role = "AXButton", .parent = 1});
    auto many = Snapshot::read(wide, 1, clock);
    EXPECT_FALSE(many.complete);
    EXPECT_EQ(many.nodes.size(), 2000u);

    // Time: an element is not begun 0.8 s after the start.
    SimulatedAccessibilityTree slow;
    slow.add(1, {.role = "AXGroup"});
    slow.add(2, {.role = "AXButton", .parent = 1});
    slow.add(3, {.role = "AXButton", .parent = 1});
    // Moves the clock while element 2 is being read, which puts the deadline between it and
    // element 3.
    slow.onRead([&](Element element, std::string_view name) {
        if (element == 2 && name == "AXRole") clock.advance(0.8);
    });
    auto late = Snapshot::read(slow, 1, clock);
    EXPECT_FALSE(late.complete);
    EXPECT_EQ(late.nodes.size(), 2u);  // the element under way is read in full
}

TEST(CodexQuestionPanelSync, PressesTheDismissButtonAndConfirmsThePanelClosed) {
    RunHarness h;
    h.tree->onAction([&](Element element, std::string_view) {
        h.tree->remove(5);  // the app closes the panel (element of node 4)
        (void)element;
        return Status::success;
    });
    EXPECT_EQ(h.run(), Outcome::closed());
    auto presses = h.presses();
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].action, "AXPress");
    // Dismiss is node 11, so the press must go to element 12.
    EXPECT_EQ(presses[0].element, static_cast<Element>(firstWithText(window(), "Dismiss") + 1));
    EXPECT_EQ(
        h.tree->writes(),
        (std::vector<SimulatedAccessibilityTree::Written>{{1, "AXManualAccessibility", AccessibilityTree::Value(true)}}));
    // The timeout is set on the application element alone, before an unresponsive app could hold
    // up the run.
    EXPECT_EQ(h.tree->messagingTimeouts(), (std::map<Element, double>{{1, 0.15}}));
    // Activation, the 0.2 s wait, one pass, the press and one check 0.15 s later.
    EXPECT_EQ(h.passes(), 1);
    EXPECT_EQ(secondsBetween(dateFromSeconds(1000), h.clock->now()), 0.35);
    EXPECT_EQ(h.logLines.front(), "thread=" + panelThread + " accessibilityActivation=0");
    // The twelve nodes are the application, window, view, transcript text and panel, plus the
    // panel's text, two radio buttons, field and three buttons. There are two prompts because the
    // transcript repeats the question.
    EXPECT_EQ(h.logLines[1],
              "thread=" + panelThread + " nodes=12 complete=1 webAreas=1 matchingRoutes=1 prompts=2 updates=1 dismissals=1");
    EXPECT_EQ(h.logLines.back(), "thread=" + panelThread + " delivery=confirmed panel=closed");
}

TEST(CodexQuestionPanelSync, EveryWayItEndsUnconfirmed) {
    // A draft with two questions. It is built once and shared by the table below.
    auto twoQuestions = [] {
        CodexQuestion one("First?", {"A"}), two("Second?", {"B"});
        one.sourceItemID = "s";
        return CodexAnswerDraft({one, two});
    }();
    auto noPanel = window();
    // Keeps the application, window and view. The transcript goes too, since it would still show
    // the question.
    noPanel.resize(3);
    struct Case {
        const char* why;
        std::vector<Node> nodes;
        std::function<void(RunHarness&)> prepare;
        CodexAnswerDraft draft;
        std::string reason;
        int passes;
    };
    // The last column is the number of full passes: 0 when the run ends before looking at the
    // window, 1 when a panel was found and pressed, 8 when the search used up its tries. The row
    // with two questions also has Codex stopped, which shows that the questions are checked before
    // the running app is looked for.
    const Case cases[] = {
        {"no permission", window(), [](RunHarness& h) { h.tree->setTrusted(false); }, red, reasons::noPermission, 0},
        {"two questions, Codex not even running", window(), [](RunHarness& h) { h.locator->setRunning({}); }, twoQuestions,
         reasons::severalQuestions, 0},
        {"Codex not running", window(), [](RunHarness& h) { h.locator->setRunning({}); }, red, reasons::notRunning, 0},
        {"the press is refused", window(),
         [](RunHarness& h) { h.tree->onAction([](Element, std::string_view) { return Status::cannotComplete; }); }, red,
         reasons::pressRefused, 1},
        {"pressed, but the panel stays", window(), [](RunHarness&) {}, red, reasons::stillShowing, 1},
        {"pressed while the user moved to another thread", window(),
         [](RunHarness& h) {
             // The panel disappears, but the view now names another thread. A missing panel proves
             // nothing there, so the run must not report it closed.
             h.tree->onAction([&h](Element, std::string_view) {
                 h.tree->remove(5);
                 auto area = SimulatedAccessibilityTree::Node{
                     .role = "AXWebArea", .parent = 2, .frame = ScreenRect{0, 0, 1200, 900}};
                 area.attributes["AXURL"] = {Status::success,
                                             AccessibilityTree::URL{"app://-/index.html#/local/" + otherThread}};
                 // Adding element 3 again replaces the view that was there, now with the other
                 // thread's address.
                 h.tree->add(3, area);
                 return Status::success;
             });
         },
         red, reasons::stillShowing, 1},
        {"pressed, but the view then cannot be read in full", window(),
         [](RunHarness& h) {
             h.tree->onAction([&h](Element, std::string_view) {
                 h.tree->remove(5);
                 // A child of the view whose title fails to read. The panel is gone, yet an
                 // incomplete snapshot could have missed it, so closing is not confirmed.
                 SimulatedAccessibilityTree::Node broken{.role = "AXGroup", .parent = 3};
                 broken.attributes["AXTitle"] = {Status::failure, std::nullopt};
                 h.tree->add(500, broken);
                 return Status::success;
             });
         },
         red, reasons::stillShowing, 1},
        {"the tree cannot be read in full", window(),
         [](RunHarness& h) {
             // The same failing node, but present from the start: no snapshot is complete, so no
             // panel is pressed although a matching one is there.
             SimulatedAccessibilityTree::Node broken{.role = "AXGroup", .parent = 3};
             broken.attributes["AXTitle"] = {Status::failure, std::nullopt};
             h.tree->add(500, broken);
         },
         red, reasons::incomplete, 8},
        {"no panel", noPanel, [](RunHarness&) {}, red, reasons::notShown, 8},
        {"the panel shows another answer", window({.selected = "Blue"}), [](RunHarness&) {}, red, reasons::mismatch, 8},
        {"no answered state", window({.continueLabel = "Send"}), [](RunHarness&) {}, red, reasons::noAnsweredState, 8},
        {"another thread's view", window({.address = "codex://threads/" + otherThread}), [](RunHarness&) {}, red,
         reasons::noThreadAddress, 8},
    };
    for (const auto& c : cases) {
        // A new harness for each case, as presses, log lines and the clock carry over within one.
        RunHarness h(c.nodes);
        c.prepare(h);
        EXPECT_EQ(h.run(c.draft), Outcome::unavailable(c.reason)) << c.why;
        EXPECT_EQ(h.passes(), c.passes) << c.why;
        if (c.passes == 8) {
            // The 0.2 s wait and eight passes 0.25 s apart.
            EXPECT_NEAR(secondsBetween(dateFromSeconds(1000), h.clock->now()), 2.2, 1e-9) << c.why;
            EXPECT_TRUE(h.presses().empty()) << c.why;
        }
        if (c.reason == reasons::stillShowing) {
            // One press and no repeat: a second could hit something else that has taken the
            // panel's place.
            EXPECT_EQ(h.presses().size(), 1u) << c.why;
            // The panel is checked eight times, 0.15 s apart, which ends the run at 1.4 s.
            EXPECT_NEAR(secondsBetween(dateFromSeconds(1000), h.clock->now()), 0.2 + 8 * 0.15, 1e-9) << c.why;
        }
        if (c.reason == reasons::noPermission) {
            // Without permission the run must end before it touches the tree, for reading as well
            // as for the activation write.
            EXPECT_EQ(h.reads, 0) << c.why;
            EXPECT_TRUE(h.tree->writes().empty()) << c.why;
        }
        // The answer counts as delivered whatever becomes of the panel, so the line says
        // delivery=confirmed even when closing failed.
        EXPECT_EQ(h.logLines.back(), "thread=" + panelThread + " delivery=confirmed panel=unconfirmed reason=" + c.reason)
            << c.why;
    }
}

TEST(CodexQuestionPanelSync, CancellationIsSeenAtTheStartOfAPass) {
    RunHarness h;
    // run() calls this after the first stage and before the 0.2 s wait is over, so the first pass
    // finds the run cancelled and does not read the window.
    EXPECT_EQ(h.run(red, [](Cancellation& cancellation) { cancellation.cancel(); }),
              Outcome::unavailable(reasons::cancelled));
    EXPECT_EQ(h.passes(), 0);
    EXPECT_TRUE(h.presses().empty());
}

TEST(CodexQuestionPanelSync, LinuxHasNoTreeToRead) {
    auto queue = std::make_shared<ManualMainQueue>();
    auto executor = std::make_shared<ManualExecutor>();
    std::optional<Outcome> outcome;
    // Tree, locator and clock are left null, so the run has to stop at the permission check,
    // before it needs them. The returned handle is dropped, which must not cancel the run.
    dismissAnsweredPanel(panelThread, red, {.executor = executor, .mainQueue = queue}, [&](Outcome o) { outcome = o; });
    executor->runAll();
    queue->drain();
    EXPECT_EQ(outcome, Outcome::unavailable(reasons::noPermission));
}
