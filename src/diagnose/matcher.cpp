/*
 * Runs RE2 over a copy of a text in which each invalid UTF-8 byte is replaced by the three-byte
 * U+FFFD, then maps match offsets back to the original bytes. Subject builds the copy and a sorted
 * list of replacement offsets once. find and replaceAll match in Subject's view and cut their
 * results from the original text.
 */
#include "diagnose/matcher.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zelmor::diagnose::detail {

std::unique_ptr<const RE2> compile(std::string_view pattern) {
  RE2::Options opts;
  // With logging off, a pattern that fails to compile just leaves re.ok() false, which find treats
  // as no match.
  opts.set_log_errors(false);
  return std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
}

Subject::Subject(std::string_view original) : orig_(original) {
  // Valid text is matched in place with no copy, and toOriginal then returns offsets unchanged.
  if (text::validUTF8(original)) return;
  sanitized_ = true;
  copy_.reserve(original.size() + 16);
  size_t i = 0;
  while (i < original.size()) {
    const text::Rune r = text::decodeRune(original.substr(i));
    if (!r.valid) {
      marks_.push_back(copy_.size());
      // One byte becomes three, so each replacement adds two bytes. Its start goes into marks_,
      // and the scan keeps marks_ in increasing order for lower_bound.
      copy_ += "\xEF\xBF\xBD";
      i += 1;
    } else {
      copy_.append(original.substr(i, r.width));
      i += r.width;
    }
  }
}

size_t Subject::toOriginal(size_t pos) const {
  if (!sanitized_) return pos;
  // Each replacement that begins before pos made the copy two bytes longer.
  const size_t before = static_cast<size_t>(std::lower_bound(marks_.begin(), marks_.end(), pos) - marks_.begin());
  return pos - 2 * before;
}

bool find(const RE2& re, const Subject& s, size_t from, Match& m, bool withGroups) {
  if (!re.ok()) return false;
  const std::string_view v = s.view();
  // A start past the end of the view finds nothing; replaceAll depends on this to end its loop.
  if (from > v.size()) return false;
  // n counts the whole match, plus each capturing group when withGroups is set.
  const int n = withGroups ? 1 + re.NumberOfCapturingGroups() : 1;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  if (!re.Match(re2::StringPiece(v.data(), v.size()), from, v.size(), RE2::UNANCHORED, sub.data(), n)) return false;
  m.groups.assign(static_cast<size_t>(n), std::string());
  const std::string_view orig = s.original();
  for (int i = 0; i < n; ++i) {
    const auto& g = sub[static_cast<size_t>(i)];
    if (g.data() == nullptr) continue;  // took no part in the match
    const size_t b = static_cast<size_t>(g.data() - v.data());
    const size_t e = b + g.size();
    // The whole-match bounds stay as view offsets, so a caller can resume its search at m.end.
    if (i == 0) {
      m.begin = b;
      m.end = e;
    }
    const size_t ob = s.toOriginal(b), oe = s.toOriginal(e);
    m.groups[static_cast<size_t>(i)] = std::string(orig.substr(ob, oe - ob));
  }
  return true;
}

std::string replaceAll(const RE2& re, std::string_view text, std::string_view with) {
  Subject s(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;     // in the view
  size_t copied = 0;  // in the original: everything before this is in `out`
  Match m;
  while (find(re, s, pos, m, false)) {
    // Offsets are mapped to the original text, so the bytes kept between matches are the text's
    // own, invalid ones included.
    const size_t ob = s.toOriginal(m.begin), oe = s.toOriginal(m.end);
    out.append(text.substr(copied, ob - copied));
    out.append(with);
    // Everything in the original up to the match end is now accounted for in out.
    copied = oe;
    // The page patterns never match the empty text; stop rather than loop should one do.
    if (m.end == m.begin) break;
    pos = m.end;
  }
  // std::min keeps substr from getting a start past the end of the text.
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

}  // namespace zelmor::diagnose::detail
