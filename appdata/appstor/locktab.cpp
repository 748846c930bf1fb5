// The access lock table.
#include "locktab.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <tuple>

#include "dirscan.h"
#include "sysk_sem.h"

namespace appstor {

namespace {

std::string ascii_upper(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

}  // namespace

// The table's mutex for one operation; rc() is its CS code.
class LockTable::Held {
 public:
  explicit Held(CS_HANDLE h) : h_(h) {
    rc_ = h_ != nullptr ? cs_mutexsem_request(h_, -1) : CS_RC_INVALID_HANDLE;
    // A previous owner that ended leaves the mutex owned by this thread.
    if (rc_ == CS_RC_OWNER_DIED) rc_ = CS_RC_OK;
  }
  ~Held() {
    if (rc_ == CS_RC_OK) cs_mutexsem_release(h_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  CS_RC rc() const { return rc_; }

 private:
  CS_HANDLE h_;
  CS_RC rc_;
};

bool temporary_segment(const std::string& member) {
  return member.size() > 13 && member.compare(0, 4, "TMP9") == 0 && member[12] == '-';
}

LockTable::~LockTable() { close(); }

CS_RC LockTable::open(const char* mutex_name) {
  close();
  CS_HANDLE h = nullptr;
  const CS_RC rc = cs_mutexsem_create(&h, mutex_name, 0, CS_MUTEX_FREE);
  if (rc == CS_RC_OK) std::atomic_ref<CS_HANDLE>(mutex_).store(h);
  return rc;
}

void LockTable::close() {
  CS_HANDLE h = std::atomic_ref<CS_HANDLE>(mutex_).load();
  if (h == nullptr) return;
  {
    Held held(h);
    std::unordered_map<std::string, Group>().swap(groups_);
    std::unordered_map<const void*, uint32_t>().swap(held_);
  }
  std::atomic_ref<CS_HANDLE>(mutex_).store(nullptr);
  cs_mutexsem_destroy(h);
}

std::size_t LockTable::entries() {
  Held held(std::atomic_ref<CS_HANDLE>(mutex_).load());
  std::size_t n = 0;
  for (const auto& [key, g] : groups_) n += g.size();
  return n;
}

int32_t LockTable::check(const std::string& entry, const std::string& member, int32_t mode,
                         Owner who, const Trace& tr) {
  tr.enter("CheckAccess");
  tr.detail("Entry=<%s/%s> User=%d Access=%d", entry.c_str(), member.c_str(), who.user, mode);
  int32_t rc = 0;
  if (mode != VAD_ACCESS_NONE) {
    commit_writes();
    Held held(std::atomic_ref<CS_HANDLE>(mutex_).load());
    rc = static_cast<int32_t>(held.rc());
    if (rc == 0) {
      rc = VAD_RC_NEED_EXCLUSIVE;
      if (mode != VAD_ACCESS_SHARED && mode != VAD_ACCESS_EXCLUSIVE) {
        rc = VAD_RC_MALFORMED;
      } else if (auto g = groups_.find(ascii_upper(entry)); g != groups_.end()) {
        if (auto e = g->second.find(member); e != g->second.end()) {
          const Entry& x = e->second;
          const bool held_by =
              mode == VAD_ACCESS_EXCLUSIVE
                  ? x.exclusive > 0 && x.owner == who
                  : std::any_of(x.readers.begin(), x.readers.end(),
                                [&](const Reader& r) { return r.who == who && r.count > 0; });
          if (held_by) rc = 0;
        }
      }
    }
  }
  tr.exit("CheckAccess", rc);
  return rc;
}

int32_t LockTable::grant(Entry& e, int32_t mode, Owner who) {
  if (mode == VAD_ACCESS_EXCLUSIVE) {
    if (e.exclusive == 0 || !(e.owner == who)) return VAD_RC_LOCKED;
    ++e.exclusive;
    return 0;
  }
  if (e.exclusive != 0) return VAD_RC_LOCKED;
  for (Reader& r : e.readers)
    if (r.who == who) {
      ++r.count;
      return 0;
    }
  if (!count(who)) return VAD_RC_NO_MEMORY;
  e.readers.push_back({who, 1});
  return 0;
}

bool LockTable::count(Owner who) {
  uint32_t& n = held_[who.path];
  if (n >= bound_.load(std::memory_order_relaxed)) return false;
  ++n;
  return true;
}

void LockTable::uncount(Owner who) {
  auto it = held_.find(who.path);
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
}

int32_t LockTable::add(Group& g, const std::string& entry, const std::string& member, int32_t mode,
                       bool close_db, Owner who) {
  if (!count(who)) return VAD_RC_NO_MEMORY;
  Entry e;
  e.name = entry;
  e.member = member;
  e.close_db = close_db;
  e.seq = ++seq_;
  if (mode == VAD_ACCESS_EXCLUSIVE) {
    e.owner = who;
    e.exclusive = 1;
    e.owned = true;
  } else {
    e.readers.push_back({who, 1});
  }
  g.emplace(member, std::move(e));
  return 0;
}

int32_t LockTable::register_lock(const std::string& entry, const std::string& member, int32_t mode,
                                 bool close_db, Owner who) {
  if (mode != VAD_ACCESS_SHARED && mode != VAD_ACCESS_EXCLUSIVE) return VAD_RC_MALFORMED;
  const std::string key = ascii_upper(entry);
  Group& g = groups_[key];
  const auto d = g.find(std::string());
  Entry* db = d != g.end() ? &d->second : nullptr;
  int32_t rc = 0;
  if (auto e = g.find(member); e != g.end()) {
    rc = grant(e->second, mode, who);
  } else if (!member.empty()) {
    const bool refused =
        db != nullptr && db->exclusive != 0 && (mode == VAD_ACCESS_SHARED || !(db->owner == who));
    rc = refused ? VAD_RC_LOCKED : add(g, entry, member, mode, close_db, who);
  } else {
    const bool refused =
        mode == VAD_ACCESS_EXCLUSIVE && std::any_of(g.begin(), g.end(), [&](const auto& m) {
          return m.second.exclusive == 0 || !(m.second.owner == who);
        });
    rc = refused ? VAD_RC_LOCKED : add(g, entry, member, mode, close_db, who);
  }
  if (g.empty()) groups_.erase(key);
  return rc;
}

bool LockTable::held_elsewhere(const std::string& key, const std::string& member,
                               int32_t mode) const {
  return std::any_of(groups_.begin(), groups_.end(), [&](const auto& g) {
    if (g.first == key) return false;
    return std::any_of(g.second.begin(), g.second.end(), [&](const auto& m) {
      return same_text(m.first, member) &&
             (mode == VAD_ACCESS_EXCLUSIVE || m.second.exclusive != 0);
    });
  });
}

int32_t LockTable::claim_runs(const std::string& key, const std::string& member, bool file,
                              Owner who, const Trace& tr) {
  if (!hooks_.authorised || !hooks_.authorised(who)) return VAD_RC_NEED_EXCLUSIVE;
  // The holders to override, collected first: a release may remove groups.
  std::vector<std::tuple<std::string, std::string, Owner>> others;
  for (const auto& [k, g] : groups_)
    for (const auto& [m, e] : g) {
      const bool refuses =
          k == key ? member.empty() || m.empty() || m == member : file && same_text(m, member);
      if (!refuses) continue;
      if (e.exclusive > 0 && !(e.owner == who) && !hooks_.authorised(e.owner))
        others.emplace_back(k, m, e.owner);
      for (const Reader& r : e.readers)
        if (!(r.who == who) && !hooks_.authorised(r.who)) others.emplace_back(k, m, r.who);
    }
  Dropped d;
  for (const auto& [k, m, holder] : others) {
    auto g = groups_.find(k);
    auto e = g != groups_.end() ? g->second.find(m) : decltype(g->second.end()){};
    if (g == groups_.end() || e == g->second.end()) continue;
    tr.detail("Lock of a client without write authority overridden: %s/%s", e->second.name.c_str(),
              m.c_str());
    release_entry(k, e->second, holder, tr, d);
  }
  return 0;
}

int32_t LockTable::get_locked(const std::string& entry, const std::string& member, int32_t mode,
                              bool close_db, bool file, Owner who, const Trace& tr) {
  tr.enter("GetAccess");
  tr.detail("Entry=<%s/%s> User=%d Access=%d", entry.c_str(), member.c_str(), who.user, mode);
  int32_t rc = 0;
  {
    commit_writes();
    Held held(std::atomic_ref<CS_HANDLE>(mutex_).load());
    if (mode != VAD_ACCESS_NONE) {
      rc = static_cast<int32_t>(held.rc());
      if (rc == 0 && mode == VAD_ACCESS_EXCLUSIVE && hooks_.runs && hooks_.runs(entry, member))
        rc = claim_runs(ascii_upper(entry), member, file, who, tr);
      if (rc == 0 && file && held_elsewhere(ascii_upper(entry), member, mode)) rc = VAD_RC_LOCKED;
      if (rc == 0) {
        try {
          rc = register_lock(entry, member, mode, close_db, who);
        } catch (const std::bad_alloc&) {
          rc = VAD_RC_NO_MEMORY;
        }
      }
    }
    if (held.rc() == CS_RC_OK) dump(tr);
  }
  tr.exit("GetAccess", rc);
  return rc;
}

int32_t LockTable::get(const std::string& entry, const std::string& member, int32_t mode,
                       bool close_db, Owner who, const Trace& tr) {
  return get_locked(entry, member, mode, close_db, false, who, tr);
}

int32_t LockTable::get_file(const std::string& entry, const std::string& member, int32_t mode,
                            Owner who, const Trace& tr) {
  return get_locked(entry, member, mode, false, true, who, tr);
}

void LockTable::remove(const std::string& key, const std::string& member, const Trace& tr) {
  auto g = groups_.find(key);
  if (g == groups_.end()) return;
  auto e = g->second.find(member);
  if (e == g->second.end()) return;
  const bool close_db = e->second.close_db;
  const std::string name = e->second.name;
  if (e->second.owned) uncount(e->second.owner);
  for (const Reader& r : e->second.readers) uncount(r.who);
  g->second.erase(e);
  if (!g->second.empty()) return;
  groups_.erase(g);
  if (!close_db || !hooks_.close_db) return;
  tr.detail("No more locks. Closing Database: %s", name.c_str());
  if (const int16_t rc = hooks_.close_db(name); rc != 0) tr.event("Error closing database. RC", rc);
}

int32_t LockTable::release(const std::string& entry, const std::string& member, Owner who,
                           const Trace& tr) {
  tr.enter("RelAccess");
  tr.detail("Entry=<%s/%s> User=%d", entry.c_str(), member.c_str(), who.user);
  commit_writes();
  Held held(std::atomic_ref<CS_HANDLE>(mutex_).load());
  int32_t rc = static_cast<int32_t>(held.rc());
  if (rc == 0) {
    rc = VAD_RC_NOT_HELD;
    const std::string key = ascii_upper(entry);
    auto g = groups_.find(key);
    auto e = g != groups_.end() ? g->second.find(member) : decltype(g->second.end()){};
    if (g != groups_.end() && e != g->second.end()) {
      Entry& x = e->second;
      if (x.exclusive > 0) {
        if (x.owner == who) {
          rc = 0;
          if (--x.exclusive <= 0) remove(key, member, tr);
        }
      } else {
        auto r = std::find_if(x.readers.begin(), x.readers.end(),
                              [&](const Reader& r) { return r.who == who; });
        if (r != x.readers.end()) {
          rc = 0;
          if (--r->count <= 0) {
            uncount(r->who);
            x.readers.erase(r);
          }
          if (x.readers.empty()) remove(key, member, tr);
        }
      }
    }
    dump(tr);
  }
  tr.exit("RelAccess", rc);
  return rc;
}

void LockTable::release_entry(const std::string& key, Entry& e, Owner who, const Trace& tr,
                              Dropped& d) {
  tr.detail("Checking entry: %s/%s U=%d C=%d R=%X", e.name.c_str(), e.member.c_str(), e.owner.user,
            e.exclusive, e.readers.empty() ? 0u : 1u);
  if (e.owner == who && e.exclusive > 0) {
    ++d.locks;
    tr.detail(" Exclusive Lock found for: %s/%s C=%d", e.name.c_str(), e.member.c_str(),
              e.exclusive);
    if (temporary_segment(e.member)) {
      ++d.temporary;
      tr.detail("  Temp voice seg to be deleted: %s/%s", e.name.c_str(), e.member.c_str());
      if (hooks_.delete_temp)
        if (const int32_t rc = hooks_.delete_temp(e.name, e.member); rc != 0)
          tr.event("Error deleting temp voice seg. RC", rc);
    }
    remove(key, std::string(e.member), tr);
    return;
  }
  for (auto r = e.readers.begin(); r != e.readers.end();) {
    if (r->who == who && r->count > 0) {
      ++d.locks;
      tr.detail(" Reader Lock found for: %s/%s C=%d", e.name.c_str(), e.member.c_str(), r->count);
      uncount(r->who);
      r = e.readers.erase(r);
    } else {
      ++r;
    }
  }
  if (e.readers.empty() && e.exclusive == 0) {
    tr.detail(" Removing lock entry, no readers");
    remove(key, std::string(e.member), tr);
  }
}

LockTable::Dropped LockTable::release_all(Owner who, const Trace& tr) {
  tr.enter("ReleaseAllLocks");
  tr.event("Releasing all locks for path", who.user);
  commit_writes();
  Dropped d;
  {
    Held held(std::atomic_ref<CS_HANDLE>(mutex_).load());
    if (held.rc() == CS_RC_OK) {
      // The keys first: removing an entry may remove its group.
      std::vector<std::pair<std::string, std::string>> keys;
      for (const auto& [key, g] : groups_)
        for (const auto& [member, e] : g) keys.emplace_back(key, member);
      for (const auto& [key, member] : keys) {
        auto g = groups_.find(key);
        if (g == groups_.end()) continue;
        auto e = g->second.find(member);
        if (e != g->second.end()) release_entry(key, e->second, who, tr, d);
      }
    }
  }
  tr.detail("%d lock(s) found and %d temporary segment(s) deleted for this path", d.locks,
            d.temporary);
  tr.exit("ReleaseAllLocks", 0);
  return d;
}

void LockTable::dump(const Trace& tr) {
  if (!tr.on()) return;
  std::vector<const Entry*> all;
  for (const auto& [key, g] : groups_)
    for (const auto& [member, e] : g) all.push_back(&e);
  std::sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->seq > b->seq; });
  tr.detail("-------- Lock Table --------");
  for (const Entry* e : all) {
    tr.detail("Entry:%s/%s U=%d C=%d", e->name.c_str(), e->member.c_str(), e->owner.user,
              e->exclusive);
    for (const Reader& r : e->readers) tr.detail("  Reader: U=%d C=%d", r.who.user, r.count);
  }
}

}  // namespace appstor
