#pragma once
// The history pane's loader in the running program: the seven-day `SessionHistoryModel`, its
// fields passed on as they publish, with the user's calendar taken once when the pane comes on
// screen so the load's window, the day grouping and the titles agree on one zone.
#include "VevivaCore/History/SessionHistoryModel.h"
#include "VevivaCore/Settings/SessionHistorySource.h"
#include "VevivaCore/Support/LocalCalendar.h"

namespace veviva {

class HistoryModelSource final : public SessionHistorySource {
public:
    HistoryModelSource(SessionHistoryModel::Dependencies dependencies, LocalCalendar calendar);

    void refresh(const std::filesystem::path& codexHome, const std::filesystem::path& claudeHome) override;
    void cancel() override;
    std::vector<Day> days(const std::vector<CodingSession>& kept, Date now) const override;
    std::string zoneID() const override;

private:
    LocalCalendar calendar_;
    SessionHistoryModel model_;
    Subscriptions subscriptions_;
};

}  // namespace veviva
