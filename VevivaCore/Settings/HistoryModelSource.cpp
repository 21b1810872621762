/*
 * Connects a SessionHistoryModel to the pane's published fields. Refresh and cancel go straight to
 * the model, its results come back through the subscriptions, and day grouping uses the same
 * calendar copy that the model loads with.
 */
#include "VevivaCore/Settings/HistoryModelSource.h"

#include "VevivaCore/History/CodingSessionHistory.h"

namespace veviva {

namespace {

SessionHistoryModel::Dependencies inCalendar(SessionHistoryModel::Dependencies dependencies, const LocalCalendar& calendar) {
    dependencies.calendar = [calendar] { return calendar; };
    return dependencies;
}

template <class T>
Subscription forward(const Published<T>& from, Published<T>& to) {
    // Holds a reference to the target, so the subscription must end before the target is
    // destroyed.
    return from.subscribe([&to](const T& value) { to.set(value); });
}

}  // namespace

// Member order matters: calendar_ is declared before model_ because the model is built from it,
// and subscriptions_ comes last so it is destroyed before the model it listens to.
HistoryModelSource::HistoryModelSource(SessionHistoryModel::Dependencies dependencies, LocalCalendar calendar)
    : calendar_(std::move(calendar)), model_(inCalendar(std::move(dependencies), calendar_)) {
    // The model publishes the sessions, problems and moment before it stops loading; passed
    // on in that order, the pane sees a finished load whole.
    subscriptions_ += forward(model_.sessions, sessions);
    subscriptions_ += forward(model_.issues, issues);
    subscriptions_ += forward(model_.loadedAt, loadedAt);
    subscriptions_ += forward(model_.isLoading, isLoading);
}

void HistoryModelSource::refresh(const std::filesystem::path& codexHome, const std::filesystem::path& claudeHome) {
    model_.refresh(codexHome, claudeHome);
}

void HistoryModelSource::cancel() { model_.cancel(); }

std::vector<SessionHistorySource::Day> HistoryModelSource::days(const std::vector<CodingSession>& kept, Date now) const {
    std::vector<Day> out;
    for (auto& day : CodingSessionHistory::days(kept, now, calendar_)) out.push_back({day.date, std::move(day.sessions)});
    return out;
}

std::string HistoryModelSource::zoneID() const { return calendar_.zoneID(); }

}  // namespace veviva
