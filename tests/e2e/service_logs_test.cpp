// `logs`, `service logs`, `service exec`, `service builds` and `service releases` end to end
// against the fake platform: the requests each sends (method, path, query, body) and the
// lines it prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// A forty-character commit hash; the tables are expected to print only its first seven characters,
// 0123456.
const std::string kSHA = "0123456789abcdef0123456789abcdef01234567";

// Builds chosen to exercise each run-time rule in kBuildTable: b1 runs 65.5 seconds, b4 mixes a
// +02:00 start with a Z finish, b3 finishes before it starts, b2 has no finish, b8 ends on 29
// February of a non-leap year while b7 uses the real leap day, and b2's id has non-ASCII letters
// for column alignment.
const std::string kBuilds =
    R"([{"id":"b1","commit_sha":")" + kSHA +
    R"(","builder":"x","status":"ready","source_type":"git",)"
    R"("created_at":"2024-01-01T09:59:00Z","started_at":"2024-01-01T10:00:00Z","finished_at":"2024-01-01T10:01:05.5Z"},)"
    R"({"id":"b2-ünï","commit_sha":"abc","status":"building","source_type":"upload","created_at":"t2",)"
    R"("started_at":"2024-01-01T10:00:00Z","finished_at":""},)"
    R"({"id":"b3","commit_sha":"","status":"failed","source_type":"git","created_at":"",)"
    R"("started_at":"2024-01-01T10:00:00Z","finished_at":"2024-01-01T09:00:00Z"},)"
    R"({"id":"b4","commit_sha":"1234567","status":"ready","source_type":"git","created_at":"c",)"
    R"("started_at":"2024-01-01T10:00:00+02:00","finished_at":"2024-01-02T10:03:07.2Z"},)"
    R"({"id":"b5","status":"ready","started_at":"2024-01-01T10:00:00.4Z","finished_at":"2024-01-01T10:00:00.9Z"},)"
    R"({"id":"b6","status":"ready","started_at":"2024-03-01T00:00:00-05:00","finished_at":"2024-03-01T05:00:00.499Z"},)"
    R"({"id":"b7","status":"ready","started_at":"2024-02-28T23:30:00Z","finished_at":"2024-02-29T00:30:00Z"},)"
    R"({"id":"b8","status":"ready","started_at":"2023-02-28T23:30:00Z","finished_at":"2023-02-29T00:30:00Z"}])";

// Expected table for kBuilds. Run times follow from the timestamps: b1 is 65.5s, printed as 1m6s;
// b4 starts at 08:00Z and ends a day later at 10:03:07.2Z, so 26h3m7s; b5 is 0.5s, printed as 1s;
// b6 is 0.499s, printed as 0s. Rows with no finish, a finish before the start, or an impossible
// date print a dash. The builder field is not shown, and an empty commit leaves its column blank.
const std::string kBuildTable =
    "b1" + sp(35) + "0123456" + sp(2) + "ready" + sp(6) + "git" + sp(6) + "1m6s" + sp(3) + "2024-01-01T09:59:00Z\n" +
    "b2-ünï" + sp(31) + "abc" + sp(6) + "building" + sp(3) + "upload" + sp(3) + "-" + sp(6) + "t2\n" +  //
    "b3" + sp(35) + sp(9) + "failed" + sp(5) + "git" + sp(6) + "-" + sp(6) + "\n" +                     //
    "b4" + sp(35) + "1234567" + sp(2) + "ready" + sp(6) + "git" + sp(6) + "26h3m7s c\n" +               //
    "b5" + sp(35) + sp(9) + "ready" + sp(6) + sp(9) + "1s" + sp(5) + "\n" +                             //
    "b6" + sp(35) + sp(9) + "ready" + sp(6) + sp(9) + "0s" + sp(5) + "\n" +                             //
    "b7" + sp(35) + sp(9) + "ready" + sp(6) + sp(9) + "1h0m0s \n" +                                     //
    "b8" + sp(35) + sp(9) + "ready" + sp(6) + sp(9) + "-" + sp(6) + "\n";

// Releases where only the failed rows r2 and r3 should get a log hint; r1 is live, so its has_logs
// flag does not add one.
const std::string kReleases =
    R"([{"id":"r1","status":"live","environment":"production","commit_sha":")" + kSHA +
    R"(","created_at":"t1","build_id":"b1","has_logs":true},)"
    R"({"id":"r2","status":"failed","environment":"staging-ünï","commit_sha":"","created_at":"t2"},)"
    R"({"id":"r3","status":"failed","environment":"","commit_sha":"abc","created_at":"t3"}])";

// The hint repeats the service reference as typed, "web", not the resolved id s1; r3's empty
// environment leaves that column blank.
const std::string kReleaseTable = "r1" + sp(35) + "live" + sp(7) + "production" + sp(3) + "0123456" + sp(2) + "t1\n" +
                                  "r2" + sp(35) + "failed" + sp(5) + "staging-ünï" + sp(2) + sp(9) +
                                  "t2  (see: zelmor service releases web logs r2)\n" + "r3" + sp(35) + "failed" +
                                  sp(5) + sp(13) + "abc" + sp(6) + "t3  (see: zelmor service releases web logs r3)\n";

// Default routes for every case. The cases expect "web" to resolve to s1 through the services
// list. The r2 and r9 release-log replies serve the cases that pick a release on their own.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kServiceRows});
  // The logs text already ends in a newline, so the cases expect it printed as is, followed by the
  // status footer.
  fp.on("GET", "/api/services/s1/logs", {200, R"({"logs":"a\nb\n","status":"running"})"});
  fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"hi","success":true})"});
  fp.on("GET", "/api/services/s1/builds", {200, kBuilds});
  // This build log carries an error, and the build-log cases expect it printed between the log and
  // the status.
  fp.on("GET", "/api/services/s1/builds/b1/logs", {200, R"({"logs":"step 1","status":"failed","error":"boom"})"});
  fp.on("GET", "/api/services/s1/releases", {200, kReleases});
  // The error field here is never expected in release-log output, unlike the build log above.
  fp.on("GET", "/api/services/s1/releases/r2/logs", {200, R"({"logs":"","status":"failed","error":"not shown"})"});
  fp.on("GET", "/api/services/s1/releases/r9/logs", {200, R"({"logs":"deployed\n","status":"live"})"});
}

using Case = CliCase;

// Each case starts from scriptPlatform's routes. A case's setup scripts another reply on the same
// route, and the expected output shows that reply is the one served.
void runCases(const std::vector<Case>& cases) { runCliCases(cases, scriptPlatform); }

// Every command first lists services to resolve its reference, so each requests vector begins with
// this. Cases that fail before any lookup list no requests.
const std::string kList = "GET /api/services";

// Builds a setup that replaces the reply for the service-log route with the given JSON body.
std::function<void(FakePlatform&)> logsReply(const std::string& body) {
  return [body](FakePlatform& fp) { fp.on("GET", "/api/services/s1/logs", {200, body}); };
}
// Same as logsReply, but for the exec route, which is a POST.
std::function<void(FakePlatform&)> execReply(const std::string& body) {
  return [body](FakePlatform& fp) { fp.on("POST", "/api/services/s1/exec", {200, body}); };
}

// Tail defaults to 200. Query keys are sent in alphabetical order, and blank filters are left out.
// The footer repeats the status and, for filtered logs, the match counts.
TEST(ServiceLogs, QueryAndFooter) {
  // In the all-filters case, the level " Error " becomes error, "a b/c" is sent as a+b%2Fc, the
  // blank since is dropped, a negative tail is sent unchanged, and the stray word "left" is
  // ignored.
  runCases({
      {.name = "logs and service logs send the same request",
       .args = {"logs", "web"},
       .requests = {kList, "GET /api/services/s1/logs?tail=200"},
       .out = "a\nb\n[status: running]\n"},
      {.name = "service logs",
       .args = {"service", "logs", "web"},
       .requests = {kList, "GET /api/services/s1/logs?tail=200"},
       .out = "a\nb\n[status: running]\n"},
      {.name = "every filter, trimmed and lower-cased, keys in order",
       .args = {"service", "logs", "web", "--level", " Error ", "--grep", "a b/c", "--since", "  ", "--invert",
                "--tail", "-5", "left"},
       .requests = {kList, "GET /api/services/s1/logs?grep=a+b%2Fc&invert=true&level=error&tail=-5"},
       .out = "a\nb\n[status: running]\n"},
      {.name = "tail 0, an empty grep and a since",
       .args = {"logs", "web", "--tail", "0", "--grep", "", "--since", "10m"},
       .requests = {kList, "GET /api/services/s1/logs?since=10m&tail=0"},
       .out = "a\nb\n[status: running]\n"},
      {.name = "empty logs give one empty line",
       .args = {"logs", "web"},
       .requests = {kList, "GET /api/services/s1/logs?tail=200"},
       .out = "\n[status: stopped]\n",
       .setup = logsReply(R"({"logs":"","status":"stopped"})")},
      {.name = "a filtered footer",
       .args = {"logs", "web", "--grep", "x"},
       .requests = {kList, "GET /api/services/s1/logs?grep=x&tail=200"},
       .out = "x\n[status: running · 3 of 200 lines matched]\n",
       .setup = logsReply(R"({"logs":"x","status":"running","filtered":true,"lines_matched":3,"lines_scanned":200})")},
      {.name = "flags before the reference",
       .args = {"logs", "--tail", "50", "web"},
       .requests = {kList, "GET /api/services/s1/logs?tail=50"},
       .out = "a\nb\n[status: running]\n"},
      {.name = "after -- a flag-like word is the reference",
       .args = {"logs", "--", "--bogus"},
       .requests = {kList},
       .err = "Error: service \"--bogus\" not found\n",
       .status = 1},
      {.name = "no reference",
       .args = {"service", "logs"},
       .err = "Error: a service slug or id is required\n",
       .status = 1},
      {.name = "a refused request",
       .args = {"logs", "web"},
       .requests = {kList, "GET /api/services/s1/logs?tail=200"},
       .err = "Error: request failed (HTTP 502)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The body "bad gateway" is not expected in the error; only the HTTP status is.
             fp.on("GET", "/api/services/s1/logs", {502, "bad gateway", {}, {}, ""});
           }},
  });
}

// The command text is sent as a single string built from the words after the reference and any
// flags, with a 30-second timeout unless --timeout is given. Output goes to standard output, and
// failures go to standard error with exit status 1.
TEST(ServiceExec, CommandTextAndOutcome) {
  // The case with only a blank word expects a lookup followed by "a command is required". The case
  // with no words at all fails on usage before any lookup.
  runCases({
      {.name = "words joined with blanks, default timeout",
       .args = {"service", "exec", "web", "ls", "-la"},
       .requests = {kList, R"(POST /api/services/s1/exec {"command":"ls -la","timeout_seconds":30})"},
       .out = "hi\n"},
      {.name = "--timeout after the reference",
       .args = {"service", "exec", "web", "--timeout", "5", "echo", "hi"},
       .requests = {kList, R"(POST /api/services/s1/exec {"command":"echo hi","timeout_seconds":5})"},
       .out = "hi\n"},
      {.name = "-- ends the flags; words with blanks are not quoted",
       .args = {"service", "exec", "web", "--", "-x", "a b"},
       .requests = {kList, R"(POST /api/services/s1/exec {"command":"-x a b","timeout_seconds":30})"},
       .out = "hi\n"},
      {.name = "truncated output is noted on standard error",
       .args = {"service", "exec", "web", "cat", "big"},
       .requests = {kList, R"(POST /api/services/s1/exec {"command":"cat big","timeout_seconds":30})"},
       .out = "line\n",
       .err = "[output truncated]\n",
       .setup = execReply(R"({"output":"line\n","success":true,"truncated":true})")},
      {.name = "a failure with a blank error: the fixed message, nothing printed",
       .args = {"service", "exec", "web", "false"},
       .requests = {kList, R"(POST /api/services/s1/exec {"command":"false","timeout_seconds":30})"},
       .err = "Error: the command failed\n",
       .status = 1,
       .setup = execReply(R"({"output":"","success":false,"error":"  "})")},
      {.name = "a failure prints the output first",
       .args = {"service", "exec", "web", "make"},
       .requests = {kList, R"(POST /api/services/s1/exec {"command":"make","timeout_seconds":30})"},
       .out = "oops\n",
       .err = "Error: exit status 2\n",
       .status = 1,
       .setup = execReply(R"({"output":"oops","success":false,"error":"exit status 2"})")},
      {.name = "no command after the reference",
       .args = {"service", "exec", "web", " "},
       .requests = {kList},
       .err = "Error: a command is required\n",
       .status = 1},
      {.name = "no words at all",
       .args = {"service", "exec"},
       .err = "Error: usage: zelmor service exec <slug|id> <command...>\n",
       .status = 1},
  });
}

// Only the exact word "logs" followed by an id is a log action. Anything else, including "logs"
// alone or "log b1", falls back to the table.
TEST(ServiceBuilds, TableAndLog) {
  // The --json case expects the reply re-indented with two spaces and its keys in sorted order, so
  // "id" comes before "size".
  runCases({
      {.name = "table: short hashes, run times, padded by code points",
       .args = {"service", "builds", "web"},
       .requests = {kList, "GET /api/services/s1/builds"},
       .out = kBuildTable},
      {.name = "logs alone lists",
       .args = {"service", "builds", "web", "logs"},
       .requests = {kList, "GET /api/services/s1/builds"},
       .out = kBuildTable},
      {.name = "a word that is no action lists",
       .args = {"service", "builds", "web", "log", "b1"},
       .requests = {kList, "GET /api/services/s1/builds"},
       .out = kBuildTable},
      {.name = "--json",
       .args = {"service", "builds", "--json", "web"},
       .requests = {kList, "GET /api/services/s1/builds"},
       .out = "[\n  {\n    \"id\": \"b1\",\n    \"size\": 10\n  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             // Keys are deliberately out of order in this reply, so the expected output proves
             // they are reordered.
             fp.on("GET", "/api/services/s1/builds", {200, R"([{"size":10,"id":"b1"}])"});
           }},
      {.name = "no builds",
       .args = {"service", "builds", "web"},
       .requests = {kList, "GET /api/services/s1/builds"},
       .out = "No builds yet.\n",
       .setup =
           [](FakePlatform& fp) {
             // An empty array prints the "No builds yet." line instead of a table.
             fp.on("GET", "/api/services/s1/builds", {200, "[]"});
           }},
      {.name = "a build log with its error; --json has no effect",
       .args = {"service", "builds", "--json", "web", "logs", "b1", "extra"},
       .requests = {kList, "GET /api/services/s1/builds/b1/logs"},
       .out = "step 1\n[error: boom]\n[status: failed]\n"},
      {.name = "a build id is one escaped path segment",
       .args = {"service", "builds", "web", "logs", "a/b c"},
       .requests = {kList, "GET /api/services/s1/builds/a%2Fb%20c/logs"},
       .out = "\n[status: ready]\n",
       .setup =
           [](FakePlatform& fp) {
             // In a path segment, a space becomes %20 and a slash becomes %2F; this differs from
             // the query string, where a space is sent as +.
             fp.on("GET", "/api/services/s1/builds/a%2Fb%20c/logs", {200, R"({"logs":"","status":"ready"})"});
           }},
      {.name = "a build id that would name another resource is never sent",
       .args = {"service", "builds", "web", "logs", ".."},
       .requests = {kList},
       .err = "Error: \"..\" cannot be used as an identifier in a request path\n",
       .status = 1},
      {.name = "a missing build",
       .args = {"service", "builds", "web", "logs", "b404"},
       .requests = {kList, "GET /api/services/s1/builds/b404/logs"},
       .err = "Error: not found (HTTP 404)\n",
       .status = 1},
  });
}

// Unlike builds, logs without an id still reads a log: it lists the releases, picks one, and ends
// the output with a [release: id] line.
TEST(ServiceReleases, TableAndLog) {
  // Builds a setup for the releases route, as logsReply does for logs.
  auto releases = [](const std::string& body) {
    // The body is captured by value, so each returned setup keeps its own copy after this call
    // returns.
    return [body](FakePlatform& fp) { fp.on("GET", "/api/services/s1/releases", {200, body}); };
  };
  // Release selection, as the expectations show: the first failed release with a non-empty id,
  // otherwise the first release. Given [r9 live, "" failed], r9 is chosen. With no releases, logs
  // is an error, but the plain listing is not. A null reply is treated like an empty list. "LOGS"
  // in capitals is no action, and empty deploy output prints a fixed placeholder line.
  runCases({
      {.name = "table with hints on failed rows",
       .args = {"service", "releases", "web"},
       .requests = {kList, "GET /api/services/s1/releases"},
       .out = kReleaseTable},
      {.name = "a word that is no action lists",
       .args = {"service", "releases", "web", "LOGS", "r9"},
       .requests = {kList, "GET /api/services/s1/releases"},
       .out = kReleaseTable},
      {.name = "--json",
       .args = {"service", "releases", "--json", "web"},
       .requests = {kList, "GET /api/services/s1/releases"},
       .out = "[]\n",
       .setup = releases("[]")},
      {.name = "no releases",
       .args = {"service", "releases", "web"},
       .requests = {kList, "GET /api/services/s1/releases"},
       .out = "No releases yet.\n",
       .setup = releases("null")},
      {.name = "logs without an id read the first failed release, as text even with --json",
       .args = {"service", "releases", "--json", "web", "logs"},
       .requests = {kList, "GET /api/services/s1/releases", "GET /api/services/s1/releases/r2/logs"},
       .out = "(no deploy output recorded)\n[release: r2]\n[status: failed]\n"},
      {.name = "without failures the first release",
       .args = {"service", "releases", "web", "logs"},
       .requests = {kList, "GET /api/services/s1/releases", "GET /api/services/s1/releases/r9/logs"},
       .out = "deployed\n[release: r9]\n[status: live]\n",
       .setup = releases(R"([{"id":"r9","status":"live"},{"id":"r8","status":"superseded"}])")},
      {.name = "a failed release without an id falls back to the first",
       .args = {"service", "releases", "web", "logs"},
       .requests = {kList, "GET /api/services/s1/releases", "GET /api/services/s1/releases/r9/logs"},
       .out = "deployed\n[release: r9]\n[status: live]\n",
       .setup = releases(R"([{"id":"r9","status":"live"},{"id":"","status":"failed"}])")},
      {.name = "logs with an id read it directly",
       .args = {"service", "releases", "web", "logs", "r9", "extra"},
       .requests = {kList, "GET /api/services/s1/releases/r9/logs"},
       .out = "deployed\n[release: r9]\n[status: live]\n"},
      {.name = "logs on no releases",
       .args = {"service", "releases", "web", "logs"},
       .requests = {kList, "GET /api/services/s1/releases"},
       .err = "Error: no releases yet\n",
       .status = 1,
       .setup = releases("[]")},
  });
}

// Each entry gives the arguments, the flag set named in the refusal, and the message. Messages
// spell flags with one dash even when they were typed with two. In exec, "-x" is refused both
// before and after the reference, while the exec cases above pass it through only after "--".
TEST(ServiceLogs, FlagErrorsNameTheirSet) {
  // Flags are parsed before the service is looked up, logs and exec included.
  runFlagRefusals(
      {
          {{"logs", "web", "--bogus"}, "service logs", "flag provided but not defined: -bogus"},
          {{"service", "logs", "web", "--tail", "x"},
           "service logs",
           "invalid value \"x\" for flag -tail: parse error"},
          {{"service", "exec", "web", "-x"}, "service exec", "flag provided but not defined: -x"},
          {{"service", "exec", "-x", "web", "ls"}, "service exec", "flag provided but not defined: -x"},
          {{"service", "builds", "--bogus", "web"}, "service builds", "flag provided but not defined: -bogus", 0},
          {{"service", "releases", "--bogus", "web"}, "service releases", "flag provided but not defined: -bogus", 0},
      },
      scriptPlatform);
}

}  // namespace
}  // namespace zelmor::testsupport
