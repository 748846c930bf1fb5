// The preload: state tables into named shared blocks, REXX programs into
// the preload directory (and the macro space) of the installation.
#include "preload.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "actions.h"
#include "dbifc.h"
#include "nodap.h"
#include "rxpreload.h"
#include "rxtok.h"
#include "rxvar.h"
#include "sttab.h"
#include "sysk_sem.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"

namespace sesmon {

namespace {

namespace fs = std::filesystem;

constexpr const char* kWorkFiles[] = {"SESMON.TBT", "SESMON.TRX", "SESMON.PLD"};
constexpr std::int32_t kFailed = 4;
constexpr std::int32_t kNoProgram = 7;
constexpr int kPieceMax = 100;
constexpr std::int16_t kSessionType = 64;

void remove_work_files() {
  std::error_code ec;
  for (const char* f : kWorkFiles) fs::remove(f, ec);
}

void put16(void* block, std::uint32_t off, std::int32_t v) {
  const auto w = static_cast<std::int16_t>(v);
  std::memcpy(static_cast<char*>(block) + off, &w, sizeof w);
}
void put32(void* block, std::uint32_t off, std::int32_t v) {
  std::memcpy(static_cast<char*>(block) + off, &v, sizeof v);
}

// ---- State tables -----------------------------------------------------------

// The session, the table's lock and its file, released on every path.
class TableSession {
 public:
  explicit TableSession(const std::string& appl)
      : lock_(appl + ST_LOCK_SUFFIX), file_(appl + ST_FILE_SUFFIX) {}
  ~TableSession() {
    if (locked_) RelLokDA(h_, lock_.c_str());
    if (open_) {
      ClsFilDA(h_, file_.c_str());
      CloSesDA(h_);
    }
  }
  TableSession(const TableSession&) = delete;
  TableSession& operator=(const TableSession&) = delete;
  std::int16_t open(const std::string& server) {
    char client[VCB_NAME_LEN];
    std::snprintf(client, sizeof client, "SESMON%d", static_cast<int>(getpid()));
    unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
    const std::int16_t rc =
        OpnSesDAE(&h_, client, server.c_str(), 0, 0, 0, 1, kSessionType, data, sizeof data);
    open_ = rc == 0;
    return rc;
  }
  bool lock() {
    locked_ = GetLokDA(h_, lock_.c_str(), "StateTbl", 8, 0) == 0;
    return locked_;
  }
  std::int16_t handle() const { return h_; }
  const std::string& file() const { return file_; }

 private:
  std::string lock_, file_;
  std::int16_t h_ = 0;
  bool open_ = false, locked_ = false;
};

void free_blocks(struct Preload& p) {
  for (void* b : p.blocks) cs_shmem_destroy(b);
  p.blocks.clear();
}

bool make_blocks(struct Preload& p, std::int32_t count) {
  if (count > kPreloadBlocks) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.ST", p.appl.c_str(), static_cast<int>(i));
    void* addr = nullptr;
    if (cs_shmem_create(&addr, name, 0, kPreloadBlockSize) != CS_RC_OK) {
      free_blocks(p);
      return false;
    }
    std::memset(addr, 0, kPreloadBlockSize);
    p.blocks.push_back(addr);
  }
  return true;
}

// Fills the blocks record after record; a step is converted by `place`
// from the `step_size` bytes read into the 170 bytes at its place.
struct Filler {
  struct Preload& p;
  std::int32_t steps = 0;
  std::int32_t block = 0;
  std::uint32_t at = kOffRecords;
  std::int32_t in_block = 0;

  void index(std::int16_t number, std::uint32_t offset) {
    if (steps >= ST_MAX_STEPS) return;
    put32(p.blocks[0], kOffNumbers + 4 * static_cast<std::uint32_t>(steps), number);
    put32(p.blocks[0], kOffAddresses + 4 * static_cast<std::uint32_t>(steps),
          static_cast<std::int32_t>(offset));
    put16(p.blocks[0], kOffSteps, ++steps);
  }
  // The place of the next step; index() once it is there.
  STEP* next_step(std::uint32_t* offset) {
    *offset = static_cast<std::uint32_t>(block) * kPreloadBlockSize + at;
    auto* s =
        reinterpret_cast<STEP*>(static_cast<char*>(p.blocks[static_cast<std::size_t>(block)]) + at);
    at += ST_STEP_SIZE;
    return s;
  }
  bool room() {
    if (in_block == kRecordsPerBlock) {
      ++block;
      at = kOffRecords;
      in_block = 0;
    }
    return block < static_cast<std::int32_t>(p.blocks.size());
  }
};

// Reads the records "0", "1", ... into the blocks: 0 at the end, else 4.
template <typename Place>
std::int32_t read_records(TableSession& t, const RecordReader& read, Filler& f, int record_size,
                          int step_size, Place place) {
  std::vector<char> buffer(static_cast<std::size_t>(record_size));
  for (int n = 0; f.room(); ++n) {
    std::int16_t length = 0;
    const std::int16_t rc =
        read(t.handle(), t.file(), std::to_string(n), record_size, &length, buffer.data());
    if (rc == DBIFC_RC_NOT_FOUND) return 0;
    if (rc != 0) return kFailed;
    for (int s = 0; s < length / step_size; ++s) {
      std::uint32_t offset = 0;
      STEP* step = f.next_step(&offset);
      place(buffer.data() + static_cast<std::ptrdiff_t>(s) * step_size, step);
      f.index(step->number, offset);
    }
    ++f.in_block;
  }
  return 0;
}

std::int32_t stats(TableSession& t, int record_size, bool header, const std::string& appl,
                   std::int32_t* records, std::string* failure) {
  unsigned char st[DBIFC_STATS_SIZE] = {};
  if (GetStats(t.handle(), t.file().c_str(), st) != 0) {
    *failure = appl + " (fnf)";
    return kFailed;
  }
  std::int16_t length = 0;
  std::memcpy(&length, st + DBIFC_ST_RECORD_LEN, sizeof length);
  std::memcpy(records, st + DBIFC_ST_RECORDS, sizeof *records);
  if (length != record_size) {
    *failure = appl + " (fmt)";
    return kFailed;
  }
  if (*records < (header ? 2 : 1)) {
    *failure = appl + " (no rec)";
    return kFailed;
  }
  return 0;
}

std::int32_t old_preload(struct Preload& p, TableSession& t, const RecordReader& read,
                         std::string* failure) {
  ACTTABLE* actions = nullptr;
  std::int16_t free_slots = ACT_SLOTS;
  if (const std::int16_t rc = LoadActionTable(t.handle(), &actions, "sysact.tbe", &free_slots);
      rc != 0) {
    DeleteActionTable(actions);
    *failure = p.appl + " (sysactbl) " + std::to_string(rc);
    return kFailed;
  }
  const std::int16_t urc = LoadActionTable(t.handle(), &actions, "useract.tbe", &free_slots);
  std::unique_ptr<ACTTABLE, void (*)(ACTTABLE*)> table(actions, &DeleteActionTable);
  if (urc != 0 && urc != DBIFC_RC_NOT_FOUND && urc != DBIFC_RC_NO_FILE) {
    *failure = p.appl + " (usracttbl) " + std::to_string(urc);
    return kFailed;
  }
  std::int32_t records = 0;
  if (const std::int32_t rc = stats(t, ST_OLD_BLOCK_SIZE, false, p.appl, &records, failure))
    return rc;
  if (!make_blocks(p, (records + kRecordsPerBlock - 1) / kRecordsPerBlock)) {
    *failure = " " + p.appl + " (strg)";
    return kFailed;
  }
  put16(p.blocks[0], kOffBlocks, static_cast<std::int32_t>(p.blocks.size()));
  STHDREC h{};
  h.marker = 1;
  SetTimeDate(h.created);
  SetTimeDate(h.changed);
  std::memcpy(static_cast<char*>(p.blocks[0]) + kOffHeader, &h, sizeof h);
  Filler f{p};
  const std::int32_t rc = read_records(t, read, f, ST_OLD_BLOCK_SIZE, ST_OLD_STEP_SIZE,
                                       [&](const char* from, STEP* to) {
                                         OLDSTEP old{};
                                         std::memcpy(&old, from, sizeof old);
                                         Convert(table.get(), &old, to);
                                       });
  if (rc != 0) {
    free_blocks(p);
    *failure = p.appl + " (read)";
  }
  return rc;
}

std::int32_t VPPreload(struct Preload& p, const RecordReader& read, std::string* failure) {
  p.blocks.clear();
  TableSession t(p.appl);
  if (const std::int16_t rc = t.open(p.server); rc != 0) {
    *failure = p.appl + " (open) " + std::to_string(rc);
    return kFailed;
  }
  if (!t.lock()) {
    *failure = p.appl + " (lok)";
    return kFailed;
  }
  STHDREC header{};
  std::int16_t length = 0;
  const std::int16_t hd = GetRecDA(t.handle(), t.file().c_str(), "==", ST_HEADER_KEY, 3, 0,
                                   sizeof header, &length, &header);
  if (hd == DBIFC_RC_NOT_FOUND) return old_preload(p, t, read, failure);
  std::int32_t records = 0;
  if (const std::int32_t rc = stats(t, ST_BLOCK_SIZE, true, p.appl, &records, failure)) return rc;
  if (!make_blocks(p, (records - 1 + kRecordsPerBlock - 1) / kRecordsPerBlock)) {
    *failure = " " + p.appl + " (strg)";
    return kFailed;
  }
  put16(p.blocks[0], kOffBlocks, static_cast<std::int32_t>(p.blocks.size()));
  std::memcpy(static_cast<char*>(p.blocks[0]) + kOffHeader, &header, sizeof header);
  Filler f{p};
  const std::int32_t rc =
      read_records(t, read, f, ST_BLOCK_SIZE, ST_STEP_SIZE,
                   [](const char* from, STEP* to) { std::memcpy(to, from, ST_STEP_SIZE); });
  if (rc != 0) {
    free_blocks(p);
    *failure = p.appl + " (read)";
  }
  return rc;
}

// ---- REXX programs ----------------------------------------------------------

// The tokenised program `from` as text in `to`: 0, 7 when it cannot be
// read, -1 when it is damaged.
std::int32_t restore(const std::string& from, const std::string& to) {
  std::string data;
  if (!vsbase::read_file(from.c_str(), data)) return kNoProgram;
  std::vector<char> text(data.size() + RXTOK_PROLOGUE_LEN + 1);
  auto length = static_cast<std::int32_t>(text.size());
  if (rxtok_load_mem(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text.data(),
                     &length) == 0)
    return -1;
  namespace os = vsbase::os;
  vsbase::UniqueFd out(os::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out || os::fchmod(out.get(), 0600) != 0) return -1;
  for (std::int32_t at = 0; at < length; at += kPieceMax)
    if (!vsbase::write_full(out.get(), text.data() + at,
                            static_cast<std::size_t>(std::min(kPieceMax, length - at))))
      return -1;
  return 0;
}

// Fetches the program from `server` through this node's file transfer
// into "SESMON.TBT" or "SESMON.TRX": false when neither came.
bool fetch(const std::string& appl, const std::string& server) {
  std::int16_t h = 0;
  if (OpnSesNM(&h, "SESSMONPRELOAD", "", nullptr, 1, kSessionType, 60) != 0) return false;
  bool got = false;
  for (const char* ext : {".tbt", ".trx"}) {
    const std::string local = std::string("SESMON") + (ext[3] == 't' ? ".TBT" : ".TRX");
    if (GetFileFromNode(h, server.c_str(), (appl + ext).c_str(), local.c_str(), 2, nullptr) == 0) {
      std::error_code ec;
      fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write, ec);
      got = true;
      break;
    }
  }
  CloSesNM(h);
  return got;
}

std::string preload_file(const std::string& appl) {
  return std::string(RX_PRELOAD_DIR) + "/" + appl + ".trx";
}

// Copies the program text into the preload directory, owner-only.
bool install(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directory(RX_PRELOAD_DIR, ec);
  fs::permissions(RX_PRELOAD_DIR, fs::perms::owner_all, ec);
  fs::remove(to, ec);
  fs::copy_file(from, to, ec);
  if (!ec) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
  return !ec;
}

std::int32_t rexx_preload(const std::string& appl, const std::string& server) {
  std::string base = appl;
  if (!server.empty()) {
    if (!fetch(appl, server)) return kNoProgram;
    base = "SESMON";
  }
  std::string file = base + ".trx";
  std::error_code ec;
  if (fs::is_regular_file(base + ".tbt", ec)) {
    if (const std::int32_t rc = restore(base + ".tbt", "SESMON.PLD"); rc != 0) return rc;
    file = "SESMON.PLD";
  } else if (!fs::is_regular_file(file, ec)) {
    return kNoProgram;
  }
  RX_LIBS libs{};
  if (const std::int32_t rc = rx_load_libs(&libs); rc != 0) return rc;
  const std::string to = preload_file(appl);
  if (!install(file, to)) return -1;
  return static_cast<std::int32_t>(libs.add_macro((appl + ".trx").c_str(), to.c_str(), 1));
}

}  // namespace

RecordReader plain_reader() {
  return [](std::int16_t session, const std::string& file, const std::string& key, int size,
            std::int16_t* length, void* buffer) {
    return GetRecDA(session, file.c_str(), "==", key.c_str(), 3, 0, size, length, buffer);
  };
}

void InitPreload() { remove_work_files(); }
void TermPreload() { remove_work_files(); }

std::int32_t Preload(struct Preload& p, const std::string& node, std::string* failure,
                     const RecordReader& read) {
  if (p.type == 0) return VPPreload(p, read, failure);
  if (p.type != 1) {
    *failure = p.appl + " (bad type)";
    return kFailed;
  }
  const std::string server = strcasecmp(p.server.c_str(), node.c_str()) == 0 ? "" : p.server;
  const std::int32_t rc = rexx_preload(p.appl, server);
  remove_work_files();
  if (rc != 0) *failure = p.appl + " (RX-RUN rc=" + std::to_string(rc) + ")";
  return rc;
}

void FreePreload(struct Preload& p) {
  if (p.type == 0) {
    free_blocks(p);
    return;
  }
  std::error_code ec;
  fs::remove(preload_file(p.appl), ec);
  RX_LIBS libs{};
  if (rx_load_libs(&libs) == 0) libs.drop_macro((p.appl + ".trx").c_str());
}

}  // namespace sesmon
