/*
 * Tests the terminal helpers on a pseudo-terminal pair from openpty: keys are written on the
 * master side, and echo is read and checked on the slave side. withEchoOff is checked in four
 * cases: it clears ECHO only for a terminal, it runs its callback, and it turns ECHO back on after
 * a success, after an error result and after SIGINT kills the reading process. The typist thread
 * and the parent of the forked reader both wait until ECHO is seen cleared, so the order of events
 * does not rest on sleeps. applyBackspaces is checked as a plain string function.
 */
#include "base/term.hpp"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include "support/wait.hpp"

namespace zelmor::term {
namespace {

// True only when the attributes can be read and ECHO is set, so a descriptor whose attributes
// cannot be read counts as echo off.
bool echoOn(int fd) {
  termios t;
  return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// Polls for up to five seconds and returns false on timeout; callers use a true result to know the
// reader has entered withEchoOff.
bool waitEchoOff(int fd) {
  return testsupport::waitFor([&] { return !echoOn(fd); }, std::chrono::seconds(5));
}

// Both ends of a pseudo-terminal: the slave is the terminal under test and the master is where
// keys are typed. Both are closed when the object leaves scope.
struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
};

TEST(Term, PipesAndFilesAreNotTerminals) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_FALSE(isTerminal(p[0]));
  // -1 is no open descriptor, so the answer must be false rather than an error.
  EXPECT_FALSE(isTerminal(-1));
  ::close(p[0]);
  ::close(p[1]);
  Pty t;
  EXPECT_TRUE(isTerminal(t.slave));
}

// A line read one byte at a time with echo off, as a secret prompt reads it.
Result<std::string> readLineNoEcho(int fd) {
  // The loop stops at the first newline or at any read that does not return one byte, so
  // "secret\nnext line\n" yields only "secret" and the rest stays unread.
  return withEchoOff(fd, [fd]() -> Result<std::string> {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  });
}

TEST(Term, WithEchoOffHidesInputAndRestoresEcho) {
  Pty t;
  ASSERT_TRUE(echoOn(t.slave));
  // Typing only after echo is off keeps keys from arriving before withEchoOff has taken effect.
  std::thread typist([&] {
    waitEchoOff(t.slave);
    const std::string keys = "secret\nnext line\n";
    ssize_t n = ::write(t.master, keys.data(), keys.size());
    (void)n;
  });
  auto line = readLineNoEcho(t.slave);
  typist.join();
  ASSERT_TRUE(line.has_value()) << line.error().message();
  EXPECT_EQ(*line, "secret");
  // Echo must be back even though the second line was never read.
  EXPECT_TRUE(echoOn(t.slave));
}

TEST(Term, WithEchoOffRestoresAfterAFailedRead) {
  Pty t;
  // The callback sees echo off, then fails; the error must come back unchanged and echo must still
  // be restored.
  auto r = withEchoOff(t.slave, [&]() -> Result<std::string> {
    EXPECT_FALSE(echoOn(t.slave));
    return Error("read failed");
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read failed");
  EXPECT_TRUE(echoOn(t.slave));

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  bool called = false;
  // A pipe is no terminal, so withEchoOff must fail without calling the callback.
  auto notTerminal = withEchoOff(p[0], [&]() -> Result<std::string> {
    called = true;
    return std::string();
  });
  EXPECT_FALSE(notTerminal.has_value());
  EXPECT_FALSE(called);
  ::close(p[0]);
  ::close(p[1]);
}

// Interrupting the password read must not leave the terminal silent.
TEST(Term, InterruptDuringReadRestoresEcho) {
  Pty t;
  // The reader runs in a child so that SIGINT can end it; exit code 3 would mean withEchoOff
  // returned an error instead.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = readLineNoEcho(t.slave);
    ::_exit(r.has_value() ? 0 : 3);
  }
  // Signal only once the child has turned echo off, so the interrupt lands inside withEchoOff.
  ASSERT_TRUE(waitEchoOff(t.slave));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child must die by SIGINT itself, and the terminal it shared must still end with echo on.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(echoOn(t.slave));
}

TEST(Term, ApplyBackspaces) {
  EXPECT_EQ(applyBackspaces("abc"), "abc");
  // Backspaces with nothing before them are dropped rather than kept.
  EXPECT_EQ(applyBackspaces("\b\ba"), "a");
  EXPECT_EQ(applyBackspaces("ab\b"), "a");
  EXPECT_EQ(applyBackspaces("x\xE2\x82\xAC\b"), "x");  // a three-byte character goes whole
}

}  // namespace
}  // namespace zelmor::term
