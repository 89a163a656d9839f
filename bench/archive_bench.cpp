// Times tarGzDir against `tar --sort=name -cf - DIR | gzip -6` and, where pigz is
// installed, `tar --sort=name -cf - DIR | pigz -6` on the same tree, and reports the
// wall-time ratios and the peak resident memory of each side.
//
//   bench_archive_bench DIR [RUNS] [--one-core] [--baseline OTHER_BENCH_BINARY]
//
// (make DIR with bench/gen_tree.sh.) Each side runs RUNS times (default 3) after one
// warm-up pass of each, in fresh processes, the sides taking turns so that a load that
// comes and goes on a shared machine falls on all of them; the best and the median wall
// time, the median CPU time (user and system, all processes of the side) and the highest
// peak memory are reported. All write to /dev/null so that only reading, packing and
// compressing are measured.
//
// --one-core pins the benchmark and every process it starts to one core (the first it may
// run on), as `taskset -c 0` would. --baseline adds another build of this program (say,
// one built from an earlier commit) as a side: its tarGzDir packs the same tree, and the
// ratio and the archive sizes of the two builds are reported.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "deploy/archive.hpp"

extern char** environ;

namespace {

struct Sample {
  double seconds = 0;
  long maxRssKiB = 0;  // the largest single process
  double cpu = 0;      // user and system time of all its processes
  long long bytes = -1;
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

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

double seconds(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Waits for the child; returns its peak resident memory and adds its CPU time to *cpu.
long waitRss(pid_t pid, double* cpu) {
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child %d failed\n", static_cast<int>(pid));
    std::exit(1);
  }
  *cpu += seconds(ru.ru_utime) + seconds(ru.ru_stime);
  return ru.ru_maxrss;
}

// A bench binary in --pack mode: it prints the archive size on standard output.
Sample runPacker(const std::string& binary, const std::string& dir) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) std::exit(1);
  double t0 = now();
  pid_t pid = spawn({binary, "--pack", dir}, -1, pipefd[1]);
  close(pipefd[1]);
  char buf[64] = {};
  ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
  close(pipefd[0]);
  Sample s;
  s.maxRssKiB = waitRss(pid, &s.cpu);
  s.seconds = now() - t0;
  s.bytes = n > 0 ? std::atoll(buf) : -1;
  return s;
}

Sample runPipeline(const std::string& dir, const std::string& compressor) {
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) std::exit(1);
  double t0 = now();
  pid_t tar = spawn({"tar", "--sort=name", "-cf", "-", "-C", dir, "."}, -1, p[1]);
  pid_t gz = spawn({compressor, "-6"}, p[0], devnull);
  close(p[0]);
  close(p[1]);
  Sample s;
  long r1 = waitRss(tar, &s.cpu);
  long r2 = waitRss(gz, &s.cpu);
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

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Pins this process, and so everything it starts, to the first core it may run on.
bool pinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

struct Side {
  std::string name;
  std::vector<Sample> samples;
  long maxRssKiB = 0;
  long long bytes = -1;

  void add(const Sample& s) {
    samples.push_back(s);
    maxRssKiB = std::max(maxRssKiB, s.maxRssKiB);
    if (s.bytes >= 0) bytes = s.bytes;
  }
  double best() const {
    double b = 1e300;
    for (const auto& s : samples) b = std::min(b, s.seconds);
    return b;
  }
  double median(double Sample::*field = &Sample::seconds) const {
    std::vector<double> t;
    for (const auto& s : samples) t.push_back(s.*field);
    std::sort(t.begin(), t.end());
    size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--pack") == 0) return packOnly(argv[2]);
  std::vector<std::string> pos;
  bool oneCore = false;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-core") == 0) {
      oneCore = true;
    } else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) {
      baseline = argv[++i];
    } else {
      pos.emplace_back(argv[i]);
    }
  }
  if (pos.empty() || pos.size() > 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS] [--one-core] [--baseline OTHER_BENCH_BINARY]\n", argv[0]);
    return 2;
  }
  const std::string dir = pos[0];
  const int runs = pos.size() > 1 ? std::max(1, std::atoi(pos[1].c_str())) : 3;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  if (oneCore && !pinToOneCore()) {
    std::fprintf(stderr, "cannot pin to one core\n");
    return 1;
  }
  const bool pigz = onPath("pigz");

  // The sides, in the order they take turns.
  std::vector<Side> sides;
  std::vector<std::function<Sample()>> runners;
  sides.push_back({"tarGzDir"});
  runners.push_back([&] { return runPacker(self, dir); });
  sides.push_back({"tar --sort=name | gzip -6"});
  runners.push_back([&] { return runPipeline(dir, "gzip"); });
  if (pigz) {
    sides.push_back({"tar --sort=name | pigz -6"});
    runners.push_back([&] { return runPipeline(dir, "pigz"); });
  }
  if (!baseline.empty()) {
    sides.push_back({"baseline tarGzDir"});
    runners.push_back([&] { return runPacker(baseline, dir); });
  }

  for (auto& r : runners) r();  // warm the page cache and every code path
  for (int i = 0; i < runs; ++i)
    for (size_t k = 0; k < sides.size(); ++k) sides[k].add(runners[k]());

  std::printf("%s, %d runs each%s\n", dir.c_str(), runs, oneCore ? ", pinned to one core" : "");
  for (const auto& s : sides) {
    std::printf("%-26s: best %8.2f s  median %8.2f s  CPU %8.2f s  peak %7.1f MiB", s.name.c_str(), s.best(),
                s.median(), s.median(&Sample::cpu), s.maxRssKiB / 1024.0);
    if (s.bytes >= 0) std::printf("  archive %lld bytes", s.bytes);
    std::printf("\n");
  }
  const Side& ours = sides[0];
  for (size_t k = 1; k < sides.size(); ++k)
    std::printf("ratio to %-17s: best %6.3f  median %6.3f\n", sides[k].name.c_str(), ours.best() / sides[k].best(),
                ours.median() / sides[k].median());
  if (!pigz) std::printf("pigz is not installed: no pigz side (apt-get install pigz)\n");
  if (!baseline.empty() && sides.back().bytes > 0)
    std::printf("archive size against the baseline: %+.3f %%\n",
                100.0 * (static_cast<double>(ours.bytes) / static_cast<double>(sides.back().bytes) - 1));
  std::printf(
      "targets: <= 0.40 x gzip and <= 1.10 x pigz on 8 cores, no slower than the baseline on one core, "
      "peak memory < 32 MiB\n");
  return 0;
}
