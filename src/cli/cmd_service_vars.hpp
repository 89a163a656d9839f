#pragma once
// A service's configuration from the terminal: its plain environment map (`service env`),
// its typed variables with build-time and secret marks (`service vars|variables`) and its
// custom domains with the DNS records they need (`service domains`).
#include <string>
#include <vector>

#include "api/records.hpp"
#include "base/error.hpp"

namespace zelmor::cli {

// `args` are the words after the subcommand word.
Error serviceEnv(const std::vector<std::string>& args);
Error serviceVars(const std::vector<std::string>& args);
Error serviceDomains(const std::vector<std::string>& args);

// The domain's DNS records, one padded line each, on standard output.
void printDNS(const api::domainRow& domain);

}  // namespace zelmor::cli
