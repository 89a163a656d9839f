// Times the JSON reader on generated documents of several shapes and sizes, and the
// rewrite of an agent configuration file, in fresh processes:
//
//   bench_json_bench [RUNS] [--sizes 1,4] [--shapes wide,nested,array,strings]
//                    [--baseline OTHER_BENCH_BINARY] [--baseline-cap SECONDS]
//
// Shapes (each generated to the size asked, in MiB):
//   wide     one object of short members ({"k0000001":"v1",...}: about 67,000 per MiB)
//   nested   an array of chains nested 64 deep, objects and arrays in turn
//   array    one array of numbers, texts, booleans and nulls
//   strings  an object of 64 KiB texts holding escapes and non-ASCII characters
// Operations:
//   parse       json::parse (platform replies, agent server messages)
//   generic     json::parseGeneric, numbers as doubles (the --json re-encoding)
//   as-written  json::parseGeneric, numbers kept as written (agent configuration files)
//   decode      json::decode into a map of texts (wide only: a reply's env map)
//   setup       agent::upsertJSONConfig on .cursor/mcp.json holding the wide object as its
//               "mcpServers", written as the program writes it (wide, 1 MiB at most: the
//               largest file that command reads)
//   codex       agent::writeCodexTOML on .codex/config.toml holding one inline table of the
//               wide shape's size (wide only, 1 MiB at most: `t = { k0 = 0, k1 = 1, ... }`)
//
// Each measurement runs in a process of its own (`--one SHAPE MIB OP` prints its seconds), so
// one case's memory does not weigh on the next. With --baseline, another build of this program
// (say, one built from an earlier commit) measures the same cases, the two taking turns in every
// round; a baseline sample over --baseline-cap seconds (default 60) is its last for that case.
// Reported: the median wall and CPU time of each side (CPU time moves far less with the load
// of a shared machine), each size's ratio to the first size, and with --baseline the ratio
// baseline / this build.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent/setup.hpp"
#include "base/json.hpp"

extern char** environ;

namespace {

using namespace zelmor;

std::string number(size_t i, int width) {
  std::string s = std::to_string(i);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

std::string wideObject(size_t bytes, const char* sep = ",", const char* colon = ":", const char* lead = "") {
  std::string out = "{";
  for (size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += sep;
    out += lead;
    out += "\"k" + number(i, 7) + "\"" + colon + "\"v" + std::to_string(i) + "\"";
  }
  return out + "}";
}

std::string nested(size_t bytes) {
  std::string out = "[";
  for (size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    std::string close;
    for (int d = 0; d < 64; ++d) {
      if (d % 2 == 0) {
        out += "{\"d" + std::to_string(d) + "\":";
        close += '}';
      } else {
        out += "[" + std::to_string(i) + ",";
        close += ']';
      }
    }
    out += "true";
    std::reverse(close.begin(), close.end());
    out += close;
  }
  return out + "]";
}

std::string longArray(size_t bytes) {
  const char* items[] = {"0", "1.5", "-2e3", "\"text\"", "true", "null", "123456789012", "-0.001"};
  std::string out = "[";
  for (size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += items[i % 8];
  }
  return out + "]";
}

std::string longStrings(size_t bytes) {
  std::string piece = "plain text \\n\\t \\\"quoted\\\" caf\xC3\xA9 \\u00e9\\u2028 \xF0\x9F\x98\x80 ";
  std::string text;
  while (text.size() < 64 * 1024) text += piece;
  std::string out = "{";
  for (size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    out += "\"s" + std::to_string(i) + "\":\"" + text + "\"";
  }
  return out + "}";
}

std::string generate(const std::string& shape, size_t bytes) {
  if (shape == "wide") return wideObject(bytes);
  if (shape == "nested") return nested(bytes);
  if (shape == "array") return longArray(bytes);
  if (shape == "strings") return longStrings(bytes);
  std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
  std::exit(2);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU time of this process: on a loaded machine it moves far less than the wall time.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Sample {
  double wall = -1, cpu = -1;  // negative: the case does not apply
};

// Times `rewrite` of the configuration file `rel` (holding `content`) in a project of its own,
// made in the temporary directory and removed after; prints the wall and CPU seconds.
int timeRewrite(const std::string& rel, const std::string& content, const std::function<Error()>& rewrite) {
  const auto dir = std::filesystem::temp_directory_path() / ("json_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories((dir / rel).parent_path());
  std::ofstream(dir / rel, std::ios::binary) << content;
  std::filesystem::current_path(dir);
  const double t0 = now(), c0 = cpuNow();
  Error err = rewrite();
  const double t = now() - t0, c = cpuNow() - c0;
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  if (err) {
    std::fprintf(stderr, "%s: %s\n", rel.c_str(), err.message().c_str());
    return 1;
  }
  std::printf("%.6f %.6f\n", t, c);
  return 0;
}

// One measurement: prints the wall and CPU seconds, or "-" when the case does not apply.
int measureOne(const std::string& shape, double mib, const std::string& op) {
  const auto bytes = static_cast<size_t>(mib * 1024 * 1024);
  if (op == "setup" || op == "codex") {
    if (shape != "wide" || bytes > 1024 * 1024) return std::puts("-"), 0;
    if (op == "setup") {
      // The file as the program writes it (two-space indent), a little under the size asked so
      // that its rewrite with one more server stays within what the command reads.
      std::string servers = wideObject(bytes - 4096 - 40, ",\n    ", ": ", "");
      return timeRewrite(
          ".cursor/mcp.json", "{\n  \"mcpServers\": {\n    " + servers.substr(1, servers.size() - 2) + "\n  }\n}\n",
          [] {
            return agent::upsertJSONConfig(".cursor/mcp.json", "mcpServers", json::Value{{"command", "zelmor"}});
          });
    }
    std::string table = "t = {";
    for (size_t k = 0; table.size() < bytes - 4096; ++k)
      table += (k ? ", k" : " k") + std::to_string(k) + " = " + std::to_string(k);
    return timeRewrite(".codex/config.toml", table + " }\n",
                       [] { return agent::writeCodexTOML(".codex/config.toml"); });
  }
  if (op == "decode" && shape != "wide") return std::puts("-"), 0;
  const std::string text = generate(shape, bytes);
  const double t0 = now(), c0 = cpuNow();
  bool ok = false;
  if (op == "parse") {
    ok = json::parse(text).has_value();
  } else if (op == "generic") {
    ok = json::parseGeneric(text).has_value();
  } else if (op == "as-written") {
    ok = json::parseGeneric(text, json::Numbers::kAsWritten).has_value();
  } else if (op == "decode") {
    std::map<std::string, std::string> env;
    ok = !json::decode(text, env);
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  const double t = now() - t0, c = cpuNow() - c0;
  if (!ok) {
    std::fprintf(stderr, "%s %s: not read\n", shape.c_str(), op.c_str());
    return 1;
  }
  std::printf("%.6f %.6f\n", t, c);
  return 0;
}

// Runs `binary --one shape mib op` and reads its answer.
Sample runOne(const std::string& binary, const std::string& shape, double mib, const std::string& op) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const std::string size = std::to_string(mib);
  std::vector<std::string> argv = {binary, "--one", shape, size, op};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, args.data(), environ) != 0) {
    std::perror(binary.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s --one %s %s %s failed\n", binary.c_str(), shape.c_str(), size.c_str(), op.c_str());
    std::exit(1);
  }
  Sample got;
  if (out.rfind('-', 0) != 0) std::sscanf(out.c_str(), "%lf %lf", &got.wall, &got.cpu);
  return got;
}

double median(std::vector<double> xs) {
  if (xs.empty()) return -1;
  std::sort(xs.begin(), xs.end());
  const size_t n = xs.size();
  return n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string seconds(double s) {
  if (s < 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f s", s);
  return buf;
}

std::string ratio(double a, double b) {
  if (a < 0 || b <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--one") return measureOne(args[1], std::atof(args[2].c_str()), args[3]);

  int runs = 3;
  std::vector<std::string> sizes = {"1", "4"};
  std::vector<std::string> shapes = {"wide", "nested", "array", "strings"};
  const std::vector<std::string> ops = {"parse", "generic", "as-written", "decode", "setup", "codex"};
  std::string baseline;
  double cap = 60;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--sizes" && hasValue)
      sizes = splitList(args[++i]);
    else if (args[i] == "--shapes" && hasValue)
      shapes = splitList(args[++i]);
    else if (args[i] == "--baseline" && hasValue)
      baseline = args[++i];
    else if (args[i] == "--baseline-cap" && hasValue)
      cap = std::atof(args[++i].c_str());
    else if (i == 0 && std::atoi(args[i].c_str()) > 0)
      runs = std::atoi(args[i].c_str());
    else {
      std::fprintf(stderr,
                   "usage: %s [RUNS] [--sizes 1,4] [--shapes wide,nested,array,strings] [--baseline BINARY] "
                   "[--baseline-cap SECONDS]\n",
                   argv[0]);
      return 2;
    }
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  // (shape, op, size) -> samples of this build and of the baseline.
  struct Samples {
    std::vector<double> wall, cpu, baseWall, baseCPU;
  };
  std::map<std::string, Samples> samples;
  std::map<std::string, bool> capped;
  for (int round = 0; round < runs; ++round) {
    for (const auto& shape : shapes)
      for (const auto& op : ops)
        for (const auto& size : sizes) {
          const std::string key = shape + " " + op + " " + size;
          const double mib = std::atof(size.c_str());
          Samples& got = samples[key];
          const bool baselineRuns = !baseline.empty() && !capped[key];
          auto runBaseline = [&] {
            const Sample t = runOne(baseline, shape, mib, op);
            if (t.wall < 0) return;
            got.baseWall.push_back(t.wall);
            got.baseCPU.push_back(t.cpu);
            if (t.wall > cap) capped[key] = true;
          };
          // The sides take turns going first.
          if (baselineRuns && round % 2 == 1) runBaseline();
          if (const Sample t = runOne(self, shape, mib, op); t.wall >= 0) {
            got.wall.push_back(t.wall);
            got.cpu.push_back(t.cpu);
          }
          if (baselineRuns && round % 2 == 0) runBaseline();
        }
  }

  const bool compared = !baseline.empty();
  std::printf("| shape | operation | MiB | wall | CPU |%s wall / CPU to %s MiB |\n",
              compared ? " baseline wall | baseline CPU | baseline / this (wall / CPU) |" : "", sizes.front().c_str());
  std::printf("|---|---|---|---|---|%s---|\n", compared ? "---|---|---|" : "");
  for (const auto& shape : shapes)
    for (const auto& op : ops) {
      const Samples& first = samples[shape + " " + op + " " + sizes.front()];
      const double firstWall = median(first.wall), firstCPU = median(first.cpu);
      for (const auto& size : sizes) {
        const Samples& got = samples[shape + " " + op + " " + size];
        if (got.wall.empty()) continue;
        const double wall = median(got.wall), cpu = median(got.cpu);
        std::printf("| %s | %s | %s | %s | %s | ", shape.c_str(), op.c_str(), size.c_str(), seconds(wall).c_str(),
                    seconds(cpu).c_str());
        if (compared) {
          const double bw = median(got.baseWall), bc = median(got.baseCPU);
          std::printf("%s (%zu) | %s | %s / %s | ", seconds(bw).c_str(), got.baseWall.size(), seconds(bc).c_str(),
                      ratio(bw, wall).c_str(), ratio(bc, cpu).c_str());
        }
        std::printf("%s / %s |\n", ratio(wall, firstWall).c_str(), ratio(cpu, firstCPU).c_str());
      }
    }
  return 0;
}
