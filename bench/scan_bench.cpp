// Times the three repository scanners over one tree:
//   bench_scan_bench DIR [RUNS]
// Prints the best wall time of each scanner over RUNS passes and the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "reposcan/envscan.hpp"
#include "reposcan/fileset.hpp"
#include "reposcan/framework.hpp"
#include "reposcan/secretscan.hpp"

using namespace zelmor::reposcan;

// Keeps the shortest of the runs passes and leaves in result the count from the last pass; if runs
// is zero or less, nothing runs, result is untouched and 1e100 comes back.
static double bestOf(int runs, const std::function<size_t()>& fn, size_t& result) {
  double best = 1e100;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    result = fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  dirFileSet fs(argv[1]);
  size_t n = 0;
  // n is reused by all three scanners; the framework count is taken but not printed.
  double tf = bestOf(
      runs, [&] { return DetectFramework(fs).size(); }, n);
  std::printf("DetectFramework  %.3f s\n", tf);
  double te = bestOf(
      runs, [&] { return ScanEnvVars(fs).size(); }, n);
  std::printf("ScanEnvVars      %.3f s  (%zu names)\n", te, n);
  double ts = bestOf(
      runs, [&] { return ScanSecrets(fs).size(); }, n);
  std::printf("ScanSecrets      %.3f s  (%zu findings)\n", ts, n);
  // Read once after every scanner has run, so the peak (KiB on Linux) is that of the whole
  // process: the largest scanner's need plus the file set.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak memory      %.1f MiB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
