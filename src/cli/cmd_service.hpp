#pragma once
// `zelmor service <subcommand> ...`: the dispatcher and the subcommands that act on one
// service as a whole (status, start/stop/restart, delete, rollback, open).
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "cli/app.hpp"

namespace zelmor::cli {

// One word of `zelmor service`. A null handler means the subcommand is not part of this build
// and fails with "zelmor service <word>: not available in this build"; a command family that
// lands fills in its entry in the table in cmd_service.cpp (e.g. {"create", serviceCreate}).
struct ServiceSubcommand {
  std::string_view word;
  Handler handler;  // gets the words after the subcommand word
};

// The subcommand table, in the usage line's order. Words are matched whole and case-sensitively.
const std::vector<ServiceSubcommand>& serviceSubcommands();

// The handler of the command word "service"; `args` are the words after it.
Error cmdService(const std::vector<std::string>& args);

// `args` below are the words after the subcommand word; the first is the service reference.
Error serviceStatus(const std::vector<std::string>& args);
// `action` is "start", "stop" or "restart". The wait for the operation reads the time and
// sleeps through `waiter`.
Error serviceLifecycle(const std::string& action, const std::vector<std::string>& args,
                       const Waiter& waiter = Waiter::real());
Error serviceDelete(const std::vector<std::string>& args, const Waiter& waiter = Waiter::real());
Error serviceRollback(const std::vector<std::string>& args, const Waiter& waiter = Waiter::real());
Error serviceOpen(const std::vector<std::string>& args);

}  // namespace zelmor::cli
