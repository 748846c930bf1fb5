// DBIFC: 4 KB record reads and writes and a 15-record chunk read (a cache
// miss of a long voice segment), each beside the same SQLite statements
// issued directly on a file of the same kind. Prints the ratios: the
// stand-in's overhead.
//
// Run: bench_dbifc [benchmark options]. It works in a fresh directory under
// /tmp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dbifc.h"
#include "recorder.h"

namespace {

constexpr int kRecords = 150;
constexpr int kChunk = 15;
constexpr int kRecordSize = 4096;

std::vector<std::string> g_keys;
int16_t g_session = 0;
sqlite3* g_raw = nullptr;
sqlite3_stmt* g_raw_read = nullptr;
sqlite3_stmt* g_raw_write = nullptr;
sqlite3_stmt* g_raw_begin = nullptr;
sqlite3_stmt* g_raw_commit = nullptr;

// The statements DBIFC issues for a read and for a replace.
constexpr const char* kRead = "SELECT k, data FROM keyspace WHERE k = ?1";
constexpr const char* kWrite =
    "INSERT INTO keyspace(k, data) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET "
    "data = excluded.data, part2 = NULL, change = NULL";

bool setup() {
  std::ofstream("VSGBL.CFG") << "db_path \".\"\n";
  if (OpnFPSDA(&g_session, "BENCH", 1, nullptr, nullptr) != 0) return false;
  if (CreateDA(g_session, "SEG.DB", 19, kRecordSize, 32) != 0) return false;
  if (CreateDA(g_session, "RAW.DB", 19, kRecordSize, 32) != 0) return false;
  const std::string data(kRecordSize, 'v');
  for (int i = 0; i < kRecords; ++i) {
    char key[20];
    std::snprintf(key, sizeof key, "%-16s%03d", "PROMPT", i);
    g_keys.emplace_back(key);
    for (const char* f : {"SEG.DB", "RAW.DB"})
      if (PutRecDA(g_session, f, key, 19, DBIFC_PUT_ADD, kRecordSize, data.data()) != 0)
        return false;
  }
  if (ClsFilDA(g_session, "RAW.DB") != 0) return false;
  if (sqlite3_open_v2("RAW.DB", &g_raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    return false;
  return sqlite3_prepare_v3(g_raw, kRead, -1, SQLITE_PREPARE_PERSISTENT, &g_raw_read, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v3(g_raw, kWrite, -1, SQLITE_PREPARE_PERSISTENT, &g_raw_write, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v3(g_raw, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &g_raw_begin,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v3(g_raw, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &g_raw_commit,
                            nullptr) == SQLITE_OK;
}

void teardown() {
  for (sqlite3_stmt* s : {g_raw_read, g_raw_write, g_raw_begin, g_raw_commit}) sqlite3_finalize(s);
  sqlite3_close_v2(g_raw);
  CloSesDA(g_session);
}

bool raw_read(const std::string& key, char* out) {
  sqlite3_bind_blob(g_raw_read, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(g_raw_read) == SQLITE_ROW;
  if (ok) {
    const int n = std::min(sqlite3_column_bytes(g_raw_read, 1), kRecordSize);
    std::memcpy(out, sqlite3_column_blob(g_raw_read, 1), static_cast<std::size_t>(n));
  }
  sqlite3_reset(g_raw_read);
  sqlite3_clear_bindings(g_raw_read);
  return ok;
}

bool raw_write(const std::string& key, const char* data) {
  auto run = [](sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  };
  if (!run(g_raw_begin)) return false;
  sqlite3_bind_blob(g_raw_write, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(g_raw_write, 2, data, kRecordSize, SQLITE_TRANSIENT);
  const bool ok = run(g_raw_write);
  sqlite3_clear_bindings(g_raw_write);
  return run(g_raw_commit) && ok;
}

bool dbifc_read(const std::string& key, char* out) {
  int16_t len = 0;
  return GetRecDA(g_session, "SEG.DB", "==", key.c_str(), 19, 0, kRecordSize, &len, out) == 0;
}

bool dbifc_write(const std::string& key, const char* data) {
  return PutRecDA(g_session, "SEG.DB", key.c_str(), 19, DBIFC_PUT_REPLACE, kRecordSize, data) == 0;
}

template <bool (*Read)(const std::string&, char*)>
void BM_Read(benchmark::State& state) {
  std::vector<char> buf(kRecordSize);
  int i = 0;
  for (auto _ : state) {
    if (!Read(g_keys[static_cast<std::size_t>(i++ % kRecords)], buf.data()))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kRecordSize);
}

// A cache miss of a long voice segment: 15 records into one buffer.
template <bool (*Read)(const std::string&, char*)>
void BM_Chunk(benchmark::State& state) {
  std::vector<char> buf(kChunk * kRecordSize);
  int first = 0;
  for (auto _ : state) {
    for (int r = 0; r < kChunk; ++r)
      if (!Read(g_keys[static_cast<std::size_t>((first + r) % kRecords)],
                buf.data() + r * kRecordSize))
        state.SkipWithError("read failed");
    first = (first + kChunk) % kRecords;
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kChunk * kRecordSize);
}

template <bool (*Write)(const std::string&, const char*)>
void BM_Write(benchmark::State& state) {
  std::vector<char> data(kRecordSize, 'w');
  int i = 0;
  for (auto _ : state) {
    data[0] = static_cast<char>(i);
    if (!Write(g_keys[static_cast<std::size_t>(i++ % kRecords)], data.data()))
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kRecordSize);
}

BENCHMARK_TEMPLATE(BM_Read, raw_read)->Name("BM_SqliteRead4K");
BENCHMARK_TEMPLATE(BM_Read, dbifc_read)->Name("BM_DbifcRead4K");
BENCHMARK_TEMPLATE(BM_Chunk, raw_read)->Name("BM_SqliteChunk15");
BENCHMARK_TEMPLATE(BM_Chunk, dbifc_read)->Name("BM_DbifcChunk15");
BENCHMARK_TEMPLATE(BM_Write, raw_write)->Name("BM_SqliteWrite4K");
BENCHMARK_TEMPLATE(BM_Write, dbifc_write)->Name("BM_DbifcWrite4K");

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/bench_dbifc.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  if (!setup()) {
    std::fprintf(stderr, "bench_dbifc: set-up failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  teardown();
  std::filesystem::remove_all(dir);
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_DbifcRead4K", "BM_SqliteRead4K"},
      {"BM_DbifcChunk15", "BM_SqliteChunk15"},
      {"BM_DbifcWrite4K", "BM_SqliteWrite4K"},
  };
  for (const auto& [mine, base] : pairs) {
    const double a = rec.ns(mine), b = rec.ns(base);
    if (a > 0 && b > 0) std::printf("ratio %s / %s: %.2f\n", mine, base, a / b);
  }
  const double chunk = rec.ns("BM_DbifcChunk15");
  if (chunk > 0)
    std::printf("a 61,440-byte chunk read takes %.4f%% of the 7.7 s it plays\n",
                chunk / 7.7e9 * 100.0);
  return 0;
}
