#include "reposcan/fileset.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/fs_walk.hpp"
#include "reposcan/access_checks.hpp"
#include "reposcan/read_ahead.hpp"
#include "reposcan/tree_scope.hpp"

namespace zelmor::reposcan {

Error FileSet::walkFiles(const std::function<bool(const WalkedFile& file)>& fn) const {
  static const fs::DirRef none;
  Walk([&](const std::string& rel) { return fn(WalkedFile{rel, none}); });
  return {};
}

namespace {

#ifdef O_PATH
// Passing through a directory needs only search permission, as it does for a whole path.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kPassFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The directory holding `rel`, opened one element at a time from the root with links followed
// (as resolving the whole path would, with no limit on its length), and rel's last element;
// nothing when a directory on the way cannot be opened. An absolute rel stays below the root.
struct Parent {
  fs::Fd owned;  // none while the walk starts from the working directory
  std::string name;
  int fd() const { return owned ? owned.get() : AT_FDCWD; }
};

bool openParent(const std::string& root, std::string_view rel, Parent& out) {
  if (rel.find('\0') != std::string_view::npos) return false;
  if (!root.empty()) {
    out.owned.reset(::open(root.c_str(), kPassFlags));
    if (!out.owned) return false;
  }
  std::vector<std::string_view> elems;
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view e = rel.substr(i, j - i);
    if (!e.empty() && e != ".") elems.push_back(e);
    i = j + 1;
  }
  if (elems.empty()) {
    out.name.assign(1, '.');
    return true;
  }
  for (std::size_t k = 0; k + 1 < elems.size(); ++k) {
    const std::string elem(elems[k]);
    fs::Fd next(::openat(out.fd(), elem.c_str(), kPassFlags));
    if (!next) return false;
    out.owned = std::move(next);
  }
  out.name = std::string(elems.back());
  return true;
}

// Directories of the walk, each with its entries and how far the walk has come in them.
struct Frame {
  std::vector<fs::DirEntry> entries;
  std::size_t next = 0;
  std::size_t relLen = 0;  // the directory's own path is the first relLen bytes of rel
  bool scanned = true;     // its files are handed to the walk's caller
};

}  // namespace

bool dirFileSet::HasFile(std::string_view rel) const {
  Parent at;
  struct stat st;
  return openParent(root, rel, at) && ::fstatat(at.fd(), at.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> dirFileSet::ReadFile(std::string_view rel) const {
  Parent at;
  if (!openParent(root, rel, at)) return std::nullopt;
  // A pipe, a device or an oversized file is passed over, as a missing one is.
  auto data = fs::readFileAt(at.fd(), at.name, std::string(rel), kDirFileSetMaxRead);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

std::optional<std::string> dirFileSet::readWalked(const WalkedFile& file) const {
  if (!file.dir) return ReadFile(file.rel);
  const std::size_t slash = file.rel.rfind('/');
  const std::string name = slash == std::string::npos ? file.rel : file.rel.substr(slash + 1);
  auto data = fs::readFileAt(file.dir->fd(), name, file.rel, kDirFileSetMaxRead);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

void dirFileSet::Walk(const std::function<bool(const std::string& rel)>& fn) const {
  (void)walkFiles([&](const WalkedFile& file) { return fn(file.rel); });
}

namespace {

// Whether the process's effective capabilities pass over file read permissions
// (CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH).
bool mayReadAnyFile() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  constexpr uint32_t kReadAny = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
  return (data[0].effective & kReadAny) != 0;
}

// How a file that may not be opened for reading is reported, as packing it would fail.
Error unreadable(const std::string& shown, int err) { return fs::pathError("open", shown, err); }

// Whether a regular file of the walk may be opened for reading (see readableAt).
Error openable(int dirFd, const std::string& name, const std::string& shown) {
  if (const int err = readableAt(dirFd, name.c_str())) return unreadable(shown, err);
  return {};
}

// Files handed to the helpers' tests together: a directory's files, at most this many.
constexpr std::size_t kTestBatch = 32;

// Whether a directory that could not be opened is just not there any more: gone, or its name
// taken by something else (a link, a file) since it was listed.
bool goneOrReplaced(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }
bool goneOrReplaced(const Error& e) {
  const auto* pe = e.find<fs::PathError>();
  return pe != nullptr && goneOrReplaced(pe->err);
}

}  // namespace

Error dirFileSet::walkFiles(const std::function<bool(const WalkedFile& file)>& fn) const {
  // What a failure at the directory `rel` does: nothing (it is passed over), or end the walk.
  auto failure = [this](const Error& e, const std::string& rel) -> Error {
    if (!e || !mustList || goneOrReplaced(e) || !mustList(rel)) return {};
    return e;
  };
  // A process that may read any file (root, unless its capabilities were taken away) would be
  // answered yes by every access check and could list every directory: for it the walk tests
  // nothing and goes no further than the scanners take it, which on a large tree is most of
  // the time of a check.
  // Asked once a walk, not once a process: a forked child that dropped its rights asks again.
  const bool testsReadability = mustList && !mayReadAnyFile();
  // How errors name the entry `rel`: by the caller's spelling of the root joined with it when
  // they may reach the user.
  const std::string& shownAs = shownRoot.empty() ? root : shownRoot;
  auto shown = [&](const std::string& rel) {
    if (mustList) return fs::join(shownAs, rel);
    return rel.empty() ? root : rel;
  };

  // With more than one core the files are tested on helper threads, a directory's run of them
  // at a time, while this one walks on; the refusals that count are taken in walk order, so
  // the error is the one a walk on one thread ends with, and the walk stops once one is found.
  std::optional<ReadabilityTests> tests;
  if (testsReadability)
    if (const unsigned helpers = walkHelpers())
      tests.emplace(helpers, [this](const std::string& rel, int err) { return !goneOrReplaced(err) && mustList(rel); });
  struct Pending {
    fs::DirRef dir;
    std::string dirRel;
    std::uint64_t firstSeq = 0;
    std::vector<std::string> names;
  } pending;
  std::uint64_t seq = 0;  // files handed to the helpers so far
  auto handOver = [&] {
    if (pending.names.empty()) return;
    tests->test(std::move(pending.dir), std::move(pending.dirRel), pending.firstSeq, std::move(pending.names));
    pending = Pending{};
  };

  auto walk = [&]() -> Error {
    // The root is taken through a link, unlike the entries below it: a tree reached through a
    // symbolic link is still that tree. A root that is not a directory gives no calls.
    if (root.empty()) return {};
    fs::DirChain chain;
    if (Error e = chain.openRoot(root, true, nullptr, shown(""))) return failure(e, "");
    std::vector<Frame> frames(1);
    // A failure part-way keeps the entries read so far, here and below.
    if (Error e = failure(fs::listDir(chain.fd(), frames[0].entries, shown("")), "")) return e;
    std::string rel;
    // Whether fn is still called: once it said no, only what must be listed is walked on.
    bool calling = true;
    while (!frames.empty()) {
      if (tests && tests->failed()) return {};
      Frame& f = frames.back();
      if (f.next == f.entries.size()) {
        if (tests) handOver();  // a batch holds the files of one directory
        frames.pop_back();
        if (frames.empty()) return {};
        rel.resize(frames.back().relLen);
        // A directory moved away while the walk was below it: where the walk was is lost, and
        // the rest of the tree is passed over (or, where it must be listed, that is the error).
        if (Error e = chain.leave(shown(rel))) return failure(e, rel);
        continue;
      }
      const fs::DirEntry& e = f.entries[f.next++];
      rel.resize(f.relLen);
      if (!rel.empty()) rel.push_back('/');
      rel += e.name;
      bool isDir = e.type == DT_DIR, isFile = e.type == DT_REG;
      if (e.type == DT_UNKNOWN) {  // the listing did not say: examined, without following a link
        struct stat st;
        if (::fstatat(chain.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
        isDir = S_ISDIR(st.st_mode);
        isFile = S_ISREG(st.st_mode);
      }
      if (!isDir) {
        if (isFile && testsReadability) {
          if (tests) {
            if (pending.names.empty()) {
              pending.dir = chain.innermost();
              pending.dirRel = rel.substr(0, f.relLen);
              pending.firstSeq = seq;
            }
            pending.names.push_back(e.name);
            ++seq;
            if (pending.names.size() == kTestBatch) handOver();
          } else if (Error stop = failure(openable(chain.fd(), e.name, shown(rel)), rel)) {
            return stop;
          }
        }
        if (calling && f.scanned && !fn(WalkedFile{rel, chain.innermost()})) {
          if (!testsReadability) return {};
          calling = false;
        }
        continue;
      }
      // A directory the scanners pass over is still walked where it must be listed, its files
      // tested and never handed to fn.
      const bool scanned = f.scanned && !scannersSkipDir(e.name);
      if (!(calling && scanned) && !(testsReadability && mustList(rel))) continue;
      // One that cannot be opened as a directory, never through a link, is passed over: it went,
      // or something else took its name.
      const std::string at = shown(rel);
      if (tests) handOver();
      if (Error openErr = chain.enter(e.name, at)) {
        if (Error stop = failure(openErr, rel)) return stop;
        continue;
      }
      Frame sub;
      sub.relLen = rel.size();
      sub.scanned = scanned;
      if (Error stop = failure(fs::listDir(chain.fd(), sub.entries, at), rel)) return stop;
      frames.push_back(std::move(sub));
    }
    return {};
  };
  const Error walked = walk();
  if (!tests) return walked;
  handOver();
  // Every file handed to the helpers comes before where this thread's walk ended.
  const auto refused = tests->finish();
  if (!refused.empty()) return unreadable(shown(refused.front().rel), refused.front().err);
  return walked;
}

}  // namespace zelmor::reposcan
