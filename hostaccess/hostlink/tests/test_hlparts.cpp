// Parts of the host access server on their own: the key text an EHLLAPI
// Send Key carries, its length limit, and the version text of an alert.
#include <gtest/gtest.h>

#include <string>

#include "hostlink_int.h"

namespace {

TEST(HostlinkParts, SendKeyTextEncodings) {
  struct Case {
    std::int32_t type;
    const char* text;
    bool doubled;
    const char* sent;
  } cases[] = {
      {hostlink::kAscii, "^C", false, "@M@C"},     {hostlink::kAscii, "x^Zy", false, "x@M@Zy"},
      {hostlink::kAscii, "^^", false, "^"},        {hostlink::kAscii, "ab^", false, "ab^"},
      {hostlink::kAscii, "^2", false, "@M@ "},     {hostlink::kAscii, "^3^8", false, "@M@u@M@z"},
      {hostlink::kAscii, "^9^a", false, "9a"},     {hostlink::kAscii, "a@b", true, "a@@b"},
      {hostlink::kAscii, "a@b", false, "a@b"},     {hostlink::kAscii, "^@", true, "@"},
      {hostlink::kEhl3270, "^C@E", false, "^C@E"}, {hostlink::kEhl3270, "1@2@", true, "1@@2@@"},
      {hostlink::kEhl5250, "^2", false, "^2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string t = c.text;
    EXPECT_EQ(hostlink::ehl_build(c.type, t.data(), static_cast<std::int32_t>(t.size()), c.doubled),
              c.sent);
  }
}

TEST(HostlinkParts, SendKeyRefusesABuiltTextPast4095) {
  hostlink::Server& s = hostlink::the_server();
  hostlink::Session ss;
  ss.eType = hostlink::kEhl3270;
  // 2048 at signs fit the field as text but not once doubled: refused
  // before any call (the session has no service block to call through).
  const std::string at(2048, '@');
  EXPECT_EQ(hostlink::ehl_send(s, ss, at.data(), 2048, true), 1);
  ss.eType = hostlink::kAscii;
  const std::string keys = [] {
    std::string k;
    for (int i = 0; i < 1100; ++i) k += "^A";
    return k;
  }();
  EXPECT_EQ(hostlink::ehl_build(ss.eType, keys.data(), 2200, false).size(), 4400u);
  EXPECT_EQ(hostlink::ehl_send(s, ss, keys.data(), 2200, false), 1);
  EXPECT_EQ(ss.Status.load(), hostlink::kFree);
}

TEST(HostlinkParts, AlertVersionText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.2.3", "010203"},       {"", "000000"},        {"7", "070000"},        {"4.10", "041000"},
      {"12.345.6789", "123406"}, {"1.2.3.4", "010203"}, {"10.20.30", "102030"}, {"1..2", "010002"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostlink::convert_version(c.in), c.out) << c.in;
}

}  // namespace
