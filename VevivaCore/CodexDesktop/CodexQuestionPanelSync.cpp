/*
 * Closes an answered question panel in the desktop app by reading its accessibility tree and
 * pressing the panel's dismiss button. dismissAnsweredPanel queues a Run, whose start finds the
 * app, whose locate reads snapshots until target singles out one panel showing the given answer,
 * and whose confirm reads again after the press until that panel is gone. Matching works on the
 * flat node list of a Snapshot, while live elements are needed just for the press and for
 * recognizing the same web area later. Steps run on the executor, their delays and the completion
 * go through the main queue, and the Run carries state between them.
 */
#include "VevivaCore/CodexDesktop/CodexQuestionPanelSync.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <cctype>
#include <cmath>
#include <unordered_map>

namespace veviva::CodexQuestionPanelSync {

namespace {

using Element = AccessibilityTree::Element;
using Status = AccessibilityTree::Status;
constexpr const char* logCategory = "codex-panel-sync";

bool isBlank(const std::string& value) { return text::trim(value).empty(); }
bool isNonEmpty(const ScreenRect& rect) { return rect.width != 0 && rect.height != 0; }
// The comparisons are strict, so rectangles that merely share an edge do not intersect: one
// spanning x 0 to 100 and one starting at 100 fail at 100 < 100.
bool intersects(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool containsText(const Node& node, const std::string& value) {
    for (const auto& text : node.texts)
        if (text == value) return true;
    return false;
}

// Ignores whether the button is enabled or has a size. target counts dismiss buttons this way, so
// even a disabled one makes a candidate panel ambiguous.
bool isButtonWithLabel(const Node& node, const std::set<std::string>& labels) {
    if (node.role != "AXButton") return false;
    for (const auto& text : node.texts)
        if (labels.count(text)) return true;
    return false;
}

bool isUsableButtonWithLabel(const Node& node, const std::set<std::string>& labels) {
    return isButtonWithLabel(node, labels) && node.enabled && isNonEmpty(node.frame);
}

bool isTextEntry(const Node& node) { return node.role == "AXTextArea" || node.role == "AXTextField"; }

// Node ids to nodes, for parent walks.
class Index {
public:
    // The index keeps pointers into the vector, which must outlive it and not be resized
    // meanwhile. If an id occurs twice, the first node wins.
    explicit Index(const std::vector<Node>& nodes) {
        for (const auto& node : nodes) byID_.emplace(node.id, &node);
    }
    const Node* find(int id) const {
        auto it = byID_.find(id);
        return it == byID_.end() ? nullptr : it->second;
    }
    const Node* parentOf(const Node& node) const { return node.parent ? find(*node.parent) : nullptr; }
    // Whether `ancestor` is among the node's `limit` nearest ancestors.
    bool hasAncestor(const Node& node, int ancestor, int limit) const {
        const Node* current = &node;
        // The limit also ends the walk should parent links form a loop.
        for (int step = 0; step < limit; ++step) {
            current = parentOf(*current);
            if (!current) return false;
            if (current->id == ancestor) return true;
        }
        return false;
    }

private:
    std::unordered_map<int, const Node*> byID_;
};

// The panel itself plus its descendants down to 39 levels, in list order. Each call walks up from
// every node, so its cost grows with both node count and depth.
std::vector<const Node*> subtree(const std::vector<Node>& nodes, const Index& index, const Node& panel) {
    std::vector<const Node*> out;
    for (const auto& node : nodes)
        if (node.id == panel.id || index.hasAncestor(node, panel.id, 39)) out.push_back(&node);
    return out;
}

// MARK: addresses

struct ParsedURL {
    std::string scheme;  // as written; empty without one
    // Percent-decoded, with empty pieces left out.
    std::vector<std::string> pathComponents;
    // Kept as written, without percent decoding, and without the leading "#".
    std::optional<std::string> fragment;
};

bool isURLCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    static const std::string allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(static_cast<char>(c)) != std::string::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fails on a "%" that lacks two hex digits after it. "%41" gives 4 * 16 + 1 = 65, the letter A.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Checks the characters first, then strips scheme, fragment, query and host in that order and
// splits what is left into path components. An absent or empty address, a character outside the
// URL set or a broken escape gives nothing.
std::optional<ParsedURL> parseURL(const std::optional<std::string>& address) {
    if (!address || address->empty()) return std::nullopt;
    const std::string& text = *address;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!isURLCharacter(c)) return std::nullopt;
        if (c == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0))
            return std::nullopt;
    }
    ParsedURL url;
    std::string_view rest = text;
    // A leading word counts as a scheme only if a colon follows it directly; otherwise the text
    // stays whole and is treated as a path.
    if (std::isalpha(static_cast<unsigned char>(rest.front()))) {
        std::size_t at = 1;
        while (at < rest.size() &&
               (std::isalnum(static_cast<unsigned char>(rest[at])) || rest[at] == '+' || rest[at] == '-' || rest[at] == '.'))
            ++at;
        if (at < rest.size() && rest[at] == ':') {
            url.scheme = std::string(rest.substr(0, at));
            rest = rest.substr(at + 1);
        }
    }
    // The fragment goes before the query, because a "?" after the "#" belongs to the fragment.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
    if (rest.substr(0, 2) == "//") {
        std::size_t slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::size_t at = 0;
    while (at <= rest.size()) {
        std::size_t end = rest.find('/', at);
        if (end == std::string_view::npos) end = rest.size();
        if (end > at) {
            // Decoding happens after the split, so an escaped slash stays inside its component
            // instead of making two.
            auto decoded = percentDecoded(rest.substr(at, end - at));
            if (!decoded) return std::nullopt;
            url.pathComponents.push_back(*decoded);
        }
        at = end + 1;
    }
    return url;
}

std::vector<std::string> fragmentPieces(const ParsedURL& url) {
    std::vector<std::string> out;
    if (!url.fragment) return out;
    std::string_view fragment = *url.fragment;
    std::size_t at = 0;
    while (at <= fragment.size()) {
        std::size_t end = fragment.find('/', at);
        if (end == std::string_view::npos) end = fragment.size();
        if (end > at) out.emplace_back(fragment.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// An "app" or "file" address (scheme as written) that names no thread at all.
bool isThreadlessAppAddress(const std::optional<std::string>& address) {
    auto url = parseURL(address);
    // The scheme is compared with its case as written, and "codex" is not accepted here although
    // identifiesThread allows it.
    return url && (url->scheme == "app" || url->scheme == "file") && !hasThreadID(address);
}

}  // namespace

// The labels are matched as whole texts, so another wording or interface language needs its own
// entry. The set is static, which keeps the returned reference valid.
const std::set<std::string>& dismissLabels() {
    static const std::set<std::string> labels{"Dismiss", "关闭", "收起", "忽略"};
    return labels;
}
// The update button marks a panel whose question already has an answer; locate accepts no other
// continue label before it presses.
const std::set<std::string>& updateLabels() {
    static const std::set<std::string> labels{"Send update", "发送更新"};
    return labels;
}
const std::set<std::string>& skipLabels() {
    static const std::set<std::string> labels{"Skip", "跳过"};
    return labels;
}
// Accepted as continue labels only when target is called without requiring a synchronized answer.
const std::set<std::string>& submitLabels() {
    static const std::set<std::string> labels{"Send", "发送", "Next", "下一题", "下一步"};
    return labels;
}

// The thread id must equal a whole path component or fragment piece, ignoring case; an id that is
// part of a longer component or sits in the query does not count. An id that is not a canonical
// UUID matches nothing.
bool identifiesThread(const std::optional<std::string>& address, const std::string& threadID) {
    if (!uuid::isCanonical(threadID)) return false;
    auto url = parseURL(address);
    if (!url) return false;
    std::string scheme = text::lowercasedASCII(url->scheme);
    if (scheme != "app" && scheme != "codex" && scheme != "file") return false;
    const std::string wanted = text::lowercased(threadID);
    for (const auto& component : url->pathComponents)
        if (text::lowercased(component) == wanted) return true;
    for (const auto& piece : fragmentPieces(*url))
        if (text::lowercased(piece) == wanted) return true;
    return false;
}

// Looks for a UUID of some thread whatever the scheme is, so callers can tell an address that
// names another thread from one that names none.
bool hasThreadID(const std::optional<std::string>& address) {
    auto url = parseURL(address);
    if (!url) return false;
    for (const auto& component : url->pathComponents)
        if (uuid::isCanonical(component)) return true;
    for (const auto& piece : fragmentPieces(*url))
        if (uuid::isCanonical(piece)) return true;
    return false;
}

// Decides whether a web area shows the thread. Its own address settles it if that holds a thread
// id; otherwise a visible link to the thread must lie inside the area and be marked as current,
// either itself or through an ancestor below the area.
bool identifiesThread(const std::vector<Node>& nodes, int webAreaID, const std::string& threadID) {
    Index index(nodes);
    const Node* webArea = index.find(webAreaID);
    if (!webArea) return false;
    if (identifiesThread(webArea->url, threadID)) return true;
    // The area names a different thread, so a link to the wanted one must not overrule it.
    if (hasThreadID(webArea->url)) return false;
    for (const auto& link : nodes) {
        if (link.role != "AXLink" || !isNonEmpty(link.frame) || !identifiesThread(link.url, threadID)) continue;
        const Node* current = &link;
        bool marked = false;
        for (int count = 1; count <= 40 && current; ++count) {
            // Tested before the mark is read, so a current mark on the web area itself does not
            // count. The break moves on to the next link.
            if (current->id == webAreaID) {
                if (marked) return true;
                break;
            }
            if (current->current) marked = true;
            current = index.parentOf(*current);
        }
    }
    return false;
}

// Finds the dismiss button of the panel that shows this draft's question. With
// requiresSynchronizedAnswer the panel must also display the draft's answer and be the only match;
// without it, a panel in any answer state is enough, which is how confirm checks that none is
// left.
std::optional<Target> target(const std::vector<Node>& nodes, const std::string& threadID, const CodexAnswerDraft& draft,
                             bool requiresSynchronizedAnswer) {
    // Just a complete draft with a single question can be matched to one panel.
    if (draft.questions().size() != 1 || !draft.isComplete()) return std::nullopt;
    const CodexQuestion& question = draft.questions().front();
    auto answer = draft.answer(question.id);
    if (!answer) return std::nullopt;
    const std::string& title = question.title;
    std::set<std::string> choiceLabels;
    for (const auto& choice : question.choices) choiceLabels.insert(choice.label);
    std::set<std::string> continueLabels = updateLabels();
    // The looser search also takes a panel whose button reads Send or Next, so a panel that
    // changed its state after the press still counts as present.
    if (!requiresSynchronizedAnswer) continueLabels.insert(submitLabels().begin(), submitLabels().end());

    Index index(nodes);
    std::map<int, Target> recorded;
    for (const auto& dismiss : nodes) {
        if (!isUsableButtonWithLabel(dismiss, dismissLabels())) continue;

        const Node* webArea = nullptr;
        const Node* walk = &dismiss;
        // Climbs through at most 40 nodes, the button included, to the nearest enclosing web area.
        for (int count = 0; count < 40 && walk; ++count, walk = index.parentOf(*walk)) {
            if (walk->role == "AXWebArea") {
                webArea = walk;
                break;
            }
        }
        if (!webArea) continue;
        // An app or file address without a thread id is let through, since it does not contradict
        // the thread; the title, choices and answer then have to identify the panel.
        if (!identifiesThread(nodes, webArea->id, threadID) && !isThreadlessAppAddress(webArea->url)) continue;

        const Node* panel = nullptr;
        std::vector<const Node*> members;
        const Node* last = &dismiss;
        // Tries up to ten ancestors from the inside out, so the smallest one with all the parts
        // becomes the panel. The search stops below the web area, which keeps the whole page from
        // being taken for a panel.
        for (int candidates = 0; candidates < 10; ++candidates) {
            const Node* candidate = index.parentOf(*last);
            if (!candidate || candidate->id == webArea->id) break;
            std::vector<const Node*> inside = subtree(nodes, index, *candidate);
            bool titled = false, continues = false, skips = false;
            int dismissals = 0;
            for (const Node* node : inside) {
                titled = titled || containsText(*node, title);
                continues = continues || isUsableButtonWithLabel(*node, continueLabels);
                skips = skips || isUsableButtonWithLabel(*node, skipLabels());
                if (isButtonWithLabel(*node, dismissLabels())) ++dismissals;
            }
            // Exactly one dismiss button is required, so a container around two panels is not
            // accepted as one.
            if (titled && continues && skips && dismissals == 1) {
                panel = candidate;
                members = std::move(inside);
                break;
            }
            last = candidate;
        }
        if (!panel) continue;

        std::size_t radios = 0;
        std::set<std::string> shownChoices;
        bool anySelected = false;
        for (const Node* node : members) {
            if (node->role != "AXRadioButton") continue;
            ++radios;
            anySelected = anySelected || node->selected;
            for (const auto& text : node->texts)
                if (choiceLabels.count(text)) shownChoices.insert(text);
        }
        // Both tests are needed. The label sets alone would miss an extra unlabeled radio button,
        // and the count alone would miss wrong labels: three choices need three radio buttons that
        // together show all three labels.
        if (radios != question.choices.size() || shownChoices != choiceLabels) continue;

        if (requiresSynchronizedAnswer) {
            bool shown = false;
            // A chosen option counts as shown if its radio button is selected and the text entries
            // are blank, since leftover typed text could be a different answer.
            if (answer->kind == CodexAnswerDraft::Answer::Kind::option) {
                bool chosen = false, entriesBlank = true;
                for (const Node* node : members) {
                    if (node->role == "AXRadioButton" && node->selected && containsText(*node, answer->text)) chosen = true;
                    if (isTextEntry(*node))
                        for (const auto& text : node->texts)
                            if (!isBlank(text)) entriesBlank = false;
                }
                shown = chosen && entriesBlank;
            } else {
                // A typed answer is trimmed but the entry's text is not, so the two must match
                // exactly after that. A selected radio button rules the match out.
                const std::string typed = text::trim(answer->text);
                bool entered = false;
                for (const Node* node : members)
                    if (isTextEntry(*node) && containsText(*node, typed)) entered = true;
                shown = entered && !anySelected;
            }
            if (!shown) continue;
        }

        const ScreenRect& box = panel->frame;
        // The panel must exceed 150 by 50, be lower than its web area and overlap it, which leaves
        // out collapsed or off-screen containers.
        if (!(box.width > 150 && box.height > 50 && box.height < webArea->frame.height && intersects(box, webArea->frame)))
            continue;
        recorded[dismiss.id] = Target{.panelID = panel->id, .dismissID = dismiss.id, .webAreaID = webArea->id};
    }
    // Two matches in the strict search give nothing, because pressing either could close the wrong
    // panel. The loose search returns the match with the lowest dismiss id, as its caller asks
    // only whether one exists.
    if (recorded.size() == 1 || (!requiresSynchronizedAnswer && !recorded.empty())) return recorded.begin()->second;
    return std::nullopt;
}

// Names the first missing part, from the panel itself to the thread address. It does not test for
// success: for a panel that target accepts it still returns the mismatch reason, which locate
// leaves unused once it presses.
std::string unavailableReason(const std::vector<Node>& nodes, const std::string& threadID, const CodexAnswerDraft& draft) {
    if (nodes.empty()) return reasons::notShown;
    bool titled = false, dismissible = false, updatable = false, webAreas = false;
    for (const auto& node : nodes) {
        for (const auto& question : draft.questions()) titled = titled || containsText(node, question.title);
        dismissible = dismissible || isButtonWithLabel(node, dismissLabels());
        updatable = updatable || isButtonWithLabel(node, updateLabels());
        webAreas = webAreas || node.role == "AXWebArea";
    }
    if (!titled || !dismissible) return reasons::notShown;
    if (!updatable) return reasons::noAnsweredState;
    if (!webAreas) return reasons::noThreadAddress;
    for (const auto& node : nodes) {
        if (node.role != "AXWebArea") continue;
        if (identifiesThread(nodes, node.id, threadID) || isThreadlessAppAddress(node.url)) return reasons::mismatch;
    }
    return reasons::noThreadAddress;
}

// MARK: reading the tree

namespace {

// Fills a snapshot by walking the live tree. The deadline is fixed at construction and covers the
// whole walk; the tree, clock and snapshot are held by reference and must outlive the reader.
class Reader {
public:
    Reader(const AccessibilityTree& tree, const Clock& clock, Snapshot& snapshot)
        : tree_(tree),
          clock_(clock),
          snapshot_(snapshot),
          deadline_(clock.now() + std::chrono::duration_cast<Date::duration>(Seconds(Snapshot::maximumSeconds))) {}

    template <class T>
    std::optional<T> attribute(Element element, std::string_view name) {
        AccessibilityTree::Read read = tree_.attribute(element, name);
        // A value of another type than asked for counts as absent and leaves the snapshot
        // complete. visit relies on this when it asks for AXURL and AXValue as more than one type.
        if (read.status == Status::success) {
            if (read.value)
                if (const T* value = std::get_if<T>(&*read.value)) return *value;
            return std::nullopt;
        }
        // An element without the attribute is normal, but other failures mean something may have
        // been missed, so the snapshot is no longer proof of what is on screen.
        if (read.status != Status::noValue && read.status != Status::attributeUnsupported) snapshot_.complete = false;
        return std::nullopt;
    }

    // Walks depth first and adds a node before its children. The id is the node's index in the
    // list, so it holds within this snapshot only.
    void visit(Element element, std::optional<int> parent, int depth) {
        // Reaching a size, depth or time limit skips this element with its children but keeps what
        // was read so far, marked incomplete.
        if (snapshot_.nodes.size() >= Snapshot::maximumNodes || depth >= Snapshot::maximumDepth) {
            snapshot_.complete = false;
            return;
        }
        if (clock_.now() >= deadline_) {
            snapshot_.complete = false;
            return;
        }
        Node node;
        node.id = static_cast<int>(snapshot_.nodes.size());
        node.parent = parent;
        node.role = attribute<std::string>(element, "AXRole").value_or("");
        if (node.role == "AXTextArea" || node.role == "AXTextField") {
            // A text entry gets exactly one text, its value or an empty string. Title and
            // description are left out so that target's tests for blank or typed text see just the
            // content.
            node.texts.push_back(attribute<std::string>(element, "AXValue").value_or(""));
        } else {
            for (const char* name : {"AXTitle", "AXDescription", "AXValue"})
                if (auto text = attribute<std::string>(element, name)) node.texts.push_back(*text);
        }
        if (auto url = attribute<AccessibilityTree::URL>(element, "AXURL")) node.url = url->absoluteString;
        else node.url = attribute<std::string>(element, "AXURL");
        // A missing or unreadable state counts as enabled.
        node.enabled = attribute<bool>(element, "AXEnabled").value_or(true);
        auto number = attribute<double>(element, "AXValue");
        // The finite test must come first, as infinity or NaN cannot be converted to an integer.
        // The fraction is dropped, so 1.0 and 1.5 both count as selected.
        bool numberIsOne = number && std::isfinite(*number) && static_cast<long long>(*number) == 1;
        node.selected = numberIsOne || attribute<bool>(element, "AXSelected").value_or(false);
        auto currentMark = attribute<std::string>(element, "AXARIACurrent");
        node.current = currentMark == "page" || currentMark == "true";
        // The frame is set only when both position and size can be read; otherwise it keeps its
        // default.
        if (auto position = attribute<AccessibilityTree::Point>(element, "AXPosition")) {
            if (auto size = attribute<AccessibilityTree::Size>(element, "AXSize"))
                node.frame = ScreenRect{position->x, position->y, size->width, size->height};
        }
        // Taken before the move below, after which node should not be read.
        const int id = node.id;
        snapshot_.nodes.push_back(std::move(node));
        snapshot_.elements[id] = element;

        if (auto children = attribute<std::vector<Element>>(element, "AXChildren"))
            for (Element child : *children) visit(child, id, depth + 1);
    }

private:
    const AccessibilityTree& tree_;
    const Clock& clock_;
    Snapshot& snapshot_;
    Date deadline_;
};

}  // namespace

// May return a partial tree, so callers must look at complete before concluding that something is
// absent.
Snapshot Snapshot::read(const AccessibilityTree& tree, AccessibilityTree::Element root, const Clock& clock) {
    Snapshot snapshot;
    Reader(tree, clock, snapshot).visit(root, std::nullopt, 0);
    return snapshot;
}

// MARK: the run

namespace {

// State of one dismissal, passed from step to step. It must be owned by a shared_ptr, because each
// queued step calls shared_from_this to keep it alive.
struct Run : std::enable_shared_from_this<Run> {
    std::string threadID;
    CodexAnswerDraft draft;
    Services services;
    std::function<void(Outcome)> completion;
    // Shared with the caller. locate reads it at the start of each pass, and confirm does not, so
    // cancelling after the press no longer changes the outcome.
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
    Element root = 0;
    // Why the latest pass found no panel; reported when the passes run out.
    std::string passReason;
    // The snapshot in which the button was pressed. confirm dereferences it, so locate must set it
    // before scheduling the first check.
    std::optional<Snapshot> pressed;
    Target pressedTarget;

    // A wait of 0.25 follows each failed pass, so eight passes add 2 seconds on top of the reading
    // time.
    static constexpr int passes = 8;
    // Each check is preceded by a wait of 0.15, which makes 1.2 seconds for all eight.
    static constexpr int checks = 8;

    // Runs a step on the executor; a step that fails in any way ends the run.
    void step(std::function<void()> work) {
        auto self = shared_from_this();
        services.executor->run([self, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                self->finish(Outcome::unavailable(reasons::incomplete));
            }
        });
    }
    // The main queue serves only as the timer; the work itself goes back through step to the
    // executor, along with its exception handling.
    void after(double seconds, std::function<void()> work) {
        auto self = shared_from_this();
        services.mainQueue->postAfter(seconds, [self, work = std::move(work)]() mutable { self->step(std::move(work)); });
    }

    // Logs and calls the completion on the main queue. Nothing here blocks a second call, so a
    // step must return right after finishing and schedule nothing more.
    void finish(Outcome outcome) {
        auto self = shared_from_this();
        services.mainQueue->post([self, outcome = std::move(outcome)] {
            if (outcome.kind == Outcome::Kind::closed)
                Log::info(logCategory, "thread=" + self->threadID + " delivery=confirmed panel=closed");
            else
                Log::error(logCategory,
                           "thread=" + self->threadID + " delivery=confirmed panel=unconfirmed reason=" + outcome.reason);
            self->completion(outcome);
        });
    }

    // Checks permission, question count and the running app before touching its tree. The question
    // count matters later too: logSnapshot and confirm take the first question without testing for
    // an empty draft.
    void start() {
        auto& tree = *services.tree;
        if (!tree.isTrusted()) return finish(Outcome::unavailable(reasons::noPermission));
        if (draft.questions().size() != 1) return finish(Outcome::unavailable(reasons::severalQuestions));
        auto running = services.locator->running();
        std::optional<Element> application = running.empty() ? std::nullopt : tree.applicationElement(running.front().pid);
        if (!application) return finish(Outcome::unavailable(reasons::notRunning));
        root = *application;
        tree.setMessagingTimeout(root, 0.15);
        // Electron apps expose their web content to accessibility clients once this attribute is
        // set. The status is only logged, so a refusal does not end the run, and the wait below
        // gives the app time to respond.
        Status activation = tree.setAttribute(root, "AXManualAccessibility", true);
        Log::info(logCategory,
                  "thread=" + threadID + " accessibilityActivation=" + std::to_string(static_cast<int>(activation)));
        auto self = shared_from_this();
        after(0.2, [self] { self->locate(1); });
    }

    void logSnapshot(const Snapshot& snapshot) {
        long webAreas = 0, matching = 0, prompts = 0, updates = 0, dismissals = 0;
        const std::string& title = draft.questions().front().title;
        for (const auto& node : snapshot.nodes) {
            if (node.role == "AXWebArea") {
                ++webAreas;
                if (identifiesThread(snapshot.nodes, node.id, threadID)) ++matching;
            }
            if (containsText(node, title)) ++prompts;
            if (isButtonWithLabel(node, updateLabels())) ++updates;
            if (isButtonWithLabel(node, dismissLabels())) ++dismissals;
        }
        Log::info(logCategory, "thread=" + threadID + " nodes=" + std::to_string(snapshot.nodes.size()) +
                                   " complete=" + (snapshot.complete ? "1" : "0") + " webAreas=" + std::to_string(webAreas) +
                                   " matchingRoutes=" + std::to_string(matching) + " prompts=" + std::to_string(prompts) +
                                   " updates=" + std::to_string(updates) + " dismissals=" + std::to_string(dismissals));
    }

    // One pass of the search: read, match, press. An incomplete snapshot is not matched at all,
    // because a second matching panel might be among the nodes it lacks.
    void locate(int pass) {
        if (cancellation->isCancelled()) return finish(Outcome::unavailable(reasons::cancelled));
        Snapshot snapshot = Snapshot::read(*services.tree, root, *services.clock);
        logSnapshot(snapshot);
        if (!snapshot.complete) {
            passReason = reasons::incomplete;
        } else {
            passReason = unavailableReason(snapshot.nodes, threadID, draft);
            auto found = target(snapshot.nodes, threadID, draft, true);
            auto element = found ? snapshot.elements.find(found->dismissID) : snapshot.elements.end();
            if (found && element != snapshot.elements.end()) {
                // A refused press ends the run at once instead of using up further passes.
                if (services.tree->performAction(element->second, "AXPress") != Status::success)
                    return finish(Outcome::unavailable(reasons::pressRefused));
                // Moved only after the press, since element points into this snapshot's map.
                pressed = std::move(snapshot);
                pressedTarget = *found;
                auto self = shared_from_this();
                return after(0.15, [self] { self->confirm(1); });
            }
        }
        auto self = shared_from_this();
        after(0.25, [self, pass] {
            // The pass count is tested after the wait, so the last failed pass also waits before
            // it reports its reason.
            if (pass >= passes) return self->finish(Outcome::unavailable(self->passReason));
            self->locate(pass + 1);
        });
    }

    // Looks whether the panel has gone while the same page is still in view. A panel missing
    // because the app moved to another page does not count as closed.
    void confirm(int check) {
        Snapshot snapshot = Snapshot::read(*services.tree, root, *services.clock);
        const std::string& title = draft.questions().front().title;
        // The question's title must still appear somewhere, as a sign that the conversation is
        // still displayed.
        bool titleShown = false;
        for (const auto& node : snapshot.nodes) titleShown = titleShown || containsText(node, title);

        std::optional<Element> pressedWebArea;
        if (auto it = pressed->elements.find(pressedTarget.webAreaID); it != pressed->elements.end())
            pressedWebArea = it->second;
        std::optional<std::string> pressedURL;
        for (const auto& node : pressed->nodes)
            if (node.id == pressedTarget.webAreaID) pressedURL = node.url;

        int showing = 0;
        for (const auto& node : snapshot.nodes) {
            if (node.role != "AXWebArea" || !isNonEmpty(node.frame)) continue;
            auto element = snapshot.elements.find(node.id);
            // Node ids are given out anew in each snapshot, so the web area is recognized by its
            // live element and, below, by an unchanged address.
            if (!pressedWebArea || element == snapshot.elements.end() || element->second != *pressedWebArea) continue;
            if (node.url != pressedURL || !titleShown) continue;
            ++showing;
        }
        // Closed needs three things together: a complete read, since a partial one could have
        // missed the panel; exactly one visible web area that is the pressed one; and no matching
        // panel, even by the looser search.
        if (snapshot.complete && showing == 1 && !target(snapshot.nodes, threadID, draft, false))
            return finish(Outcome::closed());
        if (check >= checks) return finish(Outcome::unavailable(reasons::stillShowing));
        auto self = shared_from_this();
        after(0.15, [self, check] { self->confirm(check + 1); });
    }
};

}  // namespace

// Starts the run and returns at once with the handle that cancels it. Null tree, locator, executor
// and clock services are replaced by the system ones, while mainQueue is used as given.
std::shared_ptr<Cancellation> dismissAnsweredPanel(std::string threadID, CodexAnswerDraft draft, Services services,
                                                   std::function<void(Outcome)> completion) {
    if (!services.tree) services.tree = AccessibilityTree::system();
    if (!services.locator) services.locator = CodexDesktopAppLocator::system();
    if (!services.executor) services.executor = BackgroundExecutor::system();
    if (!services.clock) services.clock = Clock::system();
    auto run = std::make_shared<Run>();
    run->threadID = std::move(threadID);
    run->draft = std::move(draft);
    run->services = std::move(services);
    run->completion = std::move(completion);
    auto cancellation = run->cancellation;
    // The queued step holds the run, so it outlives this function although the caller receives
    // just the cancellation.
    run->step([run] { run->start(); });
    return cancellation;
}

}  // namespace veviva::CodexQuestionPanelSync
