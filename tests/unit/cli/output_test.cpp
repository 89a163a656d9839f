// Output helpers: the duration and size formats, the --json printer, progress lines on a
// pipe and on a terminal, and the operation wait against the fake platform with a clock
// that never really sleeps.
#include "cli/output.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "api/client_json.hpp"
#include "api/records.hpp"
#include "base/term.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::cli {
namespace {

using testsupport::ManualClock;

using namespace std::chrono_literals;
using testsupport::capturedStdout;
using testsupport::FakePlatform;
using testsupport::Reply;

TEST(FmtDur, Table) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  const std::vector<Case> cases = {
      {-5s, "<1s"},     {0s, "<1s"},     {999ms, "<1s"},       {1s, "1s"},
      {59900ms, "59s"}, {60s, "1m 00s"}, {119500ms, "1m 59s"}, {3725s, "62m 05s"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtDur(c.d), c.want) << c.d.count();
}

TEST(FmtBytes, Table) {
  struct Case {
    int64_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},  // exact halves go to the even neighbour
      {2560, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {5368709120, "5.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtBytes(c.n), c.want) << c.n;
}

TEST(PrintJSON, ReencodesJSONAndPassesOtherTextThrough) {
  struct Case {
    std::string raw, want;
  };
  const std::vector<Case> cases = {
      {"", "\n"},
      {"upstream timed out", "upstream timed out\n"},
      {"{\"a\":1} trailing", "{\"a\":1} trailing\n"},
      {R"({"b":1,"a":{"y":"<&>","x":[1.50,10]}})",
       "{\n  \"a\": {\n    \"x\": [\n      1.5,\n      10\n    ],\n    \"y\": \"\\u003c\\u0026\\u003e\"\n  },\n  "
       "\"b\": 1\n}\n"},
      {"1e21", "1e+21\n"},
      {"9007199254740993", "9007199254740992\n"},
      {"[]", "[]\n"},
  };
  for (const auto& c : cases) {
    Error err;
    EXPECT_EQ(capturedStdout([&] { err = printJSON(c.raw); }), c.want) << c.raw;
    EXPECT_FALSE(err) << c.raw;
  }
}

TEST(PrintJSON, NothingPrintedCanDriveATerminal) {
  struct Case {
    std::string raw, want;
  };
  const std::vector<Case> cases = {
      // C1 controls, raw or escaped in the reply, and DEL come out as \u escapes, in keys too
      {"{\"\xc2\x9b"
       "k\":\"\xc2\x9b"
       "2J\xc2\x80\xc2\x9f\"}",
       "{\n  \"\\u009bk\": \"\\u009b2J\\u0080\\u009f\"\n}\n"},
      {R"(["a\u0085b\u007f"])", "[\n  \"a\\u0085b\\u007f\"\n]\n"},
      // ESC and the other C0 controls were escaped by the writer already
      {R"({"t":"\u001b]0;x\u0007"})", "{\n  \"t\": \"\\u001b]0;x\\u0007\"\n}\n"},
      // printable non-ASCII next to them, and the character right after the block, stay
      {R"(["café 日本 \u00a0 \u009b"])", "[\n  \"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xc2\xa0 \\u009b\"\n]\n"},
      // a reply that is not JSON keeps its lines and tabs, nothing else that acts
      {"line 1\n\tline 2\x1b[2J\r\xc2\x9b", "line 1\n\tline 2\\x1b[2J\\r\\u009b\n"},
  };
  for (const auto& c : cases) {
    Error err;
    EXPECT_EQ(capturedStdout([&] { err = printJSON(c.raw); }), c.want) << text::quote(c.raw);
    EXPECT_FALSE(err);
  }
}

// What a `--json` listing relies on: with a place for the bytes the reply is kept as it came
// and the record untouched; without, it is decoded; a failure is the platform's error either way.
TEST(ClientFetch, KeepsTheBytesOrDecodes) {
  FakePlatform fp;
  fp.on("GET", "/api/things", {200, R"([{"id":"e1","name":"prod"}])"});
  fp.on("GET", "/api/empty", {200, ""});
  fp.on("GET", "/api/broken", {500, R"({"error":"boom"})"});
  api::client c(fp.url(), "tok");

  std::vector<api::envRow> rows;
  std::string raw;
  EXPECT_FALSE(c.fetch("/api/things", rows, &raw));
  EXPECT_EQ(raw, R"([{"id":"e1","name":"prod"}])");
  EXPECT_TRUE(rows.empty());

  EXPECT_FALSE(c.fetch("/api/things", rows, nullptr));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "prod");

  rows.clear();
  EXPECT_FALSE(c.fetch("/api/empty", rows, nullptr));
  EXPECT_TRUE(rows.empty());

  for (std::string* place : {&raw, static_cast<std::string*>(nullptr)})
    EXPECT_EQ(c.fetch("/api/broken", rows, place).message(), "boom (HTTP 500)");

  // A reply that does not fit the record is the decoder's error.
  fp.on("GET", "/api/things", {200, R"({"id":"not a list"})"});
  EXPECT_TRUE(c.fetch("/api/things", rows, nullptr));
}

// Runs a step's whole life with standard output on a pipe or a terminal and returns the bytes.
std::string stepBytes(bool terminal, const std::function<void(step&, ManualClock&)>& life) {
  testsupport::OutputChannel ch(terminal);
  ManualClock clock;
  {
    testsupport::StdoutTo redirect(ch.writeFd());
    EXPECT_EQ(term::isTerminal(STDOUT_FILENO), terminal);
    step s = step::startOn(stdout, clock.waiter(), "Building web");
    life(s, clock);
  }
  return ch.drain();
}

TEST(Step, PipeGetsTwoPlainLinesHoweverOftenTicked) {
  auto out = stepBytes(false, [](step& s, ManualClock& clock) {
    for (int i = 0; i < 5; ++i) {
      clock.advance(13s);
      s.tick();
    }
    s.done();
    s.done();
    s.fail();
    s.tick();
  });
  EXPECT_EQ(out, "→ Building web …\n→ Building web · 1m 05s\n");

  out = stepBytes(false, [](step& s, ManualClock&) {
    s.tick();
    s.fail();
    s.done();
  });
  EXPECT_EQ(out, "→ Building web …\n→ Building web · failed\n");
}

TEST(Step, TerminalRedrawsInPlace) {
  auto out = stepBytes(true, [](step& s, ManualClock& clock) {
    s.tick();
    clock.advance(61500ms);
    s.tick();
    s.done();
    s.tick();
    s.fail();
  });
  EXPECT_EQ(out,
            "→ Building web"
            "\r\x1b[2K→ Building web · <1s"
            "\r\x1b[2K→ Building web · 1m 01s"
            "\r\x1b[2K→ Building web · 1m 01s\n");

  out = stepBytes(true, [](step& s, ManualClock&) {
    s.fail();
    s.done();
  });
  EXPECT_EQ(out, "→ Building web\r\x1b[2K→ Building web · failed\n");
}

TEST(Step, AbsentStepDoesNothing) {
  step s;
  EXPECT_TRUE(s.absent());
  EXPECT_EQ(capturedStdout([&] {
              s.tick();
              s.done();
              s.fail();
            }),
            "");
}

TEST(InfoLines, StepfAndOkf) {
  EXPECT_EQ(capturedStdout([] {
              stepf("Uploading %s (%s)", "web", fmtBytes(2048));
              okf("Deployed %q", "web");
            }),
            "→ Uploading web (2 KB)\n✓ Deployed \"web\"\n");
}

TEST(InfoLines, ArgumentsFromOutsideAreEscapedTheFormatIsNot) {
  EXPECT_EQ(capturedStdout([] {
              stepf("Packed %s \xC2\xB7 %s", "\x1b]0;t\x07", fmtBytes(10));
              okf("Live at %s",
                  "https://\xc2\x9b"
                  "2J.example");
              okf("Created %q", "a\x1b");
            }),
            "→ Packed \\x1b]0;t\\a \xC2\xB7 10 B\n✓ Live at https://\\u009b2J.example\n✓ Created \"a\\x1b\"\n");

  // A label that could move the cursor would break the redraw: escaped once, at the start.
  const std::string out = [] {
    testing::internal::CaptureStdout();
    step s = startStep("Uploading %s", "web\r\x1b[2K");
    s.done();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }();
  EXPECT_EQ(out, "→ Uploading web\\r\\x1b[2K …\n→ Uploading web\\r\\x1b[2K · <1s\n");
}

// ---- operation wait -----------------------------------------------------------------

struct WaitRun {
  Error err;
  std::string out;
  std::vector<std::chrono::milliseconds> sleeps;
};

WaitRun runWait(FakePlatform& fp, std::string_view svc, std::string_view op) {
  api::client c(fp.url(), "tok");
  ManualClock clock;
  WaitRun r;
  r.out = capturedStdout([&] { r.err = watchOperation(c, svc, op, clock.waiter()); });
  r.sleeps = clock.sleeps;
  return r;
}

TEST(WatchOperation, EmptyIdSendsNothing) {
  FakePlatform fp;
  auto r = runWait(fp, "s1", "");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fp.requests().empty());
}

TEST(WatchOperation, TerminalOnFirstPollNeverSleeps) {
  FakePlatform fp;
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"done","terminal":true,"succeeded":true})"});
  auto r = runWait(fp, "s1", "op1");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "operation: done\n");
  EXPECT_TRUE(r.sleeps.empty());
  EXPECT_EQ(fp.count("GET", "/api/services/s1/operations/op1"), 1u);
}

TEST(WatchOperation, PrintsPhaseChangesAndPollsEveryTwoSeconds) {
  FakePlatform fp;
  fp.on("GET", "/api/services/s1/operations/op1",
        {{200, R"({"phase":""})"},
         {200, R"({"phase":"pulling"})"},
         {200, R"({"phase":"pulling"})"},
         {200, R"({"phase":"starting"})"},
         {200, R"({"phase":"","terminal":true,"succeeded":true})"}});
  auto r = runWait(fp, "s1", "op1");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "operation: pulling\noperation: starting\noperation: \n");
  EXPECT_EQ(r.sleeps, std::vector<std::chrono::milliseconds>(4, 2000ms));
  auto reqs = fp.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
}

TEST(WatchOperation, FailureTexts) {
  struct Case {
    Reply reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{200, R"({"terminal":true,"succeeded":false,"last_error":"image pull failed"})"}, "image pull failed"},
      {{200, R"({"terminal":true,"succeeded":false,"last_error":""})"}, "operation failed"},
      {{200, R"({"terminal":true})"}, "operation failed"},
      {{404, R"({"error":"operation not found"})"}, "operation not found (HTTP 404)"},
      {{409, "conflict"}, "request failed (HTTP 409)"},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    fp.on("GET", "/api/services/s1/operations/op1", c.reply);
    auto r = runWait(fp, "s1", "op1");
    EXPECT_EQ(r.err.message(), c.want) << c.reply.body;
    EXPECT_TRUE(r.sleeps.empty());
  }
}

// A poll that fails on the way, with 429 or with a 5xx says nothing of the operation: the
// next poll reads again, until the deadline.
TEST(WatchOperation, PassingFailuresAreReadAgain) {
  Reply cut{200, R"({"phase":"pending"})"};
  cut.announcedLength = 4096;  // the answer breaks off
  const Reply done{200, R"({"phase":"done","terminal":true,"succeeded":true})"};
  for (const Reply& failure : {Reply{502, "<html>Bad Gateway</html>", {}, {}, "text/html"},
                               Reply{503, R"({"error":"maintenance"})"}, Reply{429, ""}, cut}) {
    SCOPED_TRACE(failure.status);
    FakePlatform fp;
    fp.on("GET", "/api/services/s1/operations/op1", {failure, done});
    auto r = runWait(fp, "s1", "op1");
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.out, "operation: done\n");
    EXPECT_EQ(r.sleeps, std::vector<std::chrono::milliseconds>{2000ms});
    EXPECT_EQ(fp.count("GET", "/api/services/s1/operations/op1"), 2u);
  }

  FakePlatform fp;
  fp.on("GET", "/api/services/s1/operations/op1", {502, "bad gateway"});
  auto r = runWait(fp, "s1", "op1");
  EXPECT_EQ(r.err.message(), "operation polling timed out");
  EXPECT_EQ(fp.count("GET", "/api/services/s1/operations/op1"), 600u);
}

TEST(WatchOperation, GivesUpAfterTwentyMinutes) {
  FakePlatform fp;
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"pending"})"});
  auto r = runWait(fp, "s1", "op1");
  EXPECT_EQ(r.err.message(), "operation polling timed out");
  EXPECT_EQ(r.out, "operation: pending\n");
  // Requests at 0s, 2s, ... 1198s; at 1200s the deadline has come.
  EXPECT_EQ(fp.count("GET", "/api/services/s1/operations/op1"), 600u);
  EXPECT_EQ(r.sleeps.size(), 600u);
}

TEST(WatchOperation, IdsAreOnePathSegmentEach) {
  FakePlatform fp;
  fp.on("GET", "/api/services/s%201/operations/op%2F..", {200, R"({"terminal":true,"succeeded":true})"});
  auto r = runWait(fp, "s 1", "op/..");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(fp.count("GET", "/api/services/s%201/operations/op%2F.."), 1u);
}

}  // namespace
}  // namespace zelmor::cli
