// Module loading with argument validation on (CS_VALIDATE set).
#include <gtest/gtest.h>

#include <string>

#include "sysk.h"
#include "testenv.h"
#include "validate_log.h"

namespace {

TEST(ModuleValidate, LoadChecksNameOutputAndPath) {
  ASSERT_NE(getenv("CS_VALIDATE"), nullptr);
  CS_MODULE* mod = nullptr;
  EXPECT_EQ(cs_module_load("", &mod), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_module_load("sysk", nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_module_load("nowhere\\deeper\\SYSK.DLL", &mod), CS_RC_PATH_NOT_FOUND);
  EXPECT_EQ(cs_module_load("nowhere/SYSK.DLL", &mod), CS_RC_PATH_NOT_FOUND);
  EXPECT_EQ(mod, nullptr);
  std::string log = valtest::text();
  EXPECT_NE(log.find("cs_module_load: The library name is invalid\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cs_module_load: The pointer to the module handle is invalid\n"),
            std::string::npos);
  EXPECT_NE(log.find("cs_module_load: Invalid or unknown path\n"), std::string::npos);

  // An existing directory passes; the module itself is then looked for.
  std::string dos = vstest::bin_dir() + "\\SYSK.DLL";
  ASSERT_EQ(cs_module_load(dos.c_str(), &mod), CS_RC_OK);
  EXPECT_EQ(cs_module_free(mod), CS_RC_OK);
  EXPECT_EQ(cs_module_load(".\\NO_SUCH.DLL", &mod), CS_RC_NO_MORE_FILES);
}

}  // namespace
