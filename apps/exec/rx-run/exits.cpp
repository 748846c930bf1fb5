// The interpreter's exits for RX-RUN programs: the initialisation exit
// gives each program its variables, the servers (once for the process)
// and an application record with one step; the termination exit releases
// the record; the I/O exit sends SAY and trace lines to the session log.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "apm.h"
#include "dbifc.h"
#include "gskit.h"
#include "gslib.h"
#include "hostio.h"
#include "phapi.h"
#include "rexxapi.h"
#include "rxrun.h"
#include "rxvar.h"
#include "strutil.h"
#include "sysk_file.h"
#include "voxexec.h"

namespace rxrun {

namespace {

constexpr int32_t kStackMax = 100;
constexpr std::size_t kPiece = 55;
constexpr std::size_t kTermMemoryMax = 20;
constexpr int kOpenTries = 10;
constexpr int16_t kSessionType = 64;
constexpr uint32_t kServerBuffer = 8192;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool put(const std::string& name, const std::string& value) {
  return VarPut(name.c_str(), value.c_str()) != 0;
}

// A variable's value, empty when it has none.
std::string get(const char* name) {
  const char* v = VarGet(name);
  return v != nullptr ? v : "";
}

uint32_t open_pause_ms() {
  const char* p = std::getenv("RXRUN_OPEN_PAUSE_MS");  // tests shorten the pause
  return p != nullptr ? static_cast<uint32_t>(std::atoi(p)) : 1000;
}

// The program's file name from "SOURCE"; false when it cannot be read.
bool program_file(std::string* file) {
  char* source = VarGetSys("SOURCE", vcb);
  if (source == nullptr) return false;
  *file = source_file(source);
  VarFreeMem(source, vcb);
  return true;
}

// ---- Variables of a program ------------------------------------------------

bool put_results() {
  bool ok = true;
  for (int i = 0; i <= 14; ++i) ok = put("RXRUN_RC" + std::to_string(i), std::to_string(i)) && ok;
  static const char* const named[][2] = {
      {"RXRUN_STAR", "10"}, {"RXRUN_POUND", "11"}, {"RXRUN_HASH", "11"},  {"RXRUN_T1", "12"},
      {"RXRUN_T2", "13"},   {"RXRUN_HUP", "14"},   {"RXRUN_SYSERR", "15"}};
  for (const auto& n : named)
    if (!put(n[0], n[1])) return false;
  return ok;
}

bool put_actions() {
  const ACTTABLE* t = vcb->actions;
  bool ok = true;
  for (int32_t i = 0; t != nullptr && i < ACT_SLOTS && t->slot[i] != nullptr; ++i)
    if (t->entry[i] != nullptr)
      ok = put(std::string(t->slot[i]->name, strnlen(t->slot[i]->name, ACT_NAME_LEN)),
               std::to_string(i)) &&
           ok;
  return ok;
}

bool put_first_program() {
  Exits& x = state().exits;
  if (!x.first_program) return true;
  x.first_program = false;
  if (!put("TEXT_FOR_VOICE", "n")) return false;
  for (const char* n :
       {"CMN_LOGIC_SRVR", "CMN_SEGMT_SRVR", "CMN_SEGMT_APPL", "SYS_SEGMT_SRVR", "VSLNG_EDIT_US"})
    if (!put(n, "")) return false;
  return true;
}

bool put_application(const std::string& name) {
  static const char* const fixed[][2] = {{"TIMEOUT_FLAG", "0"},      {"LAST_REPEAT", "0"},
                                         {"TIMEOUT_VALUE", "10"},    {"APPLICATION_NAME", nullptr},
                                         {"LINKED_FROM_APPL", ""},   {"PREVIOUS_STEP", "0"},
                                         {"STOP_APPLICATION", "no"}, {"TERM_APPLICATION", "no"}};
  for (const auto& f : fixed)
    if (!put(f[0], f[1] != nullptr ? f[1] : name)) return false;
  return vmsvgvlc() != nullptr || put("VOICE_LANGUAGE", "US_English");
}

bool InitVar(const std::string& name) {
  State& s = state();
  const bool results = put_results();
  const bool actions = put_actions();
  return results && actions && put("RXRUN_ENV", monitor() ? "MONITOR" : "COMMAND") &&
         put_first_program() && put("STARTUP_FILE", s.startup) && s.files.load(s.startup) != 0 &&
         put_application(name);
}

// ---- Servers, once per process ----------------------------------------------

// The telephony session, none for line -1: false when it did not open.
bool open_line(int adapter, int sessions) {
  Exits& x = state().exits;
  int16_t rc = 0;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    const char* line = VarGet("voice_line");
    if (line == nullptr) {
      log_msg(0, 23);
      return false;
    }
    vcb->voice_line = static_cast<int16_t>(std::atoi(line));
    if (vcb->voice_line == -1) {
      vcb->tel_session = 0;
      x.telephone = "None";
      return true;
    }
    const char* server = VarGet("voice_server");
    if (server == nullptr) {
      log_msg(0, 24);
      return false;
    }
    std::snprintf(vcb->voice_server, sizeof vcb->voice_server, "%s", server);
    char number[VA_NUMBERS_SIZE] = {};
    int16_t l = vcb->voice_line;
    void* reply = nullptr;
    rc = VAopenE(&vcb->tel_session, vcb->client, vcb->voice_server, &l, number,
                 static_cast<int16_t>(adapter), 0, static_cast<int16_t>(sessions), 96, &reply, 0);
    if (rc == 0) {
      x.telephone = number;
      return true;
    }
    vcb->tel_session = 0;
    if (attempt + 1 < kOpenTries) cs_thread_sleep(open_pause_ms());
  }
  log_msg(2, 4013, std::to_string(rc).c_str());
  if (rc == -1) log_msg(2, 4024, std::to_string(va_srverrF()).c_str());
  return false;
}

bool InitSrv() {
  int adapter = 0;
  int sessions = 0;
  get_tams(&adapter, &sessions);
  if (!open_line(adapter, sessions)) return false;
  vcb->stat_session = 0;
  if (const std::string stat = get("stat_server"); !stat.empty()) {
    void* reply = nullptr;
    int16_t h = 0;
    const gskit::Open o{adapter,  stat.c_str(), vcb->client,  0,
                        sessions, kSessionType, kServerBuffer};
    if (gskit::open(o, &reply, &h) == 0) vcb->stat_session = h;
  }
  vcb->dir_session = 0;
  vcb->mail_session = 0;
  vcb->host_session = 0;
  if (const std::string comm = get("comm_server"); !comm.empty()) {
    get_tams(&adapter, &sessions);
    void* reply = nullptr;
    int16_t h = 0;
    if (ComOpen(adapter, comm.c_str(), vcb->client, 0, sessions, kSessionType, &reply,
                kServerBuffer, &h) == 0)
      vcb->host_session = h;
  }
  return true;
}

// ---- Application records --------------------------------------------------

// A program's application record with its one step.
struct Frame {
  APPLREC appl{};
  STHEADER header{};
  STEP step{};
};

std::vector<std::unique_ptr<Frame>>& frames() {
  static std::vector<std::unique_ptr<Frame>> f;  // the executor's one thread
  return f;
}

bool InitSM(const std::string& name) {
  auto f = std::make_unique<Frame>();
  std::snprintf(f->appl.name, sizeof f->appl.name, "%s", name.c_str());
  f->appl.link = vcb->appl;
  f->appl.saved_step = -1;
  f->appl.current_step = 0;
  f->appl.step_count = 1;
  f->header.step[0] = &f->step;
  f->appl.table = &f->header;
  APPLREC* previous = vcb->appl;
  vcb->appl = &f->appl;
  frames().push_back(std::move(f));
  vox_first_step_reset();
  const std::string su = name + ".SU";
  std::error_code ec;
  const bool own = std::filesystem::is_regular_file(su, ec) &&
                   strcasecmp(su.c_str(), state().startup.c_str()) != 0;
  if (own && state().files.load(su) == 0) {
    vcb->appl = previous;
    frames().pop_back();
    return false;
  }
  return true;
}

// Closes the prompt files of the language on the record's voice-logic
// session.
void close_prompts(const APPLREC* a) {
  if (a->vl_session == 0) return;
  const VLANG* l = vmsvgvlc();
  for (int16_t form : {1, 2}) {
    char file[64] = {};
    if (GetVoiceLangFilename(file, 2, l != nullptr ? l->code : "US", form) == 0)
      ClsFilDA(a->vl_session, file);
  }
}

void release_record() {
  APPLREC* a = vcb->appl;
  state().exits.play_module.clear();
  close_prompts(a);
  vcb->appl = a->link;
  auto& f = frames();
  const auto it = std::find_if(f.begin(), f.end(), [a](const auto& p) { return &p->appl == a; });
  if (it != f.end()) f.erase(it);
  vox_first_step_reset();
}

bool TabStopSet() {
  return ptmec != nullptr && (sessblk_poll16(ptmec, SESSBLK_STOP_REQUEST) == 1 ||
                              sessblk_poll16(ptmec, SESSBLK_STATUS) == SESSBLK_STOPPED);
}

bool init_rxrun(const std::string& name) {
  Exits& x = state().exits;
  x.play_module.clear();
  if (!x.initialised) {
    if (const int32_t rc = hooks_on(); rc != 0) {
      log_msg(2, 4022, std::to_string(rc).c_str());
      return false;
    }
    log_msg(1, 108);
    log_msg(3, 4020, name.c_str());
  }
  if (!InitVar(name)) {
    log_msg(2, 4011);
    return false;
  }
  if (!x.initialised) {
    const bool servers = InitSrv();
    if (!servers) log_msg(2, 4012);
    SetTabRunning(ptmec, htmecsem);
    if (!servers) return false;
  }
  if (!put("VOICE_LINE", std::to_string(vcb->voice_line)) ||
      !put("TELEPHONE_NUMBER", x.telephone)) {
    log_msg(2, 4011);
    return false;
  }
  if (!InitSM(name)) {
    log_msg(2, 4014);
    return false;
  }
  x.initialised = true;
  return true;
}

// Whether this termination was handled already; remembers the program.
bool TermAlreadyDone() {
  Exits& x = state().exits;
  std::string file;
  if (!program_file(&file)) trace("Cannot get filename");
  const bool done = !x.term_memory.empty() && strcasecmp(x.term_memory.c_str(), file.c_str()) == 0;
  if (file.size() > kTermMemoryMax) {
    trace("File.ext too long");
    x.term_memory.clear();
  } else {
    x.term_memory = file;
  }
  return done;
}

}  // namespace

std::string source_file(const std::string& source) {
  std::size_t at = source.find_last_of("/\\");
  if (at == std::string::npos) at = source.find_last_of(' ');
  return at == std::string::npos ? source : source.substr(at + 1);
}

std::vector<std::string> say_pieces(const std::string& line) {
  std::string first = line.substr(0, kPiece);
  std::size_t next = first.size();
  if (line.size() > kPiece) {
    if (const std::size_t blank = first.find_last_of(' '); blank != std::string::npos) {
      first.resize(blank);
      next = blank + 1;
    }
  }
  std::vector<std::string> out{first};
  if (next < line.size()) out.push_back(line.substr(next, kPiece));
  return out;
}

void TypeSet(char letter) {
  Exits& x = state().exits;
  if (x.depth < kStackMax) {
    x.types.resize(kStackMax);
    x.types[static_cast<std::size_t>(x.depth)] = letter;
  }
  ++x.depth;
}

void TypeClear() {
  Exits& x = state().exits;
  if (x.depth > 0) --x.depth;
}

bool TypeRXrun() {
  const Exits& x = state().exits;
  return x.depth < 1 || x.depth > kStackMax ||
         x.types[static_cast<std::size_t>(x.depth - 1)] == 'T';
}

int32_t InitExit(int32_t, int32_t, void*) {
  if (monitor()) cs_signal_clearfocus();
  State& s = state();
  std::string file;
  std::string name = s.initial;
  char type = 'C';
  if (program_file(&file)) {
    const std::size_t dot = file.find('.');
    type = dot == std::string::npos || strcasecmp(file.c_str() + dot, ".trx") == 0 ? 'T' : 'C';
    file = file.substr(0, dot);
    if (file.size() <= 5) name = file;
  }
  TypeSet(type);
  bool ok = true;
  if (type == 'T') {
    ok = init_rxrun(lower(name));
    if (TabStopSet()) {
      log_msg(2, 4025);
      SetTabStep(ptmec, htmecsem, -1);
      ok = false;
    }
  }
  s.exits.term_memory.clear();
  if (monitor()) cs_signal_clearfocus();
  return ok ? 0 : -1;
}

int32_t TermExit(int32_t, int32_t, void*) {
  if (!TermAlreadyDone()) {
    if (TypeRXrun() && vcb->appl != nullptr) release_record();
    TypeClear();
  }
  vmsvdpol(&vcb->globals);
  vmsvcpol(&vcb->globals);
  return 0;
}

int32_t IOExit(int32_t, int32_t sub, void* parm) {
  if (!monitor()) return RXEXIT_NOT_HANDLED;
  if (sub != RXSIOSAY && sub != RXSIOTRC) return RXEXIT_RAISE_ERROR;
  // Both parameter blocks are one string.
  const RXSTRING& text = static_cast<const RXSIOSAY_PARM*>(parm)->rxsio_string;
  const std::string line = text.strptr != nullptr ? std::string(text.strptr, text.strlength) : "";
  for (const std::string& piece : say_pieces(line)) log_msg(0, 56, piece.c_str());
  return RXEXIT_HANDLED;
}

}  // namespace rxrun
