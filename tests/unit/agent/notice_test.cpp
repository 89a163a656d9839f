// The update notice: the state file, the once-a-day rule, and what reaches a terminal as
// opposed to a pipe. Standard error is stood in for by a pseudo-terminal or a pipe, so the
// terminal test runs on the real descriptor type.
#include "agent/notice.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::agent {
namespace {

using testsupport::OutputChannel;
using testsupport::ScopedEnv;

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::namesIn;
using testsupport::readWholeFile;
using testsupport::Reply;
using testsupport::TestHome;
using testsupport::writeWholeFile;

std::string noticeText(const std::string& latest, const std::string& have) {
  return "\n\x1b[33m→ A new zelmor is available: " + latest + " (you have " + have +
         "). Update with: zelmor upgrade\x1b[0m\n";
}

class Notice : public ::testing::Test {
 protected:
  stdfs::path statePath() const { return home_.configDir() / "version-check.json"; }
  void publish(const std::string& v) {
    Reply r{200, v + "\n"};
    r.contentType = "text/plain";
    fp_.on("GET", "/cli/latest/version.txt", r);
  }
  void writeState(Time checkedAt, const std::string& latest, Time failedAt = Time::min()) {
    ASSERT_TRUE(writeWholeFile(statePath(), json::marshal(updateState{checkedAt, latest, failedAt})));
  }
  size_t checks() const { return fp_.count("GET", "/cli/latest/version.txt"); }
  // Runs the notice with standard error on a terminal or a pipe; returns what it wrote.
  std::string notify(const std::string& version, bool terminal = true) {
    OutputChannel ch(terminal);  // standard error
    notifyIfOutdated(ch.writeFd(), version);
    return ch.drain();
  }
  static Time now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

  TestHome home_;
  FakePlatform fp_;
  ScopedEnv home_env_{"HOME", home_.home().string()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.configHome().string()};
  ScopedEnv base_{"ZELMOR_CLI_BASE_URL", fp_.url() + "/cli"};
};

TEST_F(Notice, PipeOrDevBuildAsksNothingWritesNothing) {
  publish("9.0.0");
  EXPECT_EQ(notify("1.0.0", /*terminal=*/false), "");
  EXPECT_EQ(notify("dev", /*terminal=*/true), "");
  EXPECT_EQ(checks(), 0u);
  EXPECT_FALSE(stdfs::exists(statePath()));
}

TEST_F(Notice, FirstCheckSavesStateAndPrintsYellowNotice) {
  publish("v1.2.0");
  const Time before = now();
  EXPECT_EQ(notify("1.1.9"), noticeText("v1.2.0", "1.1.9"));
  EXPECT_EQ(checks(), 1u);

  auto raw = readWholeFile(statePath());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find('\n'), std::string::npos);  // compact, no final line feed
  EXPECT_EQ(raw->rfind("{\"checked_at\":\"", 0), 0u) << *raw;
  EXPECT_NE(raw->find("\",\"latest\":\"v1.2.0\"}"), std::string::npos) << *raw;
  updateState st = loadUpdateState();
  EXPECT_GE(st.CheckedAt, before);
  EXPECT_LE(st.CheckedAt, now());
  EXPECT_EQ(st.Latest, "v1.2.0");
  EXPECT_EQ(testsupport::modeOf(statePath()), 0600u);
  EXPECT_EQ(testsupport::modeOf(statePath().parent_path()), 0700u);

  // Within the day nothing more is asked, and the stored answer still gives the notice.
  EXPECT_EQ(notify("1.1.9"), noticeText("v1.2.0", "1.1.9"));
  EXPECT_EQ(checks(), 1u);
}

TEST_F(Notice, StoredStateDecidesWhetherToAskAndWhatToSay) {
  struct Case {
    const char* name;
    std::optional<std::chrono::hours> age;  // nullopt: the file holds text that is not JSON
    std::string stored;
    std::optional<std::chrono::hours> failedAge;  // nullopt: no failed check recorded
    bool asks;
    std::string want;  // the latest version named in the notice; "" for no notice
  } cases[] = {
      {"fresh state with a newer version", 23h, "2.0.0", std::nullopt, false, "2.0.0"},
      {"stale state: asks and uses the new answer", 25h, "2.0.0", std::nullopt, true, "3.0.0"},
      {"stored version equal to the build", 1h, "1.5.0", std::nullopt, false, ""},
      {"stored version older than the build", 1h, "1.4.9", std::nullopt, false, ""},
      {"checked_at in the future", -30h, "2.0.0", std::nullopt, false, "2.0.0"},
      {"state file is not JSON", std::nullopt, "", std::nullopt, true, "3.0.0"},
      {"stale state, a check failed 23 hours ago", 72h, "2.0.0", 23h, false, "2.0.0"},
      {"stale state, a check failed 25 hours ago", 72h, "2.0.0", 25h, true, "3.0.0"},
      {"never checked, a check failed an hour ago", std::nullopt, "", 1h, false, ""},
      {"failed_at in the future", 72h, "2.0.0", -30h, false, "2.0.0"},
  };
  publish("3.0.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp_.clearRequests();
    const Time failedAt = c.failedAge ? now() - *c.failedAge : Time::min();
    if (c.age)
      writeState(now() - *c.age, c.stored, failedAt);
    else if (c.failedAge)
      writeState(Time::min(), c.stored, failedAt);
    else
      ASSERT_TRUE(writeWholeFile(statePath(), "not json at all"));
    EXPECT_EQ(notify("1.5.0"), c.want.empty() ? "" : noticeText(c.want, "1.5.0"));
    EXPECT_EQ(checks(), c.asks ? 1u : 0u);
    if (c.asks) {
      // A successful check clears the failure: the next check is due a day after it.
      const updateState st = loadUpdateState();
      EXPECT_EQ(st.Latest, "3.0.0");
      EXPECT_EQ(st.FailedAt, Time::min());
    }
  }
}

// A check that fails is remembered beside the last good answer: the stored version and its
// time stay as they were (so the notice keeps coming from them), and nothing is asked again
// until a day after the failure.
TEST_F(Notice, FailedCheckIsRememberedForADayBesideTheStoredAnswer) {
  Reply gone{404, "missing"};
  gone.contentType = "text/plain";
  Reply blank{200, "   \n"};
  blank.contentType = "text/plain";
  struct Case {
    const char* name;
    Reply answer;
    std::optional<updateState> stored;  // nullopt: no state file
    std::string notice;                 // the version named by the notice; "" for none
  } cases[] = {
      {"no state, an error status", gone, std::nullopt, ""},
      {"no state, an empty answer", blank, std::nullopt, ""},
      {"an old answer, an error status", gone, updateState{.CheckedAt = now() - 48h, .Latest = "1.1.0"}, "1.1.0"},
      {"an old answer, an empty answer", blank, updateState{.CheckedAt = now() - 48h, .Latest = "1.1.0"}, "1.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(statePath());
    if (c.stored) writeState(c.stored->CheckedAt, c.stored->Latest);
    fp_.clearRequests();
    fp_.on("GET", "/cli/latest/version.txt", c.answer);
    const Time before = now();
    const std::string want = c.notice.empty() ? "" : noticeText(c.notice, "1.0.0");
    EXPECT_EQ(notify("1.0.0"), want);
    EXPECT_EQ(checks(), 1u);

    const updateState st = loadUpdateState();
    EXPECT_EQ(st.CheckedAt, c.stored ? c.stored->CheckedAt : Time::min());
    EXPECT_EQ(st.Latest, c.stored ? c.stored->Latest : "");
    EXPECT_GE(st.FailedAt, before);
    EXPECT_LE(st.FailedAt, now());

    // The next command, even with the endpoint back, asks nothing and says the same.
    publish("9.0.0");
    EXPECT_EQ(notify("1.0.0"), want);
    EXPECT_EQ(checks(), 1u);
  }
}

// An endpoint that takes the request and never answers costs one time-out, not one per
// command: the second command after it does not ask (and so does not wait).
TEST_F(Notice, UnansweredCheckIsNotRepeatedByTheNextCommand) {
  Reply never{200, "9.0.0\n"};
  never.contentType = "text/plain";
  never.delay = std::chrono::hours(1);  // cut short when the fake stops
  fp_.on("GET", "/cli/latest/version.txt", never);
  writeState(now() - 48h, "1.1.0");

  EXPECT_EQ(notify("1.0.0"), noticeText("1.1.0", "1.0.0"));  // after the time-out
  EXPECT_EQ(checks(), 1u);
  EXPECT_NE(loadUpdateState().FailedAt, Time::min());

  EXPECT_EQ(notify("1.0.0"), noticeText("1.1.0", "1.0.0"));
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(loadUpdateState().Latest, "1.1.0");
}

// Sets an inode flag (chattr +a, +i) for the length of a scope.
class InodeFlag {
 public:
  InodeFlag(stdfs::path path, int flag) : path_(std::move(path)), flag_(flag) { set_ = change(true); }
  ~InodeFlag() {
    if (set_) change(false);
  }
  InodeFlag(const InodeFlag&) = delete;
  InodeFlag& operator=(const InodeFlag&) = delete;
  // False where the file system or the user may not set it.
  bool set() const { return set_; }

 private:
  bool change(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag_ : flags & ~flag_;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  stdfs::path path_;
  int flag_;
  bool set_ = false;
};

// A check whose outcome could not be kept would be made, time-out and all, by every command:
// whatever keeps the state from being written (the file or its directory a link, something
// other than a file in its place, a file or directory that takes no change), nothing is asked
// (the endpoint here never answers, so an ask would also wait), and nothing is left behind.
TEST_F(Notice, StateThatCannotBeSavedMeansNoCheck) {
  Reply never{200, "9.0.0\n"};
  never.contentType = "text/plain";
  never.delay = std::chrono::hours(1);  // cut short when the fake stops
  fp_.on("GET", "/cli/latest/version.txt", never);
  const stdfs::path elsewhere = home_.root() / "elsewhere";
  const stdfs::path stale = elsewhere / "version-check.json";
  const auto staleState = [&] { return json::marshal(updateState{now() - 48h, "1.1.0"}); };
  struct Case {
    const char* name;
    std::function<void()> make;
    int flag = 0;  // an inode flag then set on `flagged`
    stdfs::path flagged = {};
  } cases[] = {
      {"a directory", [&] { stdfs::create_directories(statePath() / "x"); }},
      {"a link to a regular file",
       [&] {
         ASSERT_TRUE(writeWholeFile(stale, staleState()));
         stdfs::create_symlink(stale, statePath());
       }},
      {"a dangling link", [&] { stdfs::create_symlink(home_.home() / "missing.json", statePath()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(statePath().c_str(), 0600), 0); }},
      {"the directory a link to another",
       [&] {
         stdfs::remove_all(home_.configDir());
         ASSERT_TRUE(writeWholeFile(stale, staleState()));
         stdfs::create_directory_symlink(elsewhere, home_.configDir());
       }},
      {"the directory a dangling link",
       [&] {
         stdfs::remove_all(home_.configDir());
         stdfs::create_directory_symlink(home_.root() / "missing", home_.configDir());
       }},
      {"an immutable state file", [&] { ASSERT_TRUE(writeWholeFile(statePath(), staleState())); }, FS_IMMUTABLE_FL,
       statePath()},
      {"an append-only state file", [&] { ASSERT_TRUE(writeWholeFile(statePath(), staleState())); }, FS_APPEND_FL,
       statePath()},
      {"an immutable directory, no state yet", [] {}, FS_IMMUTABLE_FL, home_.configDir()},
      {"an append-only directory, no state yet", [] {}, FS_APPEND_FL, home_.configDir()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(home_.configDir());
    stdfs::remove_all(elsewhere);
    stdfs::create_directories(home_.configDir());
    stdfs::create_directories(elsewhere);
    c.make();
    std::optional<InodeFlag> flag;
    if (c.flag != 0 && !flag.emplace(c.flagged, c.flag).set()) {
      std::cout << "skipped " << c.name << ": the inode flag could not be set\n";
      continue;
    }
    // Read only what is a file: opening the FIFO would wait for a writer.
    const auto contentOf = [](const stdfs::path& p) {
      return stdfs::is_regular_file(p) ? readWholeFile(p) : std::nullopt;
    };
    const auto inDir = namesIn(home_.configDir()), inElsewhere = namesIn(elsewhere);
    const auto stored = contentOf(statePath()), linked = contentOf(stale);
    notify("1.0.0");
    notify("1.0.0");
    EXPECT_EQ(checks(), 0u);
    EXPECT_EQ(namesIn(home_.configDir()), inDir);
    EXPECT_EQ(namesIn(elsewhere), inElsewhere);
    EXPECT_EQ(contentOf(statePath()), stored);
    EXPECT_EQ(contentOf(stale), linked);
  }
  stdfs::remove_all(home_.configDir());

  // A directory this user cannot add to: the state is absent, and so is any check.
  stdfs::create_directories(home_.configDir());
  const std::string asNobody = testsupport::inChildProcess(
      [&] {
        OutputChannel ch(true);
        notifyIfOutdated(ch.writeFd(), "1.0.0");
        return "[" + ch.drain() + "]";
      },
      /*asNobody=*/true);
  EXPECT_EQ(asNobody, "[]");
  EXPECT_EQ(checks(), 0u);
  EXPECT_TRUE(namesIn(home_.configDir()).empty());

  // A home that does not exist, however $HOME spells it, is not made for the state.
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  const stdfs::path gone = home_.root() / "gone";
  for (const std::string& spelled :
       {gone.string() + "/.", home_.root().string() + "//gone", home_.root().string() + "/nothere/../gone"}) {
    SCOPED_TRACE(spelled);
    ScopedEnv h("HOME", spelled);
    notify("1.0.0");
    EXPECT_EQ(checks(), 0u);
    EXPECT_FALSE(stdfs::exists(gone));
  }
}

// A directory that takes no new file, or lets none go, still lets the state file itself be
// rewritten: the check is made once, its answer kept in place, and no staged file is left.
TEST_F(Notice, StateRewrittenInPlaceWhereTheDirectoryTakesNoNewFile) {
  publish("3.0.0");
  for (const int dirFlag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
    SCOPED_TRACE(dirFlag == FS_APPEND_FL ? "append-only directory" : "immutable directory");
    stdfs::remove_all(home_.configDir());
    fp_.clearRequests();
    writeState(now() - 48h, "2.0.0");
    InodeFlag flag(home_.configDir(), dirFlag);
    if (!flag.set()) GTEST_SKIP() << "the inode flag could not be set";
    EXPECT_EQ(notify("1.0.0"), noticeText("3.0.0", "1.0.0"));
    EXPECT_EQ(notify("1.0.0"), noticeText("3.0.0", "1.0.0"));
    EXPECT_EQ(checks(), 1u);
    EXPECT_EQ(loadUpdateState().Latest, "3.0.0");
    EXPECT_EQ(namesIn(home_.configDir()), std::vector<std::string>{"version-check.json"});
  }
}

// A version text is printed on the user's terminal: one that could move the cursor, retitle
// the window or hide text is neither stored nor shown, whether it comes from the endpoint or
// from a state file written by someone else.
TEST_F(Notice, VersionTextWithControlsIsNeitherStoredNorPrinted) {
  const std::string hostile[] = {
      "9.9.9\x1b[2J\x1b[H",  // ESC: clear the screen
      "\x1b]0;pwned\x07"
      "9.9.9",      // OSC: window title, ended by BEL
      "9.9\r9.9",   // carriage return over the line
      "9.9.9\tx",   // any C0 control, tab included
      "9.9.9\x7f",  // DEL
      "9.9.9\xc2\x9b"
      "31m",  // C1 CSI as UTF-8 (U+009B)
      "9.9.9\x9b"
      "31m",  // C1 CSI as a raw 8-bit byte
  };
  for (const auto& v : hostile) {
    SCOPED_TRACE(testing::PrintToString(v));
    EXPECT_FALSE(isDisplayableVersion(v));

    // From the endpoint: no notice, and the text is not stored; the check counts as failed,
    // so the next run does not ask again within the day.
    std::filesystem::remove(statePath());
    fp_.clearRequests();
    publish(v);
    EXPECT_EQ(notify("1.0.0"), "");
    EXPECT_EQ(loadUpdateState().Latest, "");
    EXPECT_NE(loadUpdateState().FailedAt, Time::min());
    EXPECT_EQ(notify("1.0.0"), "");
    EXPECT_EQ(checks(), 1u);

    // From a fresh state file: not printed either. (A stray byte cannot get there: the state
    // is JSON, read and written with such bytes replaced by U+FFFD.)
    if (text::validUTF8(v)) {
      writeState(now() - 1h, v);
      EXPECT_EQ(notify("1.0.0"), "");
    }
  }
  // A stored clean version is not replaced by a hostile answer and keeps its notice.
  writeState(now() - 48h, "2.0.0");
  publish("3.0.0\x1b[8m");
  EXPECT_EQ(notify("1.0.0"), noticeText("2.0.0", "1.0.0"));
  EXPECT_EQ(loadUpdateState().Latest, "2.0.0");

  // Printable non-ASCII text is fine.
  EXPECT_TRUE(isDisplayableVersion("v2.0.0-\xce\xb2\xce\xb5\xcf\x84\xce\xb1"));
  publish(
      "2.1.0-rc\xc2\xb7"
      "1");
  writeState(now() - 48h, "");
  EXPECT_EQ(notify("1.0.0"), noticeText("2.1.0-rc\xc2\xb7"
                                        "1",
                                        "1.0.0"));
}

// Without a configuration directory no answer could be kept, so every command would ask
// again: nothing is asked.
TEST_F(Notice, NoConfigurationDirectoryMeansNoCheck) {
  ScopedEnv noHome("HOME", std::nullopt);
  ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(updateStatePath().has_value());
  publish("2.0.0");
  EXPECT_EQ(notify("1.0.0"), "");
  EXPECT_EQ(checks(), 0u);
  EXPECT_EQ(loadUpdateState().Latest, "");
}

TEST(UpdateState, DecodesLooselyAndTreatsBadInputAsEmpty) {
  struct Case {
    const char* json;
    bool decodes;
    const char* latest;
  } cases[] = {
      {R"({"checked_at":"2025-03-01T09:30:00.25+03:30","latest":"1.2.3"})", true, "1.2.3"},
      {R"({"CHECKED_AT":"2025-03-01T06:00:00Z","Latest":"1.2.3","extra":1})", true, "1.2.3"},
      {R"({"checked_at":null,"latest":"1.0.0"})", true, "1.0.0"},
      {R"({"checked_at":"2025-03-01T06:00:00Z","latest":"1.2.3","failed_at":"2025-03-02T06:00:00Z"})", true, "1.2.3"},
      {R"({"checked_at":"2025-03-01T06:00:00Z","latest":"1.2.3","failed_at":"soon"})", false, ""},
      {R"({"checked_at":"yesterday","latest":"1.2.3"})", false, ""},
      {R"({"checked_at":5,"latest":"1.2.3"})", false, ""},
      {R"([1,2])", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    updateState st;
    EXPECT_EQ(!json::decode(c.json, st), c.decodes);
  }
  updateState st;
  ASSERT_FALSE(json::decode(cases[0].json, st));
  ASSERT_FALSE(json::decode(R"({"checked_at":"2025-03-01T06:00:00.25Z"})", st));
  EXPECT_EQ(st.CheckedAt, *parseRFC3339("2025-03-01T09:30:00.25+03:30"));
}

TEST(RFC3339, LocalOffsetAndTrimmedFraction) {
  ScopedEnv tz("TZ", "IRST-3:30");
  ::tzset();
  const Time t = *parseRFC3339("2025-03-01T06:00:00Z");
  EXPECT_EQ(formatRFC3339(t), "2025-03-01T09:30:00+03:30");
  EXPECT_EQ(formatRFC3339(t + std::chrono::milliseconds(250)), "2025-03-01T09:30:00.25+03:30");
  EXPECT_EQ(formatRFC3339(t + std::chrono::nanoseconds(1)), "2025-03-01T09:30:00.000000001+03:30");
  {
    ScopedEnv utc("TZ", "UTC0");
    ::tzset();
    EXPECT_EQ(formatRFC3339(t), "2025-03-01T06:00:00Z");
  }
  ::tzset();
  EXPECT_EQ(formatRFC3339(Time::min()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(parseRFC3339("0001-01-01T00:00:00Z"), Time::min());  // clamped: as old as it gets
  for (const char* bad : {"2025-02-30T00:00:00Z", "2025-03-01 06:00:00Z", "2025-03-01T06:00:00",
                          "2025-03-01T06:00:00.Z", "2025-03-01T06:00:00+0330", "2025-03-01T06:00:00,5Z"})
    EXPECT_FALSE(parseRFC3339(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zelmor::agent
