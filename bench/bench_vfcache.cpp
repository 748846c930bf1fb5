// The voice cache's hit path (lookup, use count up, release) with 150, 600
// and 2,400 loaded slots and N instances at once, beside a hash-map lookup
// of the same keys under one mutex. Prints the ratios for each size and N,
// the worst of each size, and a hit at 2,400 slots beside one at 150. With
// --benchmark_repetitions the runs of a hit and of its baseline take turns
// and the medians are compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "recorder.h"
#include "vfcache.h"

namespace {

const int kSizes[] = {150, 600, 2400};
const int kThreads[] = {1, 2, 4, 8, 16};

vfunc::SegDesc desc(int i) {
  vfunc::SegDesc d;
  std::memset(&d, ' ', sizeof d);
  std::memcpy(d.node, "NODE1", 5);
  std::memcpy(d.db, "VOICE.DB", 8);
  char key[24];  // room for any int
  std::snprintf(key, sizeof key, "PROMPT%05d", i);
  std::memcpy(d.key, key, std::min(std::strlen(key), sizeof d.key));
  d.type = 3;
  return d;
}

vfunc::Diag g_diag;

// One size: the cache, its keys and the map beside it.
struct Table {
  explicit Table(int n) : cache(n, 0, g_diag) {
    for (int i = 0; i < n; ++i) {
      keys.push_back(desc(i));
      vfunc::Slot* s = nullptr;
      cache.cache_seg(keys.back(), &s, 0, [](vfunc::Slot& sl) {
        vfunc::Chunk c;
        c.data.assign(64, 0);
        sl.add_chunk(std::move(c));
        return 0;
      });
      cache.de_cache_seg(s, 1);
      map[std::string(reinterpret_cast<const char*>(&keys.back()), 44)] = {};
    }
  }
  struct MapEntry {
    int use_cnt = 0;
  };
  vfunc::VfCache cache;
  std::vector<vfunc::SegDesc> keys;
  std::mutex map_mtx;
  std::unordered_map<std::string, MapEntry> map;
};

// Thread t walks the keys from its own offset, so instances ask for
// different prompts, spread over the whole table.
void BM_CacheHit(benchmark::State& state, Table* t) {
  const std::size_t n = t->keys.size();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    vfunc::Slot* s = nullptr;
    if (t->cache.cache_seg(t->keys[i % n], &s, 0, [](vfunc::Slot&) { return 1; }) != 0)
      state.SkipWithError("miss");
    t->cache.de_cache_seg(s, 1);
    i += 7;
  }
}

void BM_MapUnderMutex(benchmark::State& state, Table* t) {
  const std::size_t n = t->keys.size();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    const auto& d = t->keys[i % n];
    Table::MapEntry* e;
    {
      std::lock_guard g(t->map_mtx);
      e = &t->map.find(std::string(reinterpret_cast<const char*>(&d), 44))->second;
      ++e->use_cnt;
    }
    {
      std::lock_guard g(t->map_mtx);
      --e->use_cnt;
    }
    benchmark::DoNotOptimize(e);
    i += 7;
  }
}

std::string name(const char* what, int size, int threads) {
  return std::string(what) + "_S" + std::to_string(size) + "_T" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Table>> tables;
  for (int size : kSizes) {
    Table* t = tables.emplace_back(std::make_unique<Table>(size)).get();
    for (int n : kThreads) {
      benchmark::RegisterBenchmark(name("BM_CacheHit", size, n).c_str(), BM_CacheHit, t)
          ->Threads(n)
          ->UseRealTime();
      benchmark::RegisterBenchmark(name("BM_MapUnderMutex", size, n).c_str(), BM_MapUnderMutex, t)
          ->Threads(n)
          ->UseRealTime();
    }
  }
  vsbench::initialize_interleaved(argc, argv);
  vsbench::Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  for (int size : kSizes) {
    double worst = 0;
    for (int n : kThreads) {
      const std::string a = name("BM_CacheHit", size, n);
      const std::string b = name("BM_MapUnderMutex", size, n);
      const double x = rec.ns(a), y = rec.ns(b);
      if (x <= 0 || y <= 0) continue;
      std::printf("ratio %s / %s: %.2f (%.0f ns / %.0f ns a hit)\n", a.c_str(), b.c_str(), x / y, x,
                  y);
      worst = std::max(worst, x / y);
    }
    if (worst > 0)
      std::printf("worst ratio cache hit / map under one mutex at %d slots: %.2f\n", size, worst);
  }
  const double small = rec.ns(name("BM_CacheHit", kSizes[0], 1));
  const double large = rec.ns(name("BM_CacheHit", kSizes[2], 1));
  if (small > 0 && large > 0)
    std::printf("ratio hit at %d slots / hit at %d slots: %.2f\n", kSizes[2], kSizes[0],
                large / small);
  return 0;
}
