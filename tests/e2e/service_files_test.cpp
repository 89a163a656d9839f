// `service files`, `service pull` and `service push` end to end against the fake platform:
// the volume choice, the listing, and downloads and uploads checked byte for byte with files
// larger than any transfer buffer, including a download cut off mid-body.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_case.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

// Every byte value, in an order no buffer boundary can line up with.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::vector<std::string> entries(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

const std::string kListing = R"({"path":"/","writable":true,"files":[{"name":"logs","is_dir":true,"size":4096},)"
                             R"({"name":"a.txt","is_dir":false,"size":12},)"
                             R"({"name":"ñandú-a-very-long-file-name-over-forty-chars.bin","size":3}]})";

void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kServiceRows});
  fp.on("GET", "/api/services/s1",
        {200, R"({"id":"s1","env":{"A":"1"},"volumes":[{"id":"v1","mount_path":"/data","kind":"ssd","size_gb":5}]})"});
  fp.on("GET", "/api/services/s%2F2",
        {200, R"({"volumes":[{"id":"v1","mount_path":"/data","kind":"ssd"},)"
              R"({"id":"v 2","mount_path":"/cache","kind":"tmpfs","size_gb":1}]})"});
  fp.on("GET", "/api/services/s1/volumes/v1/files", {200, kListing});
  fp.on("GET", "/api/services/s%2F2/volumes/v%202/files", {200, R"({"path":"/","writable":false,"files":[]})"});
  fp.on("POST", "/api/services/s1/volumes/v1/file", {201, R"({"ok":true})"});
  fp.on("POST", "/api/services/s%2F2/volumes/v%202/file", {201, ""});
}

const std::string kList = "GET /api/services";
const std::string kDetail = "GET /api/services/s1";
const std::string kOddDetail = "GET /api/services/s%2F2";

using Case = CliCase;

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    scriptPlatform(fp);
    if (c.setup) c.setup(fp);
    TestHome home;
    const auto work = home.makeDir("work");
    auto o = cliCaseOptions(c, fp);
    o.cwd = work;
    o.home = &home;
    auto r = runZelmor(o);
    expectCliOutcome(c, r, fp);
    EXPECT_TRUE(entries(work).empty()) << "no local file is left behind";
  }
}

void noVolumes(FakePlatform& fp) { fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","volumes":null})"}); }

TEST(ServiceFiles, ListingAndVolumeChoice) {
  const std::string oddCache = "GET /api/services/s%2F2/volumes/v%202/files?path=%2F";
  runCases({
      {.name = "the root of the only volume, padded by code points",
       .args = {"service", "files", "web"},
       .requests = {kList, kDetail, "GET /api/services/s1/volumes/v1/files?path=%2F"},
       .out = "/data  [ssd, writable]\n  logs/\n  a.txt" + sp(35) +
              " 12\n  ñandú-a-very-long-file-name-over-forty-chars.bin 3\n"},
      {.name = "a directory goes as given; an empty read-only one prints the header only",
       .args = {"service", "files", "web", "logs", "more"},
       .requests = {kList, kDetail, "GET /api/services/s1/volumes/v1/files?path=logs"},
       .out = "/data  [ssd, read-only]\n",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1/volumes/v1/files?path=logs", {200, R"({"writable":false,"files":null})"});
           }},
      {.name = "two volumes need --volume",
       .args = {"service", "files", "odd"},
       .requests = {kList, kOddDetail},
       .err = "Error: multiple volumes; pass --volume <mount-path>:\n  /data\n  /cache\n\n",
       .status = 1},
      {.name = "--volume by mount path, trimmed",
       .args = {"service", "files", "--volume", " /cache ", "odd"},
       .requests = {kList, kOddDetail, oddCache},
       .out = "/cache  [tmpfs, read-only]\n"},
      {.name = "--volume by id",
       .args = {"service", "files", "--volume", "v 2", "odd"},
       .requests = {kList, kOddDetail, oddCache},
       .out = "/cache  [tmpfs, read-only]\n"},
      {.name = "no normalising of mount paths",
       .args = {"service", "files", "--volume", "/cache/", "odd"},
       .requests = {kList, kOddDetail},
       .err = "Error: volume \"/cache/\" not found\n",
       .status = 1},
      {.name = "a flag after the reference",
       .args = {"service", "files", "odd", "--volume", "/cache"},
       .requests = {kList, kOddDetail, "GET /api/services/s%2F2/volumes/v%202/files?path=%2F"},
       .out = "/cache  [tmpfs, read-only]\n"},
      {.name = "files on a service without volumes",
       .args = {"service", "files", "web"},
       .requests = {kList, kDetail},
       .err = "Error: this service has no volumes\n",
       .status = 1,
       .setup = noVolumes},
      {.name = "pull on a service without volumes",
       .args = {"service", "pull", "web", "/a"},
       .requests = {kList, kDetail},
       .err = "Error: this service has no volumes\n",
       .status = 1,
       .setup = noVolumes},
      {.name = "push on a service without volumes, before the local file is looked at",
       .args = {"service", "push", "web", "missing.zip"},
       .requests = {kList, kDetail},
       .err = "Error: this service has no volumes\n",
       .status = 1,
       .setup = noVolumes},
      {.name = "a refused listing",
       .args = {"service", "files", "web"},
       .requests = {kList, kDetail, "GET /api/services/s1/volumes/v1/files?path=%2F"},
       .err = "Error: forbidden (HTTP 403)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1/volumes/v1/files", {403, R"({"error":"forbidden"})"});
           }},
      {.name = "pull needs a remote path",
       .args = {"service", "pull", "web"},
       .requests = {kList},
       .err = "Error: usage: zelmor service pull <ref> <remote-path> [-o local]\n",
       .status = 1},
      {.name = "push needs a local file",
       .args = {"service", "push", "web"},
       .requests = {kList},
       .err = "Error: usage: zelmor service push <ref> <local-file> [--dir /path]\n",
       .status = 1},
      {.name = "push of a directory is refused before any request",
       .args = {"service", "push", "--dir", "/up", "web", "."},
       .requests = {},
       .err = "Error: open .: is a directory\n",
       .status = 1},
      {.name = "push of a missing file sends no upload",
       .args = {"service", "push", "web", "missing.zip"},
       .requests = {kList, kDetail},
       .err = "Error: open missing.zip: no such file or directory\n",
       .status = 1},
  });
}

// A download larger than any buffer arrives byte for byte under its default or chosen name,
// with mode 0666 less the umask, and nothing else appears in the directory.
TEST(ServicePull, SavesTheWholeBody) {
  const std::string body = randomBytes(3 * 1024 * 1024 + 123, 7);
  struct PullCase {
    Args args;
    std::string query;  // of the download request
    std::string saved;  // the local name
  };
  const std::vector<PullCase> cases = {
      {{"service", "pull", "web", "/data/logs/app.log"}, "path=%2Fdata%2Flogs%2Fapp.log", "app.log"},
      {{"service", "pull", "web", "/data/logs/"}, "path=%2Fdata%2Flogs%2F", "logs"},
      {{"service", "pull", "-o", "x.log", "web", "/data/app.log"}, "path=%2Fdata%2Fapp.log", "x.log"},
      {{"service", "pull", "-o", "out.txt", "web", "my file.txt"}, "path=my+file.txt", "out.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved + " " + c.query);
    FakePlatform fp;
    scriptPlatform(fp);
    fp.on("GET", "/api/services/s1/volumes/v1/file", {200, body, {}, {}, "application/octet-stream"});
    TestHome home;
    const auto work = home.makeDir("work");
    auto r =
        runZelmor({.args = c.args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .cwd = work, .home = &home});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ saved " + c.saved + "\n");
    EXPECT_EQ(r.err, "");
    auto gets = fp.requestsTo("GET", "/api/services/s1/volumes/v1/file");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].query, c.query);
    EXPECT_EQ(gets[0].header("Authorization"), "Bearer zlm_test");
    EXPECT_FALSE(gets[0].hasHeader("Content-Type"));
    EXPECT_EQ(entries(work), std::vector<std::string>{c.saved});
    auto saved = readWholeFile(work / c.saved);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(*saved == body) << "saved " << saved->size() << " of " << body.size() << " bytes";
    EXPECT_EQ(modeOf(work / c.saved), 0666 & ~currentUmask());
  }
}

// -o names an existing file: it is replaced whole and keeps its permissions.
TEST(ServicePull, ReplacesAnExistingFile) {
  FakePlatform fp;
  scriptPlatform(fp);
  fp.on("GET", "/api/services/s1/volumes/v1/file", {200, "new", {}, {}, ""});
  TestHome home;
  const auto work = home.makeDir("work");
  ASSERT_TRUE(writeWholeFile(work / "out.txt", "the old content, longer than the new"));
  ASSERT_EQ(::chmod((work / "out.txt").c_str(), 0640), 0);
  auto r = runZelmor({.args = {"service", "pull", "-o", "out.txt", "web", "/x"},
                      .api = fp.url(),
                      .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                      .cwd = work,
                      .home = &home});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ saved out.txt\n");
  EXPECT_EQ(readWholeFile(work / "out.txt"), "new");
  EXPECT_EQ(modeOf(work / "out.txt"), 0640u);
  EXPECT_EQ(entries(work), std::vector<std::string>{"out.txt"});
}

// -o naming a link writes the file it points to and keeps the link; a link to a device (as
// /dev/stdout or /dev/null would be named directly) is written in place, never replaced by a
// regular file.
TEST(ServicePull, WritesThroughLinksAndDevices) {
  FakePlatform fp;
  scriptPlatform(fp);
  fp.on("GET", "/api/services/s1/volumes/v1/file", {200, "new", {}, {}, ""});
  TestHome home;
  const auto work = home.makeDir("work");
  ASSERT_TRUE(writeWholeFile(work / "real.txt", "old"));
  stdfs::create_symlink("real.txt", work / "link");
  stdfs::create_symlink("/dev/null", work / "sink");
  for (const char* out : {"link", "sink"}) {
    SCOPED_TRACE(out);
    auto r = runZelmor({.args = {"service", "pull", "-o", out, "web", "/x"},
                        .api = fp.url(),
                        .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                        .cwd = work,
                        .home = &home});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("✓ saved ") + out + "\n");
    EXPECT_TRUE(stdfs::is_symlink(work / out));
  }
  EXPECT_EQ(readWholeFile(work / "real.txt"), "new");
  EXPECT_EQ(stdfs::read_symlink(work / "sink"), "/dev/null");
  EXPECT_EQ(entries(work), (std::vector<std::string>{"link", "real.txt", "sink"}));
}

// Runs a pull that answers `body` for any file, in `work`.
RunResult pullWith(FakePlatform& fp, TestHome& home, const stdfs::path& work, const std::string& body, Args args,
                   const std::string& binary = ZELMOR_BIN) {
  scriptPlatform(fp);
  fp.on("GET", "/api/services/s1/volumes/v1/file", {200, body, {}, {}, "application/octet-stream"});
  return runZelmor({.args = std::move(args),
                    .api = fp.url(),
                    .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                    .cwd = work,
                    .home = &home,
                    .timeout = std::chrono::seconds(20),
                    .binary = binary});
}

// -o naming one of the process's own descriptors writes into that descriptor as it stands,
// larger than a pipe holds; the saved line goes to standard error, so the stream holds the
// file alone, and nothing is created in the directory.
TEST(ServicePull, WritesIntoTheDescriptorNamed) {
  const std::string body = randomBytes(300 * 1024 + 5, 5);
  struct DescriptorCase {
    std::string output;
    bool toStderr;
  };
  const std::vector<DescriptorCase> cases = {
      {"/dev/stdout", false}, {"/dev/fd/1", false}, {"/proc/self/fd/1", false}, {"/dev/stderr", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    FakePlatform fp;
    TestHome home;
    const auto work = home.makeDir("work");
    auto r = pullWith(fp, home, work, body, {"service", "pull", "-o", c.output, "web", "/data/app.log"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    const std::string saved = "✓ saved " + c.output + "\n";
    EXPECT_TRUE(r.out == (c.toStderr ? "" : body)) << "standard output: " << r.out.size() << " bytes";
    EXPECT_TRUE(r.err == (c.toStderr ? body + saved : saved)) << "standard error: " << r.err.size() << " bytes";
    EXPECT_TRUE(entries(work).empty());
  }
}

// Standard output appended to a file with a second name: the download goes after the old
// lines into the same inode, which both names keep seeing, and the saved line stays out of it,
// however the descriptor is spelled: through /dev, /proc (the shell's $$ is the program's own
// process once it is exec'd) or a link of the user's.
TEST(ServicePull, AppendsToTheFileStandardOutputWasOpenedOn) {
  const std::string body = randomBytes(100 * 1024, 9);
  for (const std::string output :
       {"/dev/stdout", "/dev/fd/1", "/proc/$$/fd/1", "/proc/thread-self/fd/1", "/proc/self/task/$$/fd/1", "to-out"}) {
    SCOPED_TRACE(output);
    FakePlatform fp;
    TestHome home;
    const auto work = home.makeDir("work");
    ASSERT_TRUE(writeWholeFile(work / "log.txt", "line one\nline two\n"));
    stdfs::create_hard_link(work / "log.txt", work / "log-copy.txt");
    stdfs::create_symlink("/dev/stdout", work / "to-out");
    struct stat before {};
    ASSERT_EQ(::stat((work / "log.txt").c_str(), &before), 0);
    // The shell's process id comes first on standard error, to say what "$$" became.
    auto r = pullWith(fp, home, work, body,
                      {"-c", "echo $$ >&2; exec \"$0\" service pull -o " + output + " web /x >> log.txt", ZELMOR_BIN},
                      "/bin/sh");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string pid = r.err.substr(0, r.err.find('\n'));
    std::string shown = output;
    for (size_t at; (at = shown.find("$$")) != std::string::npos;) shown.replace(at, 2, pid);
    EXPECT_EQ(r.err, pid + "\n✓ saved " + shown + "\n");
    struct stat after {};
    ASSERT_EQ(::stat((work / "log.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    const auto appended = readWholeFile(work / "log-copy.txt");
    EXPECT_TRUE(appended == "line one\nline two\n" + body)
        << "the file holds " << appended.value_or("").size() << " bytes";
    EXPECT_EQ(entries(work), (std::vector<std::string>{"log-copy.txt", "log.txt", "to-out"}));
  }
}

// A descriptor that is not open when the program starts is refused before the login is read
// or anything is sent, whatever the connections opened later would take its number; the error
// names the path as given.
TEST(ServicePull, RefusesADescriptorClosedAtStart) {
  struct ClosedCase {
    std::string output;
    std::string redirect;  // of the shell that starts the program
  };
  const std::vector<ClosedCase> cases = {
      {"/dev/fd/3", ""},
      {"/proc/self/fd/5", ""},
      {"/dev/stdout", ">&-"},
      {"/proc/thread-self/fd/1", ">&-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + c.redirect);
    FakePlatform fp;
    TestHome home;
    const auto work = home.makeDir("work");
    auto r =
        pullWith(fp, home, work, "the file",
                 {"-c", "exec \"$0\" service pull -o \"$1\" web /x " + c.redirect, ZELMOR_BIN, c.output}, "/bin/sh");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: open " + c.output + ": bad file descriptor\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fp.requests().size(), 0u);
    EXPECT_TRUE(entries(work).empty());
  }
}

// Another process's descriptor is opened by its /proc entry and written into: here a pipe
// that process writes to, whose reader gets the download whole.
TEST(ServicePull, WritesIntoAnotherProcesssPipe) {
  const std::string body = randomBytes(300 * 1024 + 7, 11);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  std::string got;
  std::thread reader([&] {
    char buf[64 * 1024];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  RunResult r;
  std::string output;
  {
    OtherProcess other(p[1]);
    ::close(p[1]);  // the other process holds the pipe's only writing end
    EXPECT_GT(other.pid(), 0);
    output = "/proc/" + std::to_string(other.pid()) + "/fd/1";
    FakePlatform fp;
    TestHome home;
    const auto work = home.makeDir("work");
    r = pullWith(fp, home, work, body, {"service", "pull", "-o", output, "web", "/x"});
    EXPECT_TRUE(entries(work).empty());
  }
  reader.join();  // the pipe ends with the other process
  ::close(p[0]);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ saved " + output + "\n");
  EXPECT_TRUE(got == body) << "the reader got " << got.size() << " of " << body.size() << " bytes";
}

// Without -o the name comes from the remote path, and what stands under it in the directory
// (a cloned tree can hold anything) is judged as any file of the user's tree: a device, a FIFO
// or a link to one is refused without being opened, and a link chain is followed as opening
// it would be, without a link on the way ever being replaced.
TEST(ServicePull, DefaultNameTakesOnlyARegularFile) {
  struct DefaultCase {
    std::string name;
    std::function<bool(const stdfs::path& work)> plant;  // false: the system refused the fixture
    std::string err;                                     // "" when the download succeeds
    std::string landed;                                  // where the body goes then, below the directory
  };
  const auto link = [](const std::string& from, const std::string& to) {
    return [from, to](const stdfs::path& work) {
      stdfs::create_directories((work / from).parent_path());
      stdfs::create_symlink(to, work / from);
      return true;
    };
  };
  const std::vector<DefaultCase> cases = {
      {"a FIFO", [](const stdfs::path& work) { return ::mkfifo((work / "app.log").c_str(), 0644) == 0; },
       "Error: app.log is not a regular file; refusing to replace it\n", ""},
      {"a device node",
       [](const stdfs::path& work) {
         return ::mknod((work / "app.log").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       },
       "Error: app.log is not a regular file; refusing to replace it\n", ""},
      {"a link to a device", link("app.log", "/dev/null"),
       "Error: app.log leads to /dev/null, which is not a regular file; refusing to replace it\n", ""},
      {"a chain ending in a missing directory",
       [link](const stdfs::path& work) {
         return link("app.log", "chdir/l1")(work) && link("chdir/l1", "missingdir/x")(work);
       },
       "Error: open app.log: no such file or directory\n", ""},
      {"a chain ending in a new file",
       [link](const stdfs::path& work) {
         stdfs::create_directories(work / "made");
         return link("app.log", "chdir/l1")(work) && link("chdir/l1", "../made/x")(work);
       },
       "", "made/x"},
  };
  const std::string body = "downloaded\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    TestHome home;
    const auto work = home.makeDir("work");
    if (!c.plant(work)) {
      std::cout << "skipped: " << c.name << " (" << std::strerror(errno) << ")\n";
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat((work / "app.log").c_str(), &before), 0);
    const auto namesBefore = entries(work);
    auto r = pullWith(fp, home, work, body, {"service", "pull", "web", "/data/app.log"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.out, c.err.empty() ? "✓ saved app.log\n" : "");
    struct stat after {};
    ASSERT_EQ(::lstat((work / "app.log").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the name still holds what it held";
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (stdfs::exists(work / "chdir")) {
      EXPECT_TRUE(stdfs::is_symlink(work / "chdir/l1"));
    }
    EXPECT_EQ(entries(work), namesBefore);
    if (!c.landed.empty()) {
      EXPECT_EQ(readWholeFile(work / c.landed), body);
    }
  }
}

// The sweep of what killed downloads left beside the target removes a leftover of exactly the
// writer's shape whose process is gone, and nothing that merely looks like one, however old.
TEST(ServicePull, KeepsTheUsersFilesBesideTheTarget) {
  FakePlatform fp;
  TestHome home;
  const auto work = home.makeDir("work");
  ASSERT_TRUE(writeWholeFile(work / "out.txt", "old"));
  const pid_t dead = deadPid();
  ASSERT_GT(dead, 0);
  const std::string leftover = ".out.txt." + std::to_string(dead) + "-abcdefghijkl.tmp";
  const std::vector<std::string> users = {".out.txt.backup202501.tmp", ".out.txt.4000000-backup.tmp",
                                          ".out.txt.00" + std::to_string(dead) + "-abcdefghijkl.tmp"};
  for (const auto& n : users) {
    ASSERT_TRUE(writeWholeFile(work / n, "the user's"));
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (work / n).c_str(), times, 0), 0);
  }
  ASSERT_TRUE(writeWholeFile(work / leftover, "partial"));
  auto r = pullWith(fp, home, work, "new", {"service", "pull", "-o", "out.txt", "web", "/x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(work / "out.txt"), "new");
  std::vector<std::string> want = users;
  want.push_back("out.txt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(work), want);
  for (const auto& n : users) EXPECT_EQ(readWholeFile(work / n), "the user's") << n;
}

// A download that fails never destroys the file already there and leaves no partial file.
TEST(ServicePull, FailuresKeepTheExistingFile) {
  const std::string partial = randomBytes(1024 * 1024, 3);
  struct FailCase {
    std::string name;
    Args args;
    Reply reply;
    std::string err;           // exact; empty: only checked to name the request
    bool judgedFirst = false;  // refused before anything is sent
  };
  const std::vector<FailCase> cases = {
      {"refused",
       {"service", "pull", "web", "/data/app.log"},
       {404, R"({"error":"no such file"})"},
       "Error: download failed (HTTP 404)\n"},
      {"cut off mid-body",
       {"service", "pull", "web", "/data/app.log"},
       {200, partial, {}, {}, "application/octet-stream", partial.size() + 4096},
       ""},
      {"the remote root has no file name",
       {"service", "pull", "web", "/"},
       {200, "x"},
       "Error: open /: is a directory\n"},
      {"a default name never leaves the directory",
       {"service", "pull", "web", "/data/.."},
       {200, "x"},
       "Error: open ..: is a directory\n"},
      {"-o naming a directory",
       {"service", "pull", "-o", "sub", "web", "/data/app.log"},
       {200, "x"},
       "Error: open sub: is a directory\n",
       true},
      {"-o in a missing directory",
       {"service", "pull", "-o", "nope/app.log", "web", "/data/app.log"},
       {200, "x"},
       "Error: open nope/app.log: no such file or directory\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    scriptPlatform(fp);
    fp.on("GET", "/api/services/s1/volumes/v1/file", c.reply);
    TestHome home;
    const auto work = home.makeDir("work");
    ASSERT_TRUE(writeWholeFile(work / "app.log", "old content"));
    stdfs::create_directory(work / "sub");
    const auto parentBefore = entries(work.parent_path());
    auto r =
        runZelmor({.args = c.args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .cwd = work, .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (!c.err.empty())
      EXPECT_EQ(r.err, c.err);
    else
      EXPECT_EQ(r.err.rfind("Error: Get \"" + fp.url() + "/api/services/s1/volumes/v1/file?path=", 0), 0u) << r.err;
    if (c.judgedFirst)
      EXPECT_TRUE(fp.requests().empty());
    else
      EXPECT_EQ(fp.count("GET", "/api/services/s1/volumes/v1/file"), 1u);
    EXPECT_EQ(readWholeFile(work / "app.log"), "old content");
    EXPECT_EQ(entries(work), (std::vector<std::string>{"app.log", "sub"}));
    EXPECT_TRUE(stdfs::is_empty(work / "sub"));
    EXPECT_EQ(entries(work.parent_path()), parentBefore);
  }
}

// An upload larger than any buffer arrives byte for byte as the one file part.
TEST(ServicePush, UploadsTheWholeFile) {
  const std::string content = randomBytes(3 * 1024 * 1024 + 77, 11);
  struct PushCase {
    Args args;
    std::string target;  // of the upload request
    std::string out;
  };
  const std::vector<PushCase> cases = {
      {{"service", "push", "web", "./build/app.zip"},
       "/api/services/s1/volumes/v1/file?path=%2F",
       "✓ uploaded app.zip to /data/\n"},
      {{"service", "push", "--dir", "uploads", "web", "build/app.zip"},
       "/api/services/s1/volumes/v1/file?path=uploads",
       "✓ uploaded app.zip to /datauploads\n"},
      {{"service", "push", "--dir", "/uploads", "web", "./build/app.zip"},
       "/api/services/s1/volumes/v1/file?path=%2Fuploads",
       "✓ uploaded app.zip to /data/uploads\n"},
      {{"service", "push", "--volume", "/cache", "--dir", "/a b", "odd", "build/app.zip"},
       "/api/services/s%2F2/volumes/v%202/file?path=%2Fa+b",
       "✓ uploaded app.zip to /cache/a b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakePlatform fp;
    scriptPlatform(fp);
    TestHome home;
    const auto work = home.makeDir("work");
    ASSERT_TRUE(writeWholeFile(work / "build" / "app.zip", content));
    auto r =
        runZelmor({.args = c.args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .cwd = work, .home = &home});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    auto posts = fp.requestsTo("POST", c.target);
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].parts.size(), 1u);
    const auto& part = posts[0].parts[0];
    EXPECT_EQ(part.name, "file");
    EXPECT_EQ(part.filename, "app.zip");
    EXPECT_EQ(part.contentType, "application/octet-stream");
    EXPECT_TRUE(part.data == content) << "sent " << part.data.size() << " of " << content.size() << " bytes";
    EXPECT_EQ(posts[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  }
}

TEST(ServicePush, RefusedUpload) {
  FakePlatform fp;
  scriptPlatform(fp);
  fp.on("POST", "/api/services/s1/volumes/v1/file", {413, R"({"error":"too large"})"});
  TestHome home;
  const auto work = home.makeDir("work");
  ASSERT_TRUE(writeWholeFile(work / "a.bin", "abc"));
  auto r = runZelmor({.args = {"service", "push", "web", "a.bin"},
                      .api = fp.url(),
                      .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                      .cwd = work,
                      .home = &home});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: too large (HTTP 413)\n");
  EXPECT_EQ(sentRequests(fp),
            (std::vector<std::string>{kList, kDetail, "POST /api/services/s1/volumes/v1/file?path=%2F"}));
}

}  // namespace
}  // namespace zelmor::testsupport
