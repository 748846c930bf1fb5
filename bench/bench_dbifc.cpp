// DBIFC: 4 KB record reads and writes and a 15-record chunk read (a cache
// miss of a long voice segment), each beside the same SQLite statements
// issued directly on a file of the same kind. Prints the ratios: the
// stand-in's overhead (with --benchmark_repetitions, of the medians of
// runs that take turns). Then three writers add records to one file at once,
// as threads of one process and as three processes: prints the slowest
// single add of each, beside the slowest add of one writer alone (what the
// disk's own stalls cost).
//
// Run: bench_dbifc [benchmark options]. It works in a fresh directory under
// /tmp.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dbifc.h"
#include "recorder.h"

extern char** environ;

namespace {

constexpr int kRecords = 150;
constexpr int kChunk = 15;
constexpr int kRecordSize = 4096;
constexpr int kWriters = 3;
constexpr int kAdds = 200;  // by each writer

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
  if (CreateDA(g_session, "ADD.DB", 19, kRecordSize, 32) != 0) return false;
  const std::string data(kRecordSize, 'v');
  for (int i = 0; i < kRecords; ++i) {
    char key[32];  // room for any int: the key is its first 19 characters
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

// Writer `w` adds records of its own to ADD.DB in a session of its own
// (`round` keeps the keys of each round apart): the slowest add in
// milliseconds, or -1 when one failed.
double add_records(int w, int round) {
  int16_t h = 0;
  if (OpnFPSDA(&h, "WRITER", 1, nullptr, nullptr) != 0) return -1;
  const std::string data(kRecordSize, 'a');
  double worst = 0;
  for (int i = 0; i < kAdds && worst >= 0; ++i) {
    char key[20];
    std::snprintf(key, sizeof key, "R%dW%02dN%05d", round, w, i);
    const auto t0 = std::chrono::steady_clock::now();
    if (PutRecDA(h, "ADD.DB", key, 19, DBIFC_PUT_ADD, kRecordSize, data.data()) != 0) {
      worst = -1;
    } else {
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
      worst = std::max(worst, took.count());
    }
  }
  CloSesDA(h);
  return worst;
}

double slowest_in_threads() {
  std::vector<double> worst(kWriters, 0);
  std::vector<std::thread> ts;
  for (int w = 0; w < kWriters; ++w)
    ts.emplace_back([&worst, w] { worst[static_cast<std::size_t>(w)] = add_records(w, 1); });
  for (auto& t : ts) t.join();
  if (std::find(worst.begin(), worst.end(), -1.0) != worst.end()) return -1;
  return *std::max_element(worst.begin(), worst.end());
}

// Runs `self --adder w` for each writer; each prints its slowest add.
double slowest_in_processes(const char* self) {
  std::vector<std::pair<pid_t, FILE*>> kids;
  for (int w = 0; w < kWriters; ++w) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string arg = std::to_string(w);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--adder"),
                    const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) return -1;
    kids.emplace_back(pid, fdopen(out[0], "r"));
  }
  double worst = 0;
  for (auto& [pid, f] : kids) {
    double ms = -1;
    if (f == nullptr || std::fscanf(f, "%lf", &ms) != 1) ms = -1;
    if (f != nullptr) std::fclose(f);
    waitpid(pid, nullptr, 0);
    worst = worst < 0 || ms < 0 ? -1 : std::max(worst, ms);
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--adder") == 0) {
    std::printf("%f\n", add_records(std::atoi(argv[2]), 2));
    return 0;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  char dir[] = "/tmp/bench_dbifc.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 1;
  if (!setup()) {
    std::fprintf(stderr, "bench_dbifc: set-up failed\n");
    return 1;
  }
  vsbench::initialize_interleaved(argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  const double alone = add_records(kWriters, 0);
  const double threads = slowest_in_threads();
  const double processes = slowest_in_processes(self);
  teardown();
  std::filesystem::remove_all(dir);
  std::printf("slowest add, one writer alone (ms): %.1f\n", alone);
  std::printf("slowest add, three threads of one process (ms): %.1f\n", threads);
  std::printf("slowest add, three processes (ms): %.1f\n", processes);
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
