// A platform that misbehaves: every command family and a few agent tools against replies
// that break off, lie about their length, are no JSON, are endless, are refused, or redirect
// in a circle or to a local file, and against a connection reset. Each run ends with one "Error:" line (or an
// error-flagged tool result) and status 1, and nothing it was about to write is left half
// done: no stored login, no service link, no partial download, no archive in TMPDIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"
#include "support/raw_servers.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;

// Where a fault that the fake platform cannot script itself is served from.
struct Misbehaving {
  RawServer reset{RawServer::Kind::kReset};
  RawServer endless{RawServer::Kind::kEndless};
};

// A redirect that turns the request into a GET of the same target elsewhere.
Reply seeOther(const std::string& base, const RecordedRequest& req) {
  return Reply{303, "", {{"Location", base + req.target}}, {}, ""};
}

struct Fault {
  std::string name;
  // The reply to the request under test.
  std::function<Reply(const RecordedRequest&, const Misbehaving&)> reply;
  std::string errorHas;      // a piece of the error text
  bool decodedOnly = false;  // a fault only for a reply that is decoded: a download takes
                             // these bytes as they come (any file, of any size)
  bool elsewhere = false;    // reached through a redirect to another origin, which only a read
                             // follows: a write fails naming the target instead
};

const std::vector<Fault>& faults() {
  static const std::vector<Fault> table = {
      {"truncated body",
       [](const RecordedRequest&, const Misbehaving&) {
         return Reply{200, R"([{"id":"p1","name":"x)"};
       },
       "", true},
      {"wrong content length",
       [](const RecordedRequest&, const Misbehaving&) {
         Reply r{200, R"([{"id":"p1"}])"};
         r.announcedLength = 4096;
         return r;
       },
       ""},
      {"HTML page",
       [](const RecordedRequest&, const Misbehaving&) {
         return Reply{200, "<!doctype html><html><body>Bad gateway</body></html>", {}, {}, "text/html"};
       },
       "", true},
      {"connection reset",
       [](const RecordedRequest& req, const Misbehaving& m) { return seeOther(m.reset.url(), req); }, "", false, true},
      {"1 GiB body", [](const RecordedRequest& req, const Misbehaving& m) { return seeOther(m.endless.url(), req); },
       "reply body larger than 64 MiB", true, true},
      {"429",
       [](const RecordedRequest&, const Misbehaving&) {
         return Reply{429, R"({"error":"rate limited"})"};
       },
       "(HTTP 429)"},
      {"redirect loop",
       [](const RecordedRequest& req, const Misbehaving&) {
         return Reply{302, "", {{"Location", req.target}}, {}, ""};
       },
       "redirects"},
      {"redirect to file://",
       [](const RecordedRequest&, const Misbehaving&) {
         return Reply{302, "", {{"Location", "file:///etc/passwd"}}, {}, ""};
       },
       "file", false, true},
  };
  return table;
}

const std::string kServices = R"([{"id":"s1","name":"Web","slug":"web","status":"running"}])";

struct Command {
  std::string name;
  std::function<std::vector<std::string>(const fsys::path& work)> args;
  std::string faulted;                        // "METHOD /path": the request that meets the fault
  std::function<void(FakePlatform&)> script;  // the requests before it, which work
  bool loggedIn = true;
  bool printsSteps = false;   // progress lines may come before the error
  bool streamsReply = false;  // the reply is a download: never capped
  // Checked after the run: what the command would have written is not there half done.
  std::function<void(const TestHome&, const fsys::path& work)> untouched;
};

std::vector<Command> commands() {
  auto words = [](std::vector<std::string> w) { return [w](const fsys::path&) { return w; }; };
  auto none = [](FakePlatform&) {};
  return {
      {"projects", words({"projects"}), "GET /api/projects", none},
      {"whoami", words({"whoami"}), "GET /api/auth/me", none},
      {"login --token", words({"login", "--token", "zlm_new"}), "GET /api/auth/me", none, false, false, false,
       [](const TestHome& home, const fsys::path&) {
         EXPECT_FALSE(fsys::exists(home.configDir() / "config.json")) << "a token that was not accepted is stored";
       }},
      {"token list", words({"token", "list"}), "GET /api/cli-tokens", none},
      {"services", words({"services"}), "GET /api/services", none},
      {"project env list", words({"project", "env", "shop", "list"}), "GET /api/projects/p1/environments",
       [](FakePlatform& fp) {
         fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
       }},
      {"logs", words({"logs", "web"}), "GET /api/services/s1/logs",
       [](FakePlatform& fp) {
         fp.on("GET", "/api/services", {200, kServices});
       }},
      {"deploy",
       [](const fsys::path& work) {
         return std::vector<std::string>{"deploy", "--yes", (work / "app").string()};
       },
       "POST /api/services/source", none, true, true, false,
       [](const TestHome& home, const fsys::path& work) {
         EXPECT_FALSE(fsys::exists(work / "app" / ".zelmor")) << "a service link was written";
         EXPECT_TRUE(fsys::is_empty(home.tmp())) << "the archive was left in TMPDIR";
       }},
      {"service pull", words({"service", "pull", "-o", "f.txt", "web", "/data/f.txt"}),
       "GET /api/services/s1/volumes/v1/file",
       [](FakePlatform& fp) {
         fp.on("GET", "/api/services", {200, kServices});
         fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","volumes":[{"id":"v1","mount_path":"/data"}]})"});
       },
       true, false, true,
       [](const TestHome&, const fsys::path& work) {
         std::vector<std::string> names;
         for (const auto& e : fsys::directory_iterator(work)) names.push_back(e.path().filename().string());
         std::sort(names.begin(), names.end());
         EXPECT_EQ(names, (std::vector<std::string>{"app", "f.txt"})) << "a staging file was left";
         EXPECT_EQ(readWholeFile(work / "f.txt"), "the old content");
       }},
  };
}

// A project to deploy and a file a download would replace, in the run's working directory.
fsys::path makeWork(const TestHome& home) {
  auto work = home.makeDir("work");
  EXPECT_TRUE(writeWholeFile(work / "app" / "package.json", R"({"scripts":{"start":"node server.js"}})"));
  EXPECT_TRUE(writeWholeFile(work / "app" / "server.js", "require('http')\n"));
  EXPECT_TRUE(writeWholeFile(work / "f.txt", "the old content"));
  return work;
}

// Scripts `method path` to meet the fault; a redirected POST comes back as a GET of the same
// path, which meets it again.
void fault(FakePlatform& fp, const std::string& request, const Fault& f, const Misbehaving& m) {
  const auto space = request.find(' ');
  const std::string method = request.substr(0, space), path = request.substr(space + 1);
  auto reply = [&f, &m](const RecordedRequest& req) { return f.reply(req, m); };
  fp.onCall(method, path, reply);
  if (method != "GET") fp.onCall("GET", path, reply);
}

TEST(Faults, EveryCommandEndsWithOneErrorLine) {
  static const std::regex oneErrorLine("Error: [^\n]+\n");
  Misbehaving m;
  for (const Fault& f : faults()) {
    for (const Command& c : commands()) {
      if (f.decodedOnly && c.streamsReply) continue;
      SCOPED_TRACE(f.name + " / " + c.name);
      FakePlatform fp;
      c.script(fp);
      fault(fp, c.faulted, f, m);
      TestHome home;
      const auto work = makeWork(home);
      std::map<std::string, std::string> env;
      if (c.loggedIn) env["ZELMOR_TOKEN"] = "zlm_test";
      auto r = runZelmor({.args = c.args(work), .api = fp.url(), .env = env, .cwd = work, .home = &home});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_FALSE(r.timedOut);
      EXPECT_TRUE(std::regex_match(r.err, oneErrorLine)) << r.err;
      const bool write = c.faulted.rfind("GET ", 0) != 0;
      const std::string errorHas = f.elsewhere && write ? "; not sent there" : f.errorHas;
      if (!errorHas.empty()) {
        EXPECT_NE(r.err.find(errorHas), std::string::npos) << r.err;
      }
      if (!c.printsSteps) {
        EXPECT_EQ(r.out, "");
      }
      if (c.untouched) c.untouched(home, work);
      EXPECT_GE(fp.count(c.faulted.substr(0, c.faulted.find(' ')), c.faulted.substr(c.faulted.find(' ') + 1)), 1u)
          << "the run ended before the request under test";
    }
  }
}

TEST(Faults, AgentToolsAnswerWithAnErrorFlaggedResult) {
  // Each tool with the request that meets the fault.
  const std::vector<std::vector<std::string>> tools = {
      {"zelmor_list_projects", "{}", "GET /api/projects"},
      {"zelmor_get_service", R"({"service":"web"})", "GET /api/services"},
      {"zelmor_whoami", "{}", "GET /api/auth/me"}};
  Misbehaving m;
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    FakePlatform fp;
    for (const auto& t : tools) fault(fp, t[2], f, m);
    TestHome home;
    McpDriver::SpawnOptions o;
    o.env = {{"HOME", home.home().string()},      {"XDG_CONFIG_HOME", home.configHome().string()},
             {"TMPDIR", home.tmp().string()},     {"no_proxy", "127.0.0.1,localhost"},
             {"NO_PROXY", "127.0.0.1,localhost"}, {"ZELMOR_API", fp.url()},
             {"ZELMOR_TOKEN", "zlm_test"}};
    o.unsetEnv = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    auto d = McpDriver::spawn(o);
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE((*d)->initialize());
    for (const auto& t : tools) {
      const std::string& tool = t[0];
      SCOPED_TRACE(tool);
      auto args = json::parse(t[1]);
      ASSERT_TRUE(args);
      auto r = (*d)->callTool(tool, *args, std::chrono::seconds(30));
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->value("isError", false), true) << json::dump(*r);
      const std::string text = (*r)["content"][0].value("text", "");
      if (!f.errorHas.empty()) {
        EXPECT_NE(text.find(f.errorHas), std::string::npos) << text;
      }
    }
    // The server is still serving after every failure.
    auto again = (*d)->request("tools/list");
    EXPECT_TRUE(again) << (again ? "" : again.error().message());
    (*d)->closeInput();
    auto st = (*d)->waitExit();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }
}

}  // namespace
}  // namespace zelmor::testsupport
