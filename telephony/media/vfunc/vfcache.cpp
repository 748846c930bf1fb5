#include "vfcache.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string_view>

namespace vfunc {

std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

void Slot::clear() {
  desc = {};
  load_desc = {};
  load_seq = 0;
  state = kUnused;
  use_cnt = 0;
  seg_len = nc_len = nc_rec = load_rc = 0;
  seq = 0;
  chain.clear();
  chain.shrink_to_fit();
  cache_len = 0;
  change = 0;
  hdr_len = rec_size = rec_count = 0;
  std::memset(&props, 0, sizeof props);
}

bool TimedLock::lock_until(const vsbase::Deadline& d) noexcept {
  std::atomic_ref<uint32_t> w(w_);
  for (int i = 0; i < vsbase::futex::kLockSpin; ++i) {
    uint32_t c = 0;
    if (w.load(std::memory_order_relaxed) == 0 &&
        w.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
    vsbase::futex::cpu_relax();
  }
  while (w.exchange(2, std::memory_order_acquire) != 0) {
    if (vsbase::futex::wait(&w_, 2, d.abs(), vsbase::FutexScope::local) == ETIMEDOUT)
      return w.exchange(2, std::memory_order_acquire) == 0;
  }
  return true;
}

CacheSize size_cache(int instances, bool prm_ok, long vchm_kb, long vchs, const Diag& d) {
  if (!prm_ok) vchm_kb = vchs = instances;
  CacheSize c{0, instances + 1};
  if (vchm_kb < 0) return c;  // no limit, instances + 1 slots
  c.mem_limit = vchm_kb * 1024;
  const long min = static_cast<long>(instances) * 18000;
  if (c.mem_limit < min) {
    c.mem_limit = min;
    d.tr(fmt("Raise cache memory to min=%ld", min));
  }
  if (vchs < 0) {
    c.slots = kMaxSlots;
  } else if (vchs > kMaxSlots) {
    c.slots = kMaxSlots;
    d.tr("Reduce cache slots to max allowed");
  } else {
    c.slots = static_cast<int>(std::max<long>(vchs, instances + 1));
  }
  return c;
}

VfCache::VfCache(int slots, long mem_limit, const Diag& diag) : limit_(mem_limit), d_(diag) {
  n_ = static_cast<std::size_t>(std::max(slots, 0));
  slots_ = std::make_unique<Slot[]>(n_);
}

int VfCache::index_of(const Slot* s) const {
  if (s >= slots_.get() && s < slots_.get() + n_) return static_cast<int>(s - slots_.get());
  return -1;
}

void VfCache::reset_stats() {
  std::lock_guard g(mtx_);
  stats_ = {};
}

namespace {
constexpr std::size_t kNameLen = offsetof(SegDesc, key) + sizeof SegDesc::key;
static_assert(kNameLen == 44);

uint64_t mix(uint64_t h, uint64_t w) noexcept {
  h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 29);
}
}  // namespace

uint64_t VfCache::name_hash(const SegDesc& d) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(&d);
  uint64_t h = 0x243F6A8885A308D3ULL;
  for (std::size_t at = 0; at + 8 <= kNameLen; at += 8) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    h = mix(h, w);
  }
  uint32_t tail;
  std::memcpy(&tail, p + kNameLen - 4, 4);
  return mix(h, tail);
}

bool VfCache::same_name(const SegDesc& a, const SegDesc& b) noexcept {
  return std::memcmp(&a, &b, kNameLen) == 0;
}

void VfCache::index_add(Slot& s) {
  std::vector<Slot*>& v = index_[name_hash(s.desc)];
  v.insert(std::upper_bound(v.begin(), v.end(), &s, std::less<>()), &s);
}

void VfCache::index_drop(Slot& s) {
  const auto it = index_.find(name_hash(s.desc));
  if (it == index_.end()) return;
  std::vector<Slot*>& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), &s), v.end());
  if (v.empty()) index_.erase(it);
}

void VfCache::set_free(Slot& s) {
  if (s.state != kFree) index_drop(s);
  s.chain.clear();
  s.cache_len = 0;
  s.state = kFree;
}

int VfCache::find_slot(const SegDesc& d, uint64_t h, Slot** out) {
  if (const auto it = index_.find(h); it != index_.end()) {
    for (Slot* s : it->second) {
      if (!same_name(d, s->desc) || (d.type != 0 && d.type != s->desc.type)) continue;
      s->seq = --seq_;
      ++stats_.found;
      d_.tr("found slot match");
      *out = s;
      if (s->state == kLoadingState) {
        ++stats_.found_loading;
        return kLoading;
      }
      return 0;
    }
  }
  ++stats_.not_found;
  if (d_.tracing()) d_.tr(fmt("num checked %zu", used_));
  return kNotFound;
}

int VfCache::get_slot(Slot** out) {
  Slot* cand = nullptr;
  Slot* lru = nullptr;
  Slot* big = nullptr;
  uint32_t lru_seq = 0, big_seq = 0;
  int32_t big_len = 0;
  long in_use = 0;
  for (std::size_t i = 0; i < n_; ++i) {
    Slot& s = slots_[i];
    if (s.state == kUnused) {
      if (!cand) cand = &s;
      break;
    }
    if (s.state == kFree) {
      cand = &s;
      if (limit_ == 0) break;
      continue;
    }
    if (s.state == kLoadingState || s.state == kPurge) continue;
    if (s.state != kInUse) {
      d_.lg(fmt("%s found cache slot in unknown state %d", "get_vfc_slot", s.state));
      continue;
    }
    in_use += s.cache_len;
    if (s.use_cnt != 0) continue;
    if (s.seq > lru_seq) {
      lru = &s;
      lru_seq = s.seq;
    }
    if (limit_ != 0 && (s.cache_len > big_len || (s.cache_len == big_len && s.seq > big_seq))) {
      big = &s;
      big_len = s.cache_len;
      big_seq = s.seq;
    }
  }
  if (in_use > stats_.high_water) stats_.high_water = in_use;
  if (d_.tracing()) d_.tr(fmt("cache mem size=%ld high water=%ld", in_use, stats_.high_water));
  const bool exceeded = limit_ != 0 && in_use + kCachedMax > limit_;
  if (exceeded) ++stats_.mem_exceeded;

  Slot* take = nullptr;
  if (cand && !exceeded) {
    take = cand;
  } else if (lru || (exceeded && big)) {
    if (exceeded && big) {
      take = big;
      d_.tr(fmt("steal mem slot %p", static_cast<void*>(big)));
      ++stats_.steal_largest;
    } else {
      take = lru;
      d_.tr(fmt("steal seg slot %p", static_cast<void*>(lru)));
      ++stats_.steal_lru;
    }
    d_.tr(fmt("Steal voice cache slot from %.16s seq=%lu mem=%ld", take->desc.key,
              static_cast<unsigned long>(take->seq), static_cast<long>(take->cache_len)));
  } else if (cand) {
    take = cand;
  }
  if (!take) {
    d_.tr("no slots available");
    d_.lg(fmt("%s failed - cache full, cannot steal", "get_vfc_slot"));
    return kCacheFull;
  }
  if (take->state == kUnused)
    ++used_;
  else if (take->state != kFree)
    index_drop(*take);
  take->clear();
  take->wait.post();
  take->state = kLoadingState;
  take->seq = seq_;
  if (d_.tracing())
    d_.tr(fmt("cache slot %p seq=%lu", static_cast<void*>(take), static_cast<unsigned long>(seq_)));
  *out = take;
  return 0;
}

void VfCache::drop_use(Slot& s) {
  if (s.use_cnt > 0) --s.use_cnt;
  if (s.use_cnt == 0) set_free(s);
}

int VfCache::cache_seg(const SegDesc& d, Slot** out, int32_t change, const Loader& load) {
  const uint64_t h = name_hash(d);
  std::unique_lock lk(mtx_, std::chrono::milliseconds(kLockMs));
  if (!lk.owns_lock()) {
    d_.tr("VFC lock timeout");
    d_.lg(fmt("%s failed - cache share timeout", "cache_seg"));
    return kCacheTimeout;
  }
  Slot* s = nullptr;
  int rc = find_slot(d, h, &s);
  const bool mine = rc == kNotFound;
  if (mine) {
    if (get_slot(&s) != 0) return kCacheFull;
    s->desc = d;
    index_add(*s);
    s->load_desc = d;
    s->change = change;
    s->wait.reset();
    s->state = kLoadingState;
  }
  ++s->use_cnt;
  s->seq = --seq_;
  if (mine) s->load_seq = s->seq;
  lk.unlock();

  if (rc == kLoading) {
    if (s->wait.wait(vsbase::Deadline::after_ms(kLockMs)) != 0) {
      d_.tr("VFC load timeout");
      d_.lg(fmt("%s failed - cache share timeout", "cache_seg"));
      return kCacheTimeout;
    }
    std::lock_guard g(mtx_);
    if (s->load_rc != 0) {
      const int r = s->load_rc;
      drop_use(*s);
      return r;
    }
  } else if (mine) {
    int r = 0;
    if (d.type == 5)
      d_.lg(fmt("%s Didn't expect segtype comments", "cache_seg"));
    else
      r = load(*s);
    std::lock_guard g(mtx_);
    if (r == 0) {
      s->state = kInUse;
      s->wait.post();
    } else {
      d_.tr("about to dec_count");
      s->load_rc = r;
      s->wait.post();
      drop_use(*s);  // under "VS_VFCACHE" like every use-count change
      return r;
    }
  }
  *out = s;
  return 0;
}

void VfCache::purge_locked(Slot& s, int mode) {
  if (mode == 2 && s.use_cnt > 0) {
    index_drop(s);
    s.desc.key[0] = '.';
    index_add(s);
    s.state = kPurge;
    d_.tr("mark slot purge pending, change name");
  } else if (s.use_cnt == 0 && (mode == 2 || s.state == kPurge)) {
    set_free(s);
    d_.tr("free slot");
  }
}

int VfCache::de_cache_seg(Slot* s, int mode) {
  std::unique_lock lk(mtx_, std::chrono::milliseconds(kLockMs));
  if (!lk.owns_lock()) {
    d_.lg(fmt("%s failed - cache share timeout", "de_cache_seg"));
    return kCacheTimeout;
  }
  if (mode == 1) {
    if (s->use_cnt > 0) {
      --s->use_cnt;
      if (d_.tracing()) d_.tr(fmt("use_cnt decremented to %d", s->use_cnt));
    } else {
      d_.tr("use_cnt already 0");
    }
  }
  purge_locked(*s, mode);
  return 0;
}

int VfCache::purge(const SegDesc& d) {
  std::unique_lock lk(mtx_, std::chrono::milliseconds(kLockMs));
  if (!lk.owns_lock()) {
    d_.lg(fmt("%s failed - share cache timeout", "purge"));
    return kCacheTimeout;
  }
  Slot* s = nullptr;
  const int rc = find_slot(d, &s);
  if (rc == 0 || rc == kLoading) purge_locked(*s, 2);
  return 0;
}

int VfCache::change_of(const SegDesc& d, int32_t* change) {
  std::unique_lock lk(mtx_, std::chrono::milliseconds(kLockMs));
  if (!lk.owns_lock()) {
    d_.lg(fmt("%s failed - share cache timeout", "check_seg_chg"));
    return kCacheTimeout;
  }
  Slot* s = nullptr;
  *change = find_slot(d, &s) == 0 ? s->change : 0;
  return 0;
}

void cache_header(Slot& s, const unsigned char* h, int type, const Diag& d) {
  auto i32 = [h](int at) {
    int32_t v;
    std::memcpy(&v, h + at, 4);
    return v;
  };
  s.hdr_len = i32(8);
  s.rec_size = i32(12);
  s.rec_count = i32(16);
  switch (type) {
    case 1:
      s.props.voice = {i32(60), i32(64), i32(68), i32(72)};
      break;
    case 2:
      std::memcpy(s.props.text, h + 60, 56);
      break;
    case 3:
      std::memcpy(s.props.adsi.data, h + 60, 32);
      std::memcpy(&s.props.adsi.v1, h + 92, 2);
      std::memcpy(&s.props.adsi.v2, h + 94, 2);
      break;
    default:
      d.lg(fmt("%s invalid segment type %d", "cache_header", type));
  }
}

namespace {
const char* state_name(int32_t s) {
  switch (s) {
    case kFree:
      return "free  ";
    case kUnused:
      return "unused";
    case kLoadingState:
      return "loadng";
    case kInUse:
      return "in use";
    default:
      return nullptr;
  }
}
std::string type_name(const Slot& s) {
  switch (s.desc.type) {
    case 0:
      return "any";
    case 1:
      return "ivset";
    case 3:
      return "voice";
    case 4:
      return "text";
    case 5:
      return "vtext";
    case 6:
      return "tdd";
    case 7:
      return "adsi";
    default:
      return fmt("?%d?", s.desc.type);
  }
}
std::string coding(const Slot& s) {
  switch (s.desc.encoding) {
    case 1:
      if (s.desc.type == 3) {
        const int law = s.props.voice.law;
        return fmt("%d,%d,%c", s.props.voice.size, s.props.voice.rate,
                   law == 1   ? 'A'
                   : law == 2 ? 'M'
                              : '-');
      }
      return "IVsets";
    case 2:
      return "cfg";
    case 11:
      return "24K";
    case 12:
      return "32K";
    case 13:
    case 15:
      return "48K";
    case 14:
    case 16:
      return "64K";
    case 21:
      return "ASCII";
    case 31:
      return "QXComp";
    default:
      return fmt("(%d)", s.desc.encoding);
  }
}
}  // namespace

void VfCache::dump(std::FILE* f) {
  std::lock_guard g(mtx_);
  const std::time_t now = std::time(nullptr);
  char tbuf[32];
  ctime_r(&now, tbuf);
  std::fprintf(f, "\nIVF Cache Dump                               %s\n", tbuf);
  std::fprintf(f, "SLOT STATE  %-16s %-12s %-16s %10s %7s\n", "NODE,", "DATABASE and",
               "KEY of SEGMENT", "SEQ NO", "USE CNT");
  std::fprintf(f, "%46s %-6s %-10s %9s %9s\n", "", "TYPE", "CODING", "CACHE LEN", "SEG LEN");
  int in_use = 0;
  long mem = 0, seg_total = 0;
  for (std::size_t i = 0; i < n_; ++i) {
    const Slot& s = slots_[i];
    const char* st = state_name(s.state);
    if (s.state == kPurge) st = nullptr;
    if (!st) {
      std::fprintf(f, "%4zu unexpected state %d\n", i, s.state);
      continue;
    }
    std::fprintf(f, "%4zu %s", i, st);
    if (s.state == kLoadingState) {
      std::fprintf(f, " %.16s %.12s %.16s", s.desc.node, s.desc.db, s.desc.key);
    } else if (s.state == kInUse) {
      ++in_use;
      mem += s.cache_len;
      seg_total += s.seg_len;
      std::fprintf(f, " %.16s %.12s %.16s %10lu %7d\n%46s %-6s %-10s %9d %9d", s.desc.node,
                   s.desc.db, s.desc.key, static_cast<unsigned long>(s.seq), s.use_cnt, "",
                   type_name(s).c_str(), coding(s).c_str(), s.cache_len, s.seg_len);
    }
    std::fputc('\n', f);
    if (s.state == kUnused) break;
  }
  std::fprintf(f, "\nCache Statistics\n");
  std::fprintf(f, "  %d slots in use from pool of %zu slots\n", in_use, n_);
  std::fprintf(f, "  Memory allocated %ld bytes\n", mem);
  if (limit_ == 0)
    std::fprintf(f, "  There is no memory limit.\n");
  else
    std::fprintf(f, "  Cache is limited to %ld bytes.\n", limit_);
  std::fprintf(f, "  High water mark %ld bytes\n", stats_.high_water);
  std::fprintf(f, "  Total segment length %ld bytes\n", seg_total);
  std::fprintf(f, "  Current sequence number %lu\n", static_cast<unsigned long>(seq_));
  std::fprintf(f, "  Wanted segment found in cache %ld\n", stats_.found);
  std::fprintf(f, "  Wanted segment not found %ld\n", stats_.not_found);
  std::fprintf(f, "  Found while still loading %ld\n", stats_.found_loading);
  std::fprintf(f, "  Slots stolen because largest %ld\n", stats_.steal_largest);
  std::fprintf(f, "  Slots stolen as least recently used %ld\n", stats_.steal_lru);
  std::fprintf(f, "  Times adding would exceed the memory limit %ld\n", stats_.mem_exceeded);
  std::fprintf(f, "  Database reported segment unchanged %ld\n", stats_.unchanged);
  std::fprintf(f, "  Database reported segment changed %ld\n", stats_.changed);
}

}  // namespace vfunc
