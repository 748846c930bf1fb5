// Named shared memory inside one process (validation off).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "sysk.h"

namespace {

TEST(SharedMemory, CreateAttachDetach) {
  void* a = nullptr;
  ASSERT_EQ(cs_shmem_create(&a, "BLK", 0, 10000), CS_RC_OK);
  ASSERT_NE(a, nullptr);
  const unsigned char* pa = static_cast<const unsigned char*>(a);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(pa[i], 0) << i;  // zero-filled
  std::memcpy(a, "shared", 7);
  static_cast<char*>(a)[9999] = 'z';

  void* b = nullptr;
  ASSERT_EQ(cs_shmem_attach(&b, "BLK", 0), CS_RC_OK);
  EXPECT_NE(a, b);  // a view of its own
  EXPECT_STREQ(static_cast<char*>(b), "shared");
  EXPECT_EQ(static_cast<char*>(b)[9999], 'z');
  static_cast<char*>(b)[0] = 'S';
  EXPECT_EQ(static_cast<char*>(a)[0], 'S');

  void* c = nullptr;
  EXPECT_EQ(cs_shmem_attach(&c, "BLK", 1), CS_RC_NOT_FOUND);  // another instance
  EXPECT_EQ(c, nullptr);

  EXPECT_EQ(cs_shmem_detach(a), CS_RC_OK);
  EXPECT_EQ(cs_shmem_detach(a), CS_RC_INVALID_PARAMETER);  // twice
  EXPECT_EQ(static_cast<char*>(b)[0], 'S');                // the other view lives
  EXPECT_EQ(cs_shmem_destroy(b), CS_RC_OK);
  EXPECT_EQ(cs_shmem_attach(&c, "BLK", 0), CS_RC_NOT_FOUND);
}

TEST(SharedMemory, SecondCreateExistsAndFirstViewUntouched) {
  void* a = nullptr;
  ASSERT_EQ(cs_shmem_create(&a, "TWICE", 5, 512), CS_RC_OK);
  std::memset(a, 0x77, 512);
  void* b = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(cs_shmem_create(&b, "TWICE", 5, 512), CS_RC_ALREADY_EXISTS);
  EXPECT_EQ(b, reinterpret_cast<void*>(0x1234));  // nothing mapped
  EXPECT_EQ(cs_shmem_create(&b, "TWICE", 5, 4096), CS_RC_ALREADY_EXISTS);
  const unsigned char* p = static_cast<const unsigned char*>(a);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(p[i], 0x77) << i;
  // An event or a mutex cannot take the name either.
  CS_HANDLE h = nullptr;
  EXPECT_EQ(cs_eventsem_create(&h, "TWICE", 5, CS_EVENT_RESET), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_eventsem_open(&h, "TWICE", 5), CS_RC_INVALID_PARAMETER);
  cs_shmem_detach(a);
}

TEST(SharedMemory, BadArgumentsWithoutValidation) {
  void* p = nullptr;
  int local = 0;
  EXPECT_EQ(cs_shmem_create(&p, "ZERO", 0, 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_create(nullptr, "X", 0, 16), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_create(&p, nullptr, 0, 16), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_attach(nullptr, "X", 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_attach(&p, std::string(300, 'n').c_str(), 0), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_detach(nullptr), CS_RC_INVALID_PARAMETER);
  EXPECT_EQ(cs_shmem_detach(&local), CS_RC_INVALID_PARAMETER);  // not a view
  EXPECT_EQ(cs_shmem_destroy(reinterpret_cast<void*>(8)), CS_RC_INVALID_PARAMETER);
}

TEST(SharedMemory, ThreadsCreateAttachAndDetachTogether) {
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> ts;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        void* mine = nullptr;
        void* view = nullptr;
        if (cs_shmem_create(&mine, "PAR", static_cast<uint32_t>(t), 256) != CS_RC_OK) ++failures[t];
        if (cs_shmem_attach(&view, "PAR", static_cast<uint32_t>(t)) != CS_RC_OK) ++failures[t];
        if (mine != nullptr) static_cast<int*>(mine)[0] = i;
        if (view != nullptr && static_cast<int*>(view)[0] != i) ++failures[t];
        if (cs_shmem_detach(mine) != CS_RC_OK) ++failures[t];
        if (cs_shmem_detach(view) != CS_RC_OK) ++failures[t];
      }
    });
  for (auto& th : ts) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
