// Requests that the Codex desktop app holds for the user: the pure rules that merge its
// logs, its IPC snapshots and the previous poll into one list with stable ids; the 0.75 s
// poll that finds them off the main thread; and the decisions and answers sent back over
// its IPC socket, guarded by the identity of the request the user saw.
#include "VevivaCore/Monitor/MonitorDesktopRequests.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "Platform/Log.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

using Kind = CodexAppServerPendingRequest::Kind;

constexpr double pollInterval = 0.75;
// In seconds, like pollInterval: running and waiting sessions are probed on about every eighth
// poll (6.0 / 0.75), while known requests are asked about on each one.
constexpr double activeProbeInterval = 6.0;
// The limits count the prioritized thread too, and desktopApprovalDiscoveryBatch() clamps them to
// 1 through largestBatch.
constexpr std::int64_t activeBatchLimit = 8;
constexpr std::int64_t knownBatchLimit = 16;
constexpr std::int64_t largestBatch = 16;

const std::string desktopRowPrefix = "desktop-approval:";
const char* const notConfirmedText = "Codex 已接收提交，正在核对原请求状态；请在原任务查看进展。";

std::string rowID(const DesktopApprovalRecord& approval) { return desktopRowPrefix + approval.id; }

// An approval stands for an IPC request when thread, kind and the logged request id agree.
bool matches(const DesktopApprovalRecord& approval, const DesktopIPCRequest& request) {
    if (approval.threadID != request.threadID || approval.kind != request.kind) return false;
    // The colon belongs to the suffix so that only a whole id matches: request 42 looks for ":42",
    // which an approval id ending in ":142" does not have.
    const std::string suffix = ":" + request.requestID.text();
    return approval.id.size() >= suffix.size() &&
           approval.id.compare(approval.id.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Compares what the logs can tell about a request and leaves `identity` out, so two snapshot
// entries with different identities may be the same here. The merge uses this to detect ambiguous
// log records.
bool sameRequest(const DesktopIPCRequest& a, const DesktopIPCRequest& b) {
    return a.threadID == b.threadID && a.kind == b.kind && a.requestID.text() == b.requestID.text();
}

fs::path comparable(const fs::path& path) {
    // Resolves symbolic links, also when the end of the path does not exist yet, so that two
    // spellings of one home compare equal. If resolving fails, only the text of the path is
    // normalized.
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// Sending, or possibly sent: no second submission until the row's state is dropped.
bool isBusy(const std::map<std::string, DesktopApprovalSubmissionState>& states, const std::string& row) {
    auto found = states.find(row);
    if (found == states.end()) return false;
    // A failed submission is not busy, so the user may try again. An uncertain one may have
    // reached the app, and a second answer could then go out for the same request.
    return found->second.kind == DesktopApprovalSubmissionState::Kind::sending ||
           found->second.kind == DesktopApprovalSubmissionState::Kind::uncertain;
}

}  // namespace

MonitorDesktopRequests::MonitorDesktopRequests(CodexMonitorModel& monitor)
    : monitor_(monitor),
      desktopApprovalReader_(monitor.services_.makeDesktopApprovalReader()),
      desktopIPC_(monitor.services_.makeDesktopIPC(1.5)) {}

// ---- Merge rules ----

std::vector<DesktopApprovalRecord> MonitorDesktopRequests::mergeDesktopApprovals(
    const std::vector<DesktopApprovalRecord>& logApprovals, const std::optional<DesktopIPCSnapshot>& snapshot,
    const std::vector<DesktopApprovalRecord>& previous) {
    // Builds the list in two passes: first log records and carried records, then the IPC snapshot
    // on top. Without a snapshot the first pass is the result. With one, its answer decides for
    // the threads it is authoritative for, and each of its requests becomes a record that can be
    // answered.
    std::vector<DesktopApprovalRecord> list;
    auto listed = [&list](const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == id; });
    };

    // The logs, keeping what an earlier poll knew of the same request.
    for (const auto& approval : logApprovals) {
        // The time must agree as well as the id. A record with a known id but another time is
        // taken as a new request and inherits neither detail nor identity.
        auto earlier = std::find_if(previous.begin(), previous.end(), [&](const auto& p) {
            return p.id == approval.id && p.receivedAt == approval.receivedAt;
        });
        if (earlier == previous.end()) {
            list.push_back(approval);
            continue;
        }
        DesktopApprovalRecord kept = approval;
        if (!kept.detail) kept.detail = earlier->detail;
        // Only this poll's snapshot may supply the handle for an answer, so the old one is
        // dropped. The presentation identity stays, which lets a question draft survive a poll in
        // which the socket gave no answer.
        kept.nativeRequest.reset();
        kept.presentationIdentity = earlier->presentationIdentity;
        list.push_back(std::move(kept));
    }
    // Requests the logs no longer list but the IPC socket once did, unless its answer settles them.
    for (const auto& approval : previous) {
        // A record seen only in the logs still has its own id as presentation identity, and it
        // ends when the logs stop listing it. One seen over IPC carries the request's identity
        // instead and is kept here even after its handle was reset.
        if (!approval.nativeRequest && approval.presentationIdentity == approval.id) continue;
        if (listed(approval.id)) continue;
        // Nothing is lost by skipping it: if the snapshot still lists the request, the loop over
        // its approvals adds it again under its former id.
        if (snapshot && snapshot->authoritativeThreadIDs.count(approval.threadID)) continue;
        DesktopApprovalRecord carried = approval;
        carried.nativeRequest.reset();
        list.push_back(std::move(carried));
    }
    if (!snapshot) return list;

    std::vector<DesktopApprovalRecord> retained;
    for (auto& approval : list) {
        // Absence from the snapshot settles a request only where the snapshot is authoritative for
        // the thread. For other threads the log or carried record stays as it is.
        const bool authoritative = snapshot->authoritativeThreadIDs.count(approval.threadID) > 0;
        const bool listedThere = std::any_of(snapshot->approvals.begin(), snapshot->approvals.end(),
                                             [&](const auto& request) { return matches(approval, request); });
        if (!authoritative || listedThere) retained.push_back(std::move(approval));
    }

    for (const auto& request : snapshot->approvals) {
        // Matching by identity finds the row that already shows this request, so that its id and
        // time can be reused and the row does not change under the user.
        auto shownBefore = std::find_if(previous.begin(), previous.end(),
                                        [&](const auto& p) { return p.presentationIdentity == request.identity; });
        std::optional<DesktopApprovalRecord> logged;
        // The count includes the request itself, so 1 means unique. If two snapshot entries share
        // thread, kind and id text, no log record can be assigned to one of them, and neither
        // adopts one.
        const auto twins = std::count_if(snapshot->approvals.begin(), snapshot->approvals.end(),
                                         [&](const auto& other) { return sameRequest(other, request); });
        if (twins == 1) {
            for (const auto& candidate : retained) {
                if (!matches(candidate, request)) continue;
                // The previous poll tied this log id to a request with another identity. Adopting
                // it would make an existing row stand for a different request.
                const bool ownedElsewhere = std::any_of(previous.begin(), previous.end(), [&](const auto& p) {
                    return p.id == candidate.id && p.nativeRequest && p.nativeRequest->identity != request.identity;
                });
                if (ownedElsewhere) continue;
                logged = candidate;
                break;
            }
        }
        // A former id wins over the logged one. A request first seen over IPC as "ipc:X" keeps
        // that id when the logs list it later, so its row, draft and submission state stay
        // attached.
        const std::string id = shownBefore != previous.end() ? shownBefore->id
                               : logged                      ? logged->id
                                                             : "ipc:" + request.identity;
        // Removes whatever the new record replaces: an entry with its id, the adopted log record,
        // and other matching records without a handle. Records added for earlier requests of this
        // loop have a handle, so a twin with its own id survives.
        std::erase_if(retained, [&](const auto& e) {
            return e.id == id || (logged && e.id == logged->id) || (!e.nativeRequest && matches(e, request));
        });

        // Joins the distinct, non-empty texts with a blank line. A command "ls", a detail "ls" and
        // a reason "list files" become "ls", a blank line and "list files". The logged detail
        // serves only when the request brings no text at all.
        std::vector<std::string> parts;
        for (const auto& part : {request.command, request.displayDetail, request.reason})
            if (part && !part->empty() && std::find(parts.begin(), parts.end(), *part) == parts.end())
                parts.push_back(*part);
        std::optional<std::string> detail;
        if (!parts.empty()) {
            std::string joined;
            for (const auto& part : parts) joined += (joined.empty() ? "" : "\n\n") + part;
            detail = std::move(joined);
        } else if (logged) {
            detail = logged->detail;
        }
        // The time already shown is preferred to the snapshot's, so a row keeps its place in the
        // sort below from poll to poll.
        const Date receivedAt = shownBefore != previous.end() ? shownBefore->receivedAt
                                : logged                      ? logged->receivedAt
                                                              : request.receivedAt;
        retained.push_back(DesktopApprovalRecord{.id = id,
                                                 .threadID = request.threadID,
                                                 .kind = request.kind,
                                                 .receivedAt = receivedAt,
                                                 .detail = std::move(detail),
                                                 .nativeRequest = request,
                                                 .presentationIdentity = request.identity});
    }
    // The id breaks ties between equal times, which makes the order independent of the order in
    // which logs and socket listed the requests.
    std::stable_sort(retained.begin(), retained.end(), [](const auto& a, const auto& b) {
        if (a.receivedAt != b.receivedAt) return a.receivedAt < b.receivedAt;
        return a.id < b.id;
    });
    return retained;
}

std::vector<DesktopApprovalRecord> MonitorDesktopRequests::unresolvedDesktopApprovals(
    std::vector<DesktopApprovalRecord> approvals, const std::vector<CodingSession>& sessions,
    const std::set<std::string>& archivedThreadIDs) {
    std::map<std::string, const CodingSession*> codexSessions;
    for (const auto& session : sessions)
        if (session.provider == CodingProvider::codex) codexSessions.emplace(session.sessionID, &session);
    // Requests of archived threads and scratch sessions are dropped. A request whose session is
    // not in the list is kept, since nothing there says that it was settled.
    std::erase_if(approvals, [&](const DesktopApprovalRecord& approval) {
        if (archivedThreadIDs.count(approval.threadID)) return true;
        auto found = codexSessions.find(approval.threadID);
        if (found == codexSessions.end()) return false;
        const CodingSession& session = *found->second;
        if (isScratch(session)) return true;
        // Applies only to records without a handle. One logged at 10:00 is dropped when its
        // session completed with activity at 10:00 or later, but a request the socket currently
        // lists stays, whatever the session's status.
        const bool finished = session.status == CodingSessionStatus::completed ||
                              session.status == CodingSessionStatus::failed ||
                              session.status == CodingSessionStatus::interrupted;
        // The session moved on after the logged request: it was settled.
        return !approval.nativeRequest && finished && session.lastActivityAt >= approval.receivedAt;
    });
    return approvals;
}

CodexSessionSnapshot MonitorDesktopRequests::overlayDesktopApprovals(CodexSessionSnapshot snapshot,
                                                                     const std::vector<DesktopApprovalRecord>& approvals) {
    if (approvals.empty()) return snapshot;
    for (auto& session : snapshot.sessions) {
        if (session.provider != CodingProvider::codex) continue;
        // The flags gather over all requests of the thread. One request that can be allowed,
        // denied or answered is enough for the text that offers handling here, and one question is
        // enough for the wording about an answer.
        bool waits = false, question = false, actionable = false;
        for (const auto& approval : approvals) {
            if (approval.threadID != session.sessionID) continue;
            waits = true;
            if (approval.kind == Kind::userInput) question = true;
            if (const auto& native = approval.nativeRequest;
                native && (native->canAllow || native->canDeny || native->canAnswerQuestions))
                actionable = true;
        }
        if (!waits) continue;
        // The pending request overrides the status the session came with. Its own questions and
        // plan are cleared, so that the session does not show them beside the desktop request.
        session.status = CodingSessionStatus::waiting;
        session.source = "desktop";
        session.codexQuestions.clear();
        session.codexPlan.reset();
        if (actionable)
            session.statusDetail =
                question ? "Codex 正在等待回答，可在 Zadadizu 提交" : "Codex 正在等待审批，可在 Zadadizu 处理";
        else session.statusDetail = question ? "Codex 正在等待回答，正在重连处理客户端" : "Codex 审批连接暂不可用，正在重试";
    }
    return snapshot;
}

// ---- Discovery ----

MonitorDesktopRequests::DiscoveryBatch MonitorDesktopRequests::desktopApprovalDiscoveryBatch(
    const std::vector<std::string>& candidates, const std::set<std::string>& archivedThreadIDs, std::int64_t offset,
    const std::optional<std::string>& prioritizedThreadID, std::int64_t limit) {
    // Selects threads in rotation, so that a list longer than one batch is covered over several
    // polls. The first occurrence of each id counts, and archived threads take no slot.
    std::vector<std::string> eligible;
    std::set<std::string> seen;
    for (const auto& id : candidates)
        if (!archivedThreadIDs.count(id) && seen.insert(id).second) eligible.push_back(id);
    if (eligible.empty()) return {};
    std::optional<std::string> prioritized;
    // `seen` holds exactly the eligible ids, so a prioritized thread that is archived or not a
    // candidate is ignored.
    if (prioritizedThreadID && seen.count(*prioritizedThreadID)) prioritized = prioritizedThreadID;
    std::vector<std::string> rest;
    for (const auto& id : eligible)
        if (id != prioritized) rest.push_back(id);
    DiscoveryBatch batch;
    if (prioritized) batch.threadIDs.push_back(*prioritized);
    if (rest.empty()) return batch;
    const auto size = static_cast<std::int64_t>(rest.size());
    // The offset comes from an earlier poll whose list may have been longer, so it is wrapped to
    // the present size before use.
    const std::int64_t start = offset < 0 ? 0 : offset % size;
    // The prioritized thread uses one slot. With 20 others, offset 15 and limit 16, the batch
    // takes 15 of them, indices 15 to 19 and 0 to 9, and the next offset is (15 + 15) % 20 = 10.
    std::int64_t count = std::clamp<std::int64_t>(limit, 1, largestBatch) - (prioritized ? 1 : 0);
    // Without this bound a short list would wrap around and name the same thread twice.
    count = std::min(count, size);
    for (std::int64_t i = 0; i < count; ++i) batch.threadIDs.push_back(rest[static_cast<std::size_t>((start + i) % size)]);
    batch.nextOffset = (start + count) % size;
    return batch;
}

std::vector<DesktopApprovalRecord> MonitorDesktopRequests::readDesktopApprovals(const Path& home, const Path& defaultHome,
                                                                                DesktopApprovalLogReader& reader, Date now) {
    // The reader is not told which home to read, so its records are used only when the configured
    // home is the default one, also if it is reached through a link.
    if (comparable(home) != comparable(defaultHome)) return {};
    try {
        return reader.readPendingRequests(now, std::nullopt);
    } catch (const std::exception& error) {
        Log::error("monitor", std::string("Codex desktop log read failed: ") + error.what());
        // A failed read looks like empty logs to the merge: records seen over IPC are carried on,
        // those known only from the logs disappear until a read succeeds.
        return {};
    }
}

std::map<std::string, PendingDesktopQuestion> MonitorDesktopRequests::reconcileDesktopQuestionDrafts(
    const std::map<std::string, PendingDesktopQuestion>& drafts,
    const std::map<std::string, DesktopApprovalRecord>& approvals) {
    std::map<std::string, PendingDesktopQuestion> kept;
    for (const auto& [row, approval] : approvals) {
        if (approval.kind != Kind::userInput) continue;
        // A draft lives as long as its row shows the same identity, even while the request has no
        // handle and cannot be answered. Another identity in the row discards the typed answers
        // and starts a fresh draft, provided the new request accepts answers.
        if (auto old = drafts.find(row);
            old != drafts.end() && old->second.request.identity == approval.presentationIdentity) {
            kept.emplace(row, old->second);
        } else if (approval.nativeRequest && approval.nativeRequest->canAnswerQuestions) {
            kept.emplace(row, PendingDesktopQuestion(*approval.nativeRequest));
        }
    }
    return kept;
}

std::vector<DesktopApprovalRecord> MonitorDesktopRequests::orderedDesktopApprovals() const {
    std::vector<DesktopApprovalRecord> ordered;
    // The published map is sorted by row id, so arrival order comes from the separate list.
    for (const auto& row : desktopApprovalOrder_)
        if (auto found = monitor_.pendingDesktopApprovals().find(row); found != monitor_.pendingDesktopApprovals().end())
            ordered.push_back(found->second);
    return ordered;
}

std::optional<std::string> MonitorDesktopRequests::desktopApprovalRowID(const std::string& sessionID) const {
    // An approval or app-server request of the same session goes first; the desktop row is offered
    // only when neither is waiting.
    if (monitor_.pendingApprovals().count(sessionID) || monitor_.hasAppServerRequest(sessionID)) return std::nullopt;
    for (const auto& row : desktopApprovalOrder_) {
        auto found = monitor_.pendingDesktopApprovals().find(row);
        if (found != monitor_.pendingDesktopApprovals().end() && found->second.threadID == sessionID) return row;
    }
    return std::nullopt;
}

void MonitorDesktopRequests::refreshDesktopApprovals(const std::vector<DesktopApprovalRecord>& approvals) {
    std::map<std::string, DesktopApprovalRecord> next;
    for (const auto& approval : approvals) next.insert_or_assign(rowID(approval), approval);
    // Most of what follows publishes or alerts, so a poll that found the same records ends here.
    if (next == monitor_.pendingDesktopApprovals()) return;

    // The comparisons with the old rows, here and for sameKeys, must come before the new map is
    // published; afterwards no row would count as added or removed.
    std::vector<std::string> added;
    for (const auto& approval : approvals) {
        const auto row = rowID(approval);
        if (!monitor_.pendingDesktopApprovals().count(row) && std::find(added.begin(), added.end(), row) == added.end())
            added.push_back(row);
    }
    // Equal size and no old row missing mean the two sets of rows are the same, even if the
    // records in them differ.
    bool sameKeys = next.size() == monitor_.pendingDesktopApprovals().size();
    for (const auto& [row, approval] : monitor_.pendingDesktopApprovals())
        if (!next.count(row)) sameKeys = false;

    // A submission's state lasts while its row shows the request that was submitted.
    auto submissions = monitor_.desktopApprovalSubmissions();
    std::erase_if(submissions, [&](const auto& entry) {
        auto found = next.find(entry.first);
        if (found == next.end()) return true;
        // Without a handle the identity now pending cannot be checked, so the submission state is
        // kept. Dropping it would unlock a second submission just because one poll got no answer
        // from the socket.
        if (!found->second.nativeRequest) return false;
        auto identity = desktopSubmissionIdentities_.find(entry.first);
        return identity == desktopSubmissionIdentities_.end() || identity->second != found->second.nativeRequest->identity;
    });
    if (submissions != monitor_.desktopApprovalSubmissions())
        monitor_.desktopApprovalSubmissions.set(std::move(submissions));
    // Runs after the states are published, so that an identity remains exactly as long as the
    // submission it belongs to.
    std::erase_if(desktopSubmissionIdentities_,
                  [&](const auto& entry) { return !monitor_.desktopApprovalSubmissions().count(entry.first); });
    // Works from `next`, because the published approvals still hold the previous poll's rows at
    // this point.
    monitor_.desktopQuestionDrafts.set(reconcileDesktopQuestionDrafts(monitor_.desktopQuestionDrafts(), next));
    monitor_.pendingDesktopApprovals.set(next);
    std::vector<std::string> order;
    // Surviving rows keep their places and new ones go to the end, in the order of `approvals`.
    for (const auto& row : desktopApprovalOrder_)
        if (next.count(row)) order.push_back(row);
    order.insert(order.end(), added.begin(), added.end());
    desktopApprovalOrder_ = std::move(order);

    // A changed detail or handle in an existing row is published but causes neither a sound nor a
    // callback.
    if (added.empty() && sameKeys) return;
    // One alert covers the whole batch and describes its first row. If rows were only removed,
    // just the callback below runs.
    if (!added.empty()) {
        const auto& first = next.at(added.front());
        monitor_.latestAttentionRowID.set(added.front());
        monitor_.chime(AlertSound::Event::attention, false);
        monitor_.push(first.kind == Kind::userInput ? PushKind::question : PushKind::approval, CodingProvider::codex,
                      std::nullopt, first.threadID, first.detail.value_or(""));
    }
    if (monitor_.onApprovalsChanged) monitor_.onApprovalsChanged(!monitor_.pendingDesktopApprovals().empty());
}

void MonitorDesktopRequests::refreshDesktopApprovalLogs() {
    // One poll at a time: timer ticks that come while an answer is outstanding do nothing.
    if (desktopApprovalTask_) return;
    // Where the desktop app cannot run (Linux) the poll does nothing at all.
    if (!monitor_.services_.desktopApps->isAvailable()) return;
    const Path home = monitor_.codexHome();
    const std::uint64_t token = monitor_.generation_;

    const auto processIDs = monitor_.services_.desktopApps->runningProcessIDs();
    const bool running = !processIDs.empty();
    // A quit or restarted app took its former requests with it.
    std::vector<DesktopApprovalRecord> previous;
    // The earlier records are reused only if the set of process ids is unchanged since the last
    // poll. After stop() that set is empty, so the first poll with a running app starts without
    // them.
    if (running && processIDs == desktopProcessIDs_) previous = orderedDesktopApprovals();
    desktopProcessIDs_ = processIDs;
    // Remembered with the poll and compared when its result arrives, to detect a submission that
    // started or ended in between.
    const std::uint64_t revision = desktopApprovalRevision_;

    const Date now = monitor_.clock_->now();
    // stop() sets the due time to the minimum date, so the first poll after it probes at once.
    const bool probeDue = now >= nextDesktopDiscoveryAt_;
    std::vector<std::string> candidates;
    if (probeDue) {
        nextDesktopDiscoveryAt_ = now + std::chrono::duration_cast<Date::duration>(Seconds(activeProbeInterval));
        for (const auto& session : monitor_.activity_.sessions()) {
            if (session.provider != CodingProvider::codex || isScratch(session)) continue;
            if (session.status != CodingSessionStatus::running && session.status != CodingSessionStatus::waiting) continue;
            // Other session ids are not put to the socket.
            if (uuid::isCanonical(session.sessionID)) candidates.push_back(session.sessionID);
        }
    }
    // When no probe is due the candidates are empty, and so is this batch; its offset is then not
    // carried back.
    const auto active = desktopApprovalDiscoveryBatch(candidates, archivedDesktopThreadIDs_, desktopActiveDiscoveryOffset_,
                                                      std::nullopt, activeBatchLimit);
    // The thread of the visible row takes the first slot of each known batch, so its request does
    // not wait for the rotation.
    std::optional<std::string> prioritized;
    if (visibleDesktopApprovalRowID_)
        if (auto found = monitor_.pendingDesktopApprovals().find(*visibleDesktopApprovalRowID_);
            found != monitor_.pendingDesktopApprovals().end())
            prioritized = found->second.threadID;

    auto task = std::make_shared<Poll>();
    desktopApprovalTask_ = task;
    // The worker uses the values captured here. The methods it calls before posting touch no
    // member, so the monitor's state is read and changed only by the block posted to the queue.
    monitor_.executor_->run([reader = desktopApprovalReader_, ipc = desktopIPC_, readers = monitor_.readers_,
                             clock = monitor_.clock_, queue = monitor_.queue_, weak = monitor_.life(), this, task, token,
                             revision, home, defaultHome = monitor_.userHome_ / ".codex", previous = std::move(previous),
                             active, archived = archivedDesktopThreadIDs_, knownOffset = desktopApprovalDiscoveryOffset_,
                             prioritized, running, probeDue] {
        const Date readAt = clock->now();
        auto logs = readDesktopApprovals(home, defaultHome, *reader, readAt);

        // Archive state is asked for every thread that could appear in the merge or the batches,
        // so that one answer covers them all.
        std::set<std::string> asked;
        for (const auto& approval : logs) asked.insert(approval.threadID);
        for (const auto& approval : previous) asked.insert(approval.threadID);
        asked.insert(active.threadIDs.begin(), active.threadIDs.end());
        std::optional<std::set<std::string>> confirmed;
        if (readers->codexArchived) {
            try {
                confirmed = readers->codexArchived(home, asked);
            } catch (const std::exception&) {
                // Unknown: every asked thread keeps its former state.
            }
        }
        // Done before the batch is chosen, so that threads just found to be archived no longer use
        // up its slots.
        auto newArchived = MonitorArchive::reconciledArchivedThreadIDs(archived, asked, confirmed);

        std::vector<std::string> knownThreads;
        for (const auto& approval : logs) knownThreads.push_back(approval.threadID);
        for (const auto& approval : previous) knownThreads.push_back(approval.threadID);
        // The same thread may be in the logs and in the previous records; the batch function
        // removes the duplicates.
        const auto known =
            desktopApprovalDiscoveryBatch(knownThreads, newArchived, knownOffset, prioritized, knownBatchLimit);

        std::optional<DesktopIPCSnapshot> snapshot;
        // The socket, like the logs, speaks only for the default home. For another home no
        // snapshot is taken.
        if (comparable(home) == comparable(defaultHome)) {
            if (running && !known.threadIDs.empty()) {
                try {
                    snapshot = ipc->snapshot(known.threadIDs);
                } catch (const std::exception&) {
                    // Unknown: the approvals come from the logs and what was known before,
                    // and the next poll asks again.
                }
            }
            std::vector<std::string> activeOnly;
            // Threads in the known batch are left out, also when that request failed, so no thread
            // is asked twice in one poll.
            for (const auto& id : active.threadIDs)
                if (!newArchived.count(id) &&
                    std::find(known.threadIDs.begin(), known.threadIDs.end(), id) == known.threadIDs.end())
                    activeOnly.push_back(id);
            if (running && !activeOnly.empty()) {
                try {
                    auto more = ipc->snapshot(activeOnly);
                    // The two requests fail independently. An empty base lets this answer count
                    // when the first one failed, and `snapshot` is replaced only at the end, so a
                    // failure here leaves the first answer as it was.
                    DesktopIPCSnapshot combined = snapshot.value_or(DesktopIPCSnapshot{});
                    combined.approvals.insert(combined.approvals.end(), more.approvals.begin(), more.approvals.end());
                    combined.authoritativeThreadIDs.insert(more.authoritativeThreadIDs.begin(),
                                                           more.authoritativeThreadIDs.end());
                    snapshot = std::move(combined);
                } catch (const std::exception&) {
                    // As above: these threads keep what the logs say until the next poll.
                }
            }
        }
        auto merged = mergeDesktopApprovals(logs, snapshot, previous);
        std::optional<std::int64_t> activeOffset;
        // Left empty without a probe, so that the empty batch's offset does not reset the rotation
        // through the active sessions.
        if (probeDue) activeOffset = active.nextOffset;
        queue->post([weak, this, task, token, revision, merged = std::move(merged), newArchived = std::move(newArchived),
                     knownOffset = known.nextOffset, activeOffset]() mutable {
            // The worker may outlast the monitor; this check has to come before `this` is used.
            if (weak.expired()) return;
            applyDesktopPoll(task, token, revision, std::move(merged), std::move(newArchived), knownOffset, activeOffset);
        });
    });
}

void MonitorDesktopRequests::applyDesktopPoll(const std::shared_ptr<Poll>& task, std::uint64_t token, std::uint64_t revision,
                                              std::vector<DesktopApprovalRecord> merged, std::set<std::string> archived,
                                              std::int64_t knownOffset, std::optional<std::int64_t> activeOffset) {
    // Covers a poll cancelled by stop() and one begun under an earlier generation: nothing of its
    // result is applied.
    if (task->cancelled || token != monitor_.generation_) return;
    // Must precede the retry below, since refreshDesktopApprovalLogs() returns at once while a
    // task is held.
    if (desktopApprovalTask_ == task) desktopApprovalTask_.reset();
    // A submission started or ended meanwhile: this answer may predate it.
    if (revision != desktopApprovalRevision_) {
        // The whole result is dropped, archive state and offsets included. Applying it could bring
        // back a row whose answer was sent while the poll was under way.
        refreshDesktopApprovalLogs();
        return;
    }
    archivedDesktopThreadIDs_ = std::move(archived);
    desktopApprovalDiscoveryOffset_ = knownOffset;
    if (activeOffset) desktopActiveDiscoveryOffset_ = *activeOffset;
    // Uses the archive state stored just above, so a thread found archived in this poll loses its
    // rows in the same pass.
    const auto unresolved =
        unresolvedDesktopApprovals(std::move(merged), monitor_.activity_.sessions(), archivedDesktopThreadIDs_);
    // A copy, because the refresh replaces the published map. Activity is published again only if
    // the records really changed.
    const auto before = monitor_.pendingDesktopApprovals();
    refreshDesktopApprovals(unresolved);
    if (monitor_.pendingDesktopApprovals() != before) {
        monitor_.publishActivityState();
        if (monitor_.onChange) monitor_.onChange();
    }
}

// ---- The poll's life ----

void MonitorDesktopRequests::startPolling() {
    // Where the desktop app cannot run, its poll would only wake the program for nothing.
    if (!monitor_.services_.desktopApps->isAvailable()) return;
    desktopApprovalTimer_.start(*monitor_.queue_, pollInterval, [this, weak = monitor_.life()] {
        if (weak.expired()) return;
        refreshDesktopApprovalLogs();
    });
}

// Empties the published maps directly instead of passing an empty list to
// refreshDesktopApprovals(), so onApprovalsChanged is not called. The process ids and the due time
// are reset as well, which makes a later start behave like a first poll.
void MonitorDesktopRequests::stop() {
    monitor_.pendingDesktopApprovals.set({});
    monitor_.desktopApprovalSubmissions.set({});
    monitor_.desktopQuestionDrafts.set({});
    desktopSubmissionIdentities_.clear();
    desktopProcessIDs_.clear();
    forgetDiscovery();
    nextDesktopDiscoveryAt_ = Date::min();
    desktopApprovalOrder_.clear();

    desktopApprovalTimer_.stop();
    cancelPoll();
}

void MonitorDesktopRequests::cancelPoll() {
    // Only marks the poll. Its worker runs to the end and the result is discarded in
    // applyDesktopPoll(); since the pointer is released now, a new poll may start before that.
    if (desktopApprovalTask_) desktopApprovalTask_->cancelled = true;
    desktopApprovalTask_.reset();
}

void MonitorDesktopRequests::forgetHome() {
    // The archive state and offsets belong to the former home. The empty refresh then removes the
    // rows with their drafts and submission states, and reports the change if there were rows. The
    // timer keeps running.
    forgetDiscovery();
    refreshDesktopApprovals({});
}

void MonitorDesktopRequests::forgetDiscovery() {
    archivedDesktopThreadIDs_.clear();
    desktopApprovalDiscoveryOffset_ = 0;
    desktopActiveDiscoveryOffset_ = 0;
    visibleDesktopApprovalRowID_.reset();
}

// ---- Decisions ----

bool MonitorDesktopRequests::canAllowDesktopApproval(const std::string& row) const {
    // Needs the handle from the latest merge. A row known only from the logs, or one whose socket
    // gave no answer this time, is shown but cannot be decided.
    auto found = monitor_.pendingDesktopApprovals().find(row);
    return found != monitor_.pendingDesktopApprovals().end() && found->second.nativeRequest &&
           found->second.nativeRequest->canAllow;
}

bool MonitorDesktopRequests::canDenyDesktopApproval(const std::string& row) const {
    auto found = monitor_.pendingDesktopApprovals().find(row);
    return found != monitor_.pendingDesktopApprovals().end() && found->second.nativeRequest &&
           found->second.nativeRequest->canDeny;
}

bool MonitorDesktopRequests::canDecideDesktopApproval(const std::string& row) const {
    return canAllowDesktopApproval(row) || canDenyDesktopApproval(row);
}

bool MonitorDesktopRequests::canAllowDesktopApprovalForSession(const std::string& row) const {
    // A true result guarantees that the row and its handle exist, which the unchecked access on
    // the next line relies on.
    if (!canDecideDesktopApproval(row)) return false;
    return monitor_.pendingDesktopApprovals().at(row).nativeRequest->sessionDecision.has_value();
}

bool MonitorDesktopRequests::canEditDesktopQuestions(const std::string& row) const {
    auto found = monitor_.pendingDesktopApprovals().find(row);
    if (found == monitor_.pendingDesktopApprovals().end() || !found->second.nativeRequest ||
        !found->second.nativeRequest->canAnswerQuestions)
        return false;
    // While answers are being sent, or may have been, the draft is locked so that it keeps
    // matching what was submitted.
    return !isBusy(monitor_.desktopApprovalSubmissions(), row);
}

void MonitorDesktopRequests::decideDesktopApproval(const std::string& row, const std::string& expectedIdentity, bool allow) {
    auto found = monitor_.pendingDesktopApprovals().find(row);
    // `expectedIdentity` names the request the user saw. A poll may have put another one into the
    // row since, and the decision must not go to that one. The handle is checked separately,
    // because it can be absent while the presentation identity remains.
    if (found == monitor_.pendingDesktopApprovals().end() || found->second.presentationIdentity != expectedIdentity) return;
    const auto& native = found->second.nativeRequest;
    if (!native || native->identity != expectedIdentity) return;
    if (allow ? !native->canAllow : !native->canDeny) return;
    monitor_.services_.interfaceSounds->play(allow ? AlertSound::Interface::approve : AlertSound::Interface::deny);
    // The action holds its own copy of the request: `native` refers into the published map, which
    // a poll may replace before the action runs.
    submitDesktopRequest(row, *native,
                         [request = *native, allow](DesktopIPCConnection& ipc) { ipc.respond(request, allow); });
}

void MonitorDesktopRequests::decideDesktopApprovalForSession(const std::string& row, const std::string& expectedIdentity) {
    auto found = monitor_.pendingDesktopApprovals().find(row);
    if (found == monitor_.pendingDesktopApprovals().end() || found->second.presentationIdentity != expectedIdentity) return;
    const auto& native = found->second.nativeRequest;
    // Same guards as for a single decision, but the request must also offer a decision for the
    // whole session.
    if (!native || native->identity != expectedIdentity || !native->sessionDecision) return;
    monitor_.services_.interfaceSounds->play(AlertSound::Interface::approve);
    submitDesktopRequest(row, *native, [request = *native](DesktopIPCConnection& ipc) { ipc.respondForSession(request); });
}

void MonitorDesktopRequests::selectDesktopQuestionOption(const std::string& row, const std::string& questionID,
                                                         const std::string& label) {
    editDraft(row, [&](CodexAnswerDraft& draft) { return draft.select(questionID, label); });
}

void MonitorDesktopRequests::setDesktopQuestionCustomAnswer(const std::string& row, const std::string& questionID,
                                                            const std::string& text) {
    editDraft(row, [&](CodexAnswerDraft& draft) { return draft.setCustomAnswer(questionID, text); });
}

void MonitorDesktopRequests::editDraft(const std::string& row, const std::function<bool(CodexAnswerDraft&)>& change) {
    auto found = monitor_.desktopQuestionDrafts().find(row);
    if (found == monitor_.desktopQuestionDrafts().end() || !canEditDesktopQuestions(row)) return;
    // Edits a copy, so a change the draft refuses leaves the published drafts untouched and
    // publishes nothing.
    PendingDesktopQuestion edited = found->second;
    if (!change(edited.draft)) return;
    auto drafts = monitor_.desktopQuestionDrafts();
    drafts.insert_or_assign(row, std::move(edited));
    monitor_.desktopQuestionDrafts.set(std::move(drafts));
}

void MonitorDesktopRequests::submitDesktopQuestionAnswers(const std::string& row) {
    // Also ensures that the row exists, which at() below depends on.
    if (!canEditDesktopQuestions(row)) return;
    auto draft = monitor_.desktopQuestionDrafts().find(row);
    if (draft == monitor_.desktopQuestionDrafts().end()) return;
    const auto& native = monitor_.pendingDesktopApprovals().at(row).nativeRequest;
    // The draft must belong to the request pending now.
    if (!native || native->identity != draft->second.request.identity) return;
    auto answers = draft->second.answerPayload();
    // No payload means that the draft cannot be submitted as it stands; the row and the draft stay
    // as they are.
    if (!answers) return;
    submitDesktopRequest(row, *native, [request = *native, answers = *answers](DesktopIPCConnection& ipc) {
        ipc.respondQuestions(request, answers);
    });
}

void MonitorDesktopRequests::submitDesktopRequest(const std::string& row, const DesktopIPCRequest& request,
                                                  std::function<void(DesktopIPCConnection&)> action) {
    // Stops a second submission, such as a double click, while the first is being sent or its
    // result is unclear.
    if (isBusy(monitor_.desktopApprovalSubmissions(), row)) return;
    const std::uint64_t token = monitor_.generation_;
    // Invalidates a poll already under way, whose view of the request may be older than this
    // answer. The counter rises again when the result arrives.
    ++desktopApprovalRevision_;
    // Recorded with the state, because refreshDesktopApprovals() drops a submission whose identity
    // is unknown or differs from the one now in the row.
    desktopSubmissionIdentities_.insert_or_assign(row, request.identity);
    auto states = monitor_.desktopApprovalSubmissions();
    states.insert_or_assign(row, DesktopApprovalSubmissionState::sending());
    monitor_.desktopApprovalSubmissions.set(std::move(states));

    // `gone` is the only outcome that removes the row. `failed` permits another try. The other
    // three become the uncertain state: the answer was sent or may have been, but its effect could
    // not be established.
    enum class Outcome { gone, notConfirmed, unconfirmed, failed, verificationFailed };
    monitor_.awaited_->run([ipc = desktopIPC_, action = std::move(action), request, row, token, queue = monitor_.queue_,
                            weak = monitor_.life(), this] {
        Outcome outcome = Outcome::gone;
        std::string text;
        bool sent = false;
        try {
            action(*ipc);
            sent = true;
        } catch (const DesktopIPCError& error) {
            // The error itself tells whether the answer may have gone out. That decides between
            // locking the row as uncertain and letting the user try again.
            outcome = error.unconfirmed() ? Outcome::unconfirmed : Outcome::failed;
            text = error.what();
        } catch (const std::exception& error) {
            outcome = Outcome::failed;
            text = error.what();
        }
        if (sent) {
            try {
                // Sending without an error does not yet prove that the request is settled, so the
                // thread is asked again.
                const auto snapshot = ipc->snapshot({request.threadID});
                const bool listed = std::any_of(snapshot.approvals.begin(), snapshot.approvals.end(),
                                                [&](const auto& q) { return q.identity == request.identity; });
                // Settled means that the answer is authoritative for the thread and no longer
                // lists the identity. A missing entry alone proves nothing, and such a case
                // becomes notConfirmed.
                outcome = snapshot.authoritativeThreadIDs.count(request.threadID) && !listed ? Outcome::gone
                                                                                             : Outcome::notConfirmed;
            } catch (const std::exception& error) {
                outcome = Outcome::verificationFailed;
                text = error.what();
            }
        }
        queue->post([weak, this, row, token, identity = request.identity, outcome, text] {
            if (weak.expired() || token != monitor_.generation_) return;
            auto found = monitor_.pendingDesktopApprovals().find(row);
            // The row may have gone or may show another request by now; the result of the old
            // submission must not mark or remove that one.
            if (found == monitor_.pendingDesktopApprovals().end() || found->second.presentationIdentity != identity) return;
            // Also invalidates polls that started while the submission was running, as they may
            // have read the state from before its end.
            ++desktopApprovalRevision_;
            auto states = monitor_.desktopApprovalSubmissions();
            switch (outcome) {
            case Outcome::gone: {
                // Removes the row at once instead of waiting for a poll. Row, order, submission
                // state, draft and identity go together, and the callbacks come last, so that they
                // find all of them updated.
                auto pending = monitor_.pendingDesktopApprovals();
                pending.erase(row);
                std::erase(desktopApprovalOrder_, row);
                states.erase(row);
                auto drafts = monitor_.desktopQuestionDrafts();
                drafts.erase(row);
                desktopSubmissionIdentities_.erase(row);
                monitor_.pendingDesktopApprovals.set(std::move(pending));
                monitor_.desktopApprovalSubmissions.set(std::move(states));
                monitor_.desktopQuestionDrafts.set(std::move(drafts));
                monitor_.publishActivityState();
                if (monitor_.onApprovalsChanged) monitor_.onApprovalsChanged(!monitor_.pendingDesktopApprovals().empty());
                if (monitor_.onChange) monitor_.onChange();
                monitor_.refresh();
                return;
            }
            case Outcome::notConfirmed:
                // Keeps the row locked. The state ends when a later poll finds the row gone or
                // showing another identity.
                states.insert_or_assign(row, DesktopApprovalSubmissionState::uncertain(notConfirmedText));
                monitor_.desktopApprovalSubmissions.set(std::move(states));
                return;
            case Outcome::unconfirmed:
            case Outcome::verificationFailed:
                states.insert_or_assign(row, DesktopApprovalSubmissionState::uncertain(text));
                break;
            case Outcome::failed: states.insert_or_assign(row, DesktopApprovalSubmissionState::failed(text)); break;
            }
            monitor_.desktopApprovalSubmissions.set(std::move(states));
            // Asks again at once instead of waiting for the timer. If a poll is already under way
            // this does nothing, but the raised revision makes that poll discard its result and
            // start over.
            refreshDesktopApprovalLogs();
        });
    });
}

}  // namespace veviva
