#pragma once
// The line of attention cards (approvals, questions, plans) that wait for the user:
// which exist, in which order they come up, which is current, which were dismissed.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class AttentionQueue {
public:
    AttentionQueue() = default;

    // The cards still to be handled, in the order they come up; the first is current.
    const std::vector<std::string>& pendingIDs() const { return pendingIDs_; }
    std::optional<std::string> currentID() const;

    // The cards that exist now, in display order. Existing cards keep their place, new
    // ones join at the end, vanished ones leave; a dismissed card never comes back.
    void reconcile(const std::vector<std::string>& ids);
    // The current card goes to the end of the line.
    void rotate();
    // Brings a visible card to the front (also a dismissed one); false when not visible.
    bool promote(const std::string& id);
    // Dismisses a visible card; false when not visible.
    bool dismiss(const std::string& id);
    std::optional<std::string> dismissCurrent();

    bool operator==(const AttentionQueue&) const = default;

private:
    void removePending(const std::string& id);

    std::vector<std::string> pendingIDs_;
    std::set<std::string> visibleIDs_;
    std::set<std::string> dismissedIDs_;
};

}  // namespace veviva
