#include "deploy/archive.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/fs_walk.hpp"
#include "base/pgzip.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace zelmor::deploy {

// ---- ignore file ------------------------------------------------------------------------

namespace {
constexpr size_t kMaxIgnoreLine = 65535;

void addIgnoreLine(std::string_view line, NameSet& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string t = text::trimSpace(line);
  if (t.empty() || t.front() == '#') return;
  out.insert(fs::cleanPath(t));
}
}  // namespace

Result<NameSet> readZelmorIgnore(const std::string& dir, const std::string& shownDir) {
  NameSet out;
  const std::string name = ".zelmorignore";
  // Read from the directory itself, so that errors may name it as the user did.
  fs::Fd at(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return out;  // no directory: nothing to leave out, and the walk says why
  auto data = fs::readFileAt(at.get(), name, fs::join(shownDir.empty() ? dir : shownDir, name));
  if (!data) {
    if (fs::isRefusedFile(data.error())) return data.error();
    return out;
  }
  // Reading stops at the first line longer than the limit; the lines before it count.
  std::string_view rest = *data;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.size() > kMaxIgnoreLine) break;
    addIgnoreLine(line, out);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

Result<reposcan::ArchiveScope> readArchiveScope(const std::string& dir, const std::string& shownDir) {
  auto ignored = readZelmorIgnore(dir, shownDir);
  if (!ignored) return ignored.error();
  return reposcan::ArchiveScope(std::move(*ignored));
}

// ---- tar headers --------------------------------------------------------------------------

namespace {

constexpr size_t kBlock = 512;

struct Header {
  std::string name;
  char type = '0';
  int64_t mode = 0, uid = 0, gid = 0, size = 0, mtime = 0;
  std::string uname, gname;
};

bool isASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c == 0) return false;
  return true;
}

std::string toASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s)
    if (c < 0x80 && c != 0) out.push_back(static_cast<char>(c));
  return out;
}

// Whether n fits an octal field of `width` bytes (digits plus a terminating NUL).
bool fitsOctal(size_t width, int64_t n) {
  if (n < 0) return false;
  if (width >= 22) return true;
  return n < (int64_t{1} << ((width - 1) * 3));
}

void putString(char* field, size_t width, std::string_view s) {
  // An empty view may carry a null pointer, which memcpy must not be given even for 0 bytes.
  if (!s.empty()) std::memcpy(field, s.data(), std::min(width, s.size()));
  if (s.size() < width) field[s.size()] = 0;
  // A cut name must not end in "/", or some readers take a file for a directory.
  if (s.size() > width && field[width - 1] == '/') {
    std::string_view head = s.substr(0, width - 1);
    while (!head.empty() && head.back() == '/') head.remove_suffix(1);
    field[head.size()] = 0;
  }
}

void putOctal(char* field, size_t width, int64_t n) {
  if (!fitsOctal(width, n)) n = 0;
  char digits[32];
  int len = 0;
  uint64_t u = static_cast<uint64_t>(n);
  do {
    digits[len++] = static_cast<char>('0' + (u & 7));
    u >>= 3;
  } while (u);
  std::string s;
  if (static_cast<size_t>(len) + 1 < width) s.assign(width - 1 - static_cast<size_t>(len), '0');
  for (int i = len - 1; i >= 0; --i) s.push_back(digits[i]);
  putString(field, width, s);
}

void finishBlock(char* b) {
  std::memcpy(b + 257, "ustar\0", 6);
  std::memcpy(b + 263, "00", 2);
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(b[i]);
  putOctal(b + 148, 7, sum);
  b[155] = ' ';
}

// The main header block. `str` is the string treatment (as is, or reduced to ASCII when a
// pax header carries the real value).
template <class Str>
void fillMain(char* b, const Header& h, std::string_view name, Str str) {
  std::memset(b, 0, kBlock);
  putString(b + 0, 100, str(name));
  putOctal(b + 100, 8, h.mode);
  putOctal(b + 108, 8, h.uid);
  putOctal(b + 116, 8, h.gid);
  putOctal(b + 124, 12, h.size);
  putOctal(b + 136, 12, h.mtime);
  b[156] = h.type;
  putString(b + 265, 32, str(h.uname));
  putString(b + 297, 32, str(h.gname));
  putOctal(b + 329, 8, 0);
  putOctal(b + 337, 8, 0);
}

// Splits a long ASCII name into the ustar prefix (at most 155 bytes) and name (at most 100).
bool splitUstar(std::string_view name, std::string_view& prefix, std::string_view& suffix) {
  size_t length = name.size();
  if (length <= 100 || !isASCII(name)) return false;
  if (length > 156)
    length = 156;
  else if (name[length - 1] == '/')
    --length;
  size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  size_t nlen = name.size() - i - 1;
  if (nlen > 100 || nlen == 0 || i > 155) return false;
  prefix = name.substr(0, i);
  suffix = name.substr(i + 1);
  return true;
}

std::string paxRecord(std::string_view k, std::string_view v) {
  size_t size = k.size() + v.size() + 3;
  size += std::to_string(size).size();
  std::string rec = std::to_string(size) + " " + std::string(k) + "=" + std::string(v) + "\n";
  if (rec.size() != size) rec = std::to_string(rec.size()) + " " + std::string(k) + "=" + std::string(v) + "\n";
  return rec;
}

// The name of the extended header entry: the entry's directory, "PaxHeaders.0", its file name.
std::string paxEntryName(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string joined = std::string(dir) + "PaxHeaders.0";
  if (!file.empty()) {
    joined += '/';
    joined += file;
  }
  std::string n = toASCII(fs::cleanPath(joined));
  if (n.size() > 100) n.resize(100);
  while (!n.empty() && n.back() == '/') n.pop_back();
  return n;
}

// Appends the header blocks of one entry: plain ustar when every value fits, otherwise a
// pax extended header with the values that do not, followed by the main header.
void encodeHeader(const Header& h, std::string& out) {
  bool ustar = true;
  std::map<std::string, std::string> pax;  // keys in byte order

  auto textField = [&](const std::string& s, size_t width, const char* key, bool canSplit) {
    if (isASCII(s) && s.size() <= width) return;
    std::string_view p, n;
    if (!canSplit || !splitUstar(s, p, n)) ustar = false;
    pax[key] = s;
    // Extended header values are UTF-8 unless the header says otherwise: a reader that
    // converts them would refuse (or mangle) a name that is not, where it keeps the bytes of
    // a value marked binary.
    if (!text::validUTF8(s)) pax["hdrcharset"] = "BINARY";
  };
  textField(h.name, 100, "path", true);
  textField(h.uname, 32, "uname", false);
  textField(h.gname, 32, "gname", false);
  auto numField = [&](int64_t v, size_t width, const char* key) {
    if (fitsOctal(width, v)) return;
    ustar = false;
    pax[key] = std::to_string(v);
  };
  numField(h.uid, 8, "uid");
  numField(h.gid, 8, "gid");
  numField(h.size, 12, "size");
  numField(h.mtime, 12, "mtime");

  char b[kBlock];
  if (ustar) {
    std::string_view prefix, name = h.name;
    splitUstar(h.name, prefix, name);
    fillMain(b, h, name, [](std::string_view s) { return s; });
    putString(b + 345, 155, prefix);
    finishBlock(b);
    out.append(b, kBlock);
    return;
  }

  std::string data;
  for (const auto& [k, v] : pax) data += paxRecord(k, v);
  std::memset(b, 0, kBlock);
  putString(b + 0, 100, paxEntryName(h.name));
  putOctal(b + 100, 8, 0);
  putOctal(b + 108, 8, 0);
  putOctal(b + 116, 8, 0);
  putOctal(b + 124, 12, static_cast<int64_t>(data.size()));
  putOctal(b + 136, 12, 0);
  b[156] = 'x';
  finishBlock(b);
  out.append(b, kBlock);
  out.append(data);
  out.append((kBlock - data.size() % kBlock) % kBlock, '\0');

  fillMain(b, h, h.name, [](std::string_view s) { return toASCII(s); });
  finishBlock(b);
  out.append(b, kBlock);
}

// ---- owner names ------------------------------------------------------------------------

class OwnerNames {
 public:
  const std::string& user(uid_t uid) {
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    std::string name;
    std::vector<char> buf(16384);
    struct passwd pw {
    }, *res = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) name = res->pw_name;
    return users_.emplace(uid, std::move(name)).first->second;
  }
  const std::string& group(gid_t gid) {
    auto it = groups_.find(gid);
    if (it != groups_.end()) return it->second;
    std::string name;
    std::vector<char> buf(16384);
    struct group gr {
    }, *res = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) == 0 && res) name = res->gr_name;
    return groups_.emplace(gid, std::move(name)).first->second;
  }

 private:
  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

// ---- the packer ---------------------------------------------------------------------------

// The tar stream goes straight into the parallel gzip writer's blocks (file contents are
// read into them), so memory does not grow with the size of the tree and reading the tree
// overlaps compressing it.
class Packer {
 public:
  Packer(const Sink& sink, unsigned threads) : gz_(sink, pgzip::Options{threads}) {}

  Error header(const Header& h) {
    hdr_.clear();
    encodeHeader(h, hdr_);
    return gz_.write(hdr_);
  }

  // Copies exactly `size` bytes of the open file, then the padding to a whole block.
  Error content(int fd, const std::string& path, int64_t size) {
    int64_t left = size;
    while (left > 0) {
      auto room = gz_.room();
      if (!room) return room.error();
      size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room->size())));
      ssize_t n = ::read(fd, room->data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fs::pathError("read", path, errno);
      }
      if (n == 0) return changedSize(path);
      gz_.commit(static_cast<size_t>(n));
      left -= n;
    }
    // A file that grew since it was examined would not fit its declared size.
    char probe;
    for (;;) {
      ssize_t n = ::read(fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fs::pathError("read", path, errno);
      if (n > 0) return changedSize(path);
      break;
    }
    static const char zeros[kBlock] = {};
    size_t pad = static_cast<size_t>((kBlock - static_cast<uint64_t>(size) % kBlock) % kBlock);
    return gz_.write(std::string_view(zeros, pad));
  }

  // The end-of-archive marker, the rest of the deflate stream and the gzip trailer.
  Error finish() {
    static const char zeros[2 * kBlock] = {};
    if (Error e = gz_.write(std::string_view(zeros, sizeof zeros))) return e;
    return gz_.finish();
  }

 private:
  static Error changedSize(const std::string& path) {
    return Error(path + ": file changed size while it was being packed");
  }

  pgzip::Writer gz_;
  std::string hdr_;
};

int64_t roundedSeconds(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) + (ts.tv_nsec >= 500000000 ? 1 : 0);
}

Error replacedFile(const std::string& path) { return Error(path + ": file was replaced while it was being packed"); }

// Writes the entry of a directory or regular file the walk examined.
Error packEntry(Packer& packer, OwnerNames& owners, const fs::WalkEntry& ent) {
  const struct stat& st = *ent.st;
  // A file is opened before its header is written, from the directory the walk holds, by name
  // and never through a link, and must be the file that was examined: what a link or a swap
  // put at its name since cannot take its place, and one removed meanwhile is left out, as
  // tar leaves it out. O_NONBLOCK keeps a pipe put in its place from blocking the open.
  fs::Fd file;
  if (ent.isRegular()) {
    file.reset(::openat(ent.dirFd, ent.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
      if (errno == ENOENT) return {};
      if (errno == ELOOP) return replacedFile(ent.path);
      return fs::pathError("open", ent.path, errno);
    }
    struct stat now {};
    if (::fstat(file.get(), &now) != 0) return fs::pathError("stat", ent.path, errno);
    if (!S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return replacedFile(ent.path);
  }

  Header h;
  h.name = ent.rel;
  if (ent.isDir()) {
    h.name.push_back('/');
    h.type = '5';
  } else {
    h.type = '0';
    h.size = static_cast<int64_t>(st.st_size);
  }
  h.mode = static_cast<int64_t>(st.st_mode & 07777);
  h.uid = static_cast<int64_t>(st.st_uid);
  h.gid = static_cast<int64_t>(st.st_gid);
  h.uname = owners.user(st.st_uid);
  h.gname = owners.group(st.st_gid);
  h.mtime = roundedSeconds(platform::modTime(st));
  if (Error e = packer.header(h)) return e;
  if (ent.isDir()) return {};
  if (st.st_size >= (1 << 20)) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return packer.content(file.get(), ent.path, static_cast<int64_t>(st.st_size));
}

// The tree to pack: the whole named path resolved once, so that a deploy directory reached
// through a symbolic link (a "current" pointing at a release) packs the tree it names.
// Links below the root are never followed. When the path cannot be resolved it is walked
// as named, and the walk reports why it cannot be examined.
std::string resolveRoot(const std::string& dir) {
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    std::string root = real;
    std::free(real);
    return root;
  }
  return fs::cleanPath(dir);
}

}  // namespace

Error tarGzDir(const std::string& dir, const Sink& sink, const PackOptions& opts) {
  const std::string root = resolveRoot(dir);
  const std::string shown = fs::cleanPath(opts.shownAs.empty() ? dir : opts.shownAs);
  auto scope = readArchiveScope(root, shown);
  if (!scope) return scope.error();
  Packer packer(sink, opts.threads);
  OwnerNames owners;

  // Skipped and ignored entries are dropped before they are looked at: an unreadable
  // node_modules or an ignored database directory owned by another user is no failure.
  const fs::PruneFn leftOut = [&scope](const std::string& rel) { return scope->leavesOut(rel); };

  Error err = fs::walk(
      root,
      [&](const fs::WalkEntry& ent, const Error& walkErr) -> Error {
        if (walkErr) return walkErr;
        if (ent.rel == ".") return {};
        if (!ent.isDir() && !ent.isRegular()) return {};

        return packEntry(packer, owners, ent);
      },
      leftOut, shown);
  if (err) return err;
  return packer.finish();
}

Error tarGzDir(const std::string& dir, int fd, const std::string& sinkName, const PackOptions& opts) {
  return tarGzDir(
      dir, [&](std::string_view bytes) { return fs::writeAll(fd, bytes, sinkName); }, opts);
}

}  // namespace zelmor::deploy
