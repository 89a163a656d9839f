// Prompts read standard input through one shared reader; these tests put a
// pipe or a pseudo-terminal in place of the process's own descriptors 0 and 1.
#include "cli/console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/test_helpers.hpp"
#include "support/wait.hpp"

namespace zelmor::cli {
namespace {

// Replaces descriptor `target` with `replacement` until destroyed.
class FdSwap {
 public:
  FdSwap(int target, int replacement) : target_(target), saved_(::dup(target)) { ::dup2(replacement, target); }
  ~FdSwap() {
    if (target_ == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(saved_, target_);
    ::close(saved_);
  }

 private:
  int target_;
  int saved_;
};

// What can be read from `fd` until it stays quiet for `quietMs`.
std::string readAvailable(int fd, int quietMs) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Standard input is a pipe holding `input` (then closed); standard output a
// pipe whose content `shown()` returns.
class PipedConsole {
 public:
  explicit PipedConsole(const std::string& input) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    inSwap_.emplace(STDIN_FILENO, in[0]);
    ::close(in[0]);
    outSwap_.emplace(out_.writeFd());
  }
  ~PipedConsole() {
    outSwap_.reset();
    inSwap_.reset();
  }
  std::string shown() {
    std::fflush(stdout);
    return out_.drain();
  }

 private:
  testsupport::OutputChannel out_{false};
  std::optional<FdSwap> inSwap_;
  std::optional<testsupport::StdoutTo> outSwap_;
};

TEST(Prompt, TrimsTheLineAndWritesTheLabelAlone) {
  struct Case {
    std::string input, want;
  };
  const std::vector<Case> cases = {
      {"  alice@example.com \n", "alice@example.com"},
      {"\t\xC2\xA0 bob\xE3\x80\x80\r\n", "bob"},  // Unicode blanks and a CRLF line end
      {"no line feed at the end", "no line feed at the end"},
      {"\n", ""},  // an empty answer is an answer, not the end of input
      {"first\nsecond\n", "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PipedConsole con(c.input);
    auto line = prompt("Email: ");
    ASSERT_TRUE(line.has_value()) << line.error().message();
    EXPECT_EQ(*line, c.want);
    EXPECT_EQ(con.shown(), "Email: ");
    // Drain whatever is left so the shared reader starts the next case empty.
    while (prompt("").has_value()) {
    }
  }
}

TEST(Prompt, EndOfInputWithNothingReadIsEOF) {
  PipedConsole con("");
  auto line = prompt("Name: ");
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().is(errEOF()));
  EXPECT_EQ(line.error().message(), "EOF");
  EXPECT_EQ(con.shown(), "Name: ");
}

TEST(Prompt, ConsecutivePromptsShareOneReader) {
  PipedConsole con("user@example.com\n  hunter2  \nthird");
  auto email = prompt("Email: ");
  auto password = promptSecret("Password: ");  // not a terminal: reads like prompt
  auto third = prompt("More: ");
  auto fourth = prompt("Again: ");
  ASSERT_TRUE(email.has_value());
  ASSERT_TRUE(password.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(*email, "user@example.com");
  EXPECT_EQ(*password, "hunter2");
  EXPECT_EQ(*third, "third");
  ASSERT_FALSE(fourth.has_value());
  EXPECT_TRUE(fourth.error().is(errEOF()));
  // Off a terminal the secret prompt adds no line feed of its own.
  EXPECT_EQ(con.shown(), "Email: Password: More: Again: ");
}

TEST(LineReader, KeepsLineFeedsAndReturnsTheUnterminatedTail) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string data = "one\n\ntwo";
  ASSERT_EQ(::write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(p[1]);
  LineReader r(p[0]);
  EXPECT_EQ(r.readLine().value(), "one\n");
  EXPECT_EQ(r.readLine().value(), "\n");
  EXPECT_EQ(r.readLine().value(), "two");
  auto end = r.readLine();
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(end.error().is(errEOF()));
  ::close(p[0]);
}

// Standard input and output are the slave side of a pseudo-terminal; the test
// plays the keyboard on the master side.
class TerminalConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    inSwap_.emplace(STDIN_FILENO, slave_);
    outSwap_.emplace(STDOUT_FILENO, slave_);
  }
  void TearDown() override {
    outSwap_.reset();
    inSwap_.reset();
    ::close(slave_);
    ::close(master_);
  }

  bool echoOn() {
    termios t;
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

  // Types `keys` once the terminal has stopped echoing (or after a few
  // seconds, so a prompt that never turns echo off fails instead of hanging).
  std::thread typeWhenEchoOff(std::string keys) {
    return std::thread([this, keys] {
      sawEchoOff_ = testsupport::waitFor([this] { return !echoOn(); }, std::chrono::seconds(5));
      ssize_t n = ::write(master_, keys.data(), keys.size());
      (void)n;
    });
  }

  int master_ = -1, slave_ = -1;
  std::atomic<bool> sawEchoOff_{false};
  std::optional<FdSwap> inSwap_, outSwap_;
};

TEST_F(TerminalConsole, SecretIsReadWithoutEchoAndTheLineIsEnded) {
  ASSERT_TRUE(isTTY());
  ASSERT_TRUE(echoOn());
  std::thread typist = typeWhenEchoOff("  s3cret pass \n");
  auto line = promptSecret("Password: ");
  typist.join();
  EXPECT_TRUE(sawEchoOff_);
  ASSERT_TRUE(line.has_value()) << line.error().message();
  EXPECT_EQ(*line, "s3cret pass");
  EXPECT_TRUE(echoOn()) << "terminal left without echo";
  std::fflush(stdout);
  // The label, then the program's own line feed (shown as CR LF); the typed
  // text never appears.
  EXPECT_EQ(readAvailable(master_, 200), "Password: \r\n");
}

TEST_F(TerminalConsole, SecretAtEndOfInputStillEndsTheLine) {
  std::thread typist = typeWhenEchoOff("\x04");  // the terminal's end-of-input key on an empty line
  auto line = promptSecret("Password: ");
  typist.join();
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().is(errEOF()));
  EXPECT_TRUE(echoOn());
  std::fflush(stdout);
  EXPECT_EQ(readAvailable(master_, 200), "Password: \r\n");
}

}  // namespace
}  // namespace zelmor::cli
