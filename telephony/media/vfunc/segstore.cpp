#include "segstore.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dbifc.h"

namespace vfunc {

namespace {

int32_t get32(const unsigned char* p, int at) {
  int32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
void put32(unsigned char* p, int at, int32_t v) { std::memcpy(p + at, &v, 4); }

std::string trim(const char* p, std::size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Header key of load and delete: the 16 characters and a NUL.
std::string key16(const SegDesc& d) { return std::string(d.key, 16); }

// Header key of the store and the change check: trailing blanks cut,
// keeping at least the first character.
std::string key_cut(const SegDesc& d) {
  std::string k = trim(d.key, 16);
  // A new string, not an assignment into `k`: g++ 12 at -O3 takes that for
  // an overlapping copy (a false -Wrestrict).
  return k.empty() ? std::string(d.key, 1) : k;
}

const char* subtype_name(int st, char* buf, std::size_t n) {
  switch (st) {
    case 1:
      return "voice";
    case 2:
      return "text";
    case 3:
      return "ADSI";
    default:
      std::snprintf(buf, n, "[%d)", st);
      return buf;
  }
}

}  // namespace

std::string segment_name(const SegDesc& d) {
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a string
  // for an overlapping copy (a false -Wrestrict).
  std::string name = trim(d.node, 16);
  for (const std::string& part : {trim(d.db, 12), trim(d.key, 16)}) name.append(" / ").append(part);
  return name;
}

std::string db_file(const SegDesc& d) {
  const std::size_t n = strnlen(d.db, 12);
  const std::string s(d.db, n);
  return s.substr(0, s.find(' '));
}

std::string rec_key(const SegDesc& d, int n) {
  char num[8];
  std::snprintf(num, sizeof num, "%03d", n);
  return std::string(d.key, 16) + num;
}

int32_t voice_duration(int32_t length, int32_t rate, int32_t size) {
  const int64_t prod = static_cast<int64_t>(rate) * size;
  if (prod != 24000 && prod != 32000 && prod != 48000 && prod != 64000) return -1;
  const int32_t bpms = static_cast<int32_t>(prod / 8000);
  return (length + bpms / 2) / bpms;
}

void SegStore::set_node(const std::string& gsinetname, const std::string& gsiname) {
  std::memset(inetname_, ' ', sizeof inetname_);
  std::memcpy(inetname_, gsinetname.data(), std::min<std::size_t>(16, gsinetname.size()));
  gsiname_ = gsiname;
  while (!gsiname_.empty() && gsiname_.back() == ' ') gsiname_.pop_back();
}

void SegStore::size_local(int instances) {
  local_.assign(static_cast<std::size_t>(instances / 4 + 2), DbSess{});
  for (auto& e : remote_) e = DbSess{};
}

bool SegStore::is_local(const SegDesc& d) const { return std::memcmp(d.node, inetname_, 16) == 0; }

int SegStore::open_local(int instance, const void* path_entry) {
  DbSess& e = local_[static_cast<std::size_t>(instance)];
  char name[16];
  std::snprintf(name, sizeof name, "IVF_DB_%03d", instance % 1000);
  int work = 0;
  int16_t h = -1;
  const int rc = OpnFPSDA(&h, name, 1, &work, static_cast<const struct PATH_ENTRY*>(path_entry));
  if (rc != 0) {
    e.handle = -1;
    return rc;
  }
  e.handle = h;
  e.kind = 1;
  e.min_rec_bytes = min_rec_bytes_;
  d_.tr(fmt("OpnFPSDA() OK handle %d", h));
  return 0;
}

int SegStore::open_remote(DbSess& e, bool reopen) {
  char sess[64];
  std::snprintf(sess, sizeof sess, "%sIVFDB%03ld", gsiname_.c_str(), static_cast<long>(::getpid()));
  char node[17];
  std::memcpy(node, e.node, 16);
  node[16] = 0;
  int16_t h = -1;
  const int rc = OpnSesDAE(&h, sess, node, 1, adapter_, 40, 8, 96, e.sess_data, 0);
  if (rc != 0) {
    e.handle = -1;
    const int m = rc == 320 ? 320 : rc >= 352 ? 2416 : 2417;
    d_.msg(m, 8, trim(e.node, 16), rc);
    return rc;
  }
  e.handle = h;
  e.kind = 2;
  e.min_rec_bytes = min_rec_bytes_;
  d_.tr(reopen ? "re-open session OK" : "open new session OK");
  return 0;
}

int SegStore::get_db_sess(Use* out, const SegDesc& d) {
  std::unique_lock lk(rem_mtx_, std::chrono::milliseconds(60000));
  if (!lk.owns_lock()) {
    d_.lg(fmt("%s failed timeout remote sess table", "get_db_sess"));
    return kRemoteTableTimeout;
  }
  DbSess* found = nullptr;
  DbSess* free = nullptr;
  for (auto& e : remote_) {
    if (e.node[0] == 0) {
      if (!free) free = &e;
      continue;
    }
    if (std::memcmp(e.node, d.node, 16) == 0) {
      found = &e;
      break;
    }
  }
  int rc = 0;
  if (found && found->handle != -1) {
    d_.tr("names = and handle OK");
  } else if (found) {
    d_.tr("names = and handle BAD");
    rc = open_remote(*found, true);
  } else if (free) {
    std::memcpy(free->node, d.node, 16);
    found = free;
    rc = open_remote(*found, false);
  } else {
    d_.lg(fmt("%s failed - exceed remote sess quan", "get_db_sess"));
    return kRemoteTableFull;
  }
  if (rc != 0) return rc;
  *out = Use{static_cast<int16_t>(found->handle), found, true};
  return 0;
}

int SegStore::sess_for(DbSess* own, const SegDesc& d, Use* out) {
  if (is_local(d)) {
    if (!own || own->handle == -1) return kAccessFailed;
    *out = Use{static_cast<int16_t>(own->handle), own, false};
    return 0;
  }
  return get_db_sess(out, d);
}

void SegStore::check_lost(const Use& u, int rc) {
  if (!u.remote || rc <= 300) return;
  std::lock_guard g(rem_mtx_);
  if (u.e->handle != u.h) return;  // already re-opened by another instance
  CloSesDA(u.h);
  u.e->handle = -1;
  d_.lg(fmt("%s terminated DB session rc=%d", "vfunc", rc));
}

int SegStore::read_rec(const Use& u, const std::string& file, const std::string& key, int size,
                       int16_t* len, void* buf) {
  ++reads_;
  *len = 0;
  return GetRecDA(u.h, file.c_str(), "==", key.data(), static_cast<int>(key.size()), 0, size, len,
                  buf);
}

namespace {
struct Hdr {
  unsigned char common[kCommonHdr] = {};
  unsigned char seg[kSegHdrMax] = {};
};
}  // namespace

int SegStore::read_hdr(const Use& u, const SegDesc& d, const std::string& file,
                       unsigned char* common, unsigned char* seg) {
  ++reads_;
  const std::string k = key16(d);
  return GetDBHdrDA(u.h, file.c_str(), k.c_str(), kObjType, 0, common, kCommonHdr, seg, kSegHdrMax);
}

int SegStore::hdr_failed(const Use& u, int rc, const char* where) {
  check_lost(u, rc);
  if (rc == DBIFC_RC_NOT_FOUND) {
    d_.tr("Segment missing");
    return kSegMissing;
  }
  if (rc == DBIFC_RC_NO_FILE) {
    d_.tr("File missing");
    return kFileMissing;
  }
  d_.lg(fmt("%s failed GetHdrObj() rc=%d", where, rc));
  return kAccessFailed;
}

int SegStore::load_cache_slot_v(const Use& u, Slot& slot) {
  const SegDesc& d = slot.load_desc;
  const std::string file = db_file(d);
  auto h = std::make_unique<Hdr>();
  int rc = read_hdr(u, d, file, h->common, h->seg);
  if (rc != 0) {
    d_.tr("DB access failed");
    check_lost(u, rc);
    return kAccessFailed;
  }
  const int st = get32(h->common, 8);
  // Of the common header only the subtype and the times are read: a header
  // written by the application data server has zeros elsewhere.
  if (d_.tracing()) {
    auto t = [&](int at, int k) {
      int16_t v;
      std::memcpy(&v, h->common + at + 2 * k, 2);
      return static_cast<int>(v);
    };
    d_.tr(fmt("Seg has hdr subtype %d", st));
    d_.tr(fmt("Segment Created  on %d/%d/%d at %d:%d:%d", t(20, 4), t(20, 3), t(20, 5), t(20, 0),
              t(20, 1), t(20, 2)));
    d_.tr(fmt("Segment Modified on %d/%d/%d at %d:%d:%d", t(32, 4), t(32, 3), t(32, 5), t(32, 0),
              t(32, 1), t(32, 2)));
  }
  int32_t len = 0;
  if (st == 1) {
    cache_header(slot, h->seg, 1, d_);
    len = get32(h->seg, 8);
  } else {
    char b[16];
    d_.msg(3722, 8, subtype_name(st, b, sizeof b));
    d_.msg(3733, 8, segment_name(d));
    d_.tr("segment not voice!, tele type");
    slot.props.voice = {0, 3, 6000, 4};
  }
  bool read = true;
  if (len <= 0) {
    d_.msg(3723, 8, segment_name(d));
    d_.msg(3733, 8, segment_name(d));
    d_.tr("segment empty");
    len = 1;
    read = false;
  }
  slot.seg_len = len;
  Chunk c;
  c.data.assign(static_cast<std::size_t>(len >= kCachedMax ? kCachedMax : len), 0);
  if (read) {
    const int n = len >= kCachedMax ? kCachedMax / kRecSize : (len + kRecSize - 1) / kRecSize;
    for (int i = 0; i < n; ++i) {
      const int off = i * kRecSize;
      const int room = std::min<int>(kRecSize, static_cast<int>(c.data.size()) - off);
      int16_t l = 0;
      rc = read_rec(u, file, rec_key(d, i), room, &l, c.data.data() + off);
      if (rc != 0) {
        d_.lg(fmt("%s failed GetRecDA() rc=%d", "load_cache_slot_v", rc));
        check_lost(u, rc);
        return rc;
      }
      c.used += l;
    }
    if (len > kCachedMax) {
      slot.nc_len = len - kCachedMax;
      slot.nc_rec = n;
    }
    d_.tr(fmt("total seg lng=%lu non-cached lng=%lu key_num %d", static_cast<unsigned long>(len),
              static_cast<unsigned long>(slot.nc_len), slot.nc_rec));
  }
  slot.add_chunk(std::move(c));
  d_.tr(fmt("cache slot %p seq=%lu cache_mem=%u n=%.16s", static_cast<void*>(&slot),
            static_cast<unsigned long>(slot.load_seq), static_cast<unsigned>(slot.cache_len),
            d.key));
  return 0;
}

int SegStore::load_cache_slot_a(const Use& u, Slot& slot) {
  const SegDesc& d = slot.load_desc;
  const std::string file = db_file(d);
  auto h = std::make_unique<Hdr>();
  int rc = read_hdr(u, d, file, h->common, h->seg);
  if (rc != 0) return hdr_failed(u, rc, "load_cache_slot_a");
  if (get32(h->common, 8) != 3) {
    d_.tr("segment not adsi!, tele type");
    return kWrongKind;
  }
  cache_header(slot, h->seg, 3, d_);
  const int32_t len = std::max<int32_t>(get32(h->seg, 8), 0);
  slot.seg_len = len;
  Chunk c;
  c.data.assign(static_cast<std::size_t>(std::min(len, kCachedMax)), 0);
  const int n = (static_cast<int>(c.data.size()) + kRecSize - 1) / kRecSize;
  for (int i = 0; i < n; ++i) {
    const int off = i * kRecSize;
    int16_t l = 0;
    rc = read_rec(u, file, rec_key(d, i),
                  std::min<int>(kRecSize, static_cast<int>(c.data.size()) - off), &l,
                  c.data.data() + off);
    if (rc != 0) {
      d_.lg(fmt("%s failed GetRecDA() rc=%d", "load_cache_slot_a", rc));
      check_lost(u, rc);
      return rc;
    }
    c.used += l;
  }
  slot.add_chunk(std::move(c));
  return 0;
}

int SegStore::load_cache_slot_t(const Use& u, Slot& slot) {
  const SegDesc& d = slot.load_desc;
  const std::string file = db_file(d);
  auto h = std::make_unique<Hdr>();
  int rc = read_hdr(u, d, file, h->common, h->seg);
  if (rc != 0) return hdr_failed(u, rc, "load_cache_slot_t");
  const int st = get32(h->common, 8);
  if (st == 1) {
    d_.tr("going to play voice as text");
    cache_header(slot, h->seg, 1, d_);
    const char* comment = reinterpret_cast<const char*>(h->seg + 76);
    std::string text(comment, strnlen(comment, kVoiceProps - 16));
    if (text.empty()) {
      for (char ch : trim(d.key, 16)) {
        text += ch;
        text += ", ";
      }
      d_.msg(3724, 8, "");
      d_.msg(3733, 8, segment_name(d));
    }
    Chunk c;
    c.data.assign(text.size() + 1, 0);
    std::memcpy(c.data.data(), text.data(), text.size());
    c.used = static_cast<int32_t>(text.size());
    slot.seg_len = c.used;
    slot.add_chunk(std::move(c));
    return 0;
  }
  if (st != 2) {
    d_.tr("segment not text or voice!, tele type");
    return kWrongKind;
  }
  cache_header(slot, h->seg, 2, d_);
  const int32_t len = std::max<int32_t>(get32(h->seg, 8), 0);
  const int32_t alloc = len < 2 ? 10 : std::min<int32_t>(len + 9, 28681);
  Chunk c;
  c.data.assign(static_cast<std::size_t>(alloc - 8), 0);
  const int cap = static_cast<int>(c.data.size()) - 1;  // keeps a NUL
  int recs = 0;
  int32_t got = 0;
  while (got < 24576 && got < cap) {
    int16_t l = 0;
    rc =
        read_rec(u, file, rec_key(d, recs), std::min(kRecSize, cap - got), &l, c.data.data() + got);
    if (rc == DBIFC_RC_NOT_FOUND) break;
    if (rc != 0 && rc != DBIFC_RC_SHORT_BUFFER) {
      check_lost(u, rc);
      if (rc == DBIFC_RC_NO_FILE) return kFileMissing;
      d_.lg(fmt("%s failed GetRecDA() rc=%d", "load_cache_slot_t", rc));
      return kAccessFailed;
    }
    got += l;
    ++recs;
  }
  if (recs == 0 && len != 0) {
    d_.tr("Segment missing");
    return kSegMissing;
  }
  if (len == 0) {
    d_.msg(3725, 8, "");
    d_.msg(3733, 8, segment_name(d));
    d_.tr("dummy up zero len text seg");
    c.data[0] = ' ';
    got = 1;
  }
  c.used = got;
  slot.seg_len = got;
  if (len > got) {
    slot.nc_len = len - got;
    slot.nc_rec = recs;
    d_.tr(fmt("remaining length %d", slot.nc_len));
  }
  slot.add_chunk(std::move(c));
  return 0;
}

int SegStore::load(const Use& u, Slot& slot) {
  switch (slot.load_desc.type) {
    case 3:
      return load_cache_slot_v(u, slot);
    case 7:
      return load_cache_slot_a(u, slot);
    default:
      return load_cache_slot_t(u, slot);
  }
}

int SegStore::get_chunk_v(const Use& u, const SegDesc& d, int32_t* remaining, int32_t* next_rec,
                          Chunk* out) {
  const int recs =
      *remaining > kCachedMax ? kCachedMax / kRecSize : (*remaining + kRecSize - 1) / kRecSize;
  d_.tr(fmt("get seg lng=%lu DB_chunks=%u", static_cast<unsigned long>(*remaining),
            static_cast<unsigned>(recs)));
  Chunk c;
  c.data.assign(static_cast<std::size_t>(recs) * kRecSize, 0);
  const std::string file = db_file(d);
  for (int i = 0; i < recs; ++i) {
    int16_t l = 0;
    const int rc = read_rec(u, file, rec_key(d, *next_rec + i), kRecSize, &l,
                            c.data.data() + static_cast<std::size_t>(i) * kRecSize);
    if (rc != 0) {
      d_.lg(fmt("%s failed GetRecDA() rc=%d", "get_chunk_v", rc));
      check_lost(u, rc);
      return rc;
    }
    c.used += l;
  }
  *remaining = *remaining > kCachedMax ? *remaining - kCachedMax : 0;
  *next_rec += kCachedMax / kRecSize;
  d_.tr(fmt("    remaining lng=%lu remain_key_num=%d", static_cast<unsigned long>(*remaining),
            *next_rec));
  *out = std::move(c);
  return 0;
}

int SegStore::chain_seg_t(const Use& u, const Slot& slot, std::vector<Chunk>* chain) {
  int32_t remaining = slot.nc_len;
  int rec = slot.nc_rec;
  const std::string file = db_file(slot.load_desc);
  chain->clear();
  while (remaining > 0) {
    Chunk c;
    c.data.assign(static_cast<std::size_t>(std::min<int32_t>(remaining, 28672)), 0);
    const int cap = static_cast<int>(c.data.size());
    while (c.used < 24576 && c.used < cap) {
      int16_t l = 0;
      const int rc = read_rec(u, file, rec_key(slot.load_desc, rec),
                              std::min(kRecSize, cap - c.used), &l, c.data.data() + c.used);
      if (rc == DBIFC_RC_NOT_FOUND) break;
      if (rc != 0 && rc != DBIFC_RC_SHORT_BUFFER) {
        check_lost(u, rc);
        return kAccessFailed;
      }
      c.used += l;
      ++rec;
    }
    if (c.used == 0) break;
    remaining -= c.used;
    chain->push_back(std::move(c));
  }
  return 0;
}

int SegStore::store_seg(DbSess* own, const SegDesc& d, const void* data, int32_t length,
                        int32_t stored, bool complete, int subtype, int32_t hdr_flags,
                        const void* common, const void* props) {
  Use u;
  if (sess_for(own, d, &u) != 0) return kNoStoreSession;
  const std::string segment = std::string(d.node, 16) + db_file(d) + "." + key_cut(d);
  {
    std::unique_lock l(storing_mtx_);
    storing_cv_.wait(l, [&] { return storing_.count(segment) == 0; });
    storing_.insert(segment);
  }
  const std::string lock = db_file(d) + "." + key_cut(d);
  const bool whole = stored == 0 && complete;
  const bool locked = whole && GetLokDA(u.h, lock.c_str(), "store", 5, 0) == 0;
  if (whole && !locked) d_.tr(fmt("store of %s goes on without the database lock", lock.c_str()));
  const int rc =
      store_in_turn(u, d, data, length, stored, complete, subtype, hdr_flags, common, props);
  if (locked) RelLokDA(u.h, lock.c_str());
  {
    std::lock_guard l(storing_mtx_);
    storing_.erase(segment);
  }
  storing_cv_.notify_all();
  return rc;
}

int SegStore::store_in_turn(const Use& u, const SegDesc& d, const void* data, int32_t length,
                            int32_t stored, bool complete, int subtype, int32_t hdr_flags,
                            const void* common, const void* props) {
  const std::string file = db_file(d);
  const std::string hkey = key_cut(d);
  const int first = stored / kRecSize;
  const int nrec = (length + kRecSize - 1) / kRecSize;
  if (length < 0 || stored < 0 || first + nrec > kMaxRecords) {
    d_.lg(fmt("%s segment beyond record %d", "store_seg", kMaxRecords - 1));
    return kAccessFailed;
  }
  int rc;
  if (first == 0) {
    unsigned char ch[kCommonHdr] = {};
    put32(ch, 8, -1);
    rc =
        AddUpdDBHdrDA(u.h, file.c_str(), hkey.c_str(), kObjType, DBIFC_HDR_SUBTYPE, ch, nullptr, 0);
    d_.tr(fmt("set header to incomplete rc=%d", rc));
    if (rc != 0) {
      d_.lg(fmt("%s failed AddUpdDBHdrDA() rc=%d", "store_seg", rc));
      check_lost(u, rc);
      return rc == DBIFC_RC_NO_FILE ? kHdrWriteNoFile : kHdrWriteFailed;
    }
  }
  if (length == 0) d_.tr("found nothing to write");
  const auto* p = static_cast<const char*>(data);
  for (int i = 0; i < nrec; ++i) {
    const int32_t n = std::min<int32_t>(kRecSize, length - i * kRecSize);
    const std::string key = rec_key(d, first + i);
    rc = PutRecDA(u.h, file.c_str(), key.data(), 19, DBIFC_PUT_REPLACE, n, p + i * kRecSize);
    d_.tr(fmt("ADD key=%.19s bytes=%d rc %d", key.c_str(), n, rc));
    if (rc != 0) {
      d_.lg(fmt("%s failed PutRecDA() rc=%d", "store_seg", rc));
      check_lost(u, rc);
      return rc == DBIFC_RC_NO_FILE ? kFileMissing : kAccessFailed;
    }
  }
  if (!complete) {
    d_.tr("segment not yet complete");
    return 0;
  }
  const int32_t total = stored + length;
  const int records = (total + kRecSize - 1) / kRecSize;
  if (total == 0) {
    rc = DelDBHdrDA(u.h, file.c_str(), hkey.c_str(), kObjType);
    if (rc != 0) d_.lg(fmt("store_seg delete 0 length segment hdr failed %d", rc));
  } else {
    unsigned char ch[kCommonHdr] = {};
    int32_t flags = 0;
    if (common) {
      std::memcpy(ch, common, kCommonHdr);
      flags = hdr_flags;
    }
    put32(ch, 8, subtype);
    unsigned char sh[kSegHdrMax] = {};
    put32(sh, 0, 1);
    put32(sh, 4, 1);
    put32(sh, 8, total);
    put32(sh, 12, kRecSize);
    put32(sh, 16, records);
    int plen = kVoiceProps;
    if (subtype == 1) {
      std::memcpy(sh + 60, props, kVoiceProps);
      const int32_t rate = get32(sh, 68), size = get32(sh, 72);
      int32_t dur = voice_duration(total, rate, size);
      if (dur < 0) {
        d_.lg(fmt("store_seg unexpected rate=%d size=%d combination", rate, size));
        dur = 0;
      }
      put32(sh, 60, dur);
    } else if (subtype == 2) {
      plen = kTextProps;
      std::memcpy(sh + 60, props, kTextProps);
      d_.tr(fmt("text abstract follows - vendor %d", get32(sh, 60)));
    } else if (subtype == 3) {
      plen = kAdsiProps;
      std::memcpy(sh + 60, props, kAdsiProps);
    } else {
      d_.lg(fmt("store_seg unknown seg type %d", subtype));
      std::memcpy(sh + 60, props, kVoiceProps);
    }
    // The fixed fields as this sub-server writes them: object type and
    // header length (the version stays the caller's).
    put32(ch, 4, kObjType);
    put32(ch, 12, 60 + plen);
    rc = AddUpdDBHdrDA(u.h, file.c_str(), hkey.c_str(), kObjType, flags | 0x40000010, ch, sh,
                       60 + plen);
    d_.tr(fmt("write complete header rc=%d", rc));
    if (rc != 0) {
      d_.lg(fmt("store_seg write of complete hdr failed %d", rc));
      check_lost(u, rc);
      return rc == DBIFC_RC_NO_FILE ? kHdrWriteNoFile : kHdrWriteFailed;
    }
  }
  // Records of an older, longer version.
  std::string last = std::string(d.key, 16) + "999";
  rc = GetKeyND(u.h, file.c_str(), "<=", last.data(), 19);
  if (rc == 0 && std::memcmp(last.data(), d.key, 16) == 0) {
    const int old = std::atoi(last.substr(16, 3).c_str());
    for (int n = old; n >= records; --n) {
      const std::string key = rec_key(d, n);
      rc = PutRecDA(u.h, file.c_str(), key.data(), 19, DBIFC_PUT_DELETE, 0, nullptr);
      if (rc != 0 && rc != DBIFC_RC_NOT_FOUND) {
        d_.lg(fmt("record delete rec failed %d for %.19s", rc, key.c_str()));
        d_.lg(fmt("%s failed PutRecDA() (del) rc=%d", "store_seg", rc));
        check_lost(u, rc);
        break;
      }
    }
  }
  return cache_.purge(d);
}

int SegStore::delete_seg(DbSess* own, const SegDesc& d) {
  Use u;
  int rc = sess_for(own, d, &u);
  if (rc != 0) {
    d_.tr("failed getting DB sess");
    return rc;
  }
  const std::string file = db_file(d);
  const std::string k = key16(d);
  rc = DelDBHdrDA(u.h, file.c_str(), k.c_str(), kObjType);
  if (rc != 0 && rc != DBIFC_RC_NOT_FOUND) {
    d_.lg(fmt("%s failed DelDBHdrDA() rc=%d", "delete_seg", rc));
    check_lost(u, rc);
    return rc;
  }
  const bool had_hdr = rc == 0;
  if (!had_hdr) d_.tr("no header record found");
  std::string last = std::string(d.key, 16) + "999";
  rc = GetKeyND(u.h, file.c_str(), "<=", last.data(), 19);
  if (rc == DBIFC_RC_NOT_FOUND || (rc == 0 && std::memcmp(last.data(), d.key, 16) != 0)) {
    d_.tr("no chunks to delete");
  } else if (rc != 0) {
    d_.lg(fmt("%s failed GetKeyND() rc=%d", "delete_seg", rc));
    check_lost(u, rc);
    return rc;
  } else {
    if (!had_hdr) d_.lg(fmt("Deleting data in seg %s - %.16s with no header", file.c_str(), d.key));
    for (int n = std::atoi(last.substr(16, 3).c_str()); n >= 0; --n) {
      const std::string key = rec_key(d, n);
      rc = PutRecDA(u.h, file.c_str(), key.data(), 19, DBIFC_PUT_DELETE, 0, nullptr);
      if (rc != 0 && rc != DBIFC_RC_NOT_FOUND) {
        d_.lg(fmt("%s failed PutRecDA() rc=%d", "delete_seg", rc));
        check_lost(u, rc);
        return rc;
      }
    }
  }
  rc = cache_.purge(d);
  if (rc != 0) return rc;
  return had_hdr ? 0 : kSegNotFound;
}

int SegStore::check_seg_exists(DbSess* own, const SegDesc& d) {
  Use u;
  if (sess_for(own, d, &u) != 0) return kAccessFailed;
  const std::string file = db_file(d);
  const std::string k = key_cut(d);
  d_.tr(u.remote
            ? fmt("Check Remote segment=%.16s filename=%s ZOZ=%.16s", d.key, file.c_str(), d.node)
            : fmt("Check Local segment=%.16s filename=%s", d.key, file.c_str()));
  int32_t unchanged = 0;
  const int rc = DogDBHdrDA(u.h, file.c_str(), k.c_str(), kObjType, 0, &unchanged, nullptr);
  d_.tr(fmt("Dog KEY=%s, db_file=%s, rc = %d, unchanged = %d", k.c_str(), file.c_str(), rc,
            unchanged));
  if (rc == 0) return 0;
  check_lost(u, rc);
  if (rc == DBIFC_RC_NOT_FOUND) return kSegMissing;
  if (rc == DBIFC_RC_NO_FILE) return kFileMissing;
  d_.lg(fmt("%s failed ChkKeyDA() rc=%d", "check_seg_exists", rc));
  return kAccessFailed;
}

int SegStore::check_seg_chg(DbSess* own, const SegDesc& d, int32_t* new_change) {
  int32_t change = 0;
  int rc = cache_.change_of(d, &change);
  if (rc != 0) return rc;
  Use u;
  if (sess_for(own, d, &u) != 0) return kAccessFailed;
  const std::string file = db_file(d);
  const std::string k = key_cut(d);
  int32_t unchanged = 0;
  rc = DogDBHdrDA(u.h, file.c_str(), k.c_str(), kObjType, change, &unchanged, new_change);
  d_.tr(fmt("Dog KEY=%s, db_file=%s, rc = %d, unchanged = %d", k.c_str(), file.c_str(), rc,
            unchanged));
  if (rc != 0) {
    check_lost(u, rc);
    if (rc == DBIFC_RC_NOT_FOUND) return kSegMissing;
    if (rc == DBIFC_RC_NO_FILE) return kFileMissing;
    d_.lg(fmt("%s failed ChkKeyDA() rc=%d", "check_seg_chg", rc));
    return kAccessFailed;
  }
  {
    std::lock_guard g(cache_.lock());
    if (unchanged)
      ++cache_.stats().unchanged;
    else
      ++cache_.stats().changed;
  }
  if (!unchanged) return cache_.purge(d);
  return 0;
}

}  // namespace vfunc
