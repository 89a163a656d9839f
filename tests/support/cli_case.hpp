#pragma once
// Tables of command-line runs against the fake platform: each case runs the real program
// (logged in with a fixed token unless it says otherwise) against a freshly scripted
// platform and is checked for its exit status, both outputs in full, and the requests it
// sent, in order.
//
//   runCliCases({{.name = "empty list", .args = {"projects"}, .requests = {"GET /api/projects"},
//                 .out = "No projects yet. ...\n"}},
//               scriptPlatform);
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/sent_requests.hpp"

namespace zelmor::testsupport {

// `n` blanks, for spelling out padded table columns.
inline std::string sp(size_t n) { return std::string(n, ' '); }

// The service list that resolving a service reference reads: "web" (id s1) and "odd", whose id
// "s/2" a request path must escape.
inline const std::string kServiceRows =
    R"([{"id":"s1","name":"Web","slug":"web","image":"nginx","status":"running","url":""},)"
    R"({"id":"s/2","name":"Odd","slug":"odd","image":"","status":"stopped","url":""}])";

// The token a logged-in case runs with.
inline constexpr const char* kCliCaseToken = "zlm_test";

struct CliCase {
  std::string name;
  std::vector<std::string> args;      // after the program's name
  std::vector<std::string> requests;  // as sentRequests shows them, in order
  std::string out;
  std::string err;  // the whole of standard error
  int status = 0;
  std::optional<std::string> stdinData;
  std::map<std::string, std::string> env;    // extra variables
  std::function<void(FakePlatform&)> setup;  // replaces scripts of the standard platform
  bool loggedIn = true;                      // ZELMOR_TOKEN set (over `env`)
};

// The run a case asks for against `fp`: its arguments, input and variables, the platform's
// URL, and the token when it is logged in.
RunOptions cliCaseOptions(const CliCase& c, const FakePlatform& fp);

// The checks every case gets: status, standard output, standard error, requests sent.
void expectCliOutcome(const CliCase& c, const RunResult& r, const FakePlatform& fp);

// Runs each case in its own fresh home against a new platform scripted by `script` and then
// the case's setup, checks it with expectCliOutcome, then with `extra` when given.
void runCliCases(const std::vector<CliCase>& cases, const std::function<void(FakePlatform&)>& script,
                 const std::function<void(const CliCase&, const RunResult&)>& extra = {});

// A flag refused by the set it was given to.
struct FlagRefusal {
  std::vector<std::string> args;
  std::string set;        // as the listing names it: "Usage of <set>:"
  std::string complaint;  // the parser's line, without "Error: "
  size_t requests = 0;    // sent before the flags were parsed
};

// Runs each logged in against a new platform scripted by `script` and checks the refusal:
// status 1, nothing on standard output, and on standard error the complaint, the set's
// listing, and the complaint again as the error line; and how many requests went out.
void runFlagRefusals(const std::vector<FlagRefusal>& cases, const std::function<void(FakePlatform&)>& script);

}  // namespace zelmor::testsupport
