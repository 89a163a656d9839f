#pragma once
// A service's configuration from the terminal: its plain environment map (`service env`),
// its typed variables with build-time and secret marks (`service vars|variables`) and its
// custom domains with the DNS records they need (`service domains`).
#include <cstddef>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "base/error.hpp"

namespace zelmor::cli {

// `args` are the words after the subcommand word.
Error serviceEnv(const std::vector<std::string>& args);
Error serviceVars(const std::vector<std::string>& args);
Error serviceDomains(const std::vector<std::string>& args);
// How many of those words each reads, given the words before one (their rows' readsWith): the
// reference, the action word and its operands.
size_t serviceEnvWordsRead(const std::vector<std::string>& words);
size_t serviceVarsWordsRead(const std::vector<std::string>& words);
size_t serviceDomainsWordsRead(const std::vector<std::string>& words);

// The domain's DNS records, one padded line each, on standard output.
void printDNS(const api::domainRow& domain);

}  // namespace zelmor::cli
