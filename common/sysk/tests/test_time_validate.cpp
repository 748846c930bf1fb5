// System services with validation on (CS_VALIDATE set).
#include <gtest/gtest.h>

#include <string>

#include "sysk.h"
#include "validate_log.h"

namespace {

TEST(SystemValidate, RefusedOutputs) {
  ASSERT_NE(getenv("CS_VALIDATE"), nullptr);
  valtest::ReadOnlyPage page;
  ASSERT_TRUE(page.ok());
  auto* ro32 = page.as<uint32_t>();

  EXPECT_EQ(cs_getsystemdrive(page.as<char>()), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_getcodepage(ro32), CS_RC_INVALID_PARAMETER);
  // The code-page list answers its refusals with the internal-error code.
  EXPECT_EQ(cs_getcodepagelist(ro32, nullptr), CS_RC_SYSTEM);
  uint32_t count = 4;
  EXPECT_EQ(cs_getcodepagelist(&count, ro32), CS_RC_SYSTEM);
  EXPECT_EQ(count, 4u);
  uint32_t len = 8;
  EXPECT_EQ(cs_getcountryinfo(CS_COUNTRY_DECIMAL, page.as<char>(), &len), CS_RC_INVALID_PARAMETER);
  char buf[8];
  EXPECT_EQ(cs_getcountryinfo(CS_COUNTRY_DECIMAL, buf, ro32), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_netbios(nullptr, nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_locmem_free(nullptr), CS_RC_INVALID_PARAMETER);

  const std::string log = valtest::text();
  for (const char* line :
       {"cs_getsystemdrive: Invalid return buffer\n", "cs_getcodepage: Return parm is not valid\n",
        "cs_getcodepagelist: pulCPlen parm is not valid\n",
        "cs_getcodepagelist: arCodePage parm is not valid\n",
        "cs_getcountryinfo: buffer is not a valid pointer\n",
        "cs_getcountryinfo: plen is not a valid pointer\n", "cs_locmem_free: Parm is null\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
