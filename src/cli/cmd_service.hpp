#pragma once
// `zelmor service <subcommand> ...`: the dispatcher and the subcommands that act on one
// service as a whole (status, start/stop/restart, delete, rollback, open).
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "cli/command_table.hpp"

namespace zelmor::cli {

// The subcommand words and their handlers, in a fixed order.
const CommandTable<>& serviceSubcommands();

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
