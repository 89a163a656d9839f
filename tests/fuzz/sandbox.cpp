#include "sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>

namespace zelmor::fuzz {

namespace {
std::string g_dir;

void removeSandbox() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

// A tmpfs when the machine has one: the writers sync every file they replace, which costs
// milliseconds a file on a disk and next to nothing in memory, so a target that writes several
// files per input runs ten times as many inputs there. Else TMPDIR, else /tmp.
std::string sandboxParent() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  const char* base = std::getenv("TMPDIR");
  return base && *base == '/' ? base : "/tmp";
}

// atexit does not run when a target crashes, is killed or is stopped by a signal, which is
// exactly when a fuzz run ends early. A child of our own holds the read end of a pipe whose
// write end only this process has: when the process ends, however it ends, the child reads end
// of file and removes the sandbox. It leaves the terminal's process group, so a Ctrl-C meant
// for the target does not stop it first, and keeps no descriptor of ours but the pipe, so
// whoever reads the target's output is not kept waiting.
void removeWhenGone() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the normal exit still removes it
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(fds[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    char byte;
    while (::read(0, &byte, 1) != 0 && errno == EINTR) {
    }
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    ::_exit(0);
  }
  ::close(fds[0]);
  // fds[1] stays open (close-on-exec) until this process ends.
}

// libFuzzer's flags whose value names a file or a directory (-seed_inputs a comma-separated
// list of them, or @ and a file that lists them).
constexpr std::string_view kPathFlags[] = {
    "artifact_prefix",   "exact_artifact_path", "dict",      "merge_control_file", "features_dir", "data_flow_trace",
    "collect_data_flow", "mutation_graph_file", "stop_file", "seed_inputs"};

std::string absolute(std::string_view path, const std::string& cwd) {
  if (path.empty() || path.front() == '/') return std::string(path);
  return cwd + "/" + std::string(path);
}

std::string absoluteList(std::string_view list, const std::string& cwd) {
  if (list.starts_with('@')) return "@" + absolute(list.substr(1), cwd);
  std::string out;
  for (;;) {
    size_t comma = list.find(',');
    out += absolute(list.substr(0, comma), cwd);
    if (comma == std::string_view::npos) return out;
    out += ',';
    list.remove_prefix(comma + 1);
  }
}

// One argument after the program's as libFuzzer should see it from inside the sandbox.
std::string resolveArg(std::string_view arg, const std::string& cwd) {
  if (!arg.starts_with('-')) return absolute(arg, cwd);
  const size_t eq = arg.find('=');
  if (arg.starts_with("--") || eq == std::string_view::npos) return std::string(arg);
  const std::string_view name = arg.substr(1, eq - 1), value = arg.substr(eq + 1);
  for (std::string_view flag : kPathFlags)
    if (name == flag)
      return std::string(arg.substr(0, eq + 1)) +
             (flag == "seed_inputs" ? absoluteList(value, cwd) : absolute(value, cwd));
  return std::string(arg);
}

// The modes in which libFuzzer runs the inputs in child processes that it starts with the
// program's path as it was called (argv[0], which LLVMFuzzerInitialize may not change).
bool startsChildren(std::string_view arg) {
  for (std::string_view flag :
       {"-jobs=", "-fork=", "-merge=", "-set_cover_merge=", "-minimize_crash=", "-cleanse_crash="})
    if (arg.starts_with(flag) && arg.find_first_not_of('0', flag.size()) != std::string_view::npos) return true;
  return false;
}
}  // namespace

const std::string& sandbox(int* argc, char*** argv) {
  if (!g_dir.empty()) return g_dir;
  const std::string cwd = std::filesystem::current_path().string();
  // Kept for the rest of the process: libFuzzer holds on to the new command line.
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  bool runsChildren = false;
  for (int i = 0; i < *argc; ++i) {
    args.push_back(i == 0 ? std::string((*argv)[0]) : resolveArg((*argv)[i], cwd));
    runsChildren = runsChildren || startsChildren((*argv)[i]);
  }
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  *argv = pointers.data();

  std::string tmpl = sandboxParent() + "/zelmor-fuzz-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_dir = tmpl;
  std::atexit(removeSandbox);
  removeWhenGone();
  const std::string home = g_dir + "/home", config = g_dir + "/config", tmp = g_dir + "/tmp", work = g_dir + "/work";
  for (const std::string& d : {home, config, tmp, work}) std::filesystem::create_directories(d);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // Port 9 on loopback: nothing listens there in any environment we run in, so a request
  // fails at once without leaving the machine.
  ::setenv("ZELMOR_API", "http://127.0.0.1:9", 1);
  ::setenv("ZELMOR_TOKEN", "fuzz-token", 1);
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  if (!runsChildren && ::chdir(work.c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
  return g_dir;
}

const std::string& sandbox() {
  if (g_dir.empty()) {
    // Set up later, the command line would already have been read from the wrong directory.
    std::fputs("fuzz::sandbox(argc, argv) must set the process up from LLVMFuzzerInitialize\n", stderr);
    std::abort();
  }
  return g_dir;
}

void putFile(const std::string& path, std::string_view data) {
  std::string full = path.starts_with('/') ? path : sandbox() + "/work/" + path;
  ::unlink(full.c_str());
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(full.c_str());
    std::abort();
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) {
      std::perror(full.c_str());
      std::abort();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

std::vector<std::string_view> splitNul(const uint8_t* data, size_t size) {
  std::vector<std::string_view> out;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (;;) {
    size_t z = s.find('\0');
    out.push_back(s.substr(0, z));
    if (z == std::string_view::npos) break;
    s.remove_prefix(z + 1);
  }
  return out;
}

}  // namespace zelmor::fuzz
