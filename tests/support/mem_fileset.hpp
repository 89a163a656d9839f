#pragma once
// A source tree held in memory, for tests of code that reads trees through reposcan::FileSet.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reposcan/fileset.hpp"

namespace zelmor::testsupport {

class MemFileSet final : public reposcan::FileSet {
 public:
  MemFileSet() = default;
  MemFileSet(std::initializer_list<std::pair<const std::string, std::string>> files);

  // Adds (or replaces) a readable file.
  MemFileSet& add(const std::string& path, std::string content);
  // Adds a file that exists (HasFile, Walk) but cannot be read.
  MemFileSet& addUnreadable(const std::string& path);

  bool HasFile(std::string_view rel) const override;
  std::optional<std::string> ReadFile(std::string_view rel) const override;
  // Files in the order of a directory walk: component by component, each directory's entries
  // sorted bytewise (so "a/b.txt" comes before "a.txt").
  void Walk(const std::function<bool(const std::string& rel)>& fn) const override;

  // Every path passed to ReadFile, in call order.
  const std::vector<std::string>& reads() const { return reads_; }

 private:
  std::map<std::string, std::optional<std::string>> files_;
  mutable std::vector<std::string> reads_;
};

}  // namespace zelmor::testsupport
