#pragma once
// The application's modal alerts while the island is up: every alert runs above the island
// panel (which stays above ordinary windows), with the application active so the alert has
// the keyboard; and the two alerts about background tasks: confirming that a task is
// stopped and removed, and reporting that a task operation failed.
#include "VevivaCore/Sessions/CodingSession.h"

#include <QMessageBox>
#include <string>

namespace veviva::cards {

namespace TaskComposer {

// Runs the alert modally above the island and gives its result.
int runAboveIsland(QMessageBox& alert);

struct RemoveTexts {
    QString message;
    QString informative;
    QString confirm;
};
RemoveTexts removeTexts(const CodingSession& session);

// True only when the user chose to remove (and stop) the task.
bool confirmRemove(const CodingSession& session);
void showError(const std::string& message);

}  // namespace TaskComposer

}  // namespace veviva::cards
