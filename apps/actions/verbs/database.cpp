// The database actions: records of keyed database files on a data server,
// moved to and from variables, and the record-size cache that keeps each
// file's key and record length once per process.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dbifc.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int kMaxData = 4096;
constexpr std::size_t kCacheEntries = 71;
constexpr char kLocked = 3;

// One cached file: names as the cache keeps them, byte for byte.
struct CacheEntry {
  std::array<char, 32> file{};
  std::array<char, 17> server{};
  int16_t key_len = 0;
  int16_t record_len = 0;
  uint32_t uses = 0;
};

struct Cache {
  std::vector<CacheEntry> entries;
  int32_t misses = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

template <std::size_t N>
std::array<char, N> fixed(const char* text) {
  std::array<char, N> out{};
  std::strncpy(out.data(), text, N - 1);
  return out;
}

// The slot a new entry takes: appended, or the least used one.
CacheEntry& free_slot(Cache& c) {
  if (c.entries.size() < kCacheEntries) return c.entries.emplace_back();
  return *std::min_element(
      c.entries.begin(), c.entries.end(),
      [](const CacheEntry& a, const CacheEntry& b) { return a.uses < b.uses; });
}

// ---- Arguments ----------------------------------------------------------

// One argument: its length range, whether it is a name (the text as
// written) and the message of its fault when not the action's own.
struct Spec {
  std::size_t low;
  std::size_t high;
  bool name;
  int own_message = 0;
};

struct Call {
  int16_t count;
  const char* types;
  char** args;
};

// The arguments' texts, or null for a fault (each logged; with `every`
// all faults are logged, else the first ends the check).
bool read_arguments(const Call& c, const std::vector<Spec>& specs, int message, bool every,
                    std::vector<const char*>& out) {
  out.assign(specs.size(), nullptr);
  bool ok = true;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto at = static_cast<int16_t>(i);
    const char* v = specs[i].name ? verbs::written(c.count, c.args, at)
                                  : verbs::argument(c.count, c.types, c.args, at);
    if (verbs::length_in(v, specs[i].low, specs[i].high)) {
      out[i] = v;
      continue;
    }
    if (specs[i].own_message != 0) {
      verbs::log_vms(specs[i].own_message);
    } else {
      verbs::log_vms(message, std::to_string(i + 1).c_str());
    }
    ok = false;
    if (!every) return false;
  }
  return ok;
}

// An open file: its session and sizes.
struct File {
  const char* server = nullptr;
  const char* file = nullptr;
  int16_t session = 0;
  int16_t key_len = 0;
  int16_t record_len = 0;
};

// The data-server session and, with `sizes`, the file's sizes: false after
// the failure is logged.
bool open_file(File& f, bool sizes) {
  if (const int16_t rc = vmsfopen(&f.session, f.server); rc != 0) {
    verbs::log_gerr(rc, f.server);
    return false;
  }
  if (!sizes) return true;
  const int16_t rc = verbs::record_sizes(f.session, f.file, f.server, &f.key_len, &f.record_len);
  if (rc != 0) verbs::log_gerr(rc, f.file);
  return rc == 0;
}

// A key in a buffer of the file's key length, blank-padded.
std::string key_buffer(const File& f, const char* key) {
  std::string k(key);
  k.resize(static_cast<std::size_t>(f.key_len), ' ');
  return k;
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The key length checks of a write: longer than the file's key, shorter.
bool key_fits(const File& f, const char* key, bool exact) {
  const std::size_t n = std::strlen(key);
  const auto k = static_cast<std::size_t>(f.key_len);
  if (n > k) verbs::log_vms(246);
  if (exact && n < k) verbs::log_vms(287);
  return n <= k && (!exact || n == k);
}

bool record_fits(const File& f) {
  if (f.record_len <= kMaxData) return true;
  verbs::log_vms(247);
  return false;
}

// The record lock mode: lock and wait, or lock or fail at once.
int lock_mode() { return verbs::variable_says_yes("db_record_wait") ? 1 : 2; }

// Reads the record of `key` into the work area: the action's result on a
// failure, else -1 and its length.
int16_t read_record(const File& f, const std::string& key, int lock, int16_t* length) {
  const int16_t rc = GetRecDA(f.session, f.file, "==", key.data(), f.key_len, lock, kMaxData,
                              length, vmsmgetvcb()->work);
  if (rc == 0) return -1;
  if (rc == DBIFC_RC_NOT_FOUND) return 1;
  if (rc == DBIFC_RC_LOCKED) return kLocked;
  verbs::log_gerr(rc);
  return 2;
}

std::string work_text(int16_t length) {
  return std::string(vmsmgetvcb()->work, static_cast<std::size_t>(std::max<int16_t>(length, 0)))
      .c_str();
}

// The data a write takes from argument 4: a variable's value for 'V'.
bool write_data(const Call& c, std::string& data, int message) {
  if (c.count > 3 && c.types[3] == 'V') {
    const char* v = vmsvgvar(c.args[3]);
    if (v == nullptr) {
      verbs::log_vms(message, "4");
      return false;
    }
    data = v;
    return true;
  }
  const char* v = verbs::argument(c.count, c.types, c.args, 3);
  data = v != nullptr ? v : "";
  return true;
}

bool data_fits(const File& f, const std::string& data) {
  if (data.size() <= kMaxData && data.size() <= static_cast<std::size_t>(f.record_len)) return true;
  verbs::log_vms(288);
  return false;
}

int16_t closed_after(const File& f, int16_t result) {
  if (verbs::variable_says_yes("db_close")) ClsFilDA(f.session, f.file);
  return result;
}

int16_t put_result(int16_t rc) {
  if (rc == 0) return 0;
  verbs::log_gerr(rc);
  return 2;
}

// ---- The actions' steps -------------------------------------------------

const std::vector<Spec> kReadSpecs = {
    {2, 15, false}, {2, 12, false}, {1, 49, false}, {1, 16, true}};
const std::vector<Spec> kNextSpecs = {
    {2, 15, false}, {2, 12, false}, {1, 16, true, 289}, {1, 16, true}};
const std::vector<Spec> kWriteSpecs = {{1, 16, false}, {1, 12, false}, {1, 49, false, 290}};
const std::vector<Spec> kCloseSpecs = {{2, 16, false}, {2, 12, false}};

// The argument count and the arguments of an action: false after a fault.
bool arguments(const Call& c, const std::vector<Spec>& specs, std::size_t count, int message,
               bool every, std::vector<const char*>& out) {
  if (static_cast<std::size_t>(c.count) != count) {
    verbs::log_vms(message, every ? "1" : nullptr);
    return false;
  }
  return read_arguments(c, specs, message, every, out);
}

// The key Get_Next_Record starts from: the key variable's value.
const char* next_start(const char* key_variable) {
  const char* v = vmsvgvar(key_variable);
  if (!verbs::length_in(v, 1, 49)) {
    verbs::log_vms(290);
    return nullptr;
  }
  return std::strcmp(v, "!") == 0 ? " " : v;
}

int16_t no_further_record(const char* key_variable, const char* data_variable) {
  create_put_var(key_variable, "", 1);
  create_put_var(data_variable, "", 1);
  return 1;
}

// The next record after `key` with a lock: a record removed meanwhile is
// passed over; one that another session holds gives 3.
int16_t next_locked(const File& f, std::string& key, int16_t* length) {
  for (;;) {
    const int16_t rc = GetKeyND(f.session, f.file, ">", key.data(), f.key_len);
    if (rc == DBIFC_RC_NOT_FOUND) return 1;
    if (rc == DBIFC_RC_LOCKED) return kLocked;
    if (rc != 0) {
      verbs::log_gerr(rc);
      return 2;
    }
    const int16_t got = read_record(f, key, lock_mode(), length);
    if (got != 1) return got;
  }
}

int16_t next_unlocked(const File& f, std::string& key, int16_t* length) {
  const int16_t rc = GetKeyDA(f.session, f.file, ">", key.data(), f.key_len, DBIFC_LOCK_NONE,
                              kMaxData, length, vmsmgetvcb()->work);
  if (rc == 0) return -1;
  if (rc == DBIFC_RC_NOT_FOUND) return 1;
  verbs::log_gerr(rc);
  return 2;
}

// Update_Record and Delete_Record: the checks, the locked read, the write.
int16_t rewrite(const Call& c, int message, bool remove) {
  std::vector<const char*> a;
  std::string data;
  if (!arguments(c, kWriteSpecs, remove ? 3 : 4, message, false, a)) return 2;
  if (!remove && !write_data(c, data, message)) return 2;
  File f{a[0], a[1]};
  if (!open_file(f, true)) return 2;
  if (!remove && (!data_fits(f, data) || !record_fits(f))) return 2;
  if (!key_fits(f, a[2], true)) return 2;
  const std::string key = key_buffer(f, a[2]);
  int16_t length = 0;
  if (const int16_t got = read_record(f, key, lock_mode(), &length); got >= 0)
    return closed_after(f, got);
  const int16_t rc = remove ? PutRecDA(f.session, f.file, key.data(), f.key_len, DBIFC_PUT_DELETE,
                                       length, vmsmgetvcb()->work)
                            : PutRecDA(f.session, f.file, key.data(), f.key_len, DBIFC_PUT_REPLACE,
                                       static_cast<int>(data.size()), data.data());
  return closed_after(f, put_result(rc));
}

}  // namespace

namespace verbs {

int16_t record_sizes(int16_t session, const char* file, const char* server, int16_t* key_len,
                     int16_t* record_len) {
  Cache& c = cache();
  const auto f = fixed<32>(file);
  const auto s = fixed<17>(server);
  for (CacheEntry& e : c.entries) {
    if (e.file == f && e.server == s) {
      ++e.uses;
      *key_len = e.key_len;
      *record_len = e.record_len;
      return 0;
    }
  }
  ++c.misses;
  unsigned char stats[DBIFC_STATS_SIZE] = {};
  if (const int16_t rc = GetStats(session, file, stats); rc != 0) return rc;
  CacheEntry& e = free_slot(c);
  e = CacheEntry{f, s, 0, 0, 0};
  std::memcpy(&e.key_len, stats + DBIFC_ST_KEY_LEN, sizeof e.key_len);
  std::memcpy(&e.record_len, stats + DBIFC_ST_RECORD_LEN, sizeof e.record_len);
  *key_len = e.key_len;
  *record_len = e.record_len;
  return 0;
}

}  // namespace verbs

extern "C" {

int32_t verbs_test_cache_misses(void) { return cache().misses; }

void verbs_test_clear_cache(void) { cache().entries.clear(); }

int16_t Get_Record(int16_t count, const char* types, char** args) {
  const Call c{count, types, args};
  std::vector<const char*> a;
  if (!arguments(c, kReadSpecs, 4, 245, true, a)) return 2;
  File f{a[0], a[1]};
  if (!open_file(f, true)) return 2;
  if (std::strlen(a[2]) > static_cast<std::size_t>(f.key_len)) {
    verbs::log_vms(246);
    return 2;
  }
  if (!record_fits(f)) return 2;
  const int lock = verbs::variable_says_yes("db_record_lock") ? lock_mode() : DBIFC_LOCK_NONE;
  int16_t length = 0;
  if (const int16_t got = read_record(f, key_buffer(f, a[2]), lock, &length); got >= 0) return got;
  create_put_var(a[3], work_text(length).c_str(), 1);
  return 0;
}

int16_t Get_Next_Record(int16_t count, const char* types, char** args) {
  const Call c{count, types, args};
  std::vector<const char*> a;
  if (!arguments(c, kNextSpecs, 4, 284, true, a)) return 2;
  const char* start = next_start(a[2]);
  if (start == nullptr) return 2;
  File f{a[0], a[1]};
  if (!open_file(f, true)) return 2;
  if (std::strlen(start) > static_cast<std::size_t>(f.key_len)) {
    verbs::log_vms(290);
    return 2;
  }
  if (!record_fits(f)) return 2;
  std::string key = key_buffer(f, start);
  int16_t length = 0;
  const int16_t got = verbs::variable_says_yes("db_record_lock") ? next_locked(f, key, &length)
                                                                 : next_unlocked(f, key, &length);
  if (got == 1) return no_further_record(a[2], a[3]);
  if (got >= 0) return got;
  create_put_var(a[3], work_text(length).c_str(), 1);
  create_put_var(a[2], trimmed(key).c_str(), 1);
  return 0;
}

int16_t Add_Record(int16_t count, const char* types, char** args) {
  const Call c{count, types, args};
  std::vector<const char*> a;
  std::string data;
  if (!arguments(c, kWriteSpecs, 4, 282, false, a) || !write_data(c, data, 282)) return 2;
  File f{a[0], a[1]};
  if (!open_file(f, true)) return 2;
  if (!data_fits(f, data) || !key_fits(f, a[2], true)) return 2;
  const std::string key = key_buffer(f, a[2]);
  const int16_t rc = PutRecDA(f.session, f.file, key.data(), f.key_len, DBIFC_PUT_ADD,
                              static_cast<int>(data.size()), data.data());
  if (rc == DBIFC_RC_EXISTS || rc == 217) return closed_after(f, 1);
  return closed_after(f, put_result(rc));
}

int16_t Update_Record(int16_t count, const char* types, char** args) {
  return rewrite({count, types, args}, 285, false);
}

int16_t Delete_Record(int16_t count, const char* types, char** args) {
  return rewrite({count, types, args}, 283, true);
}

int16_t Close_Database(int16_t count, const char* types, char** args) {
  const Call c{count, types, args};
  std::vector<const char*> a;
  if (!arguments(c, kCloseSpecs, 2, 245, true, a)) return 2;
  File f{a[0], a[1]};
  if (!open_file(f, false)) return 2;
  const int16_t rc = ClsFilDA(f.session, f.file);
  if (rc == DBIFC_RC_LOCKED) return 1;
  return put_result(rc);
}

}  // extern "C"

VS_PLUGIN_EXPORT(Get_Record, ACTION_FN);
VS_PLUGIN_EXPORT(Get_Next_Record, ACTION_FN);
VS_PLUGIN_EXPORT(Add_Record, ACTION_FN);
VS_PLUGIN_EXPORT(Update_Record, ACTION_FN);
VS_PLUGIN_EXPORT(Delete_Record, ACTION_FN);
VS_PLUGIN_EXPORT(Close_Database, ACTION_FN);
