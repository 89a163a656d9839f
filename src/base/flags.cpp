/*
 * Parses command-line arguments in the Go flag syntax into typed targets registered on a FlagSet,
 * and prints usage listings. Each registration sets its target to the default and records the
 * Value that parses into it. parse first scans the arguments for a help request, then sorts each
 * word with readWord, hands flag values to Value::set and collects positional words in args_.
 * Every complaint is written once, together with the usage listing, through emit before it is
 * returned as an Error.
 */
#include "base/flags.hpp"

#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "base/fd.hpp"
#include "base/text.hpp"

namespace zelmor::flags {

// A single static node, so callers recognise the help request with Error::is rather than by its
// text.
const Error& errHelp() {
  static const Error e("flag: help requested");
  return e;
}

Value::~Value() = default;

std::string StringList::str() const { return text::join(values_, ","); }

Error StringList::set(std::string_view text) {
  values_.emplace_back(text);
  return Error();
}

// ---------------------------------------------------------------------------
// Number and boolean syntax
// ---------------------------------------------------------------------------
namespace {

Error errParse() { return Error("parse error"); }
Error errRange() { return Error("value out of range"); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only stand between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw is the class of the last character: '^' start, '0' digit, '_' underscore, '!' anything
  // else. An underscore needs a digit before it and no underscore after it. So "1__0", "_1" and
  // "1_" fail, while "0x_1f" passes because the prefix counts as a digit.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Unsigned magnitude with an optional base prefix; overflow past uint64 is a range error.
Result<uint64_t> parseMagnitude(std::string_view s) {
  if (s.empty()) return errParse();
  const std::string_view s0 = s;
  uint64_t base = 10;
  // A leading 0 picks the base. 0b, 0o and 0x need at least one more character; otherwise a bare
  // leading 0 means octal, so "017" is 15, "0" is zero with no digits left, and "0x" alone is a
  // parse error.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // n >= cutoff means n*base would pass UINT64_MAX; the addition is checked separately by seeing
  // it wrap. For base 10 the cutoff is 1844674407370955162, so 1844674407370955161 can still take
  // a digit, and the wrap test catches a final digit above 5.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<uint64_t>(lower(c) - 'a' + 10);
    } else {
      return errParse();
    }
    if (d >= base) return errParse();
    if (n >= cutoff) return errRange();
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return errRange();
    n = n1;
  }
  // Underscores are skipped while accumulating. Their placement is judged afterwards on the whole
  // text, prefix included.
  if (underscores && !underscoreOK(s0)) return errParse();
  return n;
}

// The full-string Go-style float syntax check: decimal or hexadecimal
// mantissa, "e" (decimal) or mandatory "p" (hex) exponent, "_" between digits.
bool floatSyntaxOK(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 1 < n && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawdot = false, sawdigits = false, underscores = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second dot ends the scan, and the i != n check below then rejects the text.
      if (sawdot) break;
      sawdot = true;
    } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawdigits = true;
    } else {
      break;
    }
  }
  if (!sawdigits) return false;
  // A hex mantissa must be followed by a p exponent; for decimal the e part is optional. Either
  // exponent needs at least one digit after its optional sign.
  if (i < n && lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i >= n) return false;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= n || !isDigit(s[i])) return false;
    for (; i < n && (isDigit(s[i]) || s[i] == '_'); ++i)
      if (s[i] == '_') underscores = true;
  } else if (hex) {
    return false;
  }
  if (i != n) return false;
  return !underscores || underscoreOK(s);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// strtod_l with the C locale reads '.' as the decimal point whatever the user's locale is. The
// locale is made once and kept.
locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
  return loc;
}

}  // namespace

Result<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return errParse();
  bool neg = false;
  std::string_view mag = s;
  if (s[0] == '+') {
    mag.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    mag.remove_prefix(1);
  }
  auto un = parseMagnitude(mag);
  if (!un) return un.error();
  // The limit differs by sign because 2^63 fits only when negated. "-9223372036854775808" gives
  // *un == 2^63, and ~*un + 1 keeps those bits, which the cast reads as INT64_MIN.
  // "9223372036854775808" is a range error.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && *un >= cutoff) return errRange();
  if (neg && *un > cutoff) return errRange();
  if (neg) return static_cast<int64_t>(~*un + 1);
  return static_cast<int64_t>(*un);
}

Result<double> parseFloat(std::string_view s) {
  if (s.empty()) return errParse();
  {
    std::string_view rest = s;
    double sign = 1;
    if (rest[0] == '+' || rest[0] == '-') {
      sign = rest[0] == '-' ? -1 : 1;
      rest.remove_prefix(1);
    }
    // The infinity words are tested before the syntax check, which would reject them. Case is
    // ignored and a sign applies, so "-Inf" is negative infinity.
    if (equalsIgnoreCase(rest, "inf") || equalsIgnoreCase(rest, "infinity")) return sign * HUGE_VAL;
    if (equalsIgnoreCase(s, "nan")) return std::nan("");
  }
  if (!floatSyntaxOK(s)) return errParse();
  // strtod_l does not accept the underscores, so they are dropped once the syntax check has
  // approved where they stand.
  std::string clean;
  clean.reserve(s.size());
  for (char c : s)
    if (c != '_') clean += c;
  errno = 0;
  char* end = nullptr;
  const double v = strtod_l(clean.c_str(), &end, cLocale());
  // Any text that strtod_l leaves unread is a parse error.
  if (end != clean.c_str() + clean.size()) return errParse();
  // Overflow is an error; underflow quietly gives the nearest tiny value or zero.
  if (errno == ERANGE && std::isinf(v)) return errRange();
  return v;
}

// Only these exact spellings are accepted, so "yes" or "tRUE" is a parse error.
Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errParse();
}

// ---------------------------------------------------------------------------
// Built-in values
// ---------------------------------------------------------------------------
namespace {

// Each built-in Value writes through a pointer to the caller's variable, so that variable must
// outlive every parse; str shows its current value.
class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string str() const override { return *p_; }
  Error set(std::string_view text) override {
    *p_ = std::string(text);
    return Error();
  }

 private:
  std::string* p_;
};

class IntValue : public Value {
 public:
  explicit IntValue(int64_t* p) : p_(p) {}
  std::string str() const override { return std::to_string(*p_); }
  Error set(std::string_view text) override {
    auto v = parseInt(text);
    if (!v) return v.error();
    *p_ = *v;
    return Error();
  }

 private:
  int64_t* p_;
};

class FloatValue : public Value {
 public:
  explicit FloatValue(double* p) : p_(p) {}
  std::string str() const override { return text::format("%v", *p_); }
  Error set(std::string_view text) override {
    auto v = parseFloat(text);
    if (!v) return v.error();
    *p_ = *v;
    return Error();
  }

 private:
  double* p_;
};

class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string str() const override { return *p_ ? "true" : "false"; }
  Error set(std::string_view text) override {
    auto v = parseBool(text);
    if (!v) return v.error();
    *p_ = *v;
    return Error();
  }
  // A flag whose Value is boolean takes no separate argument: parse gives it "true" unless a value
  // is joined with "=".
  bool isBool() const override { return true; }

 private:
  bool* p_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading one argument
// ---------------------------------------------------------------------------
namespace {

// The length of the Unicode dash that `s` begins with (U+2010 to U+2015, U+2212, U+FE58,
// U+FE63, U+FF0D in UTF-8), or 0.
size_t unicodeDashAt(std::string_view s) {
  // at reads past the end as 0, which matches none of the lead bytes, so a string too short for a
  // dash is not one.
  const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (at(0) == 0xE2 && at(1) == 0x80 && at(2) >= 0x90 && at(2) <= 0x95) return 3;
  if (at(0) == 0xE2 && at(1) == 0x88 && at(2) == 0x92) return 3;
  if (at(0) == 0xEF && at(1) == 0xB9 && (at(2) == 0x98 || at(2) == 0xA3)) return 3;
  if (at(0) == 0xEF && at(1) == 0xBC && at(2) == 0x8D) return 3;
  return 0;
}

// One argument as the flag syntax reads it.
struct Word {
  enum class Kind { kPositional, kEnd, kBadSyntax, kFlag, kUnicodeDash } kind = Kind::kPositional;
  std::string name;  // a flag's name, without its dashes and value
  bool hasValue = false;
  std::string value;      // after "="
  std::string complaint;  // a word led by a Unicode dash: the parser's line about it

  // Whether the word asks for help, as -h, -help and their forms with two dashes or a value do.
  bool isHelp() const { return kind == Kind::kFlag && (name == "h" || name == "help"); }
};

// A word led by a Unicode dash: the complaint for the flag it looks like, with the word as
// typed (without its value) and the ASCII spelling the user most likely meant.
Word readUnicodeDashWord(std::string_view s) {
  Word w;
  w.kind = Word::Kind::kUnicodeDash;
  std::string_view name = s;
  // Strips any mix of Unicode and ASCII dashes in front, leaving the name and any "=value".
  for (;;) {
    if (const size_t n = unicodeDashAt(name)) {
      name.remove_prefix(n);
    } else if (!name.empty() && name[0] == '-') {
      name.remove_prefix(1);
    } else {
      break;
    }
  }
  if (name.empty()) {  // dashes alone: most likely the end of the flags
    w.complaint = text::format("bad flag syntax: %s (did you mean --?)", s);
    return w;
  }
  if (name[0] == '=') {
    w.complaint = text::format("bad flag syntax: %s", s);
    return w;
  }
  const size_t eq = name.find('=');
  // shown is the dashes as typed plus the name up to "=". For "<dash>verbose=1" with a three-byte
  // dash, s.size() - name.size() is 3 and eq is 7, so shown is the first 10 bytes, the word
  // without "=1".
  const std::string_view shown = s.substr(0, s.size() - name.size() + std::min(eq, name.size()));
  name = name.substr(0, eq);
  // The suggestion uses one dash for a one-letter name and two otherwise, as in "-v" and
  // "--verbose".
  w.complaint = text::format("flag provided but not defined: %s (did you mean %s%s?)", shown,
                             name.size() == 1 ? "-" : "--", name);
  return w;
}

// A word not led by '-', or a lone "-", is positional, and "--" ends the flags. A third dash or an
// '=' right after the dashes is bad syntax, as in "---x" or "-=x". Anything else is a flag; "-n="
// gives an empty value that still counts as given.
Word readWord(std::string_view s) {
  if (unicodeDashAt(s) != 0) return readUnicodeDashWord(s);
  Word w;
  if (s.size() < 2 || s[0] != '-') return w;  // a word, or a lone "-"
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {
      w.kind = Word::Kind::kEnd;
      return w;
    }
  }
  std::string_view name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    w.kind = Word::Kind::kBadSyntax;
    return w;
  }
  w.kind = Word::Kind::kFlag;
  if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    w.value = std::string(name.substr(eq + 1));
    w.hasValue = true;
    name = name.substr(0, eq);
  }
  w.name = std::string(name);
  return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// FlagSet
// ---------------------------------------------------------------------------
FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;
FlagSet::FlagSet(FlagSet&&) noexcept = default;

void FlagSet::emit(std::string_view text) const {
  if (out_ != nullptr) {
    *out_ << text << std::flush;
    return;
  }
  // The one write loop, as every other line of the program: a full standard error that is
  // non-blocking is waited on, so the complaint arrives whole before the error line.
  (void)fs::writeAll(STDERR_FILENO, text, "standard error");
}

void FlagSet::define(Value* value, std::string name, std::string usage, Flag::Kind kind) {
  // A bad or duplicate definition is a mistake in the program itself, caught
  // the first time the command runs at all.
  std::string problem;
  if (text::hasPrefix(name, "-")) {
    problem = text::format("flag %q begins with -", name);
  } else if (text::contains(name, "=")) {
    problem = text::format("flag %q contains =", name);
  } else if (formal_.count(name)) {
    problem =
        name_.empty() ? text::format("flag redefined: %s", name) : text::format("%s flag redefined: %s", name_, name);
  }
  if (!problem.empty()) {
    emit(problem + "\n");
    std::abort();
  }
  // defValue is the value's text at definition time, so each typed registration sets its target to
  // the default before calling define. defaults() later compares this text with the zero spelling
  // of the flag's kind.
  Flag f{name, std::move(usage), value, value->str(), kind};
  formal_.emplace(std::move(name), std::move(f));
}

void FlagSet::stringFlag(std::string* target, std::string name, std::string def, std::string usage) {
  *target = std::move(def);
  // The set owns the built-in Value objects. A Value given to valueFlag stays the caller's, and
  // must outlive the set's use of it.
  owned_.push_back(std::make_unique<StringValue>(target));
  define(owned_.back().get(), std::move(name), std::move(usage), Flag::Kind::kString);
}

void FlagSet::intFlag(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  owned_.push_back(std::make_unique<IntValue>(target));
  define(owned_.back().get(), std::move(name), std::move(usage), Flag::Kind::kInt);
}

void FlagSet::floatFlag(double* target, std::string name, double def, std::string usage) {
  *target = def;
  owned_.push_back(std::make_unique<FloatValue>(target));
  define(owned_.back().get(), std::move(name), std::move(usage), Flag::Kind::kFloat);
}

void FlagSet::boolFlag(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  owned_.push_back(std::make_unique<BoolValue>(target));
  define(owned_.back().get(), std::move(name), std::move(usage), Flag::Kind::kBool);
}

void FlagSet::valueFlag(Value* value, std::string name, std::string usage) {
  define(value, std::move(name), std::move(usage), Flag::Kind::kCustom);
}

// Only flags given in the last parse count; a default left in place does not.
bool FlagSet::isSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

std::string FlagSet::usage() const { return (name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n") + defaults(); }

void FlagSet::printUsage() { emit(usage()); }

void FlagSet::printDefaults() { emit(defaults()); }

std::string FlagSet::defaults() const {
  std::string listing;
  for (const auto& [name, flag] : formal_) {
    std::string entry = "  -" + name;
    // A word in back quotes names the value and loses its quotes.
    std::string usage = flag.usage;
    std::string typeWord;
    bool quoted = false;
    // Only the first pair of back quotes counts. "a `file` to read" shows "-f file", and the help
    // reads "a file to read".
    if (const size_t open = usage.find('`'); open != std::string::npos) {
      if (const size_t close = usage.find('`', open + 1); close != std::string::npos) {
        typeWord = usage.substr(open + 1, close - open - 1);
        usage = usage.substr(0, open) + typeWord + usage.substr(close + 1);
        quoted = true;
      }
    }
    if (!quoted) {
      switch (flag.kind) {
        case Flag::Kind::kString:
          typeWord = "string";
          break;
        case Flag::Kind::kInt:
          typeWord = "int";
          break;
        case Flag::Kind::kFloat:
          typeWord = "float";
          break;
        case Flag::Kind::kBool:
          typeWord = "";
          break;
        case Flag::Kind::kCustom:
          // A custom Value that reports itself boolean shows no type word, like a plain bool.
          typeWord = flag.value->isBool() ? "" : "value";
          break;
      }
    }
    if (!typeWord.empty()) entry += " " + typeWord;
    // A one-letter boolean flag keeps its help on the same line.
    if (entry.size() <= 4) {
      entry += "\t";
    } else {
      entry += "\n    \t";
    }
    // Each line break in the help text is followed by the same indent, so help that spans several
    // lines stays aligned.
    for (const char c : usage) {
      entry += c;
      if (c == '\n') entry += "    \t";
    }
    // The default is shown only when its text differs from the kind's zero spelling, and a
    // string's is quoted. A default of x shows (default "x"); an int default of 5 shows (default
    // 5).
    bool zero = false;
    switch (flag.kind) {
      case Flag::Kind::kString:
      case Flag::Kind::kCustom:
        zero = flag.defValue.empty();
        break;
      case Flag::Kind::kInt:
      case Flag::Kind::kFloat:
        zero = flag.defValue == "0";
        break;
      case Flag::Kind::kBool:
        zero = flag.defValue == "false";
        break;
    }
    if (!zero) {
      entry += flag.kind == Flag::Kind::kString ? text::format(" (default %q)", flag.defValue)
                                                : text::format(" (default %v)", flag.defValue);
    }
    listing += entry;
    listing += '\n';
  }
  return listing;
}

Error FlagSet::fail(const std::string& complaint) {
  // One write: the complaint and the listing arrive together or not at all.
  emit(complaint + "\n" + usage());
  // The returned Error carries the complaint alone; the listing was written only to the output.
  return Error(complaint);
}

// Runs before parse sets any value, so a help word counts even when a bad flag or value appears
// elsewhere in the line. -h or -help is taken as help only when the set does not define a flag of
// that name.
bool FlagSet::asksForHelp(const std::vector<std::string>& args) const {
  // The words as parse reads them; a flag the set does not define is taken as one word,
  // so that a help word after it is still found.
  size_t positionals = 0;
  std::vector<std::string> before;  // the positional words so far, for readsWith_
  for (size_t i = 0; i < args.size(); ++i) {
    const Word w = readWord(args[i]);
    // After "--" every word is positional, so no help word there counts.
    if (w.kind == Word::Kind::kEnd) return false;
    if (w.kind == Word::Kind::kPositional) {
      if (startsFreeWords(positionals)) return false;
      // A positional "help" asks for help only at a position the set ignores, or at or past the
      // count readsWith_ gives for the words before it. Elsewhere "help" is an ordinary argument.
      if (args[i] == "help" && (ignores(positionals) || (readsWith_ && positionals >= readsWith_(before)))) return true;
      ++positionals;
      if (readsWith_) before.push_back(args[i]);
      continue;
    }
    if (w.kind != Word::Kind::kFlag) continue;
    auto it = formal_.find(w.name);
    if (it == formal_.end()) {
      if (w.isHelp()) return true;
      continue;
    }
    // A value that is not joined by "=" is the next word, whatever it looks like.
    if (!it->second.value->isBool() && !w.hasValue) ++i;
  }
  return false;
}

Error FlagSet::parse(const std::vector<std::string>& args) {
  // Each parse starts from nothing: the positional words, flag words and set-flag record of any
  // earlier call are dropped.
  args_.clear();
  flagWords_.clear();
  actual_.clear();
  // A help request returns errHelp before any flag is set, and nothing is printed here.
  if (asksForHelp(args)) return errHelp();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    const Word w = readWord(s);
    if (w.kind == Word::Kind::kEnd) {  // "--" ends the flags and is dropped
      // flagWords_ keeps, in order, every word that parse took as flag syntax, "--" and separate
      // values included.
      flagWords_.push_back(s);
      ++i;
      break;
    }
    if (w.kind == Word::Kind::kPositional) {
      // Once startsFreeWords says so, the loop stops. This word and every word after it go to
      // args_ untouched, whether they look like flags or not.
      if (startsFreeWords(args_.size())) break;
      args_.push_back(s);
      ++i;
      continue;
    }
    if (w.kind == Word::Kind::kBadSyntax) return fail(text::format("bad flag syntax: %s", s));
    if (w.kind == Word::Kind::kUnicodeDash) return fail(w.complaint);
    flagWords_.push_back(s);
    ++i;
    const std::string& name = w.name;
    auto it = formal_.find(name);
    if (it == formal_.end()) return fail(text::format("flag provided but not defined: -%s", name));
    Value* v = it->second.value;
    // A boolean flag reads only a joined value, so "-v false" sets v to true and leaves "false" as
    // a positional word.
    if (v->isBool()) {
      if (w.hasValue) {
        if (Error e = v->set(w.value))
          return fail(text::format("invalid boolean value %q for -%s: %v", w.value, name, e));
      } else if (Error e = v->set("true")) {
        return fail(text::format("invalid boolean flag %s: %v", name, e));
      }
    } else {
      std::string given = w.value;
      // Any other flag takes the next word as its value, even one that begins with '-': "-o -x"
      // sets o to "-x".
      if (!w.hasValue) {
        if (i >= args.size()) return fail(text::format("flag needs an argument: -%s", name));
        given = args[i++];
        flagWords_.push_back(given);
      }
      if (Error e = v->set(given)) return fail(text::format("invalid value %q for flag -%s: %v", given, name, e));
    }
    // Recorded only after the value was accepted; a flag given twice keeps its last value.
    actual_[name] = true;
  }
  // The words after "--" or after the free-word point follow the positional words collected so
  // far.
  args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

// -h, --help and -help=x count as help here, whatever any set defines.
bool isHelpWord(std::string_view word) { return readWord(word).isHelp(); }

}  // namespace zelmor::flags
