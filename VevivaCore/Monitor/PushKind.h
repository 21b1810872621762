#pragma once
// The kinds of phone push, shared by the push settings, the monitor's alerts and the notifier.

namespace veviva {

enum class PushKind { approval, question, plan, completed, failed, usage };

}  // namespace veviva
