#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xfb\xff\x3e", 4), "APv/Pg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    if (!c.text.empty()) {
      EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
  }
}

// The decoder underneath would take some of these (white space at the ends, "=" inside,
// padding bytes kept): each is refused, or read without its padding, all the same.
TEST(Base64, RefusesAnythingButTheStrictForm) {
  for (const char* bad : {"", "Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg=A", "Zg==Zm9v", "Zm=v", " Zm9v", "Zm9v ",
                          "Zm9v\n", "Zm9v\r\n==", "Zm-v", "Zm_v", "Zm9v\x80"})
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  EXPECT_EQ(base64Decode("Zh=="), "f");  // leftover bits past the last byte are not checked
  EXPECT_EQ(base64Decode("Zm9=")->size(), 2u);
  EXPECT_EQ(base64Decode("AAAA"), std::string(3, '\0'));
}

}  // namespace
}  // namespace zelmor
