// login, logout and whoami through the real executable against the fake platform: the three
// ways in, what is stored, what is sent, and how each refusal ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "support/fake_platform.hpp"
#include "support/pty.hpp"
#include "support/runner.hpp"
#include "support/wait.hpp"

namespace zelmor::testsupport {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Endpoint paths the fake platform is scripted to answer: the device-login start, its poll, the
// password login and the identity check that both token login and whoami call.
const char* kDevice = "/api/auth/cli/device";
const char* kPoll = "/api/auth/cli/device/token";
const char* kPassword = "/api/auth/cli/login";
const char* kMe = "/api/auth/me";
// The shared start of the browser login's progress line; the tests append one suffix while it
// waits and another with elapsed seconds or failure when it ends.
const std::string kWaitLine = "\xE2\x86\x92 Waiting for approval in the browser";

std::string storedConfig(const std::string& base, const std::string& token) {
  return "{\n  \"base_url\": \"" + base + "\",\n  \"token\": \"" + token + "\"\n}";
}

// Every test gets a fresh fake platform and home directory, so stored logins and recorded requests
// never carry over between tests.
class Login : public ::testing::Test {
 protected:
  // Only args, stdin and extra environment vary per call; the API address and home always come
  // from this fixture.
  RunResult run(Args args, std::optional<std::string> stdinData = std::nullopt,
                std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.api = fp.url();
    o.home = &home;
    o.stdinData = std::move(stdinData);
    o.env = std::move(env);
    return runZelmor(o);
  }
  // An empty optional means no stored login; tests use it to check that logout and every refusal
  // leave no file behind.
  std::optional<std::string> config() const { return readWholeFile(home.configDir() / "config.json"); }
  // Reply body for the device-login start. With interval 1 and expires 2, the pending case below
  // expects exactly two polls before the timeout.
  std::string deviceStart(const std::string& url, int interval = 1, int expires = 30) {
    return R"({"device_code":"dc-7","user_code":"WXYZ-1234","verification_url":")" + url + R"(","interval":)" +
           std::to_string(interval) + R"(,"expires_in":)" + std::to_string(expires) + "}";
  }

  FakePlatform fp;
  TestHome home;
};

// ---- token ------------------------------------------------------------------------------

TEST_F(Login, TokenIsCheckedThenStoredWithTheBaseURL) {
  fp.on("GET", kMe, {200, R"({"user":{"email":"ana@example.com"}})"});
  auto r = run({"login", "--password", "--token", "  zlm_abc&1  "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xE2\x9C\x93 Logged in as ana@example.com. Token saved.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(config(), storedConfig(fp.url(), "zlm_abc\\u00261"));
  // Masking with perms::all keeps only the permission bits; the stored login must be readable and
  // writable by its owner alone.
  EXPECT_EQ(fs::status(home.configDir() / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto me = fp.requestsTo("GET", kMe);
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer zlm_abc&1");
  EXPECT_EQ(fp.requests().size(), 1u);  // --token wins over --password

  // whoami then uses what was stored, and logout removes it (twice is fine).
  auto w = run({"whoami", "extra"}, std::nullopt, {});
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "email: ana@example.com\n");
  EXPECT_EQ(fp.requestsTo("GET", kMe).back().header("Authorization"), "Bearer zlm_abc&1");
  // The second logout has nothing to remove and still succeeds with the same message.
  for (int i = 0; i < 2; ++i) {
    auto o = run({"logout", "extra"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "\xE2\x9C\x93 Logged out.\n");
    EXPECT_FALSE(config().has_value());
  }
  auto after = run({"whoami"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err, "Error: not logged in \xE2\x80\x94 run `zelmor login` first\n");
}

// A 401 from the identity check ends the login with the server's error text and status, and the
// previously stored login keeps its exact bytes.
TEST_F(Login, RejectedTokenLeavesTheStoredLoginAlone) {
  ASSERT_TRUE(writeWholeFile(home.configDir() / "config.json", storedConfig("https://old.example", "zlm_old")));
  fp.on("GET", kMe, {401, R"({"error":"invalid token"})"});
  auto r = run({"login", "--token", "zlm_bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: that token was not accepted: invalid token (HTTP 401)\n");
  EXPECT_EQ(config(), storedConfig("https://old.example", "zlm_old"));
}

// A home directory that does not exist (HOME=/nonexistent, as services run) is not made by
// storing the login beneath it: the token is refused with the home named, and nothing is
// created, whether the configuration directory comes from $HOME or from an $XDG_CONFIG_HOME
// under it, and however $HOME spells the directory.
TEST_F(Login, MissingHomeDirectoryIsNotCreated) {
  fp.on("GET", kMe, {200, R"({"user":{"email":"ana@example.com"}})"});
  const fs::path gone = home.home() / "gone";
  // Four spellings of one missing directory: plain, with a trailing "/.", with a doubled slash,
  // and through ".." over a directory that also does not exist. The error must repeat $HOME as
  // spelled, not a normalized form.
  const std::string spellings[] = {gone.string(), gone.string() + "/.", home.home().string() + "//gone",
                                   home.home().string() + "/nothere/../gone"};
  for (const std::string& spelled : spellings) {
    for (const bool xdg : {false, true}) {
      SCOPED_TRACE(spelled + (xdg ? ", XDG_CONFIG_HOME under it" : ", HOME only"));
      RunOptions o;
      o.args = {"login", "--token", "zlm_abc"};
      o.api = fp.url();
      o.home = &home;
      o.env = {{"HOME", spelled}};
      // With xdg false, XDG_CONFIG_HOME is removed so no inherited value can supply the
      // configuration directory and $HOME alone decides it.
      if (xdg)
        o.env["XDG_CONFIG_HOME"] = spelled + "/.config";
      else
        o.unsetEnv = {"XDG_CONFIG_HOME"};
      auto r = runZelmor(o);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: home directory " + spelled + " does not exist\n");
      // Neither the missing home nor anything under it may appear, even though the fake would
      // accept the token.
      EXPECT_FALSE(fs::exists(gone));
    }
  }
}

// A line break in the token or the API address would put a header of its own into every
// request: wherever it comes from, it is refused before anything is sent or stored.
TEST_F(Login, ControlCharactersInTheTokenOrAddressAreRefused) {
  fp.on("GET", kMe, {200, R"({"user":{"email":"ana@example.com"}})"});
  const std::string path = (home.configDir() / "config.json").string();
  struct Case {
    std::string name;
    Args args;
    std::map<std::string, std::string> env;
    std::string stored;  // config.json before the run ("" none); it must stay as it was
    std::string err;
  };
  // CR LF followed by what would read as a second header line.
  const std::string injected = "zlm_x\r\nX-Injected: yes";
  const std::vector<Case> cases = {
      {"environment token",
       {"whoami"},
       {{"ZELMOR_TOKEN", injected}},
       "",
       "Error: ZELMOR_TOKEN holds a control character; refusing to use it\n"},
      {"environment token, agent server",
       {"mcp"},
       {{"ZELMOR_TOKEN", injected}},
       "",
       "Error: ZELMOR_TOKEN holds a control character; refusing to use it\n"},
      {"environment address",
       {"projects"},
       {{"ZELMOR_TOKEN", "zlm_ok"}, {"ZELMOR_API", fp.url() + "/\x1b[2J"}},
       "",
       "Error: ZELMOR_API holds a control character; refusing to use it\n"},
      {"stored token",
       {"whoami"},
       {},
       storedConfig(fp.url(), "zlm_x\\r\\nX-Injected: yes"),
       "Error: the token of the stored login (" + path + ") holds a control character; refusing to use it\n"},
      {"login --token",
       {"login", "--token", "zlm_x\nX-Injected: yes"},
       {},
       storedConfig(fp.url(), "zlm_old"),
       "Error: the token holds a control character; refusing to use it\n"},
      {"login --api",
       {"login", "--api", fp.url() + "\r\nX: y", "--token", "zlm_ok"},
       {},
       "",
       "Error: the --api URL holds a control character; refusing to use it\n"},
      {"C1 control",
       {"whoami"},
       {{"ZELMOR_TOKEN", "zlm_\xC2\x85x"}},
       "",
       "Error: ZELMOR_TOKEN holds a control character; refusing to use it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    // Each case starts from no stored login and writes its own; the stored-token case holds valid
    // JSON whose decoded token contains CR LF.
    if (!c.stored.empty()) {
      ASSERT_TRUE(writeWholeFile(path, c.stored));
    }
    // Clearing first makes the request count reflect this run only.
    fp.clearRequests();
    auto r = run(c.args, std::nullopt, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Holds even for login --token, which otherwise checks the token with the identity request
    // before storing it.
    EXPECT_EQ(fp.requests().size(), 0u) << "a request was sent";
    if (c.stored.empty())
      EXPECT_FALSE(config().has_value());
    else
      EXPECT_EQ(config(), c.stored);
  }
  // A login that replaces a damaged stored token still works.
  ASSERT_TRUE(writeWholeFile(path, storedConfig(fp.url(), "zlm_x\\nbad")));
  // A damaged stored token does not block a new token login; the login replaces it whole.
  auto fixed = run({"login", "--token", "zlm_good"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(config(), storedConfig(fp.url(), "zlm_good"));
}

// No API address is set in the run options, so --api is the only source; its two trailing slashes
// are dropped before storing. The identity reply has no email, so the success line shows an empty
// name.
TEST_F(Login, ApiFlagIsStoredWithoutTrailingSlashes) {
  fp.on("GET", kMe, {200, R"({"user":{}})"});
  RunOptions o;
  o.args = {"login", "--api", fp.url() + "//", "--token=zlm_t"};
  o.home = &home;
  auto r = runZelmor(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\xE2\x9C\x93 Logged in as . Token saved.\n");
  EXPECT_EQ(config(), storedConfig(fp.url(), "zlm_t"));
}

// ---- whoami -----------------------------------------------------------------------------

TEST_F(Login, WhoamiWithTheEnvironmentToken) {
  struct Case {
    Reply reply;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{200, R"({"user":{"email":"b@example.com"},"extra":1})"}, 0, "email: b@example.com\n", ""},
      {{200, R"({"user":{}})"}, 0, "email: \n", ""},
      {{401, R"({"error":"token revoked"})"}, 1, "", "Error: token revoked (HTTP 401)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + c.err);
    fp.on("GET", kMe, c.reply);
    // The environment token is trimmed before use, so " zlm_env " is sent as "Bearer zlm_env".
    // Each case's expectations rely on the fake serving the reply registered last.
    auto r = run({"whoami"}, std::nullopt, {{"ZELMOR_TOKEN", " zlm_env "}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fp.requestsTo("GET", kMe).back().header("Authorization"), "Bearer zlm_env");
  }
}

// ---- password ---------------------------------------------------------------------------

TEST_F(Login, PipedAnswersReachBothPrompts) {
  fp.on("POST", kPassword, {200, R"({"token":"zlm_pw"})"});
  // Piped answers: the identifier is trimmed but the password keeps its inner space. Both prompts
  // are printed with no line break after them, since piped input is not echoed.
  auto r = run({"login", "--password"}, "  ana@example.com \nhunter 2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logging in to " + fp.url() + "\nEmail or phone: Password: \xE2\x9C\x93 Logged in. Token saved.\n");
  auto posts = fp.requestsTo("POST", kPassword);
  ASSERT_EQ(posts.size(), 1u);
  // Field order is identifier, name, password, with name taken from this machine's hostname; no
  // Authorization header is sent before a token exists.
  EXPECT_EQ(posts[0].body,
            R"({"identifier":"ana@example.com","name":")" + process::hostname() + R"(","password":"hunter 2"})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(posts[0].hasHeader("Authorization"));
  EXPECT_EQ(config(), storedConfig(fp.url(), "zlm_pw"));
}

TEST_F(Login, PasswordFailuresStoreNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> stdinData;
    Reply reply;
    std::string err;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"wrong password",
       "a@b\nx\n",
       {401, R"({"error":"invalid credentials"})"},
       "Error: invalid credentials (HTTP 401)\n",
       1},
      {"reply without a token", "a@b\nx\n", {200, R"({"token":""})"}, "Error: the API returned no token\n", 1},
      {"no input at all", std::nullopt, {200, R"({"token":"zlm_x"})"}, "Error: EOF\n", 0},
      {"input ends before the password", "a@b\n", {200, R"({"token":"zlm_x"})"}, "Error: EOF\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.clearRequests();
    fp.on("POST", kPassword, c.reply);
    // A --token of only spaces is blank after trimming, so the password flow runs. Input ending
    // before either answer fails with EOF before any request, hence zero requests in those cases.
    auto r = run({"login", "--password", "--token", "   "}, c.stdinData);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("Logged in"), std::string::npos) << r.out;
    EXPECT_EQ(fp.requests().size(), c.requests);
    EXPECT_FALSE(config().has_value());
  }
}

TEST_F(Login, PasswordIsNotEchoedOnATerminal) {
  fp.on("POST", kPassword, {200, R"({"token":"zlm_tty"})"});
  PtyOptions po;
  po.run.args = {"login", "--password"};
  po.run.api = fp.url();
  po.run.home = &home;
  PtySession s(po);
  ASSERT_TRUE(s.started()) << s.startError();
  ASSERT_TRUE(s.waitFor("Email or phone: "));
  // The email prompt leaves terminal echo on; echo must be off while the password is typed.
  EXPECT_TRUE(s.echoOn());
  s.send("ana@example.com\n");
  ASSERT_TRUE(s.waitFor("Password: "));
  EXPECT_FALSE(s.echoOn());
  s.send("s3cret-pw\n");
  auto r = s.finish();
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find("ana@example.com"), std::string::npos);
  EXPECT_EQ(r.screen.find("s3cret-pw"), std::string::npos) << r.screen;
  // With echo off, the line break after the password prompt comes from the program, and the typed
  // password never appears on screen.
  EXPECT_NE(r.screen.find("Password: \r\n\xE2\x9C\x93 Logged in. Token saved.\r\n"), std::string::npos) << r.screen;
  auto posts = fp.requestsTo("POST", kPassword);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json()["password"], "s3cret-pw");
  EXPECT_EQ(config(), storedConfig(fp.url(), "zlm_tty"));
}

// ---- browser ----------------------------------------------------------------------------

TEST_F(Login, BrowserApprovalAfterRepliesThatKeepItWaiting) {
  fp.on("POST", kDevice, {200, deviceStart("https://app.example/cli/verify")});
  // Three replies that must keep the login waiting, a 503 with a plain-text body, an approval
  // without a token and a 429, before the one carrying the token; the test expects four polls.
  fp.on("POST", kPoll,
        {{503, "busy", {}, {}, "text/plain"},
         {200, R"({"status":"approved"})"},
         {429, R"({"error":"slow down"})"},
         {200, R"({"status":"approved","token":"zlm_dev"})"}});
  // --password=false explicitly picks the browser flow; --no-browser makes it print the URL only.
  auto r = run({"login", "--no-browser", "--password=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string head =
      "\n  Confirm this code in your browser:  WXYZ-1234\n\n  https://app.example/cli/verify\n\n"
      "  Open that URL to finish signing in.\n" +
      kWaitLine + " \xE2\x80\xA6\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string tail = r.out.substr(head.size());
  // The wait line ends with elapsed seconds, matched loosely because the time varies; the received
  // token is never printed.
  EXPECT_TRUE(
      std::regex_match(tail, std::regex(kWaitLine + " \xC2\xB7 [0-9]+s\n\xE2\x9C\x93 Logged in\\. Token saved\\.\n")))
      << tail;
  EXPECT_EQ(r.out.find("zlm_dev"), std::string::npos);
  EXPECT_EQ(config(), storedConfig(fp.url(), "zlm_dev"));

  auto start = fp.requestsTo("POST", kDevice);
  ASSERT_EQ(start.size(), 1u);
  // The start request carries only the hostname and no Authorization header; each poll sends only
  // the device code from the start reply.
  EXPECT_EQ(start[0].body, R"({"name":")" + process::hostname() + R"("})");
  EXPECT_FALSE(start[0].hasHeader("Authorization"));
  auto polls = fp.requestsTo("POST", kPoll);
  ASSERT_EQ(polls.size(), 4u);
  for (const auto& p : polls) EXPECT_EQ(p.body, R"({"device_code":"dc-7"})");
}

TEST_F(Login, BrowserLoginRefusals) {
  struct Case {
    std::string name;
    Reply start;
    Reply poll;
    std::string err;
    size_t polls;
    bool waited;  // the progress line was shown and failed
  };
  // A 404 on the start gets its own advice; any other start failure reports the server's error
  // text. A start reply missing the device code or the URL ends before polling, with nothing shown
  // as waiting.
  const std::vector<Case> cases = {
      {"no device flow",
       {404, R"({"error":"not found"})"},
       {200, "{}"},
       "Error: this Zelmor API does not support browser login yet \xE2\x80\x94 use `zelmor login --password`\n",
       0,
       false},
      {"start fails otherwise", {500, R"({"error":"boom"})"}, {200, "{}"}, "Error: boom (HTTP 500)\n", 0, false},
      {"no device code",
       {200, R"({"user_code":"A","verification_url":"https://x"})"},
       {200, "{}"},
       "Error: the API returned an incomplete login request\n",
       0,
       false},
      {"no verification URL",
       {200, R"({"device_code":"d","user_code":"A"})"},
       {200, "{}"},
       "Error: the API returned an incomplete login request\n",
       0,
       false},
      {"denied on the first poll",
       {200, deviceStart("https://x/v")},
       {403, R"({"error":"access denied"})"},
       "Error: access denied (HTTP 403)\n",
       1,
       true},
      {"code expires while pending",
       {200, deviceStart("https://x/v", 1, 2)},
       {200, R"({"status":"pending"})"},
       "Error: login timed out \xE2\x80\x94 run `zelmor login` again\n",
       2,
       true},
      // The poll is cut at the time left (a few seconds at the least), not at the client's
      // ten minutes, so the run ends long before the runner's safety net.
      {"a poll that never answers ends with the code",
       {200, deviceStart("https://x/v", 1, 3)},
       {200, R"({"status":"approved","token":"zlm_late"})", {}, std::chrono::hours(1)},
       "Error: login timed out \xE2\x80\x94 run `zelmor login` again\n",
       1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.clearRequests();
    fp.on("POST", kDevice, c.start);
    fp.on("POST", kPoll, c.poll);
    auto r = run({"login", "--no-browser"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Counts only poll requests: the denied case stops after one, the expiring case after two.
    EXPECT_EQ(fp.count("POST", kPoll), c.polls);
    if (c.waited) {
      // When polling began, output ends with the waiting line followed by its failure form.
      const std::string lines = kWaitLine + " \xE2\x80\xA6\n" + kWaitLine + " \xC2\xB7 failed\n";
      ASSERT_GE(r.out.size(), lines.size());
      EXPECT_EQ(r.out.substr(r.out.size() - lines.size()), lines);
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(config().has_value());
  }
}

// The desktop's opener, replaced by a script that records its arguments.
TEST_F(Login, BrowserOpenerGetsOnlyWebURLs) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  const fs::path bin = home.makeDir("bin");
  const fs::path record = home.root() / "opened";
  ASSERT_TRUE(writeWholeFile(bin / opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.string() +
                                               ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" + record.string() +
                                               "\"\n"));
  fs::permissions(bin / opener, fs::perms::owner_all);
  // The script's directory goes first in PATH so it is found before any real opener.
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const std::string notice = "  Couldn't open a browser automatically \xE2\x80\x94 open the URL above.\n";

  struct Case {
    std::string url;
    std::string path;
    bool opened;
  };
  // A URL with a space and a semicolon must arrive as one argument, giving the record "1|url|". A
  // file: URL is never opened, and a PATH without the opener falls back to the notice; login still
  // completes because the poll approves at once.
  const std::vector<Case> cases = {
      {"https://app.example/verify?code=a b;c", path, true},
      {"file:///etc/passwd", path, false},
      {"https://app.example/verify", "/nonexistent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " with PATH " + c.path);
    fs::remove(record);
    fp.on("POST", kDevice, {200, deviceStart(c.url)});
    fp.on("POST", kPoll, {200, R"({"status":"approved","token":"zlm_b"})"});
    auto r = run({"login"}, std::nullopt, {{"PATH", c.path}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  " + c.url + "\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(notice) != std::string::npos, !c.opened) << r.out;
    if (c.opened) {
      // The opener is not waited for by the command.
      testsupport::waitFor([&] { return fs::exists(record); });
      EXPECT_EQ(readWholeFile(record), "1|" + c.url + "|");
    } else {
      EXPECT_FALSE(fs::exists(record));
    }
  }
}

// ---- flags ------------------------------------------------------------------------------

TEST_F(Login, UnknownFlagShowsTheListing) {
  // An unknown flag prints the flag error, the full flag listing and a closing Error line, all on
  // stderr, and fails before any request.
  auto r = run({"login", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "flag provided but not defined: -x\n"
            "Usage of login:\n"
            "  -api string\n"
            "    \tAPI base URL\n"
            "  -no-browser\n"
            "    \tprint the login URL instead of opening a browser\n"
            "  -password\n"
            "    \tlog in with email/phone + password instead of the browser\n"
            "  -token string\n"
            "    \tsave an existing CLI token instead of logging in interactively\n"
            "Error: flag provided but not defined: -x\n");
  EXPECT_TRUE(fp.requests().empty());
}

}  // namespace
}  // namespace zelmor::testsupport
