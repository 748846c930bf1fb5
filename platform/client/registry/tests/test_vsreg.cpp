// The registry stand-in: product values from the owner-only key-value file
// (sections, case, comments, a value too long, a file others may write)
// and the processor values from a processor file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testenv.h"
#include "vsreg.h"

namespace {

std::string value(const char* key, const char* name, int32_t* rc, uint32_t size = 256) {
  char out[256] = {};
  *rc = vsreg_read(key, name, out, size);
  return out;
}

TEST(Registry, ProductValuesComeFromTheOwnersFile) {
  vstest::write_file(VSREG_FILE,
                     "; product keys\n"
                     "[SOFTWARE\\Vantrel\\VoiceNode]\n"
                     "CurrentVersion = 2.1\n"
                     "\n"
                     "[software\\vantrel\\voicenode\\2.1]\n"
                     "# the Java applications\n"
                     "RunBeans=1\n"
                     "Long=0123456789\n"
                     "[SOFTWARE\\Other]\n"
                     "RunBeans=0\n");
  ASSERT_EQ(::chmod(VSREG_FILE, 0644), 0);
  const struct {
    const char* key;
    const char* name;
    uint32_t size;
    int32_t rc;
    const char* value;
  } cases[] = {
      {"SOFTWARE\\Vantrel\\VoiceNode", "CurrentVersion", 256, VSREG_OK, "2.1"},
      {"SOFTWARE\\VANTREL\\VOICENODE\\2.1", "runbeans", 256, VSREG_OK, "1"},
      {"SOFTWARE\\Other", "RunBeans", 256, VSREG_OK, "0"},
      {"SOFTWARE\\Vantrel\\VoiceNode", "RunBeans", 256, VSREG_NOT_FOUND, ""},
      {"SOFTWARE\\Vantrel", "CurrentVersion", 256, VSREG_NOT_FOUND, ""},
      {"SOFTWARE\\Vantrel\\VoiceNode\\2.1", "Long", 10, VSREG_MORE_DATA, ""},
      {"SOFTWARE\\Vantrel\\VoiceNode\\2.1", "Long", 11, VSREG_OK, "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.name);
    int32_t rc = -1;
    EXPECT_EQ(value(c.key, c.name, &rc, c.size), c.value);
    EXPECT_EQ(rc, c.rc);
  }
  // A file that others may write is not read.
  for (mode_t mode : {0664, 0646}) {
    ASSERT_EQ(::chmod(VSREG_FILE, mode), 0);
    int32_t rc = -1;
    EXPECT_EQ(value("SOFTWARE\\Other", "RunBeans", &rc), "");
    EXPECT_EQ(rc, VSREG_ACCESS_DENIED) << mode;
  }
  ::unlink(VSREG_FILE);
  int32_t rc = -1;
  value("SOFTWARE\\Other", "RunBeans", &rc);
  EXPECT_EQ(rc, VSREG_NOT_FOUND);
}

TEST(Registry, ProcessorValuesComeFromTheSystem) {
  vstest::write_file("cpuinfo",
                     "processor\t: 0\ncpu MHz\t\t: 250.900\n\nprocessor\t: 1\nmodel\t: x\n"
                     "cpu MHz\t\t: 249.100\n");
  vsreg_test_set_cpu("cpuinfo", 3);
  const std::string cpu = VSREG_CPU_KEY;
  const struct {
    std::string key;
    const char* name;
    int32_t rc;
    const char* value;
  } cases[] = {
      {VSREG_ENV_KEY, "NUMBER_OF_PROCESSORS", VSREG_OK, "3"},
      {cpu + "0", "~MHz", VSREG_OK, "250"},
      {cpu + "1", "~mhz", VSREG_OK, "249"},
      {cpu + "2", "~MHz", VSREG_NOT_FOUND, ""},
      {cpu + "x", "~MHz", VSREG_NOT_FOUND, ""},
      {cpu + "0", "Identifier", VSREG_NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int32_t rc = -1;
    EXPECT_EQ(value(c.key.c_str(), c.name, &rc), c.value);
    EXPECT_EQ(rc, c.rc);
  }
  vsreg_test_set_cpu("missing", -1);
  int32_t rc = -1;
  value((cpu + "0").c_str(), "~MHz", &rc);
  EXPECT_EQ(rc, VSREG_NOT_FOUND);
  EXPECT_GT(std::stoi(value(VSREG_ENV_KEY, "NUMBER_OF_PROCESSORS", &rc)), 0);
  vsreg_test_set_cpu(nullptr, -1);
}

// The store as the hardware detection and the probes read it: roots, types,
// sub-keys and values enumerated, keys implied by their sub-keys.
constexpr const char* kStore =
    "[SOFTWARE\\Aculab\\Aculab Configuration Tool]\n"
    "[SOFTWARE\\Aculab\\acusetup\\Adapters\\0]\n"
    "PortCount=dword:00000002\n"
    "[SOFTWARE\\Aculab\\acusetup\\Adapters\\0\\Components\\1]\n"
    "Driver=e1dp.sys\n"
    "[software\\aculab\\acusetup\\adapters\\1]\n"
    "PortCount = dword:1F\n"
    "@=default text\n"
    "Boards=multi:dxxxB1|dtiB1\n"
    "Marked=str:dword:5\n"
    "BadNumber=dword:12345678A\n"
    "NoSign\n"
    "[HKEY_CURRENT_USER\\Software\\Vantrel]\n"
    "Lang=US\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Aculab\\acusetup\\Adapters\\1]\n"
    "Extra=1\n";

struct Got {
  int32_t rc;
  uint32_t type;
  std::string bytes;
};

Got query(int32_t root, const char* key, const char* name, uint32_t room = 64) {
  char data[64] = {};
  Got g{};
  uint32_t size = room;
  g.rc = vsreg_query(root, key, name, &g.type, data, &size);
  if (g.rc == VSREG_OK) g.bytes.assign(data, size);
  return g;
}

std::string dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(RegistryStore, ValuesOfEveryTypeUnderTheirRoots) {
  vstest::write_file(VSREG_FILE, kStore);
  ASSERT_EQ(::chmod(VSREG_FILE, 0600), 0);
  const char* a0 = "SOFTWARE\\Aculab\\acusetup\\Adapters\\0";
  const char* a1 = "SOFTWARE\\Aculab\\acusetup\\Adapters\\1\\";
  const struct {
    int32_t root;
    const char* key;
    const char* name;
    uint32_t room;
    int32_t rc;
    uint32_t type;
    std::string bytes;
  } cases[] = {
      {VSREG_LOCAL_MACHINE, a0, "PortCount", 64, VSREG_OK, VSREG_DWORD, dword(2)},
      {VSREG_LOCAL_MACHINE, a1, "portcount", 64, VSREG_OK, VSREG_DWORD, dword(31)},
      {VSREG_LOCAL_MACHINE, a1, nullptr, 64, VSREG_OK, VSREG_SZ, std::string("default text", 13)},
      {VSREG_LOCAL_MACHINE, a1, "Boards", 64, VSREG_OK, VSREG_MULTI_SZ,
       std::string("dxxxB1\0dtiB1\0\0", 14)},
      {VSREG_LOCAL_MACHINE, a1, "Boards", 13, VSREG_MORE_DATA, 0, ""},
      {VSREG_LOCAL_MACHINE, a1, "Marked", 64, VSREG_OK, VSREG_SZ, std::string("dword:5", 8)},
      {VSREG_LOCAL_MACHINE, a1, "Extra", 64, VSREG_OK, VSREG_SZ, std::string("1", 2)},
      {VSREG_LOCAL_MACHINE, a1, "BadNumber", 64, VSREG_NOT_FOUND, 0, ""},
      {VSREG_LOCAL_MACHINE, a1, "NoSign", 64, VSREG_NOT_FOUND, 0, ""},
      {VSREG_CURRENT_USER, "Software\\Vantrel", "Lang", 64, VSREG_OK, VSREG_SZ,
       std::string("US", 3)},
      {VSREG_LOCAL_MACHINE, "Software\\Vantrel", "Lang", 64, VSREG_NOT_FOUND, 0, ""},
      {VSREG_USERS, a0, "PortCount", 64, VSREG_NOT_FOUND, 0, ""},
      {0, a0, "PortCount", 64, VSREG_INVALID_PARAMETER, 0, ""},
      {5, a0, "PortCount", 64, VSREG_INVALID_PARAMETER, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.name != nullptr ? c.name : "@"));
    const Got g = query(c.root, c.key, c.name, c.room);
    EXPECT_EQ(g.rc, c.rc);
    if (c.rc == VSREG_OK) {
      EXPECT_EQ(g.type, c.type);
      EXPECT_EQ(g.bytes, c.bytes);
    }
  }
  // The text reader gives every type as text.
  int32_t rc = -1;
  EXPECT_EQ(value(a1, "PortCount", &rc), "31");
  EXPECT_EQ(value(a1, "Boards", &rc), "dxxxB1");
  uint32_t size = 0;
  EXPECT_EQ(vsreg_query(VSREG_LOCAL_MACHINE, a1, "Boards", nullptr, nullptr, &size), VSREG_OK);
  EXPECT_EQ(size, 14u);
}

TEST(RegistryStore, KeysExistThroughThemselvesOrTheirSubKeys) {
  vstest::write_file(VSREG_FILE, kStore);
  ASSERT_EQ(::chmod(VSREG_FILE, 0600), 0);
  const struct {
    int32_t root;
    const char* key;
    int32_t rc;
  } exist[] = {
      {VSREG_LOCAL_MACHINE, "SOFTWARE\\Aculab\\Aculab Configuration Tool", VSREG_OK},
      {VSREG_LOCAL_MACHINE, "software\\aculab", VSREG_OK},
      {VSREG_LOCAL_MACHINE, "SOFTWARE", VSREG_OK},
      {VSREG_LOCAL_MACHINE, "SOFTWARE\\Acu", VSREG_NOT_FOUND},
      {VSREG_LOCAL_MACHINE, "SOFTWARE\\Aculab\\acusetup\\Adapters\\2", VSREG_NOT_FOUND},
      {VSREG_CURRENT_USER, "Software", VSREG_OK},
      {VSREG_CLASSES_ROOT, "Software", VSREG_NOT_FOUND},
  };
  for (const auto& c : exist) EXPECT_EQ(vsreg_key_exists(c.root, c.key), c.rc) << c.key;

  auto keys = [](const char* key) {
    std::string all;
    char name[64];
    for (uint32_t i = 0; vsreg_enum_key(VSREG_LOCAL_MACHINE, key, i, name, sizeof name) == 0; ++i)
      all += std::string(all.empty() ? "" : ",") + name;
    return all;
  };
  EXPECT_EQ(keys("SOFTWARE\\Aculab"), "Aculab Configuration Tool,acusetup");
  EXPECT_EQ(keys("SOFTWARE\\Aculab\\acusetup\\Adapters"), "0,1");
  EXPECT_EQ(keys(""), "SOFTWARE");
  char name[64];
  EXPECT_EQ(vsreg_enum_key(VSREG_LOCAL_MACHINE, "SOFTWARE\\None", 0, name, sizeof name),
            VSREG_NOT_FOUND);

  std::string values;
  uint32_t type = 0;
  const char* a1 = "SOFTWARE\\Aculab\\acusetup\\Adapters\\1";
  for (uint32_t i = 0;
       vsreg_enum_value(VSREG_LOCAL_MACHINE, a1, i, name, sizeof name, &type) == VSREG_OK; ++i)
    values += std::string(name) + ":" + std::to_string(type) + ",";
  EXPECT_EQ(values, "PortCount:4,:1,Boards:7,Marked:1,Extra:1,");
  EXPECT_EQ(vsreg_enum_value(VSREG_LOCAL_MACHINE, a1, 5, name, sizeof name, &type),
            VSREG_NO_MORE_ITEMS);

  ::unlink(VSREG_FILE);
  EXPECT_EQ(vsreg_key_exists(VSREG_LOCAL_MACHINE, "SOFTWARE"), VSREG_NOT_FOUND);
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, a1, "Extra").rc, VSREG_NOT_FOUND);
}

TEST(RegistryStore, SetChangesValuesOfExistingKeysOnly) {
  vstest::write_file(VSREG_FILE, std::string("; kept comment\n") + kStore);
  ASSERT_EQ(::chmod(VSREG_FILE, 0600), 0);
  const char* a0 = "SOFTWARE\\Aculab\\acusetup\\Adapters\\0";
  const char* a1 = "SOFTWARE\\Aculab\\acusetup\\Adapters\\1";
  const char* tool = "SOFTWARE\\Aculab\\Aculab Configuration Tool";
  const std::string multi("a\0b c\0\0", 7);
  const std::string overlong(VSREG_LINE_MAX, 'x');
  const struct {
    const char* key;
    const char* name;
    uint32_t type;
    std::string data;
    int32_t rc;
  } sets[] = {
      {a0, "PortCount", VSREG_DWORD, dword(7), VSREG_OK},              // replaced
      {a1, "RunBeans", VSREG_SZ, std::string("1", 2), VSREG_OK},       // added to the key
      {tool, nullptr, VSREG_SZ, std::string("multi:x", 8), VSREG_OK},  // marked as a string
      {"SOFTWARE\\Aculab", "Implied", VSREG_MULTI_SZ, multi, VSREG_OK},
      {"SOFTWARE\\NewKey", "A", VSREG_SZ, std::string("1", 2), VSREG_NOT_FOUND},
      {a1, "Broken", VSREG_SZ, std::string("a\nb", 4), VSREG_INVALID_PARAMETER},
      {a1, "Bar", VSREG_MULTI_SZ, std::string("a|b\0\0", 5), VSREG_INVALID_PARAMETER},
      {a1, "A=B", VSREG_SZ, std::string("1", 2), VSREG_INVALID_PARAMETER},
      {a1, "Long", VSREG_SZ, overlong, VSREG_INVALID_PARAMETER},
      {a1, "Short", VSREG_DWORD, std::string("12"), VSREG_INVALID_PARAMETER},
      {a1, "Odd", 3, std::string("12"), VSREG_INVALID_PARAMETER},
  };
  for (const auto& c : sets)
    EXPECT_EQ(vsreg_set(VSREG_LOCAL_MACHINE, c.key, c.name, c.type, c.data.data(),
                        static_cast<uint32_t>(c.data.size())),
              c.rc)
        << c.key << " " << (c.name != nullptr ? c.name : "@");
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, a0, "PortCount").bytes, dword(7));
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, a1, "RunBeans").bytes, std::string("1", 2));
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, tool, "").bytes, std::string("multi:x", 8));
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\Aculab", "Implied").bytes, multi);
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, a1, "Boards").type, VSREG_MULTI_SZ);  // untouched
  EXPECT_EQ(vsreg_key_exists(VSREG_LOCAL_MACHINE, "SOFTWARE\\NewKey"), VSREG_NOT_FOUND);
  const std::string text = vstest::read_file(VSREG_FILE);
  EXPECT_EQ(text.rfind("; kept comment\n", 0), 0u) << text;
  struct stat st {};
  ASSERT_EQ(::stat(VSREG_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No store: nothing to set; a store others may write is not changed.
  ASSERT_EQ(::chmod(VSREG_FILE, 0666), 0);
  EXPECT_EQ(vsreg_set(VSREG_LOCAL_MACHINE, a0, "PortCount", VSREG_DWORD, dword(1).data(), 4),
            VSREG_ACCESS_DENIED);
  ::unlink(VSREG_FILE);
  EXPECT_EQ(vsreg_set(VSREG_LOCAL_MACHINE, a0, "PortCount", VSREG_DWORD, dword(1).data(), 4),
            VSREG_NOT_FOUND);
  EXPECT_NE(::access(VSREG_FILE, F_OK), 0);
}

TEST(RegistryStore, OverlongLinesAreSkippedNotCut) {
  const std::string big(VSREG_LINE_MAX + 10, 'v');
  vstest::write_file(VSREG_FILE,
                     "[SOFTWARE\\X]\nBig=" + big + "\nSmall=1\n[" + big + "]\nAfter=2\n");
  ASSERT_EQ(::chmod(VSREG_FILE, 0600), 0);
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\X", "Big").rc, VSREG_NOT_FOUND);
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\X", "Small").bytes, std::string("1", 2));
  // The values under a key line too long to read belong to no key.
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\X", "After").rc, VSREG_NOT_FOUND);
  // A name with a control character in it is no name.
  vstest::write_file(VSREG_FILE, std::string("[SOFTWARE\\X]\nA\0b=1\nTab\t=2\n[K\x01]\nC=3\n", 34));
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\X", "A").rc, VSREG_NOT_FOUND);
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\X", "Tab").bytes, std::string("2", 2));
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\X", "C").rc, VSREG_NOT_FOUND);
  char name[16];
  EXPECT_EQ(vsreg_enum_key(VSREG_LOCAL_MACHINE, "", 1, name, sizeof name), VSREG_NO_MORE_ITEMS);
  ::unlink(VSREG_FILE);
}

// Every level of a key path is trimmed and empty levels are dropped, in the
// file as in a request, so every listed name addresses its key.
TEST(RegistryStore, KeyLevelsAreTrimmedAndEmptyOnesDropped) {
  vstest::write_file(VSREG_FILE,
                     "[ SOFTWARE \\ Spaced Key \\\\X ]\nA=1\n[\\\\Lead\\\\\\Y\\]\nB=2\n"
                     "[HKEY_CURRENT_USER\\ \\Z]\nC=3\n");
  ASSERT_EQ(::chmod(VSREG_FILE, 0600), 0);
  char name[64];
  std::string listed;
  for (uint32_t i = 0; vsreg_enum_key(VSREG_LOCAL_MACHINE, "", i, name, sizeof name) == 0; ++i)
    listed += std::string(listed.empty() ? "" : ",") + name;
  EXPECT_EQ(listed, "SOFTWARE,Lead");
  ASSERT_EQ(vsreg_enum_key(VSREG_LOCAL_MACHINE, "SOFTWARE", 0, name, sizeof name), VSREG_OK);
  EXPECT_STREQ(name, "Spaced Key");
  const struct {
    int32_t root;
    const char* key;
    const char* name;
    const char* bytes;
  } cases[] = {
      {VSREG_LOCAL_MACHINE, "SOFTWARE\\Spaced Key\\X", "A", "1"},
      {VSREG_LOCAL_MACHINE, " SOFTWARE\\\\ Spaced Key \\X\\", "A", "1"},
      {VSREG_LOCAL_MACHINE, "Lead\\Y", "B", "2"},
      {VSREG_CURRENT_USER, "Z", "C", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(query(c.root, c.key, c.name).bytes, std::string(c.bytes, 2));
  }
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\SpacedKey\\X", "A").rc, VSREG_NOT_FOUND);
  const char text[] = "new";
  ASSERT_EQ(
      vsreg_set(VSREG_LOCAL_MACHINE, "SOFTWARE \\Spaced Key", "N", VSREG_SZ, text, sizeof text),
      VSREG_OK);
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\Spaced Key", "N").bytes, std::string("new", 4));
  EXPECT_EQ(query(VSREG_LOCAL_MACHINE, "SOFTWARE\\Spaced Key\\X", "A").bytes, std::string("1", 2));
  ::unlink(VSREG_FILE);
}

}  // namespace
