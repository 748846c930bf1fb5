// Modules: load by odd names, entry look-up, records, link times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "sysk.h"
#include "testenv.h"

namespace {

TEST(Module, NamesInAnyCaseWithOrWithoutDllFindTheLibrary) {
  for (const char* name : {"SYSK.DLL", "sysk", "Sysk.Dll", "SYSK", "libsysk.so"}) {
    CS_MODULE* mod = nullptr;
    ASSERT_EQ(cs_module_load(name, &mod), CS_RC_OK) << name;
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(std::string(mod->tag, 4), "CSMD");
    void* entry = nullptr;
    EXPECT_EQ(cs_module_getprocaddr(mod, "cs_thread_sleep", &entry), CS_RC_OK);
    // The same library as the one this test links.
    EXPECT_EQ(entry, reinterpret_cast<void*>(&cs_thread_sleep)) << name;
    EXPECT_EQ(cs_module_free(mod), CS_RC_OK);
  }
}

TEST(Module, DecoratedEntryNamesResolveToPlainNames) {
  CS_MODULE* mod = nullptr;
  ASSERT_EQ(cs_module_load("SYSK.DLL", &mod), CS_RC_OK);
  struct Case {
    const char* name;
    void* want;
  } cases[] = {
      {"_cs_thread_sleep@4", reinterpret_cast<void*>(&cs_thread_sleep)},
      {"_cs_mutexsem_request@8", reinterpret_cast<void*>(&cs_mutexsem_request)},
      {"_cs_process_kill@16", reinterpret_cast<void*>(&cs_process_kill)},
      {"cs_module_load", reinterpret_cast<void*>(&cs_module_load)},
  };
  for (const auto& c : cases) {
    void* entry = nullptr;
    EXPECT_EQ(cs_module_getprocaddr(mod, c.name, &entry), CS_RC_OK) << c.name;
    EXPECT_EQ(entry, c.want) << c.name;
  }
  for (const char* missing :
       {"no_such_entry", "_no_such_entry@8", "_cs_thread_sleep@", "cs_thread_sleep@4"}) {
    void* entry = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cs_module_getprocaddr(mod, missing, &entry), CS_RC_NOT_FOUND) << missing;
  }
  EXPECT_EQ(cs_module_free(mod), CS_RC_OK);
}

TEST(Module, PluginsWithTheSameEntryNamesStayApart) {
  CS_MODULE* a = nullptr;
  CS_MODULE* b = nullptr;
  ASSERT_EQ(cs_module_load("S2PLUG_A.DLL", &a), CS_RC_OK);
  ASSERT_EQ(cs_module_load("s2plug_b", &b), CS_RC_OK);
  using Init = int32_t (*)();
  void* ia = nullptr;
  void* ib = nullptr;
  ASSERT_EQ(cs_module_getprocaddr(a, "_plug_init@0", &ia), CS_RC_OK);
  ASSERT_EQ(cs_module_getprocaddr(b, "plug_init", &ib), CS_RC_OK);
  EXPECT_EQ(reinterpret_cast<Init>(ia)(), 1);
  EXPECT_EQ(reinterpret_cast<Init>(ib)(), 2);
  // Loading a module twice gives the same code behind two records.
  CS_MODULE* a2 = nullptr;
  ASSERT_EQ(cs_module_load((vstest::bin_dir() + "/libs2plug_a.so").c_str(), &a2), CS_RC_OK);
  EXPECT_NE(a2, a);
  void* ia2 = nullptr;
  ASSERT_EQ(cs_module_getprocaddr(a2, "plug_init", &ia2), CS_RC_OK);
  EXPECT_EQ(ia2, ia);
  EXPECT_EQ(cs_module_free(a2), CS_RC_OK);
  EXPECT_EQ(cs_module_free(a), CS_RC_OK);
  EXPECT_EQ(cs_module_free(b), CS_RC_OK);
}

TEST(Module, PathsWithBackslashesAndDrive) {
  std::string dos = "C:" + vstest::bin_dir() + "\\S2PLUG_B.DLL";
  for (char& c : dos)
    if (c == '/') c = '\\';
  CS_MODULE* mod = nullptr;
  ASSERT_EQ(cs_module_load(dos.c_str(), &mod), CS_RC_OK) << dos;
  EXPECT_EQ(cs_module_free(mod), CS_RC_OK);
}

TEST(Module, MissingModuleIsNoMoreFiles) {
  CS_MODULE* mod = reinterpret_cast<CS_MODULE*>(0x1);
  EXPECT_EQ(cs_module_load("NO_SUCH_MODULE.DLL", &mod), CS_RC_NO_MORE_FILES);
  EXPECT_EQ(mod, reinterpret_cast<CS_MODULE*>(0x1));
  EXPECT_EQ(cs_module_load("./nowhere/NO_SUCH.DLL", &mod), CS_RC_NO_MORE_FILES);
  // A file that is no module at all.
  std::ofstream("NOTAMOD.DLL") << "just text\n";
  EXPECT_EQ(cs_module_load("./NOTAMOD.DLL", &mod), CS_RC_SYSTEM + 193);
  EXPECT_EQ(cs_module_load(nullptr, &mod), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_module_load("sysk", nullptr), CS_RC_INVALID_PARAMETER);
}

TEST(Module, ForeignAndStaleRecordsAreInvalidHandles) {
  CS_MODULE* mod = nullptr;
  ASSERT_EQ(cs_module_load("sysk", &mod), CS_RC_OK);
  void* entry = nullptr;

  CS_PIPE pipe_record{};
  std::memcpy(pipe_record.tag, "CSPI", 4);
  CS_MODULE copy = *mod;  // right tag, not a record handed out
  CS_MODULE garbage{};
  std::memcpy(garbage.tag, "CSMD", 4);
  garbage.handle = reinterpret_cast<void*>(0x1234);
  CS_MODULE* bad[] = {reinterpret_cast<CS_MODULE*>(&pipe_record), &copy, &garbage, nullptr,
                      reinterpret_cast<CS_MODULE*>(0x10)};
  for (CS_MODULE* b : bad) {
    EXPECT_EQ(cs_module_getprocaddr(b, "cs_thread_sleep", &entry), CS_RC_INVALID_HANDLE);
    EXPECT_EQ(cs_module_free(b), CS_RC_INVALID_HANDLE);
  }
  EXPECT_EQ(cs_module_getprocaddr(mod, nullptr, &entry), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_module_getprocaddr(mod, "cs_thread_sleep", nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_module_free(mod), CS_RC_OK);
  EXPECT_EQ(cs_module_free(mod), CS_RC_INVALID_HANDLE);
}

TEST(Module, GetNameIsTheRunningProgram) {
  char buf[300];
  ASSERT_EQ(cs_module_getname(buf, sizeof buf), CS_RC_OK);
  EXPECT_EQ(std::string(buf), vstest::bin("test_sysk"));
  // Checked whatever the validation switch says.
  EXPECT_EQ(cs_module_getname(buf, 259), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_module_getname(nullptr, 300), CS_RC_INVALID_PARAMETER);
}

std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A minimal executable header: "MZ", the new-header offset at byte 60,
// "PE\0\0" there and the time stamp at byte 4 of the file header.
void write_pe(const char* path, uint32_t offset, uint32_t stamp, bool good_sig = true) {
  std::string f(offset + 24, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  std::memcpy(&f[60], &offset, 4);
  std::memcpy(&f[offset], good_sig ? "PE\0\0" : "PX\0\0", 4);
  std::memcpy(&f[offset + 4 + 4], &stamp, 4);
  std::ofstream(path, std::ios::binary) << f;
}

TEST(Module, LinkTimeOfFiles) {
  char out[32];
  write_pe("prog.exe", 128, 0x5F5E1000u);  // 2020-09-13 12:26:40 UTC
  ASSERT_EQ(cs_module_getlinktime("prog.exe", out), CS_RC_OK);
  EXPECT_STREQ(out, "2020-09-13 12:26:40");

  // A built module carries no stamp: the time it was written.
  std::string lib = vstest::bin("libs2plug_a.so");
  struct stat st {};
  ASSERT_EQ(stat(lib.c_str(), &st), 0);
  ASSERT_EQ(cs_module_getlinktime(lib.c_str(), out), CS_RC_OK);
  EXPECT_EQ(std::string(out), utc_text(st.st_mtime));
  // ... also when named as a module.
  ASSERT_EQ(cs_module_getlinktime((vstest::bin_dir() + "/S2PLUG_A.DLL").c_str(), out), CS_RC_OK);
  EXPECT_EQ(std::string(out), utc_text(st.st_mtime));

  struct Bad {
    const char* name;
    const char* content;
  } bad[] = {{"text.txt", "hello, this is only a text file and not a program\n"},
             {"short.exe", "MZ"},
             {"trunc.exe", nullptr}};
  for (const auto& b : bad) {
    if (b.content != nullptr)
      std::ofstream(b.name) << b.content;
    else
      write_pe(b.name, 128, 1, false);
    std::strcpy(out, "xxxx");
    EXPECT_EQ(cs_module_getlinktime(b.name, out), CS_RC_INVALID_PARAMETER) << b.name;
    EXPECT_STREQ(out, "unavailable") << b.name;
  }
  write_pe("far.exe", 128, 1);
  std::string far;
  {
    std::ifstream in("far.exe", std::ios::binary);
    far.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint32_t beyond = 100000;
  std::memcpy(&far[60], &beyond, 4);
  std::ofstream("far.exe", std::ios::binary) << far;
  EXPECT_EQ(cs_module_getlinktime("far.exe", out), CS_RC_INVALID_PARAMETER);
  EXPECT_STREQ(out, "unavailable");

  EXPECT_EQ(cs_module_getlinktime("missing.exe", out), CS_RC_NOT_FOUND);
  EXPECT_STREQ(out, "file not found");
  EXPECT_EQ(cs_module_getlinktime("nodir/missing.exe", out), CS_RC_PATH_NOT_FOUND);
  EXPECT_STREQ(out, "file not found");
}

}  // namespace
