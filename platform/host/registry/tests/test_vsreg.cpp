// The registry stand-in: product values from the owner-only key-value file
// (sections, case, comments, a value too long, a file others may write)
// and the processor values from a processor file.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
