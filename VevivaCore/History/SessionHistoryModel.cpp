/*
 * Loads the Codex and Claude Code histories in the background and publishes them through the main
 * queue. refresh() raises the stop flag of the load before it, then hands read() to the executor,
 * which fills one Loaded from both agents in turn. The result reaches publish() only if the model
 * still lives, its flag is down and its serial is the newest.
 */
#include "VevivaCore/History/SessionHistoryModel.h"

#include "Platform/Log.h"
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/History/CodingSessionHistory.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Sessions/ReadFailure.h"

namespace veviva {

namespace {

template <class Reader>
void readInto(SessionHistoryModel::Loaded& loaded, const char* label, Reader reader, Date since, Date now) {
    CodexSessionSnapshot snapshot;
    try {
        snapshot = reader.readHistorySnapshot(since, SessionHistoryModel::limit, now);
    } catch (const ReadCancelled&) {
        // This has to come before the catch-all, or a stopped load would be listed as a problem of
        // the reader instead of ending.
        throw;
    } catch (...) {
        loaded.issues.push_back(std::string(label) + readFailureDescription(std::current_exception()));
        return;
    }
    loaded.sessions.insert(loaded.sessions.end(), std::make_move_iterator(snapshot.sessions.begin()),
                           std::make_move_iterator(snapshot.sessions.end()));
    for (const auto& diagnostic : snapshot.diagnostics) loaded.issues.push_back(std::string(label) + diagnostic);
}

}  // namespace

SessionHistoryModel::SessionHistoryModel(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

SessionHistoryModel::~SessionHistoryModel() {
    if (running_) running_->store(true);
}

SessionHistoryModel::Loaded SessionHistoryModel::read(const std::filesystem::path& codexHome,
                                                      const std::filesystem::path& claudeHome, Date since, Date now,
                                                      const std::atomic<bool>* cancellation) {
    Loaded loaded;
    stopIfCancelled(cancellation);
    CodexSessionReader codex(codexHome);
    // Set before readInto(), which takes the reader by value and works on its own copy.
    codex.cancellation = cancellation;
    readInto(loaded, "Codex：", codex, since, now);
    stopIfCancelled(cancellation);
    ClaudeSessionReader claude(claudeHome);
    claude.cancellation = cancellation;
    readInto(loaded, "Claude Code：", claude, since, now);
    return loaded;
}

void SessionHistoryModel::refresh(const std::filesystem::path& codexHome, const std::filesystem::path& claudeHome) {
    if (running_) running_->store(true);
    isLoading.set(true);

    const Date now = dependencies_.clock->now();
    const Date since = CodingSessionHistory::cutoff(now, dependencies_.calendar());
    auto cancellation = std::make_shared<std::atomic<bool>>(false);
    running_ = cancellation;
    const std::uint64_t serial = ++serial_;
    auto alive = alive_.watch();
    // The job holds its own copies of the queue, paths and times, since the model may be destroyed
    // while it runs. `this` is used only in the posted step, after `alive` was checked there.
    dependencies_.executor->run(
        [this, alive, serial, cancellation, queue = dependencies_.mainQueue, codexHome, claudeHome, since, now] {
            Loaded loaded;
            try {
                loaded = read(codexHome, claudeHome, since, now, cancellation.get());
            } catch (const ReadCancelled&) {
                return;  // superseded: nobody waits for it
            } catch (...) {
                Log::error("history", "history read failed");
                return;
            }
            queue->post([this, alive, serial, cancellation, now, loaded = std::move(loaded)]() mutable {
                if (!alive || cancellation->load() || serial != serial_) return;
                publish(std::move(loaded), now);
            });
        });
}

void SessionHistoryModel::cancel() {
    if (running_) running_->store(true);
    // A result may already wait in the main queue. With the serial moved on, it no longer matches
    // and is dropped there.
    ++serial_;
}

void SessionHistoryModel::publish(Loaded loaded, Date now) {
    sessions.set(std::move(loaded.sessions));
    issues.set(std::move(loaded.issues));
    loadedAt.set(now);
    // Lowered last, so when loading ends the other three fields already belong to the new load.
    isLoading.set(false);
}

}  // namespace veviva
