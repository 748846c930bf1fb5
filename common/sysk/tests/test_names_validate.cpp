// Argument validation (this program runs with CS_VALIDATE set): refused
// calls return CS_RC_INVALID_PARAMETER and write their line to
// "csvalx.log" in the current directory.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

#include "internal.h"
#include "sysk.h"
#include "validate_log.h"

namespace {

// The message part of the last line ("... - <op>: <message>").
std::string last_message() {
  auto lines = valtest::lines();
  return lines.empty() ? "" : lines.back().substr(lines.back().find(" - ") + 3);
}

CS_HANDLE made_up(std::uintptr_t v) { return reinterpret_cast<CS_HANDLE>(v); }

TEST(Validation, IsOn) { EXPECT_TRUE(sysk::validating()); }

TEST(Validation, LogLineForm) {
  // The lines this case writes, after those of the cases before it.
  const std::size_t before = valtest::lines().size();
  CS_HANDLE h = nullptr;
  EXPECT_EQ(cs_eventsem_create(&h, "bad-name", 0, CS_EVENT_RESET), CS_RC_INVALID_PARAMETER);
  auto lines = valtest::lines();
  ASSERT_EQ(lines.size(), before + 1);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  // "Www Mmm dd hh:mm:ss yyyy - op: message"
  const std::string form = "AAA AAA _9 99:99:99 9999 - ";
  ASSERT_GT(lines[0].size(), form.size());
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = lines[0][i];
    bool ok = false;
    switch (form[i]) {
      case 'A':
        ok = std::isupper(static_cast<unsigned char>(c)) ||
             std::islower(static_cast<unsigned char>(c));
        break;
      case '9':
        ok = std::isdigit(static_cast<unsigned char>(c));
        break;
      case '_':
        ok = c == ' ' || std::isdigit(static_cast<unsigned char>(c));
        break;
      default:
        ok = c == form[i];
    }
    EXPECT_TRUE(ok) << "at " << i << ": " << lines[0];
  }
  EXPECT_EQ(lines[0].substr(form.size()), "cs_eventsem_create: Name contains invalid character(s)");
  // A long message is cut to 254 characters before the newline.
  sysk::vlog("op", std::string(400, 'm').c_str());
  lines = valtest::lines();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines.back().size(), 254u);
}

TEST(Validation, ObjectNames) {
  struct Case {
    const char* name;
    uint32_t instance;
    CS_RC rc;
    const char* message;  // of the last log line, when refused
  };
  const std::string n246(246, 'a'), n247(247, 'a');
  const Case cases[] = {
      {"X", 0, CS_RC_OK, nullptr},
      {"X", 999999, CS_RC_OK, nullptr},
      {n246.c_str(), 7, CS_RC_OK, nullptr},
      {"X", 1000000, CS_RC_INVALID_PARAMETER, "Invalid instance value"},
      {n247.c_str(), 0, CS_RC_INVALID_PARAMETER, "Name too long"},
      {"", 0, CS_RC_INVALID_PARAMETER, "Name must be supplied"},
      {nullptr, 0, CS_RC_INVALID_PARAMETER, "Name must be supplied"},
      {"a-b", 0, CS_RC_INVALID_PARAMETER, "Name contains invalid character(s)"},
      {"a/b", 0, CS_RC_INVALID_PARAMETER, "Name contains invalid character(s)"},
      {"a\\b", 0, CS_RC_INVALID_PARAMETER, "Name contains invalid character(s)"},
      {"a b", 0, CS_RC_INVALID_PARAMETER, "Name contains invalid character(s)"},
      {"a\xA2", 0, CS_RC_INVALID_PARAMETER, "Name contains invalid character(s)"},
  };
  for (const Case& c : cases) {
    CS_HANDLE h = nullptr;
    const std::size_t before = valtest::lines().size();
    EXPECT_EQ(cs_mutexsem_create(&h, c.name, c.instance, CS_MUTEX_FREE), c.rc)
        << (c.name ? c.name : "(null)");
    if (c.message != nullptr) {
      EXPECT_EQ(valtest::lines().size(), before + 1);
      EXPECT_EQ(last_message(), std::string("cs_mutexsem_create: ") + c.message);
      EXPECT_EQ(h, nullptr);
    } else {
      EXPECT_EQ(valtest::lines().size(), before);
      cs_mutexsem_close(h);
    }
  }
  // Every refused character.
  for (unsigned char ch : std::string("<>:;,\"'/\\|+=[](){}*- !\xA2#@&")) {
    char name[4] = {'a', static_cast<char>(ch), 'b', 0};
    void* p = nullptr;
    EXPECT_EQ(cs_shmem_create(&p, name, 0, 16), CS_RC_INVALID_PARAMETER) << name;
    EXPECT_EQ(last_message(), "cs_shmem_create: Name contains invalid character(s)");
  }
  // An output that cannot be written over its whole size.
  char* readonly = const_cast<char*>("a read-only buffer");
  EXPECT_EQ(sysk::build_name("t", "X", 246, 0, readonly, 16), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(last_message(), "t: Resulting name too large for buffer supplied");
}

TEST(Validation, SemaphoreArguments) {
  CS_HANDLE e = nullptr, m = nullptr;
  ASSERT_EQ(cs_eventsem_create(&e, "VE", 0, CS_EVENT_RESET), CS_RC_OK);
  ASSERT_EQ(cs_mutexsem_create(&m, "VM", 0, CS_MUTEX_FREE), CS_RC_OK);
  CS_HANDLE hs[5] = {e, m, e, m, e};
  int32_t idx = 42;
  struct Case {
    const char* what;
    CS_RC rc;  // of the call, made before check() runs
    const char* message;
  };
  auto check = [&](const Case& c) {
    EXPECT_EQ(c.rc, CS_RC_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(last_message(), c.message) << c.what;
  };
  const std::size_t before = valtest::lines().size();
  EXPECT_EQ(cs_eventsem_create(&e, "VE2", 0, 3), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(valtest::lines().size(), before);  // a bad event state writes no line
  check({"mutex state", cs_mutexsem_create(&m, "VM2", 0, 0),
         "cs_mutexsem_create: State parm invalid"});
  check({"create out", cs_eventsem_create(nullptr, "VE3", 0, 1),
         "cs_eventsem_create: Return parm is not a valid pointer"});
  check({"open out", cs_mutexsem_open(reinterpret_cast<CS_HANDLE*>(8), "VM", 0),
         "cs_mutexsem_open: Return parm is not a valid pointer"});
  check({"wait handle", cs_eventsem_wait(made_up(99), 0), "cs_eventsem_wait: The id is invalid"});
  check({"wait kind", cs_eventsem_wait(m, 0), "cs_eventsem_wait: The id is invalid"});
  check({"wait time", cs_eventsem_wait(e, -2), "cs_eventsem_wait: The wait field is invalid"});
  check({"request time", cs_mutexsem_request(m, -5),
         "cs_mutexsem_request: The wait field is invalid"});
  check({"request handle", cs_mutexsem_request(nullptr, 0),
         "cs_mutexsem_request: The id is invalid"});
  check({"release handle", cs_mutexsem_release(e), "cs_mutexsem_release: The id is invalid"});
  check({"post handle", cs_eventsem_post(m), "cs_eventsem_post: The id is invalid"});
  check({"close handle", cs_eventsem_close(made_up(3)), "cs_eventsem_close: The id is invalid"});
  check({"count", cs_sem_multiwait(5, hs, &idx, 0),
         "cs_sem_multiwait: The number of objects is invalid"});
  check({"index", cs_sem_multiwait(2, hs, nullptr, 0),
         "cs_sem_multiwait: The signalled parm is NULL"});
  CS_HANDLE bad[2] = {e, made_up(0x5359000000000001ull)};
  check({"handle", cs_sem_multiwait(2, bad, &idx, 0),
         "cs_sem_multiwait: An object handle is invalid"});
  check({"time", cs_sem_multiwait(2, hs, &idx, -3), "cs_sem_multiwait: The wait field is invalid"});
  EXPECT_EQ(idx, 42);  // a refused call leaves its outputs alone
  // Four objects are fine.
  cs_eventsem_post(e);
  EXPECT_EQ(cs_sem_multiwait(4, hs, &idx, 0), CS_RC_OK);
  EXPECT_EQ(idx, 0);
  cs_eventsem_close(e);
  cs_mutexsem_close(m);
}

TEST(Validation, SharedMemoryArguments) {
  void* p = nullptr;
  int local = 0;
  EXPECT_EQ(cs_shmem_create(nullptr, "S", 0, 16), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(last_message(), "cs_shmem_create: Return parm is invalid");
  EXPECT_EQ(cs_shmem_attach(reinterpret_cast<void**>(16), "S", 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(last_message(), "cs_shmem_attach: Return parm is null");
  EXPECT_EQ(cs_shmem_detach(nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(last_message(), "cs_shmem_detach: Parm is null");
  EXPECT_EQ(cs_shmem_destroy(reinterpret_cast<void*>(16)), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(last_message(), "cs_shmem_destroy: Parm is null");
  // Readable but not a view: refused without a line.
  const std::size_t before = valtest::lines().size();
  EXPECT_EQ(cs_shmem_detach(&local), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(valtest::lines().size(), before);
  ASSERT_EQ(cs_shmem_create(&p, "S", 0, 16), CS_RC_OK);
  EXPECT_EQ(cs_shmem_detach(p), CS_RC_OK);
}

}  // namespace
