#pragma once
// Pattern matching over log and page texts that may hold invalid UTF-8.
//
// RE2 lets an invalid byte match neither "." nor a negated class, where the diagnosis treats
// it as U+FFFD. Patterns therefore run over a copy in which each invalid byte is replaced,
// and every offset found there is mapped back to the original text: matches, cuts and
// replacements keep the text's own bytes (and byte counts).
#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::diagnose::detail {

// Compiles a pattern that is known to be valid; a broken one is a programming error caught
// by the tests (it then matches nothing).
std::unique_ptr<const RE2> compile(std::string_view pattern);

class Subject {
 public:
  explicit Subject(std::string_view original);
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  std::string_view original() const { return orig_; }
  // The text the patterns see.
  std::string_view view() const { return sanitized_ ? std::string_view(copy_) : orig_; }
  // An offset in view() as an offset in original(). Offsets RE2 reports fall on code point
  // boundaries, so never inside a replacement.
  size_t toOriginal(size_t pos) const;

 private:
  std::string_view orig_;
  bool sanitized_ = false;
  std::string copy_;
  std::vector<size_t> marks_;  // offsets in copy_ where a replacement for one byte begins
};

struct Match {
  size_t begin = 0, end = 0;        // of the whole match, in the view
  std::vector<std::string> groups;  // whole match first, then each group; "" when unused
};

// The leftmost match at or after `from` (an offset in the view); groups hold original bytes
// (only the whole match unless `withGroups`).
bool find(const RE2& re, const Subject& s, size_t from, Match& m, bool withGroups = true);

// Every match of `re` replaced by `with`; the text between matches kept byte for byte.
std::string replaceAll(const RE2& re, std::string_view text, std::string_view with);

}  // namespace zelmor::diagnose::detail
