#include "agent/upgrade.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "agent/notice.hpp"
#include "base/environment.hpp"
#include "base/fd.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_temp.hpp"
#include "base/http.hpp"
#include "base/platform.hpp"
#include "base/process.hpp"
#include "base/sha256.hpp"
#include "base/term.hpp"
#include "base/text.hpp"
#include "build_info.hpp"

namespace zelmor::agent {

namespace {

// The new executable is staged beside the one it replaces under "<prefix><pid>-<random>",
// so that concurrent upgrades never share a file and one left by a killed upgrade is known by
// its dead process (and removed by the next upgrade).
constexpr std::string_view kStagePattern = ".zelmor-upgrade-next-*";
// The single staging name of earlier builds; one left behind by a killed upgrade goes once
// it is old enough that no upgrade can still be writing it.
constexpr const char* kOldStagedName = ".zelmor-upgrade-next";
constexpr time_t kOldStagedAge = 60;
// How long the new executable has to answer --version before it counts as no program.
constexpr auto kVersionCheckLimit = std::chrono::seconds(5);

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int64_t parsePart(std::string_view part) {
  while (!part.empty() && !isDigit(part.front())) part.remove_prefix(1);
  while (!part.empty() && !isDigit(part.back())) part.remove_suffix(1);
  if (part.empty()) return 0;
  int64_t n = 0;
  bool overflow = false;
  for (char c : part) {
    if (!isDigit(c)) return 0;
    const int d = c - '0';
    if (overflow) continue;
    if (n > (std::numeric_limits<int64_t>::max() - d) / 10)
      overflow = true;
    else
      n = n * 10 + d;
  }
  return overflow ? std::numeric_limits<int64_t>::max() : n;
}

void emit(const Sink& sink, std::string_view text) {
  if (sink) sink(text);
}

// Streams the body of `url` into the open temporary file while hashing it; returns the
// hexadecimal SHA-256 of what was written. A failed write comes back as `writeErr`.
Result<std::string> downloadTo(const std::string& url, fs::TempFile& file, std::chrono::milliseconds timeout,
                               Error& writeErr) {
  http::Request req;
  req.url = url;
  req.timeout = timeout;
  Sha256 hasher;
  const http::HeadHandler onHead = [&](const http::Response& head) -> Result<http::BodySink> {
    if (head.status < 200 || head.status > 299) return Error(text::format("HTTP %d", head.status));
    return http::BodySink([&](std::string_view chunk) -> Error {
      if (Error e = fs::writeAll(file.fd(), chunk, file.path())) {
        writeErr = e;
        return e;
      }
      hasher.update(chunk);
      return {};
    });
  };
  auto resp = http::send(req, onHead);
  if (!resp) return resp.error();
  return hasher.hexDigest();
}

}  // namespace

std::string cliDownloadBase() {
  std::string base = text::trimSpace(environment::value("ZELMOR_CLI_BASE_URL"));
  if (base.empty()) base = build::kDefaultCLIBase;
  return text::trimTrailingSlashes(base);
}

Result<std::string> httpGet(const std::string& url, std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = url;
  req.timeout = timeout;
  auto resp = http::send(req);
  if (!resp) return resp.error();
  if (resp->status < 200 || resp->status > 299) return Error(text::format("HTTP %d", resp->status));
  return std::move(resp->body);
}

Result<std::string> fetchLatestVersion(std::chrono::milliseconds timeout) {
  auto body = httpGet(cliDownloadBase() + "/latest/version.txt", timeout);
  if (!body) return body.error();
  return text::trimSpace(*body);
}

std::string platformAsset() {
#if ZELMOR_MACOS
  constexpr const char* os = "darwin";
#elif defined(__linux__)
  constexpr const char* os = "linux";
#elif defined(__FreeBSD__)
  constexpr const char* os = "freebsd";
#else
  constexpr const char* os = "unknown";
#endif
#if defined(__x86_64__)
  constexpr const char* arch = "amd64";
#elif defined(__aarch64__)
  constexpr const char* arch = "arm64";
#elif defined(__i386__)
  constexpr const char* arch = "386";
#elif defined(__arm__)
  constexpr const char* arch = "arm";
#else
  constexpr const char* arch = "unknown";
#endif
  return text::format("zelmor_%s_%s", os, arch);
}

std::string checksumFor(std::string_view list, std::string_view name) {
  for (const auto& line : text::split(list, "\n")) {
    auto f = text::fields(line);
    if (f.size() == 2 && f[1] == name) return f[0];
  }
  return "";
}

std::array<int64_t, 3> parseVer(std::string_view textIn) {
  std::string s = text::trimSpace(textIn);
  std::string_view v = s;
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::array<int64_t, 3> out{0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    if (i == 2) {
      out[i] = parsePart(v);  // the last part keeps any further dots
      break;
    }
    const size_t dot = v.find('.');
    out[i] = parsePart(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

bool versionLess(std::string_view a, std::string_view b) {
  const auto x = parseVer(a), y = parseVer(b);
  for (size_t i = 0; i < 3; ++i)
    if (x[i] != y[i]) return x[i] < y[i];
  return false;
}

namespace {

// Removes the staging file of an earlier build's upgrade that was killed.
void removeOldStaging(const std::string& dir) {
  const std::string path = fs::join(dir, kOldStagedName);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime + kOldStagedAge < ::time(nullptr))
    ::unlink(path.c_str());
}

// Stages a copy of `source` (mode 0755) beside `target` and renames it over the target, once
// `check` accepts it. A rename within one directory is atomic, and unlike writing into the
// file it also works while the old executable is running: never in place.
Error stageAndRename(const std::string& source, const std::string& target, const fs::AtomicFile::CheckFn& check) {
  removeOldStaging(fs::dirName(target));
  auto staged = fs::AtomicFile::create(target, fs::WriteOptions::executable(kStagePattern));
  if (!staged) return staged.error();
  fs::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fs::pathError("open", source, errno);
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::pathError("read", source, errno);
    }
    if (Error e = staged->write(std::string_view(buf, static_cast<size_t>(n)))) return e;
  }
  return staged->commit(check);
}

// Only a refusal of the user's rights makes sudo worth asking for; a full disk, a file-size
// limit or a read-only file system fail the same way with it.
bool needsPrivilege(const Error& e) {
  const auto* p = e.find<fs::PathError>();
  return p != nullptr && (p->err == EACCES || p->err == EPERM);
}

// Whether the file system holding `dir` lets programs run from it (no "noexec" mount); yes
// when it cannot be told.
bool allowsPrograms(const std::string& dir) {
#ifdef ST_NOEXEC
  struct statvfs sv {};
  return ::statvfs(dir.c_str(), &sv) != 0 || (sv.f_flag & ST_NOEXEC) == 0;
#else
  (void)dir;
  return true;
#endif
}

}  // namespace

Error sudoInstall(const std::string& source, const std::string& destination, const std::string& sudo) {
  process::SpawnOptions opts;
  // With standard input redirected, sudo could not ask for a password: give it the terminal.
  fs::Fd tty;
  if (!term::stdinIsTerminal()) {
    tty.reset(::open("/dev/tty", O_RDONLY | O_CLOEXEC));
    if (tty) opts.inFd = tty.get();
  }
  Error err = process::run({sudo, "install", "-m", "755", source, destination}, opts);
  tty.reset();
  if (err) return err.wrapf(text::format("cannot install to %s: %v", destination, err));
  return {};
}

Error checkRunsHere(const std::string& staged, std::chrono::milliseconds limit) {
  auto notAProgram = [](const std::string& why) {
    return Error("the download is not a program for this machine (" + why + ") — aborting");
  };
  process::SpawnOptions quiet;
  quiet.in = quiet.out = quiet.err = process::Stdio::kNull;
  // In a group of its own, with this process as the subreaper of whatever leaves the group: a
  // download that starts children leaves none of them running, once it answered, after the
  // time-out, or when the upgrade itself is stopped.
  auto st = process::runGroupFor({staged, "--version"}, quiet, limit);
  if (!st) return notAProgram(st.error().message());
  if (!*st)
    return notAProgram(text::format("no answer to --version within %d seconds",
                                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  if (!(*st)->success()) return notAProgram("--version gave " + (*st)->text());
  return {};
}

Error replaceBinary(const std::string& source, const std::string& target, const InstallOptions& opts) {
  Error err = stageAndRename(source, target, opts.check);
  if (!err) return {};
  if (!needsPrivilege(err)) return err;
  // sudo installs the download itself, so the download is what gets tried; it must be able
  // to run where it lies.
  if (opts.check) {
    const std::string dir = fs::dirName(source);
    if (!allowsPrograms(dir))
      return Error(text::format(
          "cannot try the download before installing it: %s does not allow running programs (set TMPDIR to a "
          "directory that does) — aborting",
          dir));
    if (Error e = opts.check(source)) return e;
  }
  emit(opts.notice, text::format("Installing to %s (needs sudo)\n", target));
  return sudoInstall(source, target, opts.sudo);
}

void refreshSkillsVia(const std::string& executable) {
  // The new executable refreshes the copies with its own skill text and version.
  (void)process::run({executable, "refresh-skills"});
}

Error upgrade(const UpgradeOptions& o) {
  const std::string version = o.version.empty() ? std::string(build::kVersion) : o.version;

  std::string latest;
  if (auto v = fetchLatestVersion(o.versionTimeout)) latest = std::move(*v);
  // The text is printed and decides what gets installed: one that could steer the terminal
  // is not from a release, and nothing is fetched on its word.
  if (!latest.empty() && !isDisplayableVersion(latest))
    return Error(text::format("the published version %q holds control characters — aborting", latest));
  if (version != "dev" && !latest.empty() && !versionLess(version, latest)) {
    emit(o.out, text::format("Already up to date (%s).\n", version));
    return {};
  }

  const std::string asset = platformAsset();
  const std::string prefix = cliDownloadBase() + "/latest/";
  emit(o.out, text::format("Downloading %s%s …\n", prefix, asset));

  // The download goes to a private file (mode 0600, 0700 once written) that is removed on every
  // way out.
  auto tmp = fs::TempFile::create("zelmor-upgrade-*");
  if (!tmp) return tmp.error();
  Error writeErr;
  auto digest = downloadTo(prefix + asset, *tmp, o.downloadTimeout, writeErr);
  if (writeErr) return writeErr;
  if (!digest) return digest.error().wrapf(text::format("download failed: %v", digest.error()));
  // Still private, but runnable: the sudo path tries this very file before installing it.
  if (::fchmod(tmp->fd(), 0700) != 0) return fs::pathError("chmod", tmp->path(), errno);
  if (Error e = tmp->close()) return e;

  // Nothing is installed, and so nothing is ever run, unless its digest is the published one.
  auto list = httpGet(prefix + "checksums.txt", o.checksumTimeout);
  if (!list)
    return list.error().wrapf(
        text::format("checksum list unavailable — aborting (the download cannot be verified): %v", list.error()));
  const std::string want = checksumFor(*list, asset);
  if (want.empty())
    return Error(text::format("no checksum published for %s — aborting (the download cannot be verified)", asset));
  if (!text::equalFold(want, *digest)) return Error("checksum mismatch — aborting (the download may be corrupted)");

  std::string target = o.executable;
  if (target.empty()) {
    auto exe = process::executablePath();
    if (!exe) return exe.error();
    target = std::move(*exe);
  }
  // Through a symbolic link, the file it points to is what gets replaced.
  if (char resolved[PATH_MAX]; ::realpath(target.c_str(), resolved) != nullptr) target = resolved;

  // A file that runs here answers --version; anything else (a text page, an empty file, a
  // build for another machine) would leave no working program behind the rename.
  const fs::AtomicFile::CheckFn runsHere = [](const std::string& staged) {
    return checkRunsHere(staged, kVersionCheckLimit);
  };
  if (Error e = replaceBinary(tmp->path(), target, InstallOptions{.notice = o.err, .sudo = o.sudo, .check = runsHere}))
    return e;

  emit(o.out, text::okLine("Updated to %s — %s", latest.empty() ? std::string("latest") : latest, target));
  if (o.refreshSkills) refreshSkillsVia(target);
  return {};
}

}  // namespace zelmor::agent
