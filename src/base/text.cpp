/*
 * Implements the text helpers. Trimming, field splitting and empty-separator splitting step
 * through the string with decodeRune, so an invalid byte is one non-space unit of width 1.
 * Prefixes, slashes, joining and durations work on plain bytes.
 */
#include "base/text.hpp"

namespace zelmor::text {

std::string trimSpace(std::string_view s) {
  // start stays s.size() until the first non-space rune, and end follows the end of the last one.
  // For "  a b ", start is 2 and end is 5, giving "a b". Input that is all space, or empty, leaves
  // start >= end.
  size_t start = s.size(), end = 0;
  size_t i = 0;
  while (i < s.size()) {
    const Rune d = decodeRune(s.substr(i));
    // An invalid byte is never space, so trimming keeps it.
    if (!d.valid || !isSpace(d.rune)) {
      if (start == s.size()) start = i;
      end = i + d.width;
    }
    i += d.width;
  }
  if (start >= end) return std::string();
  return std::string(s.substr(start, end - start));
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }
std::string firstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (!isBlank(t)) return std::string(t);
  return "";
}
std::string trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}
bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    while (!s.empty()) {
      // decodeRune gives width at least 1 for non-empty input, so the loop always advances. An
      // empty s gives no pieces here.
      const size_t w = decodeRune(s).width;
      out.emplace_back(s.substr(0, w));
      s.remove_prefix(w);
    }
    return out;
  }
  size_t pos;
  // "a,,b" split on "," gives "a", "" and "b"; a trailing separator adds a final "".
  while ((pos = s.find(sep)) != std::string_view::npos) {
    out.emplace_back(s.substr(0, pos));
    s.remove_prefix(pos + sep.size());
  }
  out.emplace_back(s);
  return out;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = 0;
  bool inField = false;
  while (i < s.size()) {
    const Rune d = decodeRune(s.substr(i));
    const bool space = d.valid && isSpace(d.rune);
    if (space && inField) {
      out.emplace_back(s.substr(start, i - start));
      inField = false;
    } else if (!space && !inField) {
      start = i;
      inField = true;
    }
    i += d.width;
  }
  if (inField) out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out += parts[i];
  }
  return out;
}

std::string formatDuration(std::chrono::seconds d) {
  const int64_t count = d.count();
  const char* sign = count < 0 ? "-" : "";
  // The negation is done in unsigned arithmetic, so even the most negative count has a magnitude.
  // For example, -3725 gives h=1, m=2, s=5 and "-1h2m5s".
  const uint64_t total = count < 0 ? ~static_cast<uint64_t>(count) + 1 : static_cast<uint64_t>(count);
  const uint64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  // Once hours show, minutes and seconds follow even when zero: 3600 gives "1h0m0s".
  if (h > 0) return format("%s%dh%dm%ds", sign, h, m, s);
  if (m > 0) return format("%s%dm%ds", sign, m, s);
  return format("%s%ds", sign, s);
}

}  // namespace zelmor::text
