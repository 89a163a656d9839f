#pragma once
// Trees that a walk must cope with: one nested past the longest path the system takes, and two
// names of a directory exchanged over and over while the walk runs.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zelmor::testsupport {

// Creates `levels` directories named `elem`, each inside the one before, under root, and in
// the innermost one the file `file` holding `content`; returns the file's path relative to
// root. Every step goes through a descriptor, so the depth is not limited by the longest path
// the system takes. Returns "" (and fails the test) when a step fails.
std::string makeDeepTree(const std::string& root, const std::string& elem, int levels, const std::string& file,
                         const std::string& content);

// How many descriptors the process has open.
int openDescriptors();

// Exchanges the names a and b (paths in one file system) with renameat2(RENAME_EXCHANGE), over
// and over on a thread of its own, from construction until destruction.
class NameSwapper {
 public:
  NameSwapper(std::string a, std::string b);
  ~NameSwapper();
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // Exchanges done so far, and the errno of the first failed one (0 when none failed).
  std::uint64_t swaps() const { return swaps_.load(); }
  int failure() const { return failure_.load(); }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::atomic<int> failure_{0};
  std::thread thread_;
};

}  // namespace zelmor::testsupport
