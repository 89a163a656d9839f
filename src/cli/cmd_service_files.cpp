#include "cli/cmd_service_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "api/files.hpp"
#include "api/resolve.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/http.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// A download on its way to a file goes to a file beside it that no one sees, which takes its
// place only once the whole body arrived: until then an existing file stays as it was, and a
// failed or killed download leaves nothing behind. A new file gets 0666 less the umask, as
// creating it would, and an existing one keeps its permissions. The name taken from the
// remote path is a file of the user's tree like any other, where a device or FIFO (a cloned
// tree can hold one) is refused; what -o names is judged apart (below).
Result<fs::AtomicFile> createDownload(const std::string& local) {
  return fs::AtomicFile::create(local, fs::WriteOptions::userFile(0666).streamed());
}

}  // namespace

Error serviceFiles(const Args& args) {
  std::string volume;
  auto flagSet = newFlagSet("service files");
  flagSet.stringFlag(&volume, "volume", "", "volume id or mount path (default: the only volume)");
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  const std::string dir = ref->rest.empty() ? "/" : ref->rest[0];
  auto vol = api::resolveVolume(ref->client, ref->svc.ID, volume);
  if (!vol) return vol.error();

  auto read = api::listVolumeFiles(ref->client, ref->svc.ID, vol->ID, dir);
  if (!read) return read.error();
  const auto& listing = *read;
  std::string out =
      text::formatEscaped("%s  [%s%s]\n", vol->MountPath, vol->Kind, listing.Writable ? ", writable" : ", read-only");
  if (listing.Files) {
    for (const auto& f : *listing.Files) {
      if (f.IsDir)
        out += text::formatEscaped("  %s/\n", f.Name);
      else
        out += text::formatEscaped("  %-40s %d\n", f.Name, f.Size);
    }
  }
  writeOut(out);
  return {};
}

Error servicePull(const Args& args) {
  std::string volume, output;
  auto flagSet = newFlagSet("service pull");
  flagSet.stringFlag(&volume, "volume", "", "volume id or mount path");
  flagSet.stringFlag(&output, "o", "", "local output path (default: base name)");
  if (Error err = flagSet.parse(args)) return err;
  if (Error e = requireServiceRef(flagSet.args())) return e;
  // What -o names is judged before the login is read or anything is sent: a device, pipe or
  // open descriptor the user names (/dev/null, /dev/stdout) is written into, and a descriptor
  // is taken as it stands now, before a connection can take a number that was free.
  std::optional<fs::WritePlan> named;
  if (!output.empty()) {
    auto plan = fs::judgeWrite(output, fs::WriteOptions::userOutput());
    if (!plan) return plan.error();
    named.emplace(std::move(plan).value());
  }
  auto ref = refAndClient(flagSet.args());
  if (!ref) return ref.error();
  if (ref->rest.empty()) return Error("usage: zelmor service pull <ref> <remote-path> [-o local]");
  const std::string remote = ref->rest[0];
  auto vol = api::resolveVolume(ref->client, ref->svc.ID, volume);
  if (!vol) return vol.error();

  // The default name is the remote file's own and stays in the current directory; "/", "."
  // and ".." name directories, never a file to write.
  const std::string local = output.empty() ? fs::baseName(remote) : output;
  std::optional<fs::AtomicFile> staged;
  const auto open = [&]() -> Result<http::BodySink> {
    if (output.empty() && (local == "/" || local == "." || local == "..")) return fs::pathError("open", local, EISDIR);
    auto f = named ? fs::AtomicFile::open(std::move(*named)) : createDownload(local);
    if (!f) return f.error();
    fs::AtomicFile* sink = &staged.emplace(std::move(f).value());
    return http::BodySink([sink](std::string_view chunk) { return sink->write(chunk); });
  };
  if (Error e = api::downloadVolumeFile(ref->client, ref->svc.ID, vol->ID, remote, open)) return e;
  if (!staged) return Error("download failed: no reply body");
  const bool intoDescriptor = staged->way() == fs::WriteWay::kIntoDescriptor;
  if (Error e = staged->commit()) return e;
  // The stream that took the file holds it alone.
  if (intoDescriptor)
    okfTo(stderr, "saved %s", local);
  else
    okf("saved %s", local);
  return {};
}

Error servicePush(const Args& args) {
  std::string volume, dir;
  auto flagSet = newFlagSet("service push");
  flagSet.stringFlag(&volume, "volume", "", "volume id or mount path");
  flagSet.stringFlag(&dir, "dir", "/", "destination directory inside the volume");
  if (Error err = flagSet.parse(args)) return err;
  // A directory cannot be uploaded: refused before anything is asked of the platform.
  struct stat st {};
  if (flagSet.args().size() > 1 && ::stat(flagSet.args()[1].c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return zelmor::fs::pathError("open", flagSet.args()[1], EISDIR);
  auto ref = refAndClient(flagSet.args());
  if (!ref) return ref.error();
  if (ref->rest.empty()) return Error("usage: zelmor service push <ref> <local-file> [--dir /path]");
  const std::string local = ref->rest[0];
  auto vol = api::resolveVolume(ref->client, ref->svc.ID, volume);
  if (!vol) return vol.error();

  auto reader = http::fileReader(local);
  if (!reader) return reader.error();
  const std::string name = fs::baseName(local);
  if (Error e = api::uploadVolumeFile(ref->client, ref->svc.ID, vol->ID, dir, name, std::move(reader).value()))
    return e;
  okf("uploaded %s to %s%s", name, vol->MountPath, dir);
  return {};
}

}  // namespace zelmor::cli
