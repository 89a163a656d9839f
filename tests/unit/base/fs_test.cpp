#include "base/fd.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_beneath.hpp"
#include "base/fs_cleanup.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/fs_temp.hpp"
#include "base/fs_walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_helpers.hpp"

namespace zelmor::fs {
namespace {

using testsupport::deadPid;
using testsupport::inChildProcess;
using testsupport::modeOf;
using testsupport::namesIn;
using testsupport::OtherProcess;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::UmaskGuard;

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../x", "/x"},
      {"..", ".."},
      {"../x", "../x"},
      {"../../x/", "../../x"},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"./dist/", "dist"},
      {"dist//app.js", "dist/app.js"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/b/../../..", ".."},
      {"/a/b/../../../c", "/c"},
      {"abc/", "abc"},
      {"a b/ c", "a b/ c"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << "cleanPath(\"" << in << "\")";
}

TEST(PathParts, JoinBaseDir) {
  EXPECT_EQ(join("", "zelmor.json"), "zelmor.json");
  EXPECT_EQ(join("proj/", "zelmor.json"), "proj/zelmor.json");
  EXPECT_EQ(join("/", ".zelmor"), "/.zelmor");
  EXPECT_EQ(join("a", "../b"), "b");
  EXPECT_EQ(baseName("/x/y/"), "y");
  EXPECT_EQ(baseName("/"), "/");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(dirName("a/b.txt"), "a");
  EXPECT_EQ(dirName("b.txt"), ".");
  EXPECT_EQ(dirName("/b.txt"), "/");
}

TEST(ReadFile, ContentAndErrors) {
  TempDir d;
  std::string bytes("a\0b\xff", 4);
  std::ofstream(d / "f", std::ios::binary) << bytes;
  auto r = readFile(d / "f");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, bytes);

  auto missing = readFile(d / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + d / "nope" + ": no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_TRUE(isNotExist(missing.error().wrap("context")));

  auto dir = readFile(d.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "read " + d.path() + ": is a directory");
  EXPECT_FALSE(isNotExist(dir.error()));
}

TEST(Walk, OrderSkipAndErrors) {
  TempDir d;
  ASSERT_FALSE(mkdirAll(d / "a", 0755));
  ASSERT_FALSE(mkdirAll(d / "b", 0755));
  ASSERT_FALSE(mkdirAll(d / "skip/inner", 0755));
  std::ofstream(d / "a/b.txt") << "";
  std::ofstream(d / "a.txt") << "";
  std::ofstream(d / "B") << "";         // upper case sorts before lower case
  std::ofstream(d / "\xC3\xA9") << "";  // a non-ASCII name sorts after ASCII
  ASSERT_EQ(::symlink("a", (d / "lnk").c_str()), 0);

  std::vector<std::string> seen;
  Error e = walk(d.path(), [&](const WalkEntry& ent, const Error& err) -> Error {
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(ent.path, ent.rel == "." ? d.path() : d / ent.rel);
    seen.push_back(ent.rel + (ent.isDir() ? "/" : ""));
    if (ent.rel == "skip") return skipDir();
    return {};
  });
  EXPECT_FALSE(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "B", "a/", "a/b.txt", "a.txt", "b/", "lnk", "skip/", "\xC3\xA9"}));

  // The callback's own error stops the walk.
  const Error stop("stop here");
  int calls = 0;
  e = walk(d.path(), [&](const WalkEntry& ent, const Error&) -> Error {
    ++calls;
    return ent.rel == "a" ? stop : Error{};
  });
  EXPECT_TRUE(e.is(stop));
  EXPECT_EQ(calls, 3);

  // A root that does not exist is reported to the callback.
  std::string reported;
  e = walk(d / "missing", [&](const WalkEntry& ent, const Error& err) -> Error {
    EXPECT_EQ(ent.st, nullptr);
    reported = err.message();
    return err;
  });
  EXPECT_EQ(reported, "lstat " + d / "missing" + ": no such file or directory");
  EXPECT_EQ(e.message(), reported);
}

TEST(WriteFileAtomic, ModesAndLinks) {
  TempDir d;
  UmaskGuard mask(077);
  const std::string p = d / "f.json";

  // New file: exactly the mode asked for.
  ASSERT_FALSE(writeFileAtomic(p, "one", {.mode = 0644}));
  EXPECT_EQ(*readFile(p), "one");
  EXPECT_EQ(modeOf(p), 0644u);

  // Existing file keeps its mode unless an exact mode is wanted.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_FALSE(writeFileAtomic(p, "two", {.mode = 0644}));
  EXPECT_EQ(*readFile(p), "two");
  EXPECT_EQ(modeOf(p), 0640u);
  ASSERT_FALSE(writeFileAtomic(p, "three", {.mode = 0600, .keepMode = false}));
  EXPECT_EQ(modeOf(p), 0600u);

  // A link at the path: by default its target is replaced and the link stays.
  const std::string link = d / "link.json";
  ASSERT_EQ(::symlink("f.json", link.c_str()), 0);
  ASSERT_FALSE(writeFileAtomic(link, "via link"));
  EXPECT_EQ(*readFile(p), "via link");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(modeOf(p), 0600u);

  // ...and refused when links are not allowed.
  Error e = writeFileAtomic(link, "no", {.noSymlinks = true});
  EXPECT_EQ(e.message(), link + " is a symbolic link; refusing to write through it");
  EXPECT_EQ(*readFile(p), "via link");

  // No staging files are left behind, also after a failure.
  EXPECT_TRUE(writeFileAtomic(d / "missing-dir/x", "x"));
  EXPECT_EQ(std::system(("test $(ls -A '" + d.path() + "' | wc -l) -eq 2").c_str()), 0);
}

// A file rewritten for its user stays theirs: its owner and group pass to the new file
// (as far as the writer may give them), and a file with another hard link is rewritten
// through its inode so that both names read the new bytes. Without the option the old
// replacement by a fresh file stands.
TEST(AtomicFile, KeepsTheOwnerGroupAndLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  const uid_t kUid = 1234;
  const gid_t kGid = 5678;
  const std::string bigContent(200000, 'n');  // more than one copy buffer
  struct Case {
    const char* name;
    bool twoLinks;
    bool keep;          // keepOwnerAndLinks
    bool asUser;        // written by uid/gid 65534 instead of root
    std::string data;   // the new content
    std::string error;  // "" when the write succeeds
    uid_t wantUid;
    gid_t wantGid;
    bool sameInode;
  } cases[] = {
      {"one name", false, true, false, "new", "", kUid, kGid, false},
      {"two names, shorter content", true, true, false, "new", "", kUid, kGid, true},
      {"two names, longer content", true, true, false, bigContent, "", kUid, kGid, true},
      {"not asked: a fresh file of the writer's", true, false, false, "new", "", 0, 0, false},
      {"an ordinary user may not give the file away", false, true, true, "new", "", 65534, 65534, false},
      {"an ordinary user cannot write through the inode", true, true, true, "new", "open @: permission denied", kUid,
       kGid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
    const std::string p = d / "c.json", other = d / "other.json";
    const std::string old = "old content, longer than the new";
    std::ofstream(p) << old;
    ASSERT_EQ(::chown(p.c_str(), kUid, kGid), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    if (c.twoLinks) {
      ASSERT_EQ(::link(p.c_str(), other.c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);

    const WriteOptions opts{.mode = 0644, .keepOwnerAndLinks = c.keep};
    std::string err;
    if (c.asUser) {
      err = inChildProcess([&] { return writeFileAtomic(p, c.data, opts).message(); }, true);
    } else {
      err = writeFileAtomic(p, c.data, opts).message();
    }

    std::string wantErr = c.error;
    if (auto at = wantErr.find('@'); at != std::string::npos) wantErr.replace(at, 1, p);
    EXPECT_EQ(err, wantErr);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.wantUid);
    EXPECT_EQ(after.st_gid, c.wantGid);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
    const std::string want = c.error.empty() ? c.data : old;
    auto slurp = [](const std::string& path) {
      auto r = readFile(path);
      return r ? *r : "<" + r.error().message() + ">";
    };
    EXPECT_EQ(slurp(p), want);
    if (c.twoLinks) {
      EXPECT_EQ(after.st_nlink, c.sameInode ? 2u : 1u);
      EXPECT_EQ(slurp(other), c.sameInode ? want : old);
    }
    EXPECT_EQ(namesIn(d.path()).size(), c.twoLinks ? 2u : 1u) << "no staging file is left";
  }
}

// Files and directories made for a user's own tree take the umask off their mode, as their
// other tools' would; what exists keeps its mode, and without the option modes stay exact.
TEST(WriteFileAtomic, MaskedModesFollowTheUmask) {
  TempDir d;
  UmaskGuard mask(027);
  struct Case {
    const char* name;
    bool masked;
    mode_t existing;  // 0: no file yet
    mode_t want;
  } cases[] = {
      {"new, masked", true, 0, 0640},
      {"new, exact", false, 0, 0644},
      {"existing keeps its mode, masked", true, 0606, 0606},
      {"existing keeps its mode, exact", false, 0606, 0606},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = d / "f.json";
    ::unlink(p.c_str());
    if (c.existing) {
      std::ofstream(p) << "old";
      ASSERT_EQ(::chmod(p.c_str(), c.existing), 0);
    }
    ASSERT_FALSE(writeFileAtomic(p, "x", {.mode = 0644, .masked = c.masked}));
    EXPECT_EQ(modeOf(p), c.want);
  }

  ASSERT_FALSE(writeFileBeneath(d.path(), "a/b/c.json", "x", {.mode = 0644, .masked = true}, 0755));
  EXPECT_EQ(modeOf(d / "a"), 0750u);
  EXPECT_EQ(modeOf(d / "a/b"), 0750u);
  EXPECT_EQ(modeOf(d / "a/b/c.json"), 0640u);
  ASSERT_FALSE(mkdirAll(d / "m/n", 0755, /*masked=*/true));
  EXPECT_EQ(modeOf(d / "m"), 0750u);
  EXPECT_EQ(modeOf(d / "m/n"), 0750u);
}

// Writes beneath a root: new directories get their exact mode, links that stay inside are
// followed, and anything that would leave the root is refused with nothing created.
TEST(WriteFileBeneath, StaysInsideTheRoot) {
  TempDir d;
  UmaskGuard mask(077);
  ASSERT_EQ(::mkdir((d / "root").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d / "out").c_str(), 0755), 0);
  const std::string root = d / "root";
  const WriteOptions opts{.mode = 0644};

  ASSERT_FALSE(writeFileBeneath(root, "a/b/c.json", "x", opts, 0755));
  EXPECT_EQ(modeOf(d / "root/a"), 0755u);
  EXPECT_EQ(modeOf(d / "root/a/b"), 0755u);
  EXPECT_EQ(modeOf(d / "root/a/b/c.json"), 0644u);
  EXPECT_EQ(*readFileBeneath(root, "a/b/c.json"), "x");

  ASSERT_EQ(::symlink("a/b", (d / "root/in").c_str()), 0);
  ASSERT_FALSE(writeFileBeneath(root, "in/c.json", "through", opts, 0755));
  EXPECT_EQ(*readFile(d / "root/a/b/c.json"), "through");

  ASSERT_EQ(::symlink("../out", (d / "root/up").c_str()), 0);
  ASSERT_EQ(::symlink("up/new/x", (d / "root/chain").c_str()), 0);  // through a link leading out
  ASSERT_EQ(::symlink("loop", (d / "root/loop").c_str()), 0);
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"up/c.json", root + "/up is a symbolic link leading outside the project; refusing to write through it"},
      {"up/new/c.json", root + "/up is a symbolic link leading outside the project; refusing to write through it"},
      {"chain", root + "/chain is a symbolic link leading outside the project; refusing to write through it"},
      {"loop", "open " + root + "/loop: too many levels of symbolic links"},
      {"../out/c.json", "../out/c.json is not a path inside the project"},
      {"a/b/c.json/x", "mkdir " + root + "/a/b/c.json: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(writeFileBeneath(root, c.rel, "no", opts, 0755).message(), c.want);
  }
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + d / "out" + "')\"").c_str()), 0);

  // Reading: a missing directory is a missing file; a link out is refused, not followed.
  EXPECT_TRUE(isNotExist(readFileBeneath(root, "nope/c.json").error()));
  std::ofstream(d / "out/secret") << "s";
  EXPECT_EQ(readFileBeneath(root, "up/secret").error().message(),
            root + "/up is a symbolic link leading outside the project; refusing to write through it");
}

TEST(MkdirAll, ExactModesAndExistingPaths) {
  TempDir d;
  UmaskGuard mask(077);
  ASSERT_FALSE(mkdirAll(d / "x/y/z", 0755));
  EXPECT_EQ(modeOf(d / "x"), 0755u);
  EXPECT_EQ(modeOf(d / "x/y/z"), 0755u);
  ASSERT_EQ(::chmod((d / "x").c_str(), 0700), 0);
  EXPECT_FALSE(mkdirAll(d / "x/y/", 0755));
  EXPECT_EQ(modeOf(d / "x"), 0700u);  // existing directories are left alone

  std::ofstream(d / "file") << "";
  Error e = mkdirAll(d / "file", 0755);
  EXPECT_EQ(e.message(), "mkdir " + d / "file" + ": not a directory");
  EXPECT_TRUE(mkdirAll(d / "file/sub", 0755));
}

TEST(TempFile, NameModeAndRemoval) {
  TempDir d;
  std::string path;
  {
    UmaskGuard mask(0);
    auto t = TempFile::create("zelmor-src-*.tgz", d.path());
    ASSERT_TRUE(t.has_value()) << t.error().message();
    path = t->path();
    EXPECT_EQ(path.rfind(d / "zelmor-src-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".tgz");
    EXPECT_GT(path.size(), (d / "zelmor-src-.tgz").size());
    EXPECT_EQ(modeOf(path), 0600u);
    ASSERT_FALSE(writeAll(t->fd(), "data", path));
    EXPECT_FALSE(t->close());
    EXPECT_FALSE(t->close());
    EXPECT_EQ(*readFile(path), "data");

    // Moving hands over ownership: only the last owner removes the file.
    TempFile moved = std::move(t).value();
    EXPECT_EQ(moved.path(), path);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "removed when its owner goes";

  // $TMPDIR is the default directory; names differ between calls.
  auto [a, b] = [&] {
    ScopedEnv tmp("TMPDIR", d.path());
    return std::pair{TempFile::create("zelmor-src-*.tgz"), TempFile::create("zelmor-src-*.tgz")};
  }();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->path().rfind(d.path() + "/", 0), 0u);
  EXPECT_NE(a->path(), b->path());

  auto bad = TempFile::create("x", d / "missing");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(isNotExist(bad.error()));
}

// Creating a temporary file removes those of its pattern that a killed process left, and
// nothing of a live one, nor a name of another shape, however old.
TEST(TempFile, RemovesWhatADeadWriterLeft) {
  TempDir d;
  const pid_t dead = deadPid();
  ASSERT_GT(dead, 0);
  const std::string deadName = "zelmor-src-" + std::to_string(dead) + "-abcdefghijkl.tgz";
  const std::string liveName = "zelmor-src-" + std::to_string(::getpid()) + "-abcdefghijkl.tgz";
  std::vector<std::string> kept = {liveName, "zelmor-src-abcdefghijkl.tgz",
                                   "zelmor-src-" + std::to_string(dead) + "-abcdefghijkl.tar",
                                   "other-1-abcdefghijkl.tgz"};
  for (const auto& n : kept) std::ofstream(d / n) << "x";
  std::ofstream(d / deadName) << "x";
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "zelmor-src-abcdefghijkl.tgz").c_str(), times, 0), 0);

  auto t = TempFile::create("zelmor-src-*.tgz", d.path());
  ASSERT_TRUE(t.has_value()) << t.error().message();
  const std::string own = t->path().substr(d.path().size() + 1);
  kept.push_back(own);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(namesIn(d.path()), kept);
}

}  // namespace
}  // namespace zelmor::fs

namespace zelmor::fs {
namespace {

// Files a cloned tree can plant where a configuration file is expected: each is refused by
// what was opened, promptly, without reading past the cap.
TEST(ReadFile, RefusesWhatIsNoBoundedRegularFile) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d / "zero").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", (d / "to-fifo").c_str()), 0);
  std::ofstream(d / "big") << std::string(1024 * 1024 + 1, 'x');
  std::ofstream(d / "cap") << std::string(1024 * 1024, 'x');

  struct Case {
    std::string name;
    size_t cap;
    std::string error;  // "" when read
  };
  const std::vector<Case> cases = {
      {"fifo", kMaxConfigFile, "read " + d / "fifo" + ": not a regular file"},
      {"to-fifo", kMaxConfigFile, "read " + d / "to-fifo" + ": not a regular file"},
      {"zero", kMaxConfigFile, "read " + d / "zero" + ": not a regular file"},
      {"big", kMaxConfigFile, "read " + d / "big" + ": larger than 1 MiB"},
      {"cap", kMaxConfigFile, ""},
      {"cap", 1000, "read " + d / "cap" + ": larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readFile(d / c.name, c.cap);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->size(), 1024u * 1024u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_TRUE(isRefusedFile(r.error().wrap("context")));
    EXPECT_FALSE(isNotExist(r.error()));
  }
  EXPECT_FALSE(isRefusedFile(readFile(d / "nope").error()));
}

// The bytes being written are never visible under any name in the directory before the
// commit, and a writer killed before it leaves nothing; what a killed writer of the named
// kind left is removed by the next write, while a live writer's file, and every name the
// writer would not have made (however old), is left alone.
TEST(AtomicFile, InvisibleUntilCommitAndStaleStagingRemoved) {
  TempDir d;
  const std::string p = d / "c.json";
  ASSERT_FALSE(writeFileAtomic(p, "old"));
  {
    auto f = AtomicFile::create(p);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    ASSERT_FALSE(f->write("half"));
    EXPECT_EQ(namesIn(d.path()), std::vector<std::string>{"c.json"});
  }
  EXPECT_EQ(*readFile(p), "old") << "an uncommitted file replaces nothing";
  EXPECT_EQ(namesIn(d.path()), std::vector<std::string>{"c.json"});

  // Staging files of a writer that died and of this process (alive), plus look-alikes that
  // are not ours: a random part alone, a process id written otherwise, another file's
  // pattern.
  const pid_t dead = deadPid();
  ASSERT_GT(dead, 0);
  const std::string deadName = ".c.json." + std::to_string(dead) + "-abcdefghijkl.tmp";
  const std::string liveName = ".c.json." + std::to_string(::getpid()) + "-abcdefghijkl.tmp";
  const std::vector<std::string> planted = {deadName,
                                            liveName,
                                            ".c.json.0123456789ab.tmp",
                                            ".c.json.old000000000.tmp",
                                            ".c.json.backup.tmp",
                                            ".c.json.0" + std::to_string(dead) + "-abcdefghijkl.tmp",
                                            ".c.json.4000000-backup.tmp",
                                            ".d.json.1-abcdefghijkl.tmp",
                                            "c.json.tmp"};
  for (const auto& n : planted) std::ofstream(d / n) << "x";
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / ".c.json.old000000000.tmp").c_str(), times, 0), 0);

  ASSERT_FALSE(writeFileAtomic(p, "new"));
  EXPECT_EQ(*readFile(p), "new");
  std::vector<std::string> want = planted;
  want.erase(std::find(want.begin(), want.end(), deadName));
  want.push_back("c.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(namesIn(d.path()), want);
}

// A process stopped by a signal removes the temporary files it holds and still ends by that
// signal; a SIGPIPE from a socket whose peer left is not fatal, one from a closed standard
// output is.
TEST(RemoveTempFilesOnSignals, RemovesListedFilesAndEndsBySignal) {
  TempDir d;
  struct Case {
    int sig;
    bool closeStdout;  // the reader of standard output went away before the signal
    int endsBy;        // 0: the child goes on and exits with status 7
  };
  const std::vector<Case> cases = {{SIGTERM, false, SIGTERM}, {SIGHUP, false, SIGHUP},  {SIGINT, false, SIGINT},
                                   {SIGQUIT, false, SIGQUIT}, {SIGPIPE, true, SIGPIPE}, {SIGPIPE, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    if (c.closeStdout) ::close(out[0]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      removeTempFilesOnSignals(true);
      auto t = TempFile::create("zelmor-src-*.tgz", d.path());
      if (!t) ::_exit(3);
      ::raise(c.sig);
      ::_exit(7);
    }
    ::close(out[1]);
    if (!c.closeStdout) ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.endsBy) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.endsBy);
      EXPECT_EQ(namesIn(d.path()), std::vector<std::string>{}) << "the temporary file went with the process";
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 7);
    }
    std::system(("rm -f '" + d.path() + "'/*").c_str());
  }
}

// The way each kind of file the program writes takes what stands at its path: a rewrite in
// place only where other names must keep seeing the file and the bytes may be held, a device
// or descriptor written into only when the user named it, and every refusal made before
// anything is opened for writing.
TEST(JudgeWrite, WayPerPresetAndTarget) {
  TempDir d;
  std::ofstream(d / "one") << "x";
  std::ofstream(d / "linked") << "x";
  ASSERT_EQ(::link((d / "linked").c_str(), (d / "linked-too").c_str()), 0);
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", (d / "to-null").c_str()), 0);
  const std::map<std::string, WriteOptions> presets = {
      {"own", WriteOptions::ownFile(0600)},
      {"user", WriteOptions::userFile(0644)},
      {"project", WriteOptions::projectFile(0644)},
      {"own in project", WriteOptions::ownFileInProject(0644)},
      {"user streamed", WriteOptions::userFile(0666).streamed()},
      {"output", WriteOptions::userOutput()},
      {"executable", WriteOptions::executable(".zelmor.*.new")},
  };
  struct Case {
    std::string path;  // "@" stands for the directory
    std::string preset;
    std::string want;  // the way, or the error
  };
  const std::vector<Case> cases = {
      {"@/new", "own", "replace"},
      {"@/new", "output", "replace"},
      {"@/one", "user", "replace"},
      {"@/linked", "user", "rewriteInPlace"},
      {"@/linked", "user streamed", "replace"},
      {"@/one", "project", "@/one: a file of the project is written only beneath the project"},
      {"@/linked", "own", "replace"},
      {"@/linked", "own in project", "rewriteInPlace"},
      {"@/to-null", "own in project", "@/to-null is a symbolic link; refusing to write through it"},
      {"@/linked", "output", "replace"},
      {"@/linked", "executable", "replace"},
      {"@/fifo", "user", "@/fifo is not a regular file; refusing to replace it"},
      {"@/fifo", "output", "intoDevice"},
      {"@/to-null", "user", "@/to-null leads to /dev/null, which is not a regular file; refusing to replace it"},
      {"@/to-null", "own", "@/to-null is a symbolic link; refusing to write through it"},
      {"@/to-null", "output", "intoDevice"},
      {"/dev/stdout", "output", "intoDescriptor"},
      {"/dev//fd/2", "output", "intoDescriptor"},
      {"/proc/self/fd/1", "output", "intoDescriptor"},
      {"/dev/fd/987", "output", "open /dev/fd/987: bad file descriptor"},
  };
  const auto wayName = [](WriteWay w) {
    switch (w) {
      case WriteWay::kReplace:
        return "replace";
      case WriteWay::kRewriteInPlace:
        return "rewriteInPlace";
      case WriteWay::kIntoDevice:
        return "intoDevice";
      case WriteWay::kIntoDescriptor:
        return "intoDescriptor";
    }
    return "?";
  };
  const auto fill = [&](std::string s) {
    if (s.rfind('@', 0) == 0) s.replace(0, 1, d.path());
    if (auto at = s.find(" @/"); at != std::string::npos) s.replace(at + 1, 1, d.path());
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.preset);
    auto plan = judgeWrite(fill(c.path), presets.at(c.preset));
    EXPECT_EQ(plan ? std::string(wayName(plan->way)) : plan.error().message(), fill(c.want));
  }
  EXPECT_EQ(namesIn(d.path()), (std::vector<std::string>{"fifo", "linked", "linked-too", "one", "to-null"}));
}

// A descriptor named as the output takes the bytes as it stands (a pipe here) and stays open
// for its owner after the commit.
TEST(AtomicFile, WritesIntoTheDescriptorNamed) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto f = AtomicFile::create("/dev/fd/" + std::to_string(p[1]), WriteOptions::userOutput());
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->way(), WriteWay::kIntoDescriptor);
  ASSERT_FALSE(f->write("through "));
  ASSERT_FALSE(f->write("the pipe"));
  ASSERT_FALSE(f->commit());
  EXPECT_GE(::fcntl(p[1], F_GETFD), 0) << "the named descriptor stays open";
  ::close(p[1]);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  EXPECT_EQ(got, "through the pipe");
}

std::string readSome(int fd) {
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Every spelling of a descriptor table entry, and every link chain that ends at one, is the
// descriptor itself: this process's is written into as it stands (a duplicate of it taken by
// the judge), another process's is opened by its entry, and none is ever resolved to what it
// holds and replaced. A descriptor of this process that is not open for writing is refused.
TEST(JudgeWrite, DescriptorTableEntries) {
  TempDir d;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int closed = 987;  // in both processes
  ASSERT_LT(::fcntl(closed, F_GETFD), 0);
  const std::string w = std::to_string(p[1]), r = std::to_string(p[0]), c = std::to_string(closed);
  const std::string self = std::to_string(::getpid()), tid = std::to_string(::gettid());
  OtherProcess other;
  ASSERT_GT(other.pid(), 0);
  const std::string them = "/proc/" + std::to_string(other.pid()) + "/fd/";
  ASSERT_EQ(::symlink("/dev/stdout", (d / "to-stdout").c_str()), 0);
  ASSERT_EQ(::symlink(("/proc/" + self + "/fd/" + w).c_str(), (d / "to-fd").c_str()), 0);
  ASSERT_EQ(::symlink("to-fd", (d / "chain").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/fd", (d / "fds").c_str()), 0);
  ASSERT_EQ(::symlink((them + w).c_str(), (d / "to-theirs").c_str()), 0);
  struct Case {
    std::string path;  // "@" stands for the directory
    std::string want;  // the way, or the error
  };
  const std::vector<Case> cases = {
      {"/proc/" + self + "/fd/" + w, "intoDescriptor"},
      {"/proc/thread-self/fd/" + w, "intoDescriptor"},
      {"/proc/self/task/" + tid + "/fd/" + w, "intoDescriptor"},
      {"/proc/" + tid + "/task/" + tid + "/fd/" + w, "intoDescriptor"},
      {"@/to-stdout", "intoDescriptor"},
      {"@/chain", "intoDescriptor"},
      {"@/fds/" + w, "intoDescriptor"},
      {"/proc/" + self + "/fd/" + c, "open /proc/" + self + "/fd/" + c + ": bad file descriptor"},
      {"/proc/thread-self/fd/" + r, "open /proc/thread-self/fd/" + r + ": bad file descriptor"},
      {"@/fds/" + c, "open @/fds/" + c + ": bad file descriptor"},
      {them + w, "intoDevice"},
      {"@/to-theirs", "intoDevice"},
      {them + c, "open " + them + c + ": no such file or directory"},
  };
  struct stat want {};
  ASSERT_EQ(::fstat(p[1], &want), 0);
  for (const auto& k : cases) {
    const auto fill = [&](std::string s) {
      for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, d.path());
      return s;
    };
    SCOPED_TRACE(k.path);
    auto plan = judgeWrite(fill(k.path), WriteOptions::userOutput());
    const std::string got = !plan                                    ? plan.error().message()
                            : plan->way == WriteWay::kIntoDescriptor ? "intoDescriptor"
                            : plan->way == WriteWay::kIntoDevice     ? "intoDevice"
                                                                     : "another way";
    EXPECT_EQ(got, fill(k.want));
    struct stat st {};
    if (plan && plan->way == WriteWay::kIntoDescriptor && k.path.find("stdout") == std::string::npos) {
      ASSERT_EQ(::fstat(plan->descriptor.get(), &st), 0);
      EXPECT_EQ(st.st_ino, want.st_ino) << "the plan holds the pipe named";
      EXPECT_NE(plan->descriptor.get(), p[1]) << "and a descriptor of its own";
    }
  }
  EXPECT_EQ(namesIn(d.path()), (std::vector<std::string>{"chain", "fds", "to-fd", "to-stdout", "to-theirs"}));
  ::close(p[0]);
  ::close(p[1]);
}

// The descriptor judged is the one written into, even when its number is closed and taken by
// another file before the writer opens (as a connection made in between would take it).
TEST(AtomicFile, WritesIntoTheDescriptorAsJudged) {
  int p[2], q[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::pipe(q), 0);
  auto plan = judgeWrite("/dev/fd/" + std::to_string(p[1]), WriteOptions::userOutput());
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  ASSERT_EQ(::dup2(q[1], p[1]), p[1]);  // the number now holds the other pipe
  auto f = AtomicFile::open(std::move(plan).value());
  ASSERT_TRUE(f.has_value()) << f.error().message();
  ASSERT_FALSE(f->write("judged"));
  ASSERT_FALSE(f->commit());
  ::close(p[1]);
  ::close(q[1]);
  std::string intoJudged, intoLater;
  char buf[64];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) intoJudged.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = ::read(q[0], buf, sizeof buf)) > 0;) intoLater.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  ::close(q[0]);
  EXPECT_EQ(intoJudged, "judged");
  EXPECT_EQ(intoLater, "");
}

// Another process's open file named through its table entry is opened and written into, never
// replaced: a regular file keeps its inode, and gets the bytes after its content when that
// process appends to it, from its start otherwise; a pipe takes them as they come.
TEST(AtomicFile, WritesIntoAnotherProcesssOpenFile) {
  struct Case {
    std::string name;
    int flags;         // of the other process's descriptor; -1: a pipe
    std::string want;  // what the file or the pipe holds afterwards
  };
  const std::vector<Case> cases = {
      {"appended", O_WRONLY | O_APPEND, "old line\nnew"},
      {"written", O_WRONLY, "new"},
      {"a pipe", -1, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string file = d / "held.log";
    std::ofstream(file) << "old line\n";
    int p[2] = {-1, -1};
    int held = -1;
    if (c.flags < 0) {
      ASSERT_EQ(::pipe(p), 0);
      held = p[1];
    } else {
      held = ::open(file.c_str(), c.flags | O_CLOEXEC);
      ASSERT_GE(held, 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
      OtherProcess other;
      ASSERT_GT(other.pid(), 0);
      Error e = writeFileAtomic("/proc/" + std::to_string(other.pid()) + "/fd/" + std::to_string(held), "new",
                                WriteOptions::userOutput());
      EXPECT_FALSE(e) << e.message();
    }
    if (c.flags < 0) {
      EXPECT_EQ(readSome(p[0]), c.want);
      ::close(p[0]);
    } else {
      auto got = readFile(file);
      EXPECT_EQ(got ? *got : got.error().message(), c.want);
    }
    ::close(held);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(namesIn(d.path()), std::vector<std::string>{"held.log"});
  }
}

// What exists at the target must be a regular file: anything else, at the path or behind a
// link, is refused with its name before a byte is written, and stays what it was; a path the
// user named as an output takes the bytes into a FIFO instead, as opening it would.
TEST(AtomicFile, RefusesWhatIsNoRegularFile) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo", (d / "to-fifo").c_str()), 0);
  ASSERT_EQ(::mkdir((d / "dir").c_str(), 0755), 0);
  struct Case {
    std::string name;
    WriteOptions opts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fifo", {}, d / "fifo" + " is not a regular file; refusing to replace it"},
      {"to-fifo",
       {},
       d / "to-fifo" + " leads to " + d / "fifo" + ", which is not a regular file; refusing to replace it"},
      {"to-fifo", {.noSymlinks = true}, d / "to-fifo" + " is a symbolic link; refusing to write through it"},
      {"dir", {}, "open " + d / "dir" + ": is a directory"},
      {"dir/", {.userNamed = true}, "open " + d / "dir/" + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = writeFileAtomic(d / c.name, "x", c.opts);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(e.wrap("context").find<RefusedWrite>() != nullptr, c.error.find("refusing") != std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::lstat((d / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(namesIn(d.path()), (std::vector<std::string>{"dir", "fifo", "to-fifo"}));

  // A user-named output writes into the FIFO through the link.
  std::string got;
  std::thread reader([&] {
    std::ifstream in(d / "fifo", std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  EXPECT_FALSE(writeFileAtomic(d / "to-fifo", "streamed", {.userNamed = true}));
  reader.join();
  EXPECT_EQ(got, "streamed");
  ASSERT_EQ(::lstat((d / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file its user may write in a directory they may not is rewritten in place, its inode and
// owner kept; when the file is not writable either, the error says so and nothing changes.
TEST(AtomicFile, RewritesInPlaceWhenOnlyTheFileIsWritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  TempDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);  // root's: nobody may add a file
  struct Case {
    const char* name;
    mode_t mode;
    bool inPlace;
    std::string error;  // "" when written; "@" stands for the file, "%" for the directory
  } cases[] = {
      {"writable file", 0666, true, ""},
      {"writable file, no rewrite in place", 0666, false, "create a file in %: permission denied"},
      {"neither writable", 0644, true, "@: neither the file nor its directory is writable (permission denied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = d / "c.json";
    ASSERT_FALSE(writeFileAtomic(p, "old content, longer than the new", {.mode = c.mode, .keepMode = false}));
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    const WriteOptions opts{.inPlace = c.inPlace};
    const std::string err = inChildProcess([&] { return writeFileAtomic(p, "new", opts).message(); }, true);
    std::string want = c.error;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, p);
    if (auto at = want.find('%'); at != std::string::npos) want.replace(at, 1, d.path());
    EXPECT_EQ(err, want);
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(*readFile(p), c.error.empty() ? "new" : "old content, longer than the new");
    EXPECT_EQ(namesIn(d.path()), std::vector<std::string>{"c.json"});
  }
}

}  // namespace
}  // namespace zelmor::fs
