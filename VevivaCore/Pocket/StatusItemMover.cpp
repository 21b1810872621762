/*
 * Moves menu-bar icons with synthetic mouse events: it brings a pocketed icon out to click it,
 * returns it afterwards, and rearranges icons across the separator. Presses, put-backs,
 * arrangements and spacing restarts run one at a time on a serial queue, and each must call its
 * done or the queue stays blocked. Waiting is done by poll() and after(), which return and carry
 * on later on the main queue. out_, mirrored in the defaults, holds the icon that is out and the
 * neighbour it belongs in front of; press() sets it and putBackTry() clears it. Results reach the
 * user through the layout's tiles, message and moving flag.
 */
#include "VevivaCore/Pocket/StatusItemMover.h"

#include "Platform/Desktop/Pointer.h"
#include "Platform/Log.h"
#include "VevivaCore/Pocket/MenuBarLayout.h"

#include <cmath>
#include <limits>

namespace veviva {

namespace {

constexpr const char* category = "pocket";
constexpr double dragStartX = -16000;
// Only these four modifiers make userBusy() true; others may stay on during a drag or click.
constexpr std::uint32_t heldModifiers = desktop::modifierflags::shift | desktop::modifierflags::control |
                                        desktop::modifierflags::option | desktop::modifierflags::command;

std::string idText(std::uint32_t id) { return std::to_string(id); }
std::string whole(double x) { return std::to_string(static_cast<long>(std::trunc(x))); }

void logLeft(std::uint32_t id) {
    Log::error(category, "click " + idText(id) + ": it or its place left the menu bar, not put back");
}

}  // namespace

// A wait loop that does not block the main thread. The queued closure keeps the object alive
// between tests. finish runs once, with the outcome of the last test; if the mover is gone by the
// next wake, neither test nor finish runs, so their captured `this` is not touched.
struct StatusItemMover::Poll : std::enable_shared_from_this<Poll> {
    MainQueue* queue = nullptr;
    Lifetime::Watch alive;
    double interval = 0;
    int sleepsLeft = 0;
    std::function<bool()> test;
    std::function<void(bool)> finish;

    void sleepThenTest() {
        queue->postAfter(interval, [self = shared_from_this()] {
            if (!self->alive) return;
            --self->sleepsLeft;
            self->testNow();
        });
    }
    void testNow() {
        if (test()) return finish(true);
        // After a failed test, no sleeps left means giving up. The test comes first, so a success
        // on the last wake still counts.
        if (sleepsLeft <= 0) return finish(false);
        sleepThenTest();
    }
};

StatusItemMover::StatusItemMover(Dependencies dependencies) : d_(std::move(dependencies)) {
    // A stored pair outside the window numbers' range names nothing: it is dropped.
    if (auto stored = d_.defaults->value(outKey)) {
        auto number = [](const nlohmann::json& value) -> std::optional<std::uint32_t> {
            if (!value.is_number_integer()) return std::nullopt;
            // Unsigned numbers are read as 64-bit unsigned first, since a very large one would
            // turn negative in the signed read below. Signed ones are accepted too, because a JSON
            // number built from a signed integer stays signed even when it is positive.
            if (value.is_number_unsigned()) {
                const auto n = value.get<std::uint64_t>();
                if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
                return static_cast<std::uint32_t>(n);
            }
            const auto n = value.get<std::int64_t>();
            if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
            return static_cast<std::uint32_t>(n);
        };
        if (stored->is_array() && stored->size() == 2) {
            auto id = number((*stored)[0]);
            auto home = number((*stored)[1]);
            if (id && home) out_ = Out{*id, *home};
        }
        // An unusable entry is removed at once, so the next start does not meet it again.
        if (!out_) d_.defaults->remove(outKey);
    }
}

StatusItemMover::~StatusItemMover() = default;

void StatusItemMover::after(double seconds, Done work) {
    auto alive = alive_.watch();
    d_.queue->postAfter(seconds, [alive, work = std::move(work)] {
        if (alive) work();
    });
}

// With testFirst the test runs up to sleeps + 1 times, the first before this returns; without it,
// up to `sleeps` times, each after a pause. For 3 sleeps that is 4 tests against 3. With
// testFirst, finish may therefore be called before poll() returns.
void StatusItemMover::poll(double interval, int sleeps, bool testFirst, std::function<bool()> test,
                           std::function<void(bool)> finish) {
    auto state = std::make_shared<Poll>();
    state->queue = d_.queue.get();
    state->alive = alive_.watch();
    state->interval = interval;
    state->sleepsLeft = sleeps;
    state->test = std::move(test);
    state->finish = std::move(finish);
    if (testFirst) state->testNow();
    else state->sleepThenTest();
}

void StatusItemMover::start() {
    // out_ is looked at when the delay ends, not now: a press in the meantime may already have put
    // the icon back.
    after(startDelay, [this] {
        if (out_) enqueue([this](Done done) { putBack(std::move(done)); });
    });
}

// --- The serial queue --------------------------------------------------------------------

void StatusItemMover::enqueue(Operation operation) {
    // An operation may enqueue another while it runs; busy_ is still true then, so the new one
    // waits for its turn.
    waiting_.push_back(std::move(operation));
    if (!busy_) runNext();
}

void StatusItemMover::runNext() {
    if (busy_ || waiting_.empty()) return;
    Operation operation = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    auto alive = alive_.watch();
    // A done called twice counts once. Without this flag the second call would clear busy_ while
    // the next operation is running, and two would overlap.
    auto finished = std::make_shared<bool>(false);
    operation([this, alive, finished] {
        if (!alive || *finished) return;
        *finished = true;
        busy_ = false;
        // The next operation is posted, so the code that called done finishes first. If something
        // is enqueued before the post arrives, it starts the front of the queue itself, and the
        // posted call then finds busy_ set and returns.
        d_.queue->post([this, alive] {
            if (alive) runNext();
        });
    });
}

// --- Reading ------------------------------------------------------------------------------

std::optional<statusitems::Bar> StatusItemMover::menuBar(std::optional<double> top) const {
    auto windows = d_.server->windows();
    // An unreadable window list gives no bar, which callers must keep apart from a bar without the
    // icon.
    if (!windows) return std::nullopt;
    return statusitems::readMenuBar(*windows, d_.server->statusLevel(), top, d_.bundleId, d_.server->systemItemsPid());
}

std::optional<statusitems::Item> StatusItemMover::item(std::uint32_t id) const {
    auto window = d_.server->window(id);
    if (!window) return std::nullopt;
    return statusitems::itemFrom(*window);
}

std::set<std::uint32_t> StatusItemMover::popups() const {
    auto windows = d_.server->onScreenWindows();
    // An unreadable list looks like no popups: waitWhileOpen() then takes the menu as closed, and
    // popupAppears() keeps trying.
    if (!windows) return {};
    return statusitems::popups(*windows, d_.server->statusLevel(), d_.ownPid);
}

// Busy means a mouse button is down, the mouse moved within the last 0.1 s, or one of the four
// modifiers is held. A synthetic drag or click at such a moment would mix with the user's own
// input.
bool StatusItemMover::userBusy() const {
    const auto input = d_.server->input();
    return input.pressedButtons != 0 || input.secondsSinceMouseMoved < 0.1 || (input.modifierFlags & heldModifiers) != 0;
}

// When the hands are already idle, done(true) is called before this returns.
void StatusItemMover::whenIdle(std::function<void(bool)> done) {
    poll(
        idleStep, idleSteps, true, [this] { return !userBusy(); }, std::move(done));
}

// Memory and defaults change together, so a later run can still put back an icon that was out when
// the program ended.
void StatusItemMover::setOut(std::optional<Out> out) {
    if (out_ == out) return;
    out_ = out;
    if (out) d_.defaults->set(outKey, nlohmann::json::array({out->id, out->home}));
    else d_.defaults->remove(outKey);
}

// --- Drag, settle, click, menus -------------------------------------------------------------

void StatusItemMover::move(const statusitems::Item& item, double toX, bool returnPointer, ItemResult done) {
    // Nothing synthetic while the user's hands are busy; still busy after 3 s, no drag.
    whenIdle([this, item, toX, returnPointer, done = std::move(done)](bool idle) {
        if (!idle) {
            Log::error(category, "move " + idText(item.id) + ": the user kept a button or key held, not moved");
            return done(std::nullopt);
        }
        auto& server = *d_.server;
        const std::optional<Point> home = returnPointer ? server.pointer() : std::nullopt;
        const Rect start = item.frame;
        const bool cursorTaken = server.setCursorInBackground(true);
        // Hiding is tried only if the property was taken, and each flag records what succeeded, so
        // that only this is undone at the end.
        const bool cursorHidden = cursorTaken && server.setCursorHidden(true);
        auto event = [&](desktop::SyntheticEvent::Kind kind, Point at) {
            server.post({kind, at, true, desktop::SyntheticEvent::Target::session, item.pid, item.id});
        };
        // The press is posted at dragStartX, not at the icon's own x; the icon is named by the pid
        // and window id in the event. The following move carries the x where it is to be dropped.
        event(desktop::SyntheticEvent::Kind::leftDown, {dragStartX, start.minY() + 7});
        event(desktop::SyntheticEvent::Kind::mouseMoved, {toX, start.minY() + 1});
        poll(
            dragStep, dragSteps, false,
            [this, id = item.id, start] {
                // A window that cannot be read counts as not moved yet, so the poll goes on until
                // dragSteps are used up.
                auto reading = this->item(id);
                return reading && reading->frame != start;
            },
            [this, item, toX, home, start, cursorTaken, cursorHidden, done](bool moved) {
                auto& server = *d_.server;
                // The release is sent even if the icon never moved, otherwise the synthetic button
                // would stay down. The pointer goes back only after the release, so that the drop
                // is not affected.
                server.post({desktop::SyntheticEvent::Kind::leftUp,
                             {toX, start.minY() + 1},
                             true,
                             desktop::SyntheticEvent::Target::session,
                             item.pid,
                             item.id});
                if (home) server.warpPointer(*home);
                server.post(
                    {desktop::SyntheticEvent::Kind::commandKeyUp, {}, false, desktop::SyntheticEvent::Target::hid, 0, 0});
                // The cursor and the property come back whatever happened.
                if (cursorHidden) server.setCursorHidden(false);
                if (cursorTaken) server.setCursorInBackground(false);
                // No result tells the callers that the drag had no effect; a drag that did move
                // the icon is still followed until it stops.
                if (!moved) return done(std::nullopt);
                settled(item.id, start, done);
            });
    });
}

// The icon has settled when two readings in a row agree in frame and visibility and differ from
// the start. From x 900, readings of 900, 760, 742, 742 end at the fourth. If the time runs out,
// the last reading away from the start is handed on, or none if there was none.
void StatusItemMover::settled(std::uint32_t id, Rect from, ItemResult done) {
    auto last = std::make_shared<std::optional<statusitems::Item>>();
    poll(
        settleStep, settleSteps, false,
        [this, id, from, last] {
            auto reading = item(id);
            if (!reading || reading->frame == from) return false;
            if (*last && (*last)->frame == reading->frame && (*last)->onScreen == reading->onScreen) return true;
            *last = reading;
            return false;
        },
        [last, done](bool) { done(*last); });
}

void StatusItemMover::click(const statusitems::Item& item, Button button, Done done) {
    whenIdle([this, item, button, done = std::move(done)](bool idle) {
        if (!idle) {
            Log::error(category, "click " + idText(item.id) + ": the user kept a button or key held, not clicked");
            return done();
        }
        using Kind = desktop::SyntheticEvent::Kind;
        const Point centre{item.frame.midX(), item.frame.midY()};
        const bool right = button == Button::right;
        // A left click is addressed to the icon's process, a right click to the session. Press and
        // release must use the same target, so it is captured for both.
        const auto target = right ? desktop::SyntheticEvent::Target::session : desktop::SyntheticEvent::Target::process;
        d_.server->post({right ? Kind::rightDown : Kind::leftDown, centre, false, target, item.pid, item.id});
        // done waits for the release, so the next step does not begin with the button still down.
        after(clickHold, [this, item, right, centre, target, done] {
            d_.server->post({right ? Kind::rightUp : Kind::leftUp, centre, false, target, item.pid, item.id});
            done();
        });
    });
}

// `before` has to be read ahead of the click, or a menu that opens quickly would be taken for an
// old one. An empty set at the end means that nothing opened in time.
void StatusItemMover::popupAppears(std::set<std::uint32_t> before, std::function<void(std::set<std::uint32_t>)> done) {
    auto opened = std::make_shared<std::set<std::uint32_t>>();
    poll(
        popupStep, popupSteps, false,
        [this, before, opened] {
            // Starts afresh on each test, so the result holds only popups that are open at that
            // reading.
            opened->clear();
            for (auto id : popups())
                if (!before.count(id)) opened->insert(id);
            return !opened->empty();
        },
        [opened, done](bool) { done(*opened); });
}

// Returns as soon as none of `ids` is open any more, at the latest after 400 waits.
void StatusItemMover::waitWhileOpen(std::set<std::uint32_t> ids, Done done) {
    poll(
        openStep, openSteps, true,
        [this, ids] {
            // Nothing opened, so the first test ends the wait and done is called at once.
            if (ids.empty()) return true;
            const auto open = popups();
            for (auto id : ids)
                if (open.count(id)) return false;
            return true;
        },
        [done](bool) { done(); });
}

// --- Press --------------------------------------------------------------------------------

void StatusItemMover::press(std::uint32_t id, Button button) {
    // Taken before queueing, so the logged milliseconds include waiting for earlier operations and
    // for the put-back.
    const Date started = d_.clock->now();
    d_.closeBar();
    enqueue([this, id, button, started](Done done) {
        // out_ has room for one icon, so the one already out goes back before another is fetched.
        // The bar is read only afterwards, because that drag changes positions.
        putBack([this, id, button, started, done] {
            auto ms = [this, started] { return static_cast<long>(secondsBetween(started, d_.clock->now()) * 1000); };
            auto bar = menuBar(barTop_);
            const statusitems::Item* found = bar ? bar->find(id) : nullptr;
            if (!found) {
                Log::error(category, "click " + idText(id) + ": no longer in the menu bar");
                return done();
            }
            auto timeline = std::make_shared<std::string>();
            // The common end of both paths: called directly for an icon already in view, or with
            // the settled reading after one was brought out.
            auto clickIt = [this, id, button, ms, timeline, done](statusitems::Item target) {
                whenIdle([this, id, button, ms, timeline, done, target](bool idle) {
                    if (!idle) {
                        Log::error(category, "click " + idText(id) + ": the user kept a button or key held, not clicked");
                        // The icon was brought out but is not clicked, so its return is queued; it
                        // starts after this operation's done.
                        if (out_ && out_->id == id) enqueue([this](Done put) { putBack(std::move(put)); });
                        return done();
                    }
                    d_.server->post({desktop::SyntheticEvent::Kind::mouseMoved,
                                     {target.frame.midX(), target.frame.midY()},
                                     false,
                                     desktop::SyntheticEvent::Target::session,
                                     0,
                                     0});
                    const auto before = popups();
                    click(target, button, [this, id, button, ms, timeline, done, target, before] {
                        *timeline += " " + std::to_string(ms()) + " clicked";
                        popupAppears(before, [this, id, button, ms, timeline, done, target](std::set<std::uint32_t> opened) {
                            Log::notice(category, "click " + idText(id) + " (" +
                                                      (button == Button::right ? "right" : "left") + ") at x " +
                                                      whole(target.frame.minX()) + ":" + *timeline + ", " +
                                                      (opened.empty() ? "nothing opened" : "menu") + " after " +
                                                      std::to_string(ms()) + " ms");
                            // Only an icon brought out of the pocket has to return. The wait for
                            // its menu runs outside the serial queue: done is called below right
                            // away, and other operations can run while the menu is open.
                            if (out_ && out_->id == id) {
                                auto alive = alive_.watch();
                                waitWhileOpen(opened, [this, alive, id] {
                                    // Another press may have put the icon back or brought out a
                                    // different one during the wait; then there is nothing left to
                                    // do for this one.
                                    if (!alive || !out_ || out_->id != id) return;
                                    enqueue([this](Done put) { putBack(std::move(put)); });
                                });
                            }
                            done();
                        });
                    });
                });
            };
            // Copied because `bar` is local to this closure, while the drag and the click go on
            // after it has returned.
            const statusitems::Item target = *found;
            if (!statusitems::inPocket(target.frame, bar->separator.frame)) return clickIt(target);

            // The icon's place is remembered by its right-hand neighbour, or by the separator if
            // it has none. For an icon at 300 to 330, a neighbour starting at 329 or beyond
            // qualifies, which allows 1 point of overlap.
            std::uint32_t home = bar->separator.id;
            for (const auto& candidate : bar->pocket())
                if (candidate.frame.minX() >= target.frame.maxX() - 1) {
                    home = candidate.id;
                    break;
                }
            const auto screen = statusitems::screenAtTop(d_.server->screens(), bar->separator.frame.minY());
            const double covered = statusitems::coveredUpTo(screen, d_.island());
            std::vector<Rect> shown;
            for (const auto& candidate : bar->shown())
                if (candidate.onScreen) shown.push_back(candidate.frame);
            const auto slot = MenuBarLayout::showSlot(target.frame.width, shown, covered);
            if (!slot) {
                Log::error(category, "click " + idText(id) + ": no room in the menu bar to show it");
                d_.server->beep();
                return done();
            }
            move(target, shown[static_cast<std::size_t>(*slot)].minX() + 4, false,
                 [this, id, home, ms, timeline, clickIt, done](std::optional<statusitems::Item> moved) {
                     if (!moved || !moved->onScreen) {
                         Log::error(category, "click " + idText(id) + ": did not come into the menu bar");
                         return done();
                     }
                     // Recorded before the click, so that each later step, and even the next
                     // start, knows what to put back and where.
                     setOut(Out{id, home});
                     *timeline += " " + std::to_string(ms()) + " shown";
                     clickIt(*moved);
                 });
        });
    });
}

// --- Put back -----------------------------------------------------------------------------

std::optional<Rect> StatusItemMover::boundary(const statusitems::Item& item) const {
    if (!out_) return std::nullopt;
    // The neighbour's present frame is used, since it may have shifted. If its window is gone, the
    // separator of the bar at the icon's height takes its place.
    if (auto home = this->item(out_->home)) return home->frame;
    if (auto bar = menuBar(item.frame.minY())) return bar->separator.frame;
    return std::nullopt;
}

void StatusItemMover::putBack(Done done) {
    if (!out_) return done();
    putBackTry(1, std::move(done));
}

void StatusItemMover::putBackTry(int attempt, Done done) {
    // out_ must be set here: putBack() and the retry below both check it first.
    const std::uint32_t id = out_->id;
    auto reading = item(id);
    auto edge = reading ? boundary(*reading) : std::nullopt;
    if (!reading || !edge) {
        logLeft(id);
        // Without the icon or its boundary no retry can succeed, so the pair is forgotten and
        // later presses do not try it again.
        setOut(std::nullopt);
        return done();
    }
    move(*reading, edge->minX() + 4, true, [this, id, attempt, done](std::optional<statusitems::Item> moved) {
        // Reads both the icon and its boundary afresh, since dropping the icon can shift the
        // others. With the boundary at 400, an icon ending at 401 is back and one ending at 402 is
        // not.
        auto back = [this, id] {
            auto now = item(id);
            auto edge = now ? boundary(*now) : std::nullopt;
            return now && edge && now->frame.maxX() <= edge->minX() + 1;
        };
        poll(backStep, backSteps, true, back, [this, id, attempt, done, moved, back](bool) {
            if (!out_ || out_->id != id) return done();
            // What counts is where the icon is now, not whether the drag reported a move; `moved`
            // serves only the log text.
            if (back()) {
                setOut(std::nullopt);
                if (attempt > 1)
                    Log::notice(category, "click " + idText(id) + ": back in the pocket on try " + std::to_string(attempt));
                return done();
            }
            const std::string attemptText = moved ? "landed at x " + whole(moved->frame.minX()) : "not moved";
            after(retryPause, [this, id, attempt, attemptText, done] {
                // Giving up leaves out_ set, so the next press or the next start begins a new
                // round of tries.
                if (attempt >= backTries) {
                    Log::error(category, "click " + idText(id) + ": did not go back into the pocket (" + attemptText +
                                             "), tries again on the next click");
                    return done();
                }
                if (!out_ || out_->id != id) return done();
                putBackTry(attempt + 1, done);
            });
        });
    });
}

// --- Arrange ------------------------------------------------------------------------------

void StatusItemMover::arrange(std::uint32_t id, bool toPocket, std::optional<std::uint32_t> before) {
    // Set before queueing, so PocketLayout::drop() refuses further moves while this one still
    // waits. Every way out has to clear it again, through stop() or finishArrange().
    d_.layout->moving.set(true);
    d_.layout->message.set(std::nullopt);
    enqueue([this, id, toPocket, before](Done done) {
        auto stop = [this, done] {
            d_.layout->moving.set(false);
            done();
        };
        auto bar = menuBar(std::nullopt);
        const statusitems::Item* moving = bar ? bar->find(id) : nullptr;
        if (!moving || !moving->movable()) return stop();
        const auto side = toPocket ? bar->pocket() : bar->shown();
        std::optional<statusitems::Item> anchor;
        // `before` counts only if it is on the side the icon is going to; otherwise an anchor is
        // chosen below as if none had been given.
        if (before)
            for (const auto& candidate : side)
                if (candidate.id == *before) anchor = candidate;
        if (!anchor) {
            if (toPocket) {
                // In front of the separator is the pocket's right-hand end.
                anchor = bar->separator;
            } else {
                // The icon goes in front of the first fixed icon to its right. If there is none on
                // that side, the last fixed icon in the list serves.
                for (const auto& candidate : side)
                    if (!candidate.movable() && candidate.frame.minX() > moving->frame.minX()) {
                        anchor = candidate;
                        break;
                    }
                if (!anchor)
                    for (auto it = side.rbegin(); it != side.rend(); ++it)
                        if (!it->movable()) {
                            anchor = *it;
                            break;
                        }
            }
        }
        // No fixed icon to anchor on, or the icon would be its own anchor: nothing is dragged.
        if (!anchor || anchor->id == id) return stop();
        const double target = MenuBarLayout::dropX(anchor->frame, moving->frame);
        move(*moving, target, true, [this, id, toPocket, done](std::optional<statusitems::Item> moved) {
            after(arrangePause, [this, id, toPocket, moved, done] { finishArrange(id, toPocket, moved, done); });
        });
    });
}

// Judges by a fresh reading of the bar, whatever the drag reported; `moved` only decides which
// message is shown when the icon is on the wrong side or missing.
void StatusItemMover::finishArrange(std::uint32_t id, bool toPocket, std::optional<statusitems::Item> moved, Done done) {
    auto bar = menuBar(std::nullopt);
    const statusitems::Item* now = bar ? bar->find(id) : nullptr;
    if (!bar) {
        // Where the icon went cannot be told: the user is asked to look again.
        d_.layout->message.set(std::string(unconfirmedText));
        Log::error(category, "arrange " + idText(id) + " → " + (toPocket ? "pocket" : "menu bar") +
                                 ": the menu bar could not be read");
    } else if (!now || statusitems::inPocket(now->frame, bar->separator.frame) != toPocket) {
        d_.layout->message.set(std::string(moved ? retryText : failedText));
        Log::error(category,
                   "arrange " + idText(id) + " → " + (toPocket ? "pocket" : "menu bar") + ": not where it should be");
    }
    // The tiles are renewed before moving is cleared, so a new drop is accepted only once the
    // lists show the result.
    publishTiles();
    d_.layout->moving.set(false);
    done();
}

// --- Tiles and spacing --------------------------------------------------------------------

void StatusItemMover::dropGone(const std::vector<statusitems::Item>& present) {
    // Owners are kept by window id. Dropping those no longer present means an id that turns up
    // again is looked up anew instead of getting an old label.
    std::erase_if(owners_, [&](const auto& entry) {
        for (const auto& item : present)
            if (item.id == entry.first) return false;
        return true;
    });
}

void StatusItemMover::publishTiles() {
    auto bar = menuBar(std::nullopt);
    if (!bar) {
        d_.layout->shown.set({});
        d_.layout->hidden.set({});
        return;
    }
    dropGone(bar->items);
    if (d_.tree && d_.tree->isTrusted()) {
        bool missing = false;
        for (const auto& item : bar->items) missing = missing || !owners_.count(item.id);
        // The scan runs only when an icon has no known owner. One whose owner is not found gets an
        // empty label and causes another scan at the next publish.
        if (missing) {
            auto found =
                statusitems::scanOwners(*d_.tree, d_.server->applications(), bar->items, d_.server->systemItemsPid());
            for (auto& [id, owner] : found) owners_[id] = std::move(owner);
        }
    }
    auto tiles = [this](const std::vector<statusitems::Item>& items) {
        std::vector<PocketLayout::Tile> result;
        for (const auto& item : items) {
            auto owner = owners_.find(item.id);
            result.push_back({item.id, owner == owners_.end() ? "" : owner->second.label, item.movable()});
        }
        return result;
    };
    d_.layout->shown.set(tiles(bar->shown()));
    d_.layout->hidden.set(tiles(bar->pocket()));
}

void StatusItemMover::applySpacing() {
    d_.closeBar();
    spacingRestart_.schedule(*d_.queue, spacingDelay, [this] {
        // The restart takes its turn in the queue, so it does not pull icons away in the middle of
        // a drag or click.
        enqueue([this](Done done) {
            if (!d_.server->restartSystemItems())
                Log::error(category, "spacing: the system's status items were not restarted");
            after(restartPause, [this, done] {
                // The remembered owners belong to windows from before the restart, so they are all
                // dropped and the tiles are built from a new scan.
                owners_.clear();
                publishTiles();
                done();
            });
        });
    });
}

}  // namespace veviva
