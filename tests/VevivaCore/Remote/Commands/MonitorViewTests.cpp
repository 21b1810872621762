// The phone's view of the real session monitor.
#include "VevivaCore/Remote/Commands/MonitorView.h"

#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "tests/VevivaCore/Remote/Model/PhoneMonitor.h"

using namespace phonerequests;

// The assistant's scan reaches the list the monitor holds through the view it is given.
TEST(MonitorView, WaitingRequestsAreTheMonitorsList) {
    PhoneMonitor h;
    h.hook(CodingProvider::claude, recorded("claude/bash-PermissionRequest.json"));
    h.appServer("item/commandExecution/requestApproval",
                {{"threadId", appThread}, {"turnId", "t"}, {"itemId", "i"}, {"command", "make"}});
    const auto list = RemoteRequests::requests(*h.model);
    ASSERT_EQ(list.size(), 2u);
    const std::shared_ptr<CodexMonitorModel> held(h.model.get(), [](CodexMonitorModel*) {});
    const auto view = MonitorView::of(held);
    EXPECT_EQ(view->waitingRequests().size(), list.size());
}
