// `zelmor deploy` end to end against the fake platform: the create confirmation, the create
// and redeploy forms with the archive read back, the link file, the wait's lines, the
// temporary archive's life, and the ways a deploy fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/output.hpp"
#include "support/fake_platform.hpp"
#include "support/pty.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"
#include "support/wait.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// The token in the environment is what makes a run logged in; the "not logged in" failure case
// passes an empty map instead and gets the login error before any request.
const std::map<std::string, std::string> kLoggedIn = {{"ZELMOR_TOKEN", "zlm_test"}};

// A small Node project with no preflight findings, plus what the archive must leave out.
fsys::path writeProject(const TestHome& home, const std::string& name = "myapp") {
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
  // package.json, server.js, src/app.js and .zelmorignore make up kArchived; node_modules, .git
  // and notes.txt (named in .zelmorignore) are what every archive must leave out.
  auto dir = home.makeDir(name);
  EXPECT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node server.js"}})"));
  EXPECT_TRUE(writeWholeFile(dir / "server.js", "require('http').createServer(() => {}).listen(process.env.PORT)\n"));
  EXPECT_TRUE(writeWholeFile(dir / "src" / "app.js", "module.exports = 1\n"));
  EXPECT_TRUE(writeWholeFile(dir / "node_modules" / "x" / "index.js", "x\n"));
  EXPECT_TRUE(writeWholeFile(dir / ".git" / "HEAD", "ref: refs/heads/main\n"));
  EXPECT_TRUE(writeWholeFile(dir / "notes.txt", "private notes\n"));
  EXPECT_TRUE(writeWholeFile(dir / ".zelmorignore", "notes.txt\n"));
  return dir;
}

// The replies of a deploy that comes up at once: a new build ready and the operation done on
// the wait's first pass, then the live URL.
void scriptComesUp(FakePlatform& fp, const std::string& id) {
  // The wait's first pass sees build b1 ready and operation op1 terminal and succeeded, then the
  // service read gives the URL that kWatchedUp's last line names.
  fp.on("GET", "/api/services/" + id + "/builds", {200, R"([{"id":"b1","status":"ready"}])"});
  fp.on("GET", "/api/services/" + id + "/operations/op1",
        {200, R"({"phase":"done","terminal":true,"succeeded":true})"});
  fp.on("GET", "/api/services/" + id, {200, R"({"status":"running","url":"https://web.example.app"})"});
}

void scriptCreate(FakePlatform& fp) {
  // The create reply names service s1 and operation op1, the ids scriptComesUp's replies are keyed
  // to.
  fp.on("POST", "/api/services/source",
        {201, R"({"id":"s1","name":"web","slug":"web-1a2b","status":"provisioning","operation_id":"op1"})"});
  scriptComesUp(fp, "s1");
}

// Elapsed times vary with the machine: "· 3s" and "· <1s" become "· T".
std::string normalized(const std::string& out) {
  // Compiled once and shared by every call. Example: "→ Uploading web · 3s\n" and "· 1m 05s\n"
  // both end as "· T\n", while "· failed\n" does not match and stays verbatim, which the Failures
  // cases rely on.
  static const std::regex elapsed("\xC2\xB7 (<1s|\\d+s|\\d+m \\d\\ds)\n");
  return std::regex_replace(out, elapsed, "\xC2\xB7 T\n");
}

// The normalized tail of a deploy that comes up on the wait's first pass: each of the two phases
// prints a start line and an elapsed line, then the live URL.
const std::string kWatchedUp =
    "→ Building image …\n→ Building image · T\n→ Starting container …\n→ Starting container · T\n"
    "✓ Live at https://web.example.app\n";

// compare() gives 0 only when the first prefix.size() characters equal the prefix; a shorter s
// compares unequal.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Compared as whole vectors, so order matters and directories carry a trailing slash;
// node_modules, .git, notes.txt and .zelmor must never appear.
const std::vector<std::string> kArchived = {".zelmorignore", "package.json", "server.js", "src/", "src/app.js"};

// The archives left in a run's temporary directory.
std::vector<std::string> leftoverArchives(const TestHome& home) {
  std::vector<std::string> names;
  // The error_code form makes a missing temporary directory an empty result rather than an
  // exception.
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(home.tmp(), ec))
    if (e.path().filename().string().rfind("zelmor-src-", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

// What the temporary directory held while the upload was being answered.
struct TmpSeen {
  // Guards both fields, since look runs inside the fake platform's reply handler while the test
  // reads the results from its own thread.
  std::mutex mu;
  // The mask keeps the permission and special bits and drops the file-type bits, so the mode
  // compares directly with 0600.
  std::vector<std::pair<std::string, mode_t>> files;  // name, permission bits
  // Counts handler calls; InterruptedUploadLeavesNoArchive polls it to know the upload is being
  // answered.
  int looks = 0;

  void look(const TestHome& home) {
    std::lock_guard<std::mutex> lock(mu);
    ++looks;
    std::error_code ec;
    for (const auto& e : fsys::directory_iterator(home.tmp(), ec)) {
      struct stat st {};
      // An entry that cannot be stat'ed, such as one removed after listing, is skipped.
      if (::stat(e.path().c_str(), &st) == 0) files.emplace_back(e.path().filename().string(), st.st_mode & 07777);
    }
  }
};

// Every multipart field except the archive, keyed by name; a repeated name keeps its last value.
std::map<std::string, std::string> textFields(const RecordedRequest& req) {
  std::map<std::string, std::string> f;
  for (const auto& p : req.parts)
    if (p.name != "source") f[p.name] = p.data;
  return f;
}

TEST(Deploy, FirstDeployCreatesMergesTheFileAndLinks) {
  TestHome home;
  auto dir = writeProject(home);
  // Blank start_command ("  ") is not sent; the keys A, B and "K=EY" are merged with the --env
  // flags below.
  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", R"({"name":"from-file","port":8080,"private":true,
      "build_command":"npm run build","start_command":"  ","env":{"B":"3","A":"2","K=EY":"v=1"}})"));

  FakePlatform fp;
  scriptCreate(fp);
  TmpSeen seen;
  // Replaces the scripted create reply so the temporary directory is inspected while the upload is
  // still unanswered, then answers as scriptCreate would.
  fp.onCall("POST", "/api/services/source", [&](const RecordedRequest&) {
    seen.look(home);
    return Reply{201, R"({"id":"s1","slug":"web-1a2b","operation_id":"op1"})"};
  });

  // Standard input is not a terminal: no question. The command line beats the file.
  auto r = runZelmor({.args = {"deploy", "--name", "web", "--port", "0", "--env", "A=1", "--env", "X=y=z",
                               "--framework", "NextJS", dir.string()},
                      .api = fp.url(),
                      .env = kLoggedIn,
                      .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  // An empty standard error shows the merge and overrides produce no warnings.
  EXPECT_EQ(r.err, "");

  auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  const auto& post = posts[0];
  EXPECT_EQ(post.header("Authorization"), "Bearer zlm_test");
  // Chunked transfer encoding means the body was sent without a length known up front.
  EXPECT_TRUE(post.chunked) << "the archive is streamed, not buffered";

  // The text fields come first, then the archive.
  ASSERT_FALSE(post.parts.empty());
  EXPECT_EQ(post.parts.back().name, "source");
  EXPECT_EQ(post.parts.back().filename, "source.tgz");
  EXPECT_EQ(post.parts.back().contentType, "application/octet-stream");
  // name comes from --name over the file's; the env JSON merges A from the flag over the file's 2,
  // B and K=EY from the file, and X split at its first '=' into "y=z". With --port 0 no
  // internal_port is sent despite the file's 8080.
  EXPECT_EQ(textFields(post), (std::map<std::string, std::string>{
                                  {"name", "web"},
                                  {"framework", "NextJS"},
                                  {"private", "true"},
                                  {"env", R"({"A":"1","B":"3","K=EY":"v=1","X":"y=z"})"},
                                  {"build_command", "npm run build"},
                              }));
  auto withConfig = kArchived;
  // zelmor.json is packed like any other file, unlike the .zelmor link directory.
  withConfig.push_back("zelmor.json");
  EXPECT_EQ(tarList(post.part("source")->data), withConfig);

  // The size is taken from the bytes the fake received and formatted by the CLI's own formatter,
  // so the expectation does not hard-code an archive size.
  const std::string packed =
      "→ Packed myapp · " + cli::fmtBytes(static_cast<int64_t>(post.part("source")->data.size()));
  EXPECT_EQ(normalized(r.out), "→ Using zelmor.json\n→ Using Next.js\n" + packed +
                                   "\n→ Uploading web …\n→ Uploading web · T\n→ Created service web-1a2b\n" +
                                   kWatchedUp);

  // The link is written as two-space indented JSON with no trailing newline.
  EXPECT_EQ(readWholeFile(dir / ".zelmor" / "service.json"),
            std::string("{\n  \"service_id\": \"s1\",\n  \"slug\": \"web-1a2b\"\n}"));

  // The archive lived in the temporary directory, private to the user, and is gone now.
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    // Exactly one file existed in the temporary directory during the upload: the archive, readable
    // and writable by its owner alone.
    ASSERT_EQ(seen.files.size(), 1u);
    EXPECT_TRUE(std::regex_match(seen.files[0].first, std::regex(R"(zelmor-src-.+\.tgz)"))) << seen.files[0].first;
    EXPECT_EQ(seen.files[0].second, 0600u);
  }
  // The archive is removed after a successful deploy.
  EXPECT_TRUE(leftoverArchives(home).empty());
}

TEST(Deploy, NoFlagsNoFileSendsDefaults) {
  TestHome home;
  auto dir = writeProject(home);
  FakePlatform fp;
  scriptCreate(fp);
  auto r = runZelmor({.args = {"deploy", "--port", "99999", "--project", " team ", "--create", dir.string()},
                      .api = fp.url(),
                      .env = kLoggedIn,
                      .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  // With no file and no flags: the directory's basename as name, framework "auto", private false,
  // an empty env object. The port 99999 and the untrimmed project " team " are passed through as
  // given.
  EXPECT_EQ(textFields(posts[0]), (std::map<std::string, std::string>{{"name", "myapp"},
                                                                      {"framework", "auto"},
                                                                      {"private", "false"},
                                                                      {"env", "{}"},
                                                                      {"internal_port", "99999"},
                                                                      {"project_id", " team "}}));
  // Without --framework the CLI reports what it detected instead of "Using".
  EXPECT_TRUE(startsWith(r.out, "→ Detected Node.js\n")) << r.out;
}

TEST(Deploy, ConfirmationOnATerminal) {
  struct Case {
    std::string answer;
    bool goesOn;
  };
  // An empty answer or any spelling of y/yes with surrounding spaces goes on; "n", "no" and the
  // unrecognized "ok" all abort.
  const std::vector<Case> cases = {{"\n", true},   {"Y\n", true},   {"  yes  \n", true}, {"YES\n", true},
                                   {"n\n", false}, {"no\n", false}, {"ok\n", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE("answer " + tc.answer);
    TestHome home;
    auto dir = writeProject(home);
    FakePlatform fp;
    scriptCreate(fp);
    // Only standard input is a terminal, so the question is asked while the output stays plain and
    // is captured in r.out.
    PtySession s({.run = {.args = {"deploy", "--project", "team", dir.string()},
                          .api = fp.url(),
                          .env = kLoggedIn,
                          .home = &home},
                  .stdoutTTY = false,
                  .stderrTTY = false});
    ASSERT_TRUE(s.started()) << s.startError();
    s.send(tc.answer);
    auto r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string question = "Create service \"myapp\" in project \"team\"? [Y/n]: ";
    if (tc.goesOn) {
      EXPECT_TRUE(startsWith(r.out, question + "→ Detected Node.js\n")) << r.out;
      EXPECT_EQ(fp.count("POST", "/api/services/source"), 1u);
      EXPECT_TRUE(fsys::exists(dir / ".zelmor" / "service.json"));
    } else {
      // An abort exits 0, sends no request at all, creates no .zelmor directory and leaves no
      // archive.
      EXPECT_EQ(r.out, question + "Aborted.\n");
      EXPECT_TRUE(fp.requests().empty());
      EXPECT_FALSE(fsys::exists(dir / ".zelmor"));
      EXPECT_TRUE(leftoverArchives(home).empty());
    }
  }
}

TEST(Deploy, YesSkipsTheQuestionOnATerminal) {
  // Each literal is copied into a std::string so SCOPED_TRACE and the args list take it directly.
  for (const std::string flag : {"--yes", "-y"}) {
    SCOPED_TRACE(flag);
    TestHome home;
    auto dir = writeProject(home);
    FakePlatform fp;
    scriptCreate(fp);
    PtySession s({.run = {.args = {"deploy", flag, dir.string()}, .api = fp.url(), .env = kLoggedIn, .home = &home},
                  .stdoutTTY = false,
                  .stderrTTY = false});
    ASSERT_TRUE(s.started()) << s.startError();
    auto r = s.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Create service"), std::string::npos);
    EXPECT_EQ(fp.count("POST", "/api/services/source"), 1u);
  }
}

TEST(Deploy, RedeploysTheLinkedServiceWithTheArchiveAlone) {
  TestHome home;
  auto dir = writeProject(home);
  // The link carries a stale slug, so the test can see it refreshed.
  ASSERT_TRUE(writeWholeFile(dir / ".zelmor" / "service.json", R"({"service_id":"s1","slug":"old-slug"})"));

  FakePlatform fp;
  // The service list serves both the refresh of the linked slug and the later lookup of --service
  // api to s0. The builds route below answers its two reads in turn: first b0 is noted, then b1
  // appears as the new build.
  fp.on("GET", "/api/services", {200, R"([{"id":"s0","slug":"api"},{"id":"s1","slug":"web"}])"});
  // The noted build, then the new one on the wait's first pass.
  fp.on("GET", "/api/services/s1/builds",
        {{200, R"([{"id":"b0","status":"ready"}])"}, {200, R"([{"id":"b1","status":"ready"},{"id":"b0"}])"}});
  fp.on("POST", "/api/services/s1/deploy/upload", {202, R"({"status":"queued","operation_id":"op1"})"});
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"terminal":true,"succeeded":true})"});
  fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":"https://web.example.app"})"});

  // Settings and a malformed --env change nothing on a redeploy.
  auto r = runZelmor({.args = {"deploy", "--env", "BAD", "--build-command", "make", "--port", "9000", dir.string()},
                      .api = fp.url(),
                      .env = kLoggedIn,
                      .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  auto ups = fp.requestsTo("POST", "/api/services/s1/deploy/upload");
  ASSERT_EQ(ups.size(), 1u);
  // A redeploy sends the archive as its only part: the --env, --build-command and --port flags add
  // no fields and the malformed --env is not rejected.
  ASSERT_EQ(ups[0].parts.size(), 1u);
  EXPECT_EQ(ups[0].parts[0].name, "source");
  EXPECT_EQ(ups[0].parts[0].filename, "source.tgz");
  // ".zelmor" holds the link and never travels.
  EXPECT_EQ(tarList(ups[0].parts[0].data), kArchived);
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 0u);
  // Two builds reads: one noting the latest build before the upload, one in the wait that finds
  // b1.
  EXPECT_EQ(fp.count("GET", "/api/services/s1/builds"), 2u);

  const std::string packed = "→ Packed myapp · " + cli::fmtBytes(static_cast<int64_t>(ups[0].parts[0].data.size()));
  // Unlike a create, there is no "Created service" line and the upload line reads "Uploading to".
  EXPECT_EQ(normalized(r.out),
            "→ Detected Node.js\n" + packed + "\n→ Uploading to web …\n→ Uploading to web · T\n" + kWatchedUp);
  // The link now carries the service's current slug.
  EXPECT_EQ(readWholeFile(dir / ".zelmor" / "service.json"),
            std::string("{\n  \"service_id\": \"s1\",\n  \"slug\": \"web\"\n}"));

  // --service bypasses the link, and the link then names that service ("service deploy" is
  // the same command).
  fp.on("GET", "/api/services/s0/builds", {200, R"([{"id":"b7","status":"ready"}])"});
  // An empty operation_id leaves no operation to poll, and the empty URL turns the last line into
  // "Service api is running" instead of "Live at".
  fp.on("POST", "/api/services/s0/deploy/upload", {202, R"({"operation_id":""})"});
  fp.on("GET", "/api/services/s0", {200, R"({"status":"running","url":""})"});
  r = runZelmor({.args = {"service", "deploy", "--service", "api", dir.string()},
                 .api = fp.url(),
                 .env = kLoggedIn,
                 .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fp.count("POST", "/api/services/s0/deploy/upload"), 1u);
  // Compared from the first upload line onward, skipping the detection and pack lines.
  EXPECT_EQ(normalized(r.out).substr(normalized(r.out).find("→ Uploading")),
            "→ Uploading to api …\n→ Uploading to api · T\n→ Building image …\n→ Building image · T\n"
            "→ Starting container …\n→ Starting container · T\n✓ Service api is running\n");
  // --service rewrites the link to the service it named.
  EXPECT_EQ(readWholeFile(dir / ".zelmor" / "service.json"),
            std::string("{\n  \"service_id\": \"s0\",\n  \"slug\": \"api\"\n}"));
  EXPECT_TRUE(leftoverArchives(home).empty());
}

TEST(Deploy, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // the project directory is appended
    std::function<void(FakePlatform&)> script;
    bool loggedIn;
    std::string wantErr;
    // Empty means standard output is not checked.
    std::string wantOutEnd;  // how standard output ends (normalized)
    size_t uploads;
    bool linkWritten;
  };
  const std::vector<Case> cases = {
      {"upload rejected",
       {"deploy"},
       [](FakePlatform& fp) {
         // The error body's message and the HTTP status form the printed error; no service was
         // created, so no link is written.
         fp.on("POST", "/api/services/source", {422, R"({"error":"name already taken"})"});
       },
       true,
       "Error: name already taken (HTTP 422)\n",
       "→ Uploading myapp …\n→ Uploading myapp · failed\n",
       1,
       false},
      {"build fails after the upload",
       {"deploy"},
       [](FakePlatform& fp) {
         scriptCreate(fp);
         // A terminal operation without succeeded fails the deploy with its last_error; the link
         // is still written because the service was created before the build failed.
         fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"terminal":true,"last_error":"npm ERR! missing"})"});
       },
       true,
       "Error: npm ERR! missing\n",
       "→ Starting container …\n→ Starting container · failed\n",
       1,
       true},
      {"invalid --env on a create",
       {"deploy", "--env", "NOEQUALS"},
       [](FakePlatform&) {},
       true,
       "Error: invalid KEY=VALUE: \"NOEQUALS\"\n",
       "",
       0,
       false},
      {"named service not found",
       {"deploy", "--service", "gone"},
       [](FakePlatform& fp) {
         // An empty service list means no slug can match "gone", so nothing is packed or uploaded.
         fp.on("GET", "/api/services", {200, R"([])"});
       },
       true,
       "Error: service \"gone\" not found\n",
       "",
       0,
       false},
      {"not logged in",
       {"deploy"},
       [](FakePlatform&) {},
       false,
       "Error: not logged in \xE2\x80\x94 run `zelmor login` first\n",
       "",
       0,
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestHome home;
    auto dir = writeProject(home);
    FakePlatform fp;
    tc.script(fp);
    auto args = tc.args;
    args.push_back(dir.string());
    auto r = runZelmor({.args = args,
                        .api = fp.url(),
                        .env = tc.loggedIn ? kLoggedIn : std::map<std::string, std::string>{},
                        .home = &home});
    // Every case must exit with status 1 and leave no archive behind.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tc.wantErr);
    const std::string out = normalized(r.out);
    if (!tc.wantOutEnd.empty()) {
      // Guards the substr below: a shorter output would make size() minus the expected size wrap
      // around and substr throw.
      ASSERT_GE(out.size(), tc.wantOutEnd.size()) << out;
      EXPECT_EQ(out.substr(out.size() - tc.wantOutEnd.size()), tc.wantOutEnd);
    }
    EXPECT_EQ(fp.count("POST", "/api/services/source"), tc.uploads);
    EXPECT_EQ(fsys::exists(dir / ".zelmor" / "service.json"), tc.linkWritten);
    EXPECT_TRUE(leftoverArchives(home).empty());
  }

  // Nothing happens for a directory that is not one.
  TestHome home;
  auto file = home.root() / "file.txt";
  ASSERT_TRUE(writeWholeFile(file, "x"));
  // No API URL is given: the directory check fails before any platform is contacted, and nothing
  // is printed on standard output.
  auto r = runZelmor({.args = {"deploy", file.string()}, .env = kLoggedIn, .home = &home});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"" + file.string() + "\" is not a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST(Deploy, ALinkedDirectoryPacksTheTreeItNames) {
  TestHome home;
  auto dir = writeProject(home, "releases/v2");
  // A relative link target resolves against the link's own directory, the run's root.
  ASSERT_EQ(::symlink("releases/v2", (home.root() / "current").c_str()), 0);
  FakePlatform fp;
  scriptCreate(fp);
  auto r =
      runZelmor({.args = {"deploy", "current"}, .api = fp.url(), .env = kLoggedIn, .cwd = home.root(), .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(tarList(posts[0].part("source")->data), kArchived);
  // The directory keeps the name it was given.
  EXPECT_EQ(textFields(posts[0])["name"], "current");
  EXPECT_NE(r.out.find("→ Packed current · "), std::string::npos) << r.out;
  EXPECT_TRUE(fsys::exists(dir / ".zelmor" / "service.json"));
}

TEST(Deploy, TheNameAndTheLinkAreThoseOfTheTreePacked) {
  struct Case {
    std::string cwd;  // below the run's root
    std::string dir;
  };
  // "build" is a link to myapp/dist: "build/.." is myapp, whatever the spelling suggests.
  const std::vector<Case> cases = {{"myapp", "."}, {"", "./myapp/"}, {"", "build/.."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    TestHome home;
    auto dir = writeProject(home);
    ASSERT_TRUE(fsys::create_directory(dir / "dist"));
    ASSERT_EQ(::symlink("myapp/dist", (home.root() / "build").c_str()), 0);
    FakePlatform fp;
    scriptCreate(fp);
    auto r = runZelmor(
        {.args = {"deploy", c.dir}, .api = fp.url(), .env = kLoggedIn, .cwd = home.root() / c.cwd, .home = &home});
    ASSERT_EQ(r.status, 0) << r.err;
    auto posts = fp.requestsTo("POST", "/api/services/source");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(textFields(posts[0])["name"], "myapp");
    EXPECT_NE(r.out.find("→ Packed myapp · "), std::string::npos) << r.out;
    EXPECT_TRUE(fsys::exists(dir / ".zelmor" / "service.json"));
    // No link may appear at the root, which a textual reading of "build/.." would have chosen.
    EXPECT_FALSE(fsys::exists(home.root() / ".zelmor"));
  }
}

// Gives the tree under `path` (not following links) to the unprivileged user the run drops to.
void giveToNobody(const fsys::path& path) {
  // lchown changes the link itself, not its target; the directory iterator does not follow
  // directory links by default, and an iteration error ends the loop quietly.
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(path, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec))
    ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
}

TEST(Deploy, UnreadableSkippedAndIgnoredDirectoriesAreNeverOpened) {
  // Changing owners and running as another user both need root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  TestHome home;
  auto dir = writeProject(home);
  ASSERT_TRUE(writeWholeFile(dir / ".zelmorignore", "notes.txt\npgdata/\n"));
  ASSERT_TRUE(writeWholeFile(dir / "pgdata" / "PG_VERSION", "16\n"));
  ASSERT_TRUE(writeWholeFile(dir / "src" / "node_modules" / "y" / "index.js", "y\n"));
  giveToNobody(home.root());
  // Mode 0 makes these unreadable to their owner too, so a deploy that opened any of them would
  // fail; success shows ignored, skipped and nested node_modules directories are passed over
  // unopened.
  for (const char* locked : {"pgdata", "node_modules", "src/node_modules", ".git"})
    ASSERT_EQ(::chmod((dir / locked).c_str(), 0), 0) << locked;

  FakePlatform fp;
  scriptCreate(fp);
  auto asNobody = [&] {
    // setpriv becomes the binary run, and it starts the CLI under the same user and group ids the
    // tree was given, with supplementary groups cleared.
    std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                     ZELMOR_BIN,      "deploy",        dir.string()};
    return runZelmor({.args = args, .api = fp.url(), .env = kLoggedIn, .home = &home, .binary = "/usr/bin/setpriv"});
  };
  auto r = asNobody();
  ASSERT_EQ(r.status, 0) << r.err;
  auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(tarList(posts[0].part("source")->data), kArchived);
  EXPECT_TRUE(leftoverArchives(home).empty());

  // An unreadable directory that is packed still fails the deploy, before any upload.
  ASSERT_EQ(::mkdir((dir / "src" / "locked").c_str(), 0), 0);
  ASSERT_EQ(::lchown((dir / "src" / "locked").c_str(), 65534, 65534), 0);
  // Cleared so the count below reflects only the second run.
  fp.clearRequests();
  r = asNobody();
  EXPECT_EQ(r.status, 1);
  // A packed directory that cannot be opened ends the deploy with its full path, before the upload
  // and with the archive removed.
  EXPECT_EQ(r.err, "Error: pack source: open " + (dir / "src" / "locked").string() + ": permission denied\n");
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 0u);
  EXPECT_TRUE(leftoverArchives(home).empty());
}

TEST(Deploy, HomeAndRootAreRefusedBeforeAnything) {
  TestHome home;
  ASSERT_TRUE(writeWholeFile(home.home() / ".ssh" / "id_ed25519", "key"));
  // A link to the home checks that refusal goes by the resolved directory, not the spelling.
  ASSERT_EQ(::symlink(home.home().c_str(), (home.root() / "to-home").c_str()), 0);
  struct Case {
    std::string dir;
    std::string cwd;
    std::string why;
  };
  const std::string inHome = "it is your home directory; pass the project's directory";
  const std::vector<Case> cases = {
      {home.home().string(), home.root().string(), inHome},
      {".", home.home().string(), inHome},
      {"to-home/", home.root().string(), inHome},
      {"/", home.root().string(), "it is the filesystem root; pass the project's directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    FakePlatform fp;
    scriptCreate(fp);
    auto r =
        runZelmor({.args = {"deploy", "--yes", c.dir}, .api = fp.url(), .env = kLoggedIn, .cwd = c.cwd, .home = &home});
    EXPECT_EQ(r.status, 1);
    // The message echoes the directory exactly as passed.
    EXPECT_EQ(r.err, "Error: refusing to deploy \"" + c.dir + "\": " + c.why + "\n");
    EXPECT_EQ(r.out, "");
    // Refusal comes before any request, any .zelmor directory and any archive.
    EXPECT_TRUE(fp.requests().empty());
    EXPECT_FALSE(fsys::exists(home.home() / ".zelmor"));
    EXPECT_TRUE(leftoverArchives(home).empty());
  }
}

TEST(Deploy, InterruptedUploadLeavesNoArchive) {
  TestHome home;
  auto dir = writeProject(home);
  FakePlatform fp;
  TmpSeen seen;
  fp.onCall("POST", "/api/services/source", [&](const RecordedRequest&) {
    seen.look(home);
    // The reply is held for 30 seconds, so the upload is still unanswered when the interrupt
    // arrives.
    return Reply{201, R"({"id":"s1","slug":"web","operation_id":"op1"})", {}, 30s};
  });
  PtySession s({.run = {.args = {"deploy", "--yes", dir.string()}, .api = fp.url(), .env = kLoggedIn, .home = &home},
                .stdoutTTY = false,
                .stderrTTY = false});
  ASSERT_TRUE(s.started()) << s.startError();
  // Wait until the upload has arrived and is being answered slowly. The fake records a
  // request before its handler runs, so wait for the handler's look, not for the record.
  testsupport::waitFor([&] {
    std::lock_guard<std::mutex> lock(seen.mu);
    return seen.looks != 0;
  });
  // The request is recorded before its handler runs, so by now exactly one upload was received.
  ASSERT_EQ(fp.count("POST", "/api/services/source"), 1u);
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    ASSERT_EQ(seen.files.size(), 1u) << "the archive exists while it is uploaded";
  }
  // Sent as terminal input, so the terminal's line discipline turns it into SIGINT for the
  // foreground process.
  s.send("\x03");  // Ctrl-C
  // Ten seconds is well under the 30-second reply, so ending in time shows the process was ended
  // by the signal, not the reply.
  auto r = s.finish(10s);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(leftoverArchives(home).empty());
}

// `deploy | head -c 1`: the reader takes one byte and goes; the deploy's next line finds no
// reader and ends it, and the copy of the source goes with it. The test is the reader, and the
// upload is answered only once it has gone, so that a line is always still to be written then.
TEST(Deploy, ReaderGoneLeavesNoArchive) {
  TestHome home;
  auto dir = writeProject(home);
  FakePlatform fp;
  // The create reply waits on this gate until the test opens it.
  const ReplyGate readerGone = fp.newGate();
  fp.on("POST", "/api/services/source",
        Reply{.status = 201, .body = R"({"id":"s1","slug":"web","operation_id":"op1"})", .gate = readerGone});
  scriptComesUp(fp, "s1");
  int out[2];
  // O_CLOEXEC keeps the pipe out of other children; dup2 in the child gives standard output a copy
  // without that flag.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  detail::PreparedExec prep;
  // The exec is prepared before fork so the child, forked from a process with the fake platform's
  // threads, only redirects and execs.
  detail::prepareExec(prep, {.args = {"deploy", "--yes", dir.string()}, .api = fp.url(), .env = kLoggedIn}, home,
                      false);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    // Standard input and error go to /dev/null and standard output to the pipe; a failed redirect
    // exits with 127.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(null, STDERR_FILENO) < 0)
      ::_exit(127);
    detail::execPrepared(prep);
  }
  ::close(out[1]);
  char first = 0;
  const ssize_t n = ::read(out[0], &first, 1);  // the deploy's first line comes before any request
  ::close(out[0]);
  // Opened only after the reader is gone, so the lines that follow the upload are the ones that
  // meet the broken pipe.
  fp.openGate(readerGone);
  auto end = detail::waitChildUntil(pid, std::chrono::steady_clock::now() + 60s);
  // When the child has not ended within 60 seconds it is killed and reaped, so it does not outlive
  // the test.
  if (!end || !*end) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(end && *end) << "the deploy did not end";
  EXPECT_EQ(n, 1);
  EXPECT_EQ(first, '\xE2');  // the first byte of "→"
  EXPECT_TRUE(leftoverArchives(home).empty());
  // The deploy ended at the first line after the upload, before the link would be written.
  EXPECT_FALSE(fsys::exists(dir / ".zelmor" / "service.json")) << "the deploy ended at the broken line";
}

}  // namespace
}  // namespace zelmor::testsupport
