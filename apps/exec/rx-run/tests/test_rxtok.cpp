// The tokenised-program reader: written programs come back as their source
// behind the comment line, in every mode, from memory and from a file;
// damaged or oversized ones are refused with nothing read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rxtok.h"
#include "rxtokwrite.h"

namespace {
namespace rxtok_test {

constexpr int32_t kBuffer = 65536;

// The reader's answer for `bytes`, from memory and from a file alike.
struct Loaded {
  int32_t ok;
  std::string text;
};

Loaded load(const std::vector<uint8_t>& bytes, int32_t capacity = kBuffer) {
  std::vector<char> buf(static_cast<std::size_t>(capacity));
  int32_t n = capacity;
  const int32_t ok = rxtok_load_mem(bytes.data(), bytes.size(), buf.data(), &n);
  {
    std::ofstream out("prog.tbt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<char> fbuf(static_cast<std::size_t>(capacity));
  int32_t fn = capacity;
  EXPECT_EQ(rxtok_load_file("prog.tbt", fbuf.data(), &fn), ok);
  EXPECT_EQ(fn, n);
  EXPECT_EQ(std::string(fbuf.data(), static_cast<std::size_t>(fn)),
            std::string(buf.data(), static_cast<std::size_t>(n)));
  std::remove("prog.tbt");
  if (ok == 0) {
    EXPECT_EQ(n, 0);
  }
  return {ok, std::string(buf.data(), static_cast<std::size_t>(n))};
}

std::string source_of(std::size_t length) {
  std::string s;
  for (std::size_t i = 0; s.size() < length; ++i) s += static_cast<char>(i % 251 + 1);
  return s;
}

TEST(Tokenised, EveryModeRestoresTheSource) {
  const std::string source = "say 'hello'\r\nx = 1 + 2\r\n" + source_of(1700);
  for (int32_t mode = 0; mode <= 3; ++mode) {
    const Loaded got = load(rxtok::file(rxtok::split(source, mode)));
    EXPECT_EQ(got.ok, 1) << mode;
    EXPECT_EQ(got.text, RXTOK_PROLOGUE + source) << mode;
    if (mode != 0) {
      const std::vector<uint8_t> stored = rxtok::record(rxtok::split(source, mode)[0]);
      EXPECT_NE(std::string(stored.begin() + RXTOK_OFF_TEXT, stored.begin() + RXTOK_OFF_TEXT + 40),
                source.substr(0, 40))
          << mode;
    }
  }
  EXPECT_EQ(load(rxtok::file(rxtok::split("", 1))).text, RXTOK_PROLOGUE);
}

TEST(Tokenised, TheBufferKeepsOneByteFree) {
  const int32_t texts = kBuffer - RXTOK_PROLOGUE_LEN;
  const struct {
    int32_t source;
    int32_t ok;
  } cases[] = {{texts - 1, 1}, {texts, 0}, {texts + 300, 0}};
  for (const auto& c : cases) {
    const std::string source = source_of(static_cast<std::size_t>(c.source));
    const Loaded got = load(rxtok::file(rxtok::split(source, 3)));
    EXPECT_EQ(got.ok, c.ok) << c.source;
    if (c.ok == 1) {
      EXPECT_EQ(got.text.size(), static_cast<std::size_t>(kBuffer - 1));
    }
  }
  EXPECT_EQ(load(rxtok::file(rxtok::split("x", 0)), RXTOK_PROLOGUE_LEN).ok, 0);
}

TEST(Tokenised, DamagedProgramsAreRefused) {
  const std::vector<rxtok::Record> good = rxtok::split(source_of(1200), 2);
  auto changed = [&](auto change) {
    std::vector<rxtok::Record> r = good;
    change(r);
    return rxtok::file(r);
  };
  std::vector<uint8_t> cut = rxtok::file(good);
  cut.resize(cut.size() - 1);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text length 600", changed([](auto& r) { r[1].length = 600; })},
      {"text length 501", changed([](auto& r) { r[0].length = 501; })},
      {"negative text length", changed([](auto& r) { r[1].length = -1; })},
      {"mode 7", changed([](auto& r) { r[2].mode = 7; })},
      {"mode -1", changed([](auto& r) { r[0].mode = -1; })},
      {"no last record", changed([](auto& r) { r.back().type = 2; })},
      {"last record cut short", cut},
      {"first record only", rxtok::file({})},
      {"empty file", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.bytes).ok, 0) << c.what;

  char buf[16];
  int32_t n = sizeof buf;
  EXPECT_EQ(rxtok_load_file("no-such.tbt", buf, &n), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace rxtok_test
}  // namespace
