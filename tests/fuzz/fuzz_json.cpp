// The JSON reader, writer and record binding: whatever the bytes, parsing gives a value or an
// error, a parsed value writes out and reads back to the same value, and a decoded record
// encodes, decodes and encodes again to the same JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/notice.hpp"
#include "api/config.hpp"
#include "api/records.hpp"
#include "base/json.hpp"
#include "deploy/config.hpp"
#include "reposcan/secretscan.hpp"
#include "sandbox.hpp"

using namespace zelmor;

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

template <class T>
void roundTrip(const json::Value& v, json::DecodeOptions opts) {
  T first{};
  if (json::decodeValue(v, first, opts)) return;
  const json::Value once = json::encode(first);
  T second{};
  if (Error e = json::decodeValue(once, second, opts))
    fail("an encoded record does not decode", json::dump(once), e.message());
  const json::Value twice = json::encode(second);
  if (once != twice) fail("record round trip changed the value", json::dump(once), json::dump(twice));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::sandbox(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)json::parseFirst(text);
  if (auto g = json::parseGeneric(text)) (void)json::write(*g, {.indent = 2, .sortKeys = true});
  // A configuration read with its numbers as written and written back reads the same again.
  if (auto kept = json::parseGeneric(text, json::Numbers::kAsWritten)) {
    const std::string once = json::dump(*kept);
    auto back = json::parseGeneric(once, json::Numbers::kAsWritten);
    if (!back) fail("a configuration written back does not parse", once, back.error().message());
    if (json::dump(*back) != once) fail("a configuration written back reads different", once, json::dump(*back));
  }

  auto v = json::parse(text);
  if (!v) return 0;
  auto written = json::write(*v);
  if (!written) return 0;  // NaN and infinity cannot come out of a parse, but say nothing if so
  auto again = json::parse(*written);
  if (!again) fail("written JSON does not parse", *written, again.error().message());
  if (*again != *v) fail("written JSON reads back different", json::dump(*v), json::dump(*again));
  (void)json::dumpIndent(*v);

  roundTrip<deploy::deployConfig>(*v, {});
  roundTrip<deploy::deployConfig>(*v, {.strict = true});
  roundTrip<api::config>(*v, {});
  roundTrip<api::projectDetail>(*v, {});
  roundTrip<api::envRow>(*v, {.exactKeys = true});
  roundTrip<agent::updateState>(*v, {});
  roundTrip<reposcan::SecretFinding>(*v, {.strict = true, .exactKeys = true});
  return 0;
}
