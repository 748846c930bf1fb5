// The server's state, its settings and the dispatcher.
#include "server.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "authority.h"
#include "dbifc.h"
#include "gparm.h"
#include "msgcat.h"
#include "nmlog.h"
#include "segdb.h"
#include "strutil.h"
#include "vsbase/fd.h"
#include "vsbase/forever.h"
#include "vsbase/path.h"

namespace appstor {

namespace {

// The value of `name` in a variable file, read whole however long its line
// (getgparm reads a line in pieces and would give a cut value).
std::string whole_value(const char* file, const char* name) {
  std::string text;
  vsbase::read_file(vsbase::native_path(file).c_str(), text);  // missing: no value
  std::istringstream f(text);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '*') continue;
    const std::size_t a = line.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    const std::size_t b = line.find_first_of(" \"\r", a);
    if (::strcasecmp(line.substr(a, b - a).c_str(), name) != 0) continue;
    const std::size_t q = line.find('"', a);
    if (q == std::string::npos) return {};
    const std::size_t e = line.find_first_of("\"\r", q + 1);
    return line.substr(q + 1, e == std::string::npos ? std::string::npos : e - q - 1);
  }
  return {};
}

bool ends_in_separator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

// A message on the console and in the node's message log.
void message(int32_t number, int32_t value) {
  rur_com_msg(0, number, MSG_TIME_TO_HANDLE + MSG_PREFIX, nullptr, &value, nullptr, nullptr);
  char line[512] = {};
  if (rur_com_msg(0, number, MSG_TO_BUFFER + MSG_PREFIX, line, &value, nullptr, nullptr) > 0)
    rur_msg_file(line, static_cast<int32_t>(std::strlen(line)));
}

Reply release_access(const Call& c) {
  const auto rq = c.take<VADRqRelease>();
  return {Server::get().locks().release(text_of(rq.entry), text_of(rq.member), c.owner, c.tr)};
}

constexpr Field kReleaseFields[] = {{0, VAD_ENTRY_LEN, Kind::text},
                                    {VAD_ENTRY_LEN, VAD_MEMBER_LEN, Kind::text}};
constexpr Operation kLockOps[] = {
    {VAD_RQ_RELEASE_ACCESS,
     "ReleaseAccess",
     release_access,
     {sizeof(VADRqRelease), kReleaseFields}},
};

const locframe::Catalogue<Handler>& operations() {
  static const locframe::Catalogue<Handler> rows{
      segment_operations(), lock_operations(),        text_operations(),    vlm_operations(),
      appl_operations(),    user_db_operations(),     action_operations(),  ctl_operations(),
      rexx_operations(),    state_table_operations(), profile_operations(), authority_operations()};
  return rows;
}

void release_all(const Call& c) {
  const LockTable::Dropped d = Server::get().locks().release_all(c.owner, c.tr);
  (void)d;
  drop_write_authority(c.owner);
  answer(c, 0);
}

}  // namespace

std::span<const Operation> lock_operations() { return kLockOps; }

int32_t read_config(Config& out, int32_t* length) {
  char lang[2] = {};
  getgparm(GPARM_GLOBAL_FILE, "screen_lang", lang, 1);
  out.screen_lang = lang[0] != '\0' ? lang[0] : 'e';
  // The data directory must fit with its separator, and be the one DBIFC
  // reads with getgparm (which cuts a long line).
  char cut[kDataDirMax + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "db_path", cut, static_cast<int>(kDataDirMax));
  const std::string whole = whole_value(GPARM_GLOBAL_FILE, "db_path");
  std::string dir = whole;
  if (!dir.empty() && !ends_in_separator(dir)) dir += '\\';
  if (dir.size() > kDataDirMax || whole != cut) {
    *length = static_cast<int32_t>(whole.size());
    return kMsgDbPathTooLong;
  }
  out.data_dir = dir;
  GetLimDA("APPSTOR", nullptr, &out.data_limits);
  GetLimDA("APPSTOR", kKeptKinds, &out.kept_limits);
  // 0 switches the bound off.
  const unsigned long long locks =
      getgparm_bytes(GPARM_GLOBAL_FILE, "appstor_client_locks", kClientLocks);
  out.client_locks =
      locks == 0 ? UINT32_MAX : static_cast<uint32_t>(std::min(locks, 0xFFFFFFFFull));
  out.user_actions = std::string("USERACT.TB") + out.screen_lang;
  out.system_actions = std::string("SYSACT.TB") + out.screen_lang;
  return 0;
}

Server::Server() {
  locks_.set_hooks({[this](const std::string& db) { return ClsFilDA(session(), db.c_str()); },
                    [](const std::string& db, const std::string& member) {
                      return delete_segment(db, member, Trace(nullptr, nullptr));
                    },
                    runs_entry, has_write_authority});
}

Server& Server::get() {
  static vsbase::Forever<Server> s;
  return *s;
}

std::shared_ptr<const Config> Server::config() const {
  std::lock_guard g(mu_);
  return config_;
}

int32_t Server::init(const Trace& tr) {
  tr.enter("VAD init");
  auto cfg = std::make_shared<Config>();
  int32_t length = 0;
  int32_t rc = read_config(*cfg, &length);
  if (rc != 0) {
    message(rc, length);
  } else if (const CS_RC m = locks_.open(kLockMutex); m != CS_RC_OK) {
    message(kMsgNoLockMutex, static_cast<int32_t>(m));
    rc = static_cast<int32_t>(m);
  } else {
    locks_.set_client_bound(cfg->client_locks);
    std::lock_guard g(mu_);
    config_ = std::move(cfg);
  }
  std::remove("vadlock.out");
  tr.exit("VAD init", rc);
  return rc;
}

int32_t Server::start(PATH_ENTRY* entry, const Trace& tr) {
  tr.enter("VAD start");
  int16_t h = -1;
  int32_t scratch = 0;
  const int16_t rc = OpnFPSDA(&h, "VAD_Session", 1, &scratch, entry);
  if (const auto cfg = config(); rc == 0 && cfg) SetLimDA(h, &cfg->data_limits);
  if (rc == 0) session_.store(h, std::memory_order_release);
  tr.exit("VAD start", rc);
  return rc;
}

void Server::term(const Trace& tr) {
  tr.enter("VAD term");
  locks_.close();
  drop_all_write_authority();
  {
    std::lock_guard g(mu_);
    config_.reset();
  }
  if (const int16_t h = session_.exchange(-1); h != -1) CloSesDA(h);
  tr.exit("VAD term", 0);
}

namespace {

// The operations through the frame's catalogue, each traced: an unknown
// code answers 864, a refused request or one that needs exclusive write
// authority its code; the others run in one batch of writes.
struct Served : locframe::Answers {
  const Call& c;

  void unknown(const locframe::Call& l) const {
    c.tr.event("Unknown server function", l.function());
    locframe::unknown(l.rec);
  }
  void refused(const locframe::Call&, const Operation& op, int32_t bad) const {
    c.tr.event(op.name, bad);
    answer(c, bad);
  }
  void run(const Operation& op, const locframe::Call&) const {
    if (needs_write_authority(c)) {
      c.tr.event(op.name, VAD_RC_NEED_EXCLUSIVE);
      return answer(c, VAD_RC_NEED_EXCLUSIVE);
    }
    c.tr.enter(op.name);
    // The request's writes reach the disk together, before its answer.
    begin_writes();
    Reply r = op.run(c);
    if (const int16_t rc = end_writes(); rc != 0 && r.rc == 0) r = {db_code(c.tr, rc, 0)};
    answer(c, r.rc, r.length, r.data);
    c.tr.exit(op.name, r.rc);
  }
};

}  // namespace

void dispatch(GS_HDR* rec, Owner who, const Trace& tr) {
  tr.enter("VAD server");
  const Call c{rec, who, tr};
  if (rec->sFunc == GS_FN_UNBIND) {
    begin_writes();
    release_all(c);
    end_writes();
  } else {
    operations().serve({rec, who.user, nullptr, nullptr}, kRefusals, Served{{}, c});
  }
  tr.exit("VAD server", 0);
}

}  // namespace appstor
