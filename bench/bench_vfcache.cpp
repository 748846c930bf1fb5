// The voice cache's hit path (lookup, use count up, release) with 600
// loaded slots and N instances at once, beside a hash-map lookup of the
// same keys under one mutex. Prints the ratios for each N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "recorder.h"
#include "vfcache.h"

namespace {

constexpr int kSlots = 600;
const int kThreads[] = {1, 2, 4, 8, 16};

vfunc::SegDesc desc(int i) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, "NODE1", 5);
  std::memcpy(d.db, "VOICE.DB", 8);
  char key[17];
  std::snprintf(key, sizeof key, "PROMPT%05d", i);
  std::memcpy(d.key, key, std::strlen(key));
  d.type = 3;
  return d;
}

vfunc::Diag g_diag;
vfunc::VfCache* g_cache;
std::vector<vfunc::SegDesc> g_keys;

struct MapEntry {
  int use_cnt = 0;
};
std::mutex g_map_mtx;
std::unordered_map<std::string, MapEntry>* g_map;

void setup() {
  g_cache = new vfunc::VfCache(kSlots, 0, g_diag);
  g_map = new std::unordered_map<std::string, MapEntry>();
  for (int i = 0; i < kSlots; ++i) {
    g_keys.push_back(desc(i));
    vfunc::Slot* s = nullptr;
    g_cache->cache_seg(g_keys.back(), &s, 0, [](vfunc::Slot& sl) {
      vfunc::Chunk c;
      c.data.assign(64, 0);
      sl.add_chunk(std::move(c));
      return 0;
    });
    g_cache->de_cache_seg(s, 1);
    (*g_map)[std::string(reinterpret_cast<const char*>(&g_keys.back()), 44)] = {};
  }
}

// Thread t walks the keys from its own offset, so instances ask for
// different prompts, spread over the whole table.
void BM_CacheHit(benchmark::State& state) {
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    vfunc::Slot* s = nullptr;
    if (g_cache->cache_seg(g_keys[i % kSlots], &s, 0, [](vfunc::Slot&) { return 1; }) != 0)
      state.SkipWithError("miss");
    g_cache->de_cache_seg(s, 1);
    i += 7;
  }
}

void BM_MapUnderMutex(benchmark::State& state) {
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    const auto& d = g_keys[i % kSlots];
    MapEntry* e;
    {
      std::lock_guard g(g_map_mtx);
      e = &g_map->find(std::string(reinterpret_cast<const char*>(&d), 44))->second;
      ++e->use_cnt;
    }
    {
      std::lock_guard g(g_map_mtx);
      --e->use_cnt;
    }
    benchmark::DoNotOptimize(e);
    i += 7;
  }
}

}  // namespace

int main(int argc, char** argv) {
  setup();
  for (int n : kThreads) {
    benchmark::RegisterBenchmark(("BM_CacheHit_T" + std::to_string(n)).c_str(), BM_CacheHit)
        ->Threads(n)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_MapUnderMutex_T" + std::to_string(n)).c_str(),
                                 BM_MapUnderMutex)
        ->Threads(n)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  for (int n : kThreads) {
    const std::string a = "BM_CacheHit_T" + std::to_string(n);
    const std::string b = "BM_MapUnderMutex_T" + std::to_string(n);
    const double x = rec.ns(a), y = rec.ns(b);
    if (x > 0 && y > 0)
      std::printf("ratio %s / %s: %.2f (%.0f ns / %.0f ns a hit)\n", a.c_str(), b.c_str(), x / y, x,
                  y);
  }
  return 0;
}
