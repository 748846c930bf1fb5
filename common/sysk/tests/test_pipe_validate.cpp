// Pipe arguments with validation on (CS_VALIDATE set).
#include <gtest/gtest.h>

#include <string>

#include "sysk.h"
#include "validate_log.h"

namespace {

TEST(PipeValidate, EachCheckWritesItsLine) {
  ASSERT_NE(getenv("CS_VALIDATE"), nullptr);
  // A page that can be read but not written.
  valtest::ReadOnlyPage page;
  ASSERT_TRUE(page.ok());

  EXPECT_EQ(cs_pipe_create(nullptr, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_create(page.as<CS_PIPEPAIR>(), 0), CS_RC_INVALID_PARAMETER);
  CS_PIPEPAIR pair{};
  ASSERT_EQ(cs_pipe_create(&pair, 0), CS_RC_OK);

  uint32_t n = 0;
  char buf[8];
  EXPECT_EQ(cs_pipe_write(pair.write, nullptr, 4, &n), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_write(pair.write, "abcd", 4, page.as<uint32_t>()), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_read(pair.read, page.as<char>(), 4, &n), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_read(pair.read, buf, 4, nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_pipe_duphandle(pair.read, page.as<CS_PIPE*>()), CS_RC_INVALID_PARAMETER);
  // Nothing was written by the refused calls.
  EXPECT_EQ(cs_pipe_write(pair.write, "ok", 2, &n), CS_RC_OK);
  EXPECT_EQ(cs_pipe_read(pair.read, buf, sizeof buf, &n), CS_RC_OK);
  EXPECT_EQ(std::string(buf, n), "ok");

  std::string log = valtest::text();
  for (const char* line :
       {"cs_pipe_create: At least one handle is invalid\n",
        "cs_pipe_write: Invalid pointer to buffer, or buffer too small\n",
        "cs_pipe_write: Invalid pointer to length written\n",
        "cs_pipe_read: Invalid pointer to buffer, or buffer too small\n",
        "cs_pipe_read: Invalid pointer to length read\n", "cs_pipe_duphandle: Invalid pipe\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  cs_pipe_close(pair.read);
  cs_pipe_close(pair.write);
}

}  // namespace
