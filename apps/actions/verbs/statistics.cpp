// Statistics actions: the clocks, the statistic items and Log_Statistics,
// which sends one statistics record to the statistics server "VSSTAT  "
// on the node that stat_server names.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "gskit.h"
#include "gslib.h"
#include "strutil.h"
#include "sysk_proc.h"
#include "verbs.h"
#include "verbs_int.h"
#include "vsbase/testclock.h"
#include "vsstat.h"

namespace {

constexpr int kTries = 20;
constexpr int16_t kStatBusy = 860;
constexpr uint32_t kRetryPauseMs = 300;
constexpr std::size_t kSpace = 4067;  // the fixed part and the items together
constexpr int kStatValueMax = 32;
constexpr std::size_t kItemNameMax = VAR_NAME_MAX;

using Record = std::array<uint8_t, VSSTAT_RECORD_SIZE>;

// The clock that argument 0 names (1 to 8), or null after "vms0110".
int64_t* clock_of(int16_t count, const char* types, char** args) {
  const char* n = verbs::argument(count, types, args, 0);
  const int number = n != nullptr ? std::atoi(n) : 0;
  APPLREC* a = vmsmgetvcb()->appl;
  if (number < 1 || number > APPL_CLOCKS || a == nullptr) {
    verbs::log_vms(110);
    return nullptr;
  }
  return &a->clocks[number - 1];
}

// The slot holding the name, or null.
char* item_slot(APPLREC* a, const char* name) {
  for (char* slot : a->stat_items)
    if (slot[0] != '\0' && std::strcmp(slot, name) == 0) return slot;
  return nullptr;
}

// The space of the text; tests narrow it (verbs_test_stat_space).
std::size_t& space() {
  static std::size_t s = kSpace;
  return s;
}

// The statistics text: the fixed part, then the items while they fit.
class Text {
 public:
  Text() {
    const VCB* v = vmsmgetvcb();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%-16s%-5s%04d%02d%02d%02d%02d%02d ", v->client,
                  v->appl != nullptr ? v->appl->name : "", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    fixed_ = fixed;
  }
  // Adds "name(value)" and a blank: false when it does not fit.
  bool add(const char* name, const char* value) {
    const std::string v = std::string(value).substr(0, kStatValueMax);
    const std::size_t n = std::strlen(name);
    if (items_.size() + v.size() + n + 3 > space() - fixed_.size()) return false;
    items_ += std::string(name) + "(" + v + ") ";
    return true;
  }
  std::string all() const { return fixed_ + items_; }

 private:
  std::string fixed_;
  std::string items_;
};

void add_call_items(Text& text) {
  static const char* const kCallItems[] = {
      "cs_calltype", "cs_calldate", "cs_calltime",  "cs_applname", "cs_lineno", "cs_duration",
      "cs_hangstep", "cs_termtype", "cs_procedure", "cs_number",   "cs_faxtime"};
  for (const char* name : kCallItems) {
    const char* value = vmsvgvar(name);
    if (value == nullptr || value[0] == '\0') continue;
    if (!text.add(name, value)) return;
  }
}

void add_stat_items(Text& text) {
  const APPLREC* a = vmsmgetvcb()->appl;
  if (a == nullptr) return;
  for (const char* slot : a->stat_items) {
    if (slot[0] == '\0') continue;
    const char* value = vmsvgvar(slot);
    if (!text.add(slot, value != nullptr ? value : "")) return;
  }
}

// Builds the record: the header, the text in EBCDIC, blanks after it.
uint16_t build(Record& record) {
  Text text;
  if (verbs_call_stats_on() != 0) add_call_items(text);
  add_stat_items(text);
  const std::string all = text.all();
  const auto length = static_cast<uint16_t>(all.size());
  record.fill(' ');
  std::memcpy(record.data() + GS_HDR_SIZE, all.data(), length);
  vmsmatoe(reinterpret_cast<char*>(record.data() + GS_HDR_SIZE), static_cast<int16_t>(length));
  vsstat_header(record.data(), length);
  return length;
}

void close_session() {
  VCB* v = vmsmgetvcb();
  gskit::close(v->stat_session);
  v->stat_session = 0;
}

// The statistics session, opened on first use: false after its message.
bool have_session() {
  VCB* v = vmsmgetvcb();
  if (v->stat_session != 0) return true;
  const char* node = vmsvgvar("stat_server");
  if (node == nullptr) {
    verbs::log_vms(147);
    return false;
  }
  int adapter = 0, sessions = 0;
  get_tams(&adapter, &sessions);
  void* buffer = nullptr;
  int16_t session = 0;
  const gskit::Open o{adapter, node, v->client, 0, sessions, 64, 0};
  if (gskit::open(o, &buffer, &session) != 0) {
    verbs::log_vms(146, v->client);
    return false;
  }
  v->stat_session = session;
  return true;
}

// Sends the record until the server takes it: 0, 1 after the server's
// refusal, or the transport's code with the session closed (not logged).
int16_t send(Record& record, uint16_t length) {
  int16_t first = 0;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    if (const int16_t rc = gskit::send_record(vmsmgetvcb()->stat_session, record.data()); rc != 0) {
      close_session();
      return rc;
    }
    const auto code = static_cast<int16_t>(record[GS_OFF_FUNC] | record[GS_OFF_FUNC + 1] << 8);
    if (code == 0) return 0;
    if (attempt == 1) first = code;
    if (code != kStatBusy || attempt == kTries) break;
    vsstat_header(record.data(), length);
    cs_thread_sleep(static_cast<uint32_t>(vsbase::scaled_ms(kRetryPauseMs)));
  }
  std::string server(reinterpret_cast<const char*>(record.data()), GS_NAME_LEN);
  server.erase(server.find_last_not_of(' ') + 1);
  char insert[64];
  std::snprintf(insert, sizeof insert, "%s - RC=%d", server.c_str(), first);
  verbs::log_vms(149, insert);
  close_session();
  return 1;
}

}  // namespace

extern "C" {

void verbs_test_stat_space(int32_t s) { space() = s > 0 ? static_cast<std::size_t>(s) : kSpace; }

int16_t Start_Clock(int16_t count, const char* types, char** args) {
  int64_t* clock = clock_of(count, types, args);
  if (clock == nullptr) return 15;
  *clock = std::time(nullptr);
  return 0;
}

int16_t Stop_Clock(int16_t count, const char* types, char** args) {
  const int64_t* clock = clock_of(count, types, args);
  if (clock == nullptr) return 15;
  const int64_t seconds = std::max<int64_t>(std::time(nullptr) - *clock, 0);
  const char* name = verbs::written(count, args, 1);
  create_put_var(name != nullptr ? name : "", std::to_string(seconds).c_str(), 1);
  return 0;
}

int16_t Add_Stat_Item(int16_t count, const char*, char** args) {
  const char* name = verbs::written(count, args, 0);
  APPLREC* a = vmsmgetvcb()->appl;
  if (a == nullptr || !verbs::length_in(name, 1, kItemNameMax)) return 1;
  if (item_slot(a, name) != nullptr) return 0;
  for (char* slot : a->stat_items) {
    if (slot[0] != '\0') continue;
    std::strcpy(slot, name);
    return 0;
  }
  return 1;
}

int16_t Remove_Stat_Item(int16_t count, const char*, char** args) {
  const char* name = verbs::written(count, args, 0);
  APPLREC* a = vmsmgetvcb()->appl;
  if (a != nullptr && name != nullptr)
    if (char* slot = item_slot(a, name)) slot[0] = '\0';
  return 0;
}

int16_t Log_Statistics(int16_t, const char*, char**) {
  // A session held from before may have been closed by the node meanwhile
  // (it drops requester paths idle past its limit): opened again once.
  const bool held = vmsmgetvcb()->stat_session != 0;
  if (!have_session()) return 1;
  const auto build_and_send = [] {
    Record record;
    const uint16_t length = build(record);
    return send(record, length);
  };
  int16_t rc = build_and_send();
  if (rc > 1 && held && have_session()) rc = build_and_send();
  if (rc <= 1) return rc;
  verbs::log_vms(148, ("received " + std::to_string(rc)).c_str());
  return 1;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Start_Clock, ACTION_FN);
VS_PLUGIN_EXPORT(Stop_Clock, ACTION_FN);
VS_PLUGIN_EXPORT(Add_Stat_Item, ACTION_FN);
VS_PLUGIN_EXPORT(Remove_Stat_Item, ACTION_FN);
VS_PLUGIN_EXPORT(Log_Statistics, ACTION_FN);
