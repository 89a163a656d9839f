// `zelmor service` end to end: the dispatcher, status, the lifecycle actions, delete with its
// confirmation, rollback and open, through the real executable against the fake platform.
// Operations are scripted to be terminal on the first poll, so no run waits between polls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cmd_service.hpp"
#include "support/fake_platform.hpp"
#include "support/pty.hpp"
#include "support/runner.hpp"
#include "support/wait.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// Worker has an empty image and no url, which the status and open tests depend on.
constexpr const char* kServices =
    R"([{"id":"s0","slug":"api","status":"running","image":"api:1"},)"
    R"({"id":"s1","slug":"web","status":"running","image":"nginx:1.25","url":"https://web.example"},)"
    R"({"id":"s2","slug":"worker","status":"stopped","image":""}])";

// A fake with the service list and a logged-in run against it.
struct Platform {
  FakePlatform fp;
  // Tests that register the list route again replace this reply.
  Platform() { fp.on("GET", "/api/services", {200, kServices}); }
  // The "service" word is prepended to the arguments. Because map::emplace leaves an existing key
  // alone, a caller's own ZELMOR_TOKEN would win over the test token.
  RunResult run(Args args, std::optional<std::string> stdinData = std::nullopt,
                std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "service");
    env.emplace("ZELMOR_TOKEN", "zlm_e2e");
    return runZelmor({.args = args, .api = fp.url(), .env = env, .stdinData = stdinData});
  }
};

// Covers that the dispatcher refuses before any request when the word is missing or unknown.
TEST(ServiceDispatch, UsageAndUnknownWords) {
  Platform p;
  // With no subcommand the usage goes to stderr, stdout stays empty, and the exit status is 1.
  auto r = p.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: usage: zelmor service "
            "<list|create|deploy|update|logs|status|start|stop|restart|env|vars|domains|builds|releases|rollback|files|"
            "pull|push|delete>\n");
  EXPECT_EQ(r.out, "");

  // Words are matched exactly: "Status" fails on case, "status " fails on its trailing space, and
  // both "help" and the empty word are unknown.
  for (const char* word : {"help", "Status", "status ", ""}) {
    r = p.run({word, "web"});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, "Error: unknown service subcommand \"" + std::string(word) + "\"\n");
  }
  // None of these runs reads the service list.
  EXPECT_TRUE(p.fp.requests().empty());
}

// The table holds aliases (ls, variables, rm) and words (open, exec) that the usage line above
// does not show, and lists them in this order.
TEST(ServiceDispatch, TableHasEveryWord) {
  std::vector<std::string> words;
  for (const auto& sub : cli::serviceSubcommands().rows)
    for (auto word : sub.words) words.emplace_back(word);
  EXPECT_EQ(words, (std::vector<std::string>{"list",     "ls",        "create", "deploy",  "update",  "logs",
                                             "status",   "open",      "start",  "stop",    "restart", "env",
                                             "vars",     "variables", "exec",   "domains", "builds",  "releases",
                                             "rollback", "files",     "pull",   "push",    "delete",  "rm"}));
}

TEST(ServiceRef, MissingNotFoundAndNotLoggedIn) {
  Platform p;
  // Each of these words fails for the missing reference before any request is sent.
  for (const char* sub : {"status", "start", "stop", "restart", "delete", "rm", "rollback", "open"}) {
    auto r = p.run({sub});
    EXPECT_EQ(r.err, "Error: a service slug or id is required\n") << sub;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(p.fp.requests().empty());

  // The reference is not trimmed, so " web" matches no slug.
  auto r = p.run({"status", " web"});
  EXPECT_EQ(r.err, "Error: service \" web\" not found\n");

  // This run has no ZELMOR_TOKEN, unlike the runs made through p.run.
  r = runZelmor({.args = {"service", "status", "web"}, .api = p.fp.url()});
  EXPECT_EQ(r.err, "Error: not logged in — run `zelmor login` first\n");

  // The 401 comes from the resolver's list request, before any start request.
  p.fp.on("GET", "/api/services", {401, R"({"error":"token revoked"})"});
  r = p.run({"start", "web"});
  EXPECT_EQ(r.err, "Error: token revoked (HTTP 401)\n");
}

// The labels are padded to 9 characters. The slug, status, image and url lines come from the list
// row, the tcp line from the detail reply, and the usage line from stats.
TEST(ServiceStatus, AllLines) {
  Platform p;
  // The endpoint object prints as host:port, here "tcp.example:30123".
  p.fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","tcp_endpoint":{"host":"tcp.example","port":30123}})"});
  p.fp.on("GET", "/api/services/s1/stats",
          {200, R"({"running":true,"cpu_perc":"1.25%","mem_usage":"42MiB / 512MiB"})"});
  auto r = p.run({"status", "web", "extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "slug:    web\n"
            "status:  running\n"
            "image:   nginx:1.25\n"
            "url:     https://web.example\n"
            "tcp:     tcp.example:30123\n"
            "usage:   cpu 1.25%, mem 42MiB / 512MiB\n");
  EXPECT_EQ(r.err, "");
}

// The image line always prints, even when empty. The url, tcp and usage lines drop out silently,
// and exit status 1 is never the result.
TEST(ServiceStatus, OptionalLinesLeftOut) {
  struct Case {
    const char* name;
    Reply detail, stats;
  };
  // In turn: a null endpoint with a stats reply whose running is false, both requests refused, and
  // replies of the wrong shape or not JSON.
  const std::vector<Case> cases = {
      {"null endpoint, not running", {200, R"({"tcp_endpoint":null})"}, {200, R"({"running":false,"cpu_perc":"9%"})"}},
      {"both requests fail", {500, R"({"error":"boom"})"}, {404, ""}},
      {"replies that do not decode", {200, R"({"tcp_endpoint":"x"})"}, {200, "not json"}},
  };
  for (const auto& c : cases) {
    Platform p;
    p.fp.on("GET", "/api/services/s2", c.detail);
    p.fp.on("GET", "/api/services/s2/stats", c.stats);
    auto r = p.run({"status", "worker"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "slug:    worker\nstatus:  stopped\nimage:   \n") << c.name;
    // Each of the two extra requests is made once, with no retry after a failure.
    EXPECT_EQ(p.fp.count("GET", "/api/services/s2"), 1u);
    EXPECT_EQ(p.fp.count("GET", "/api/services/s2/stats"), 1u);
  }
}

TEST(ServiceLifecycle, EachActionWaitsForItsOperation) {
  // Every action here uses the same POST-then-poll flow.
  for (const std::string action : {"start", "stop", "restart"}) {
    Platform p;
    p.fp.on("POST", "/api/services/s1/" + action, {202, R"({"operation_id":"op-)" + action + R"("})"});
    p.fp.on("GET", "/api/services/s1/operations/op-" + action,
            {200, R"({"phase":"settled","terminal":true,"succeeded":true})"});
    // The extra word "ignored" changes nothing about the request or the output.
    auto r = p.run({action, "web", "ignored"});
    EXPECT_EQ(r.status, 0) << action << ": " << r.err;
    EXPECT_EQ(r.out, "operation: settled\n✓ " + action + " completed for web\n");
    auto posts = p.fp.requestsTo("POST", "/api/services/s1/" + action);
    ASSERT_EQ(posts.size(), 1u);
    // The lifecycle POST carries no body and no Content-Type, but it does carry the bearer token
    // from the environment.
    EXPECT_EQ(posts[0].body, "");
    EXPECT_FALSE(posts[0].hasHeader("Content-Type")) << posts[0].header("Content-Type");
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer zlm_e2e");
    // The operation is terminal on the first reply, so it is polled once.
    EXPECT_EQ(p.fp.count("GET", "/api/services/s1/operations/op-" + action), 1u);
  }
}

// Covers that every failure ends with exit status 1 and no completed line.
TEST(ServiceLifecycle, FailuresEndWithoutTheSuccessLine) {
  struct Case {
    Reply post, op;
    std::string wantOut, wantErr;
  };
  // In turn: a failed phase with last_error, terminal without succeeded or phase (so no phase line
  // and a generic error), a 404 on the poll, and a 409 on the POST itself.
  const std::vector<Case> cases = {
      {{202, R"({"operation_id":"op1"})"},
       {200, R"({"phase":"failed","terminal":true,"succeeded":false,"last_error":"container exited with code 1"})"},
       "operation: failed\n",
       "Error: container exited with code 1\n"},
      {{202, R"({"operation_id":"op1"})"}, {200, R"({"terminal":true})"}, "", "Error: operation failed\n"},
      {{202, R"({"operation_id":"op1"})"},
       {404, R"({"error":"no such operation"})"},
       "",
       "Error: no such operation (HTTP 404)\n"},
      {{409, R"({"error":"service is suspended"})"}, {200, "{}"}, "", "Error: service is suspended (HTTP 409)\n"},
  };
  for (const auto& c : cases) {
    Platform p;
    p.fp.on("POST", "/api/services/s1/restart", c.post);
    p.fp.on("GET", "/api/services/s1/operations/op1", c.op);
    auto r = p.run({"restart", "web"});
    EXPECT_EQ(r.status, 1) << c.wantErr;
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, c.wantErr);
  }
}

TEST(ServiceLifecycle, NoOperationIdMeansNoPoll) {
  // An empty operation_id, a missing one, and an empty body all skip polling and print success at
  // once.
  for (const char* body : {R"({"operation_id":""})", "{}", ""}) {
    Platform p;
    p.fp.on("POST", "/api/services/s1/stop", {200, body});
    auto r = p.run({"stop", "web"});
    EXPECT_EQ(r.status, 0) << body << r.err;
    EXPECT_EQ(r.out, "✓ stop completed for web\n");
    EXPECT_EQ(p.fp.requests().size(), 2u);  // the list and the POST
  }
}

// Here only stdout is a terminal.
TEST(ServiceLifecycle, SameLinesOnATerminal) {
  Platform p;
  p.fp.on("POST", "/api/services/s1/start", {202, R"({"operation_id":"op1"})"});
  p.fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"running","terminal":true,"succeeded":true})"});
  PtySession s({.run = {.args = {"service", "start", "web"}, .api = p.fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_e2e"}}},
                .stdinTTY = false,
                .stderrTTY = false});
  ASSERT_TRUE(s.started()) << s.startError();
  auto r = s.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  // The lines match a pipe run except that the terminal turns each \n into \r\n.
  EXPECT_EQ(r.screen, "operation: running\r\n✓ start completed for web\r\n");
}

// Covers the delete prompt on stdout, with no newline after it, and which answers count as
// agreement.
TEST(ServiceDelete, ConfirmationAnswers) {
  const std::string promptText = "Delete service web? This cannot be undone [y/N]: ";
  struct Case {
    std::optional<std::string> input;
    bool goesAhead;
  };
  // Only "y" after trimming counts, in either case and with or without a newline. "yes", "n", an
  // empty line, empty input and no stdin all decline.
  const std::vector<Case> cases = {
      {"y\n", true},  {"  Y \n", true}, {"y", true},           {"yes\n", false},
      {"n\n", false}, {"\n", false},    {std::nullopt, false}, {"", false},
  };
  for (const auto& c : cases) {
    const std::string label = c.input ? "\"" + *c.input + "\"" : "no input";
    Platform p;
    p.fp.on("DELETE", "/api/services/s1", {202, R"({"operation_id":"del1"})"});
    p.fp.on("GET", "/api/services/s1/operations/del1",
            {200, R"({"phase":"deleted","terminal":true,"succeeded":true})"});
    // Exit status is 0 whether the delete goes ahead or is declined.
    auto r = p.run({"delete", "web", "extra"}, c.input);
    EXPECT_EQ(r.status, 0) << label << ": " << r.err;
    if (c.goesAhead) {
      EXPECT_EQ(r.out, promptText + "operation: deleted\n✓ Deleted web\n") << label;
      EXPECT_EQ(p.fp.count("DELETE", "/api/services/s1"), 1u) << label;
    } else {
      EXPECT_EQ(r.out, promptText + "Aborted.\n") << label;
      EXPECT_EQ(p.fp.count("DELETE", "/api/services/s1"), 0u) << label;
      // The list is read before the prompt, so a declined delete still makes that one request.
      EXPECT_EQ(p.fp.requests().size(), 1u) << label;  // the list only
    }
  }
}

TEST(ServiceDelete, RmAliasAndFailure) {
  Platform p;
  p.fp.on("DELETE", "/api/services/s2", {202, R"({"operation_id":"d2"})"});
  // A terminal reply with last_error and without succeeded fails with that text and prints no
  // phase line, because there is no phase.
  p.fp.on("GET", "/api/services/s2/operations/d2", {200, R"({"terminal":true,"last_error":"volume busy"})"});
  auto r = p.run({"rm", "worker"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Delete service worker? This cannot be undone [y/N]: ");
  EXPECT_EQ(r.err, "Error: volume busy\n");

  // A 200 reply with no operation id skips polling and prints the deleted line straight after the
  // prompt.
  p.fp.on("DELETE", "/api/services/s2", {200, ""});
  r = p.run({"rm", "worker"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Delete service worker? This cannot be undone [y/N]: ✓ Deleted worker\n");
}

TEST(ServiceRollback, SendsTheBuildIdAsGiven) {
  Platform p;
  p.fp.on("POST", "/api/services/s1/rollback", {202, R"({"operation_id":"rb1"})"});
  p.fp.on("GET", "/api/services/s1/operations/rb1", {200, R"({"phase":"live","terminal":true,"succeeded":true})"});
  // The build id is used exactly as given, spaces included, and the words after it are ignored.
  auto r = p.run({"rollback", "web", " b-42 ", "more"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The spaces kept in the id show up as the double spaces around "b-42".
  EXPECT_EQ(r.out, "operation: live\n✓ Rollback of web to build  b-42  completed\n");
  auto posts = p.fp.requestsTo("POST", "/api/services/s1/rollback");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"build_id":" b-42 "})");
  // Unlike the lifecycle POST, this one sends a JSON body with its Content-Type.
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
}

// Covers that the service is resolved before the build id is checked, and how refused or
// unreadable replies are reported.
TEST(ServiceRollback, UsageAfterResolvingAndFailures) {
  Platform p;
  auto r = p.run({"rollback", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: usage: zelmor service rollback <ref> <buildId>\n");
  // The usage error comes only after the list has been read.
  EXPECT_EQ(p.fp.count("GET", "/api/services"), 1u);

  r = p.run({"rollback", "nope"});
  EXPECT_EQ(r.err, "Error: service \"nope\" not found\n");

  p.fp.on("POST", "/api/services/s1/rollback", {400, R"({"error":"build not found"})"});
  r = p.run({"rollback", "web", "b9"});
  EXPECT_EQ(r.err, "Error: build not found (HTTP 400)\n");
  EXPECT_EQ(r.out, "");

  // The command follows the operation, so it reads the reply: one that is no operation fails
  // it before any wait (the agent's rollback tool, which does not follow, leaves it unread).
  p.fp.clearRequests();
  p.fp.on("POST", "/api/services/s1/rollback", {202, "not json"});
  r = p.run({"rollback", "web", "b9"});
  EXPECT_EQ(r.status, 1);
  // This is the parser's own message. The run ends before any poll.
  EXPECT_EQ(r.err, "Error: invalid character 'o' at offset 1\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(p.fp.requests().size(), 2u);  // the list and the POST
}

// A stand-in for the desktop's URL opener that records its arguments.
struct StubOpener {
  TestHome dir;
  // The directory that env() puts at the front of PATH.
  std::filesystem::path bin = dir.makeDir("bin");
  std::filesystem::path log = dir.root() / "opened.txt";
  StubOpener() {
    // Named xdg-open so that a lookup through PATH finds this script ahead of any installed
    // opener.
    const auto script = bin / "xdg-open";
    // One line a run, appended in one write, so a run that should not have opened anything shows
    // up beside a later one that should.
    writeWholeFile(script,
                   "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\nprintf '%s\\n' \"$line\" >> \"" +
                       log.string() + "\"\n");
    // Grants the owner read, write and execute, so the script can run.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> env() const {
    // Keeps the inherited PATH after bin, or a fixed fallback when PATH is unset.
    return {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  }
  // The recorded arguments, once the opener (not waited for by the command) has written its
  // line. The shell creates the file for `>>` before printf writes into it, so a file that
  // exists may still be empty: the line's end is what says the opener is done.
  std::optional<std::string> opened() const {
    waitFor([&] {
      const auto text = readWholeFile(log);
      return text && !text->empty() && text->back() == '\n';
    });
    // The file is read again after the wait. If the wait gives up, this may return nullopt or a
    // partial line.
    return readWholeFile(log);
  }
};

TEST(ServiceOpen, PrintsTheURLAndStartsTheOpener) {
  Platform p;
  StubOpener opener;
  // The URL comes from the list row, so no detail request is needed, and the extra word is
  // ignored.
  auto r = p.run({"open", "web", "extra"}, std::nullopt, opener.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "https://web.example\n");
  // One bracketed group on one line means a single run with the URL as its only argument.
  EXPECT_EQ(opener.opened(), std::optional<std::string>("[https://web.example]\n"));
}

TEST(ServiceOpen, NoURLOrNotAWebURL) {
  Platform p;
  StubOpener opener;
  // Worker's row has no url, so the command fails with nothing printed on stdout.
  auto r = p.run({"open", "worker"}, std::nullopt, opener.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: service has no URL yet — deploy it first\n");

  // A URL from the platform that is not a web address is printed but never handed over.
  p.fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web","url":"file:///etc/passwd"}])"});
  // The URL is printed to stdout before the run is refused with exit status 1.
  r = p.run({"open", "web"}, std::nullopt, opener.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "file:///etc/passwd\n");
  EXPECT_EQ(r.err, "Error: refusing to open \"file:///etc/passwd\": only http and https URLs are opened\n");
  // An opener started by the refused run would have started before this one's: its line would
  // stand before or beside the one expected.
  p.fp.on("GET", "/api/services", {200, kServices});
  r = p.run({"open", "web"}, std::nullopt, opener.env());
  EXPECT_EQ(r.status, 0) << r.err;
  // The log must hold exactly this one line, so the refused run above must not have added one.
  EXPECT_EQ(opener.opened(), std::optional<std::string>("[https://web.example]\n"));
}

}  // namespace
}  // namespace zelmor::testsupport
