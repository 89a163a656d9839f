#include "cli/output.hpp"
#include "cli/console.hpp"

#include <unistd.h>

#include "base/json.hpp"
#include "base/term.hpp"

namespace zelmor::cli {

namespace {

constexpr std::string_view kRedraw = "\r\x1b[2K";

// The shared JSON writer leaves DEL and the C1 controls (U+0080-U+009F, the 8-bit CSI among
// them) as raw characters, which is right for the agent server's protocol but not for a
// terminal. Its output is valid UTF-8 with non-ASCII only inside strings, so each of them can
// be replaced here by its \u escape, which reads back as the same string.
std::string escapeC1(std::string s) {
  // The length of the character at i that is escaped: 1 for DEL, 2 for a C1 control, else 0.
  auto escapedAt = [&s](size_t i) -> size_t {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return 2;
    return 0;
  };
  size_t i = 0;
  while (i < s.size() && escapedAt(i) == 0) ++i;
  if (i == s.size()) return s;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(s, 0, i);
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    const size_t n = escapedAt(i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    const auto code = static_cast<unsigned char>(s[i + n - 1]);  // U+0080-U+009F: C2 then the code itself
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
    i += n;
  }
  return out;
}

}  // namespace

Error printJSON(std::string_view raw) {
  auto parsed = json::parseGeneric(raw);
  if (!parsed) {
    // Not JSON (or empty): shown as the platform sent it, its lines and tabs included, but
    // with nothing in it that a terminal would act on.
    writeOut(text::escapeControls(raw, text::LineFeeds::kKeep) + "\n");
    return {};
  }
  auto encoded = json::write(*parsed, json::WriteOptions{.indent = 2, .sortKeys = true});
  if (!encoded) return encoded.error();
  writeOut(escapeC1(std::move(*encoded)) + "\n");
  return {};
}

step step::startOn(std::FILE* out, Waiter clock, std::string label) {
  step s;
  s.out_ = out;
  s.clock_ = std::move(clock);
  s.text_ = std::move(label);
  s.start_ = s.clock_.now();
  s.tty_ = out && term::isTerminal(::fileno(out));
  if (s.tty_)
    s.write("→ " + s.text_);
  else
    s.write("→ " + s.text_ + " …\n");
  return s;
}

void step::write(const std::string& s) const { writeTo(out_, s); }

std::string step::elapsed() const { return fmtDur(clock_.now() - start_); }

void step::tick() {
  if (absent() || ended_ || !tty_) return;
  write(std::string(kRedraw) + "→ " + text_ + " · " + elapsed());
}

void step::done() {
  if (absent() || ended_) return;
  ended_ = true;
  const std::string line = "→ " + text_ + " · " + elapsed() + "\n";
  write(tty_ ? std::string(kRedraw) + line : line);
}

void step::fail() {
  if (absent() || ended_) return;
  ended_ = true;
  const std::string line = "→ " + text_ + " · failed\n";
  write(tty_ ? std::string(kRedraw) + line : line);
}

void writeInfoLine(const std::string& s) { writeOut("→ " + s + "\n"); }

std::string fmtDur(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d < seconds(1)) return "<1s";
  const int64_t secs = duration_cast<seconds>(d).count();  // truncates: 59.9s is 59s
  if (secs < 60) return text::format("%ds", secs);
  return text::format("%dm %02ds", secs / 60, secs % 60);
}

std::string fmtBytes(int64_t n) {
  constexpr int64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (n < kib) return text::format("%d B", n);
  if (n < mib) return text::format("%.0f KB", static_cast<double>(n) / kib);
  if (n < gib) return text::format("%.1f MB", static_cast<double>(n) / mib);
  return text::format("%.1f GB", static_cast<double>(n) / gib);
}

Error watchOperation(const api::client& c, std::string_view serviceID, std::string_view operationID) {
  return watchOperation(c, serviceID, operationID, Waiter::real());
}

Error watchOperation(const api::client& c, std::string_view serviceID, std::string_view operationID,
                     const Waiter& waiter) {
  // Each new phase on a line of its own.
  class Phases final : public WaitObserver {
   public:
    void phase(std::string_view name) override { writeOut(text::formatEscaped("operation: %s\n", name)); }
  } phases;
  return api::waitForOperation(c, serviceID, operationID, waiter, phases);
}

}  // namespace zelmor::cli
