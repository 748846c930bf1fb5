// Fingerprints stamped by fpstamp (a real process) and read back after the
// file was changed in one way each.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "child.h"
#include "fingerprint.h"
#include "gtest/gtest.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kText = "VSX0301B2026121";

// A body of `size` bytes with zeros, small and large bytes in every row.
std::string body(std::size_t size) {
  std::string b(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<char>(i % 7 == 0 ? 0 : (i * 31 + 5) % 256);
  }
  return b;
}

std::string stamped(const std::string& path, std::size_t size) {
  vstest::write_file(path, body(size));
  const std::string text = std::string(kText) + "7";
  vstest::Run r = vstest::run({vstest::bin("fpstamp"), text, path});
  EXPECT_EQ(r.exit.code, 0);
  return text;
}

// Rewrites the file's bytes, keeping its modification time.
void edit(const std::string& path, const std::function<void(std::string&)>& change) {
  const auto mtime = fs::last_write_time(path);
  std::string data = vstest::read_file(path);
  change(data);
  vstest::write_file(path, data);
  fs::last_write_time(path, mtime);
}

void shift_mtime(const std::string& path, int seconds) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

void set_byte(std::string& d, std::size_t at, char v) { d[at] = v; }

TEST(Fingerprint, ReadAfterEachChange) {
  struct Case {
    const char* what;
    const char* name;
    std::size_t size;  // body bytes; 0: the file is not stamped
    std::function<void(const std::string&)> change;
    int rc;
  } cases[] = {
      {"untouched", "PROG.EXE", 1250, nullptr, FP_OK},
      {"lower-case name", "prog.dll", 1250, nullptr, FP_OK},
      {"check byte of a row", "PROG.EXE", 1250,
       [](const std::string& p) {
         edit(p, [](std::string& d) { set_byte(d, 40 * 3 + 10, 0x41); });
       },
       FP_ERR_CHECK},
      {"byte 30 of a row takes no part", "PROG.EXE", 1250,
       [](const std::string& p) {
         edit(p, [](std::string& d) { set_byte(d, 40 * 3 + 30, 0x11); });
       },
       FP_OK},
      {"last partial block takes no part", "PROG.EXE", 1250,
       [](const std::string& p) { edit(p, [](std::string& d) { set_byte(d, 1210, 0x11); }); },
       FP_OK},
      {"length changed", "PROG.EXE", 1250,
       [](const std::string& p) { edit(p, [](std::string& d) { d.insert(1220, 1, 'x'); }); },
       FP_ERR_LENGTH},
      {"time moved by one interval", "PROG.EXE", 1250,
       [](const std::string& p) { shift_mtime(p, FP_TIME_INTERVAL); }, FP_OK},
      {"time moved back to the bound", "PROG.EXE", 1250,
       [](const std::string& p) { shift_mtime(p, -FP_TIME_BOUND); }, FP_OK},
      {"time moved by an interval and a second", "PROG.EXE", 1250,
       [](const std::string& p) { shift_mtime(p, FP_TIME_INTERVAL + 1); }, FP_ERR_TIME},
      {"time moved past the bound", "PROG.EXE", 1250,
       [](const std::string& p) { shift_mtime(p, FP_TIME_BOUND + FP_TIME_INTERVAL); }, FP_ERR_TIME},
      {"body shorter than a block", "PROG.EXE", 100,
       [](const std::string& p) { edit(p, [](std::string& d) { set_byte(d, 10, 0x41); }); }, FP_OK},
      {"trailer record changed", "PROG.EXE", 100,
       [](const std::string& p) { edit(p, [](std::string& d) { d[100 + 12] ^= 0x01; }); },
       FP_ERR_CHECK},
      {"not stamped", "PROG.EXE", 0, nullptr, FP_ERR_NOMARK},
      {"markers alone", "PROG.EXE", 1250,
       [](const std::string& p) { edit(p, [](std::string& d) { d.erase(0, d.size() - 8); }); },
       FP_ERR_RECORD},
      {"shorter than the markers", "PROG.EXE", 1250,
       [](const std::string& p) { edit(p, [](std::string& d) { d.resize(3); }); }, FP_ERR_MARKERS},
      {"missing", "PROG.EXE", 1250, [](const std::string& p) { fs::remove(p); }, FP_ERR_OPEN},
      {"batch file, never opened", "PROG.BAT", 1250, [](const std::string& p) { fs::remove(p); },
       FP_ERR_NAME},
  };
  // One stamped file of each size, copied whole (time too) for each case.
  std::map<std::size_t, std::string> texts;  // by size
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = vstest::work_dir() + "/" + c.name;
    std::string text;
    if (c.size > 0) {
      const std::string original = vstest::work_dir() + "/stamped." + std::to_string(c.size);
      if (texts.count(c.size) == 0) texts[c.size] = stamped(original, c.size);
      text = texts[c.size];
      fs::copy_file(original, path);
      fs::last_write_time(path, fs::last_write_time(original));
    } else {
      vstest::write_file(path, body(1250));
    }
    if (c.change) c.change(path);
    char got[FP_TEXT_LEN + 1] = {};
    EXPECT_EQ(fp_read(c.name, path.c_str(), got), c.rc);
    if (c.rc == FP_OK) {
      EXPECT_EQ(got, text);
    }
    fs::remove(path);
  }
}

TEST(Fingerprint, StampingAgainReplacesTheTrailer) {
  const std::string path = vstest::work_dir() + "/AGAIN.DLL";
  stamped(path, 5000);
  const std::string text = "VSX0301B20261299";
  ASSERT_EQ(vstest::run({vstest::bin("fpstamp"), text, path}).exit.code, 0);
  EXPECT_EQ(fs::file_size(path), 5000u + FP_TRAILER_LEN);
  EXPECT_EQ(vstest::read_file(path).substr(0, 5000), body(5000));
  char got[FP_TEXT_LEN + 1] = {};
  EXPECT_EQ(fp_read("AGAIN.DLL", path.c_str(), got), FP_OK);
  EXPECT_EQ(std::string(got), text);
}

TEST(Fingerprint, CheckModeReportsEachFile) {
  const std::string good = vstest::work_dir() + "/good";
  const std::string bare = vstest::work_dir() + "/bare";
  const std::string text = stamped(good, 700);
  vstest::write_file(bare, body(700));
  vstest::Run r = vstest::run(
      {vstest::bin("fpstamp"), "-c", "GOOD.EXE=" + good, "BARE.DLL=" + bare, "RUN.BAT"});
  EXPECT_EQ(r.exit.code, 1);
  EXPECT_EQ(r.out, "GOOD.EXE has fingerprint " + text +
                       "\n"
                       "BARE.DLL has NO fingerprint\n"
                       "fingerprint could not be read for BARE.DLL, rc = 133\n"
                       "Can be used only with .EXE and .DLL files\n"
                       "fingerprint could not be read for RUN.BAT, rc = 144\n");
}

}  // namespace
