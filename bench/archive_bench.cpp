// Times tarGzDir against `tar --sort=name -cf - DIR | gzip -6` on the same tree and reports
// the wall-time ratio and the peak resident memory of each side.
//
//   bench_archive_bench DIR [RUNS]      (make DIR with bench/gen_tree.sh)
//
// Each side runs RUNS times (default 3) after one warm-up pass of each, alternating, in
// fresh processes; the best wall time and the highest peak memory are reported. Both write
// to /dev/null so that only reading, packing and compressing are measured.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deploy/archive.hpp"

extern char** environ;

namespace {

struct Sample {
  double seconds = 0;
  long maxRssKiB = 0;  // the largest single process
  long long bytes = -1;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pid_t spawn(const std::vector<std::string>& argv, int in, int out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror(argv[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

long waitRss(pid_t pid) {
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child %d failed\n", static_cast<int>(pid));
    std::exit(1);
  }
  return ru.ru_maxrss;
}

Sample runOurs(const std::string& self, const std::string& dir) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) std::exit(1);
  double t0 = now();
  pid_t pid = spawn({self, "--pack", dir}, -1, pipefd[1]);
  close(pipefd[1]);
  char buf[64] = {};
  ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
  close(pipefd[0]);
  Sample s;
  s.maxRssKiB = waitRss(pid);
  s.seconds = now() - t0;
  s.bytes = n > 0 ? std::atoll(buf) : -1;
  return s;
}

Sample runPipeline(const std::string& dir) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) std::exit(1);
  double t0 = now();
  pid_t tar = spawn({"tar", "--sort=name", "-cf", "-", "-C", dir, "."}, -1, p[1]);
  pid_t gz = spawn({"gzip", "-6"}, p[0], devnull);
  close(p[0]);
  close(p[1]);
  long r1 = waitRss(tar);
  long r2 = waitRss(gz);
  Sample s;
  s.seconds = now() - t0;
  s.maxRssKiB = std::max(r1, r2);
  close(devnull);
  return s;
}

// Child mode: pack DIR to /dev/null and print the archive's size on standard output.
int packOnly(const std::string& dir) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  long long total = 0;
  zelmor::Error e = zelmor::deploy::tarGzDir(dir, [&](std::string_view b) -> zelmor::Error {
    total += static_cast<long long>(b.size());
    while (!b.empty()) {
      ssize_t n = write(devnull, b.data(), b.size());
      if (n <= 0) return zelmor::Error("write /dev/null failed");
      b.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
  if (e) {
    std::fprintf(stderr, "tarGzDir: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("%lld\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pack") == 0) return packOnly(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;

  runOurs(self, dir);  // warm the page cache and both code paths
  runPipeline(dir);
  Sample ours{1e300, 0}, pipe{1e300, 0};
  for (int i = 0; i < runs; ++i) {
    Sample a = runOurs(self, dir);
    Sample b = runPipeline(dir);
    ours.seconds = std::min(ours.seconds, a.seconds);
    ours.maxRssKiB = std::max(ours.maxRssKiB, a.maxRssKiB);
    ours.bytes = a.bytes;
    pipe.seconds = std::min(pipe.seconds, b.seconds);
    pipe.maxRssKiB = std::max(pipe.maxRssKiB, b.maxRssKiB);
  }
  std::printf("tarGzDir              : %8.2f s  peak %7.1f MiB  archive %lld bytes\n", ours.seconds,
              ours.maxRssKiB / 1024.0, ours.bytes);
  std::printf("tar --sort=name|gzip -6: %8.2f s  peak %7.1f MiB (largest of the two processes)\n", pipe.seconds,
              pipe.maxRssKiB / 1024.0);
  std::printf("wall-time ratio       : %8.3f (target <= 1.10); peak memory target < 32 MiB\n",
              ours.seconds / pipe.seconds);
  return 0;
}
