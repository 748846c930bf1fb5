// The natives of com.vantrel.telephony.calbrix.QXIAction: state-table
// actions and application variables without an executor. The action table
// is read once per process from this node's system and user action
// databases and bound from the installation directory (this library's);
// each Java session holds a voice control block by a handle of a guarded
// table. The application manager's current block `vcb` is process-wide, so
// every native makes its block current and calls under one mutex: actions
// invoked from Java run one at a time per process.
#include "actions.h"

#include <dlfcn.h>
#include <jni.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apm.h"
#include "dbifc.h"
#include "jframe.h"
#include "modbind.h"
#include "vsbase/forever.h"

using jphone1::cut;
using jphone1::Frame;
using jphone1::utf;

#define ACT_NATIVE(type, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_vantrel_telephony_calbrix_QXIAction_##name

namespace {

constexpr jint kNoSession = 101;
constexpr jint kUnknownAction = 103;
constexpr jint kMissingParameter = 104;
constexpr jint kSetRefused = -1;

constexpr std::size_t kBlocks = 4096;  // handle bits 0 to 11: slot + 1
constexpr int kSlotBits = 12;
constexpr uint8_t kStatus = 101;

// A bound action: its record and entry point (null when not bound).
struct Action {
  ACTREC record;
  ACTION_FN entry = nullptr;
};

// The database actions invocable from Java, and the parameter each needs.
struct DatabaseAction {
  const char* name;
  int needs;  // 1 to 4: the pair whose type must be given
};
constexpr std::array<DatabaseAction, 6> kDatabaseActions{{{"Add_Record", 4},
                                                          {"Close_Database", 2},
                                                          {"Delete_Record", 3},
                                                          {"Get_Next_Record", 4},
                                                          {"Get_Record", 4},
                                                          {"Update_Record", 4}}};

// A voice control block with its application record.
struct Block {
  VCB* vcb = nullptr;
  APPLREC* appl = nullptr;
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (appl != nullptr) {
      vmsvdpol(&appl->pool);
      std::free(appl);
    }
    if (vcb != nullptr) {
      vmsvdpol(&vcb->globals);
      std::free(vcb);
    }
  }
};

struct Slot {
  std::unique_ptr<Block> block;
  uint32_t generation = 0;
};

// Everything the natives share, under `mu`.
struct State {
  std::mutex mu;
  bool loaded = false;
  std::vector<Action> actions;
  std::array<Slot, kBlocks> slots;
  jclass cls = nullptr;  // global reference
  jmethodID out = nullptr;
};

State& state() {
  static vsbase::Forever<State> s;  // lives until the process ends
  return *s;
}

// The trace target, looked up once.
Frame action_frame(JNIEnv* env, State& s, jboolean trace, const char* method) {
  if (s.cls == nullptr) {
    jclass cls = env->FindClass("com/vantrel/telephony/calbrix/QXIAction");
    jmethodID out =
        cls != nullptr ? env->GetStaticMethodID(cls, "traceOut", "(Ljava/lang/String;)V") : nullptr;
    if (out != nullptr) {
      s.cls = static_cast<jclass>(env->NewGlobalRef(cls));
      s.out = out;
    }
    env->ExceptionClear();
    if (cls != nullptr) env->DeleteLocalRef(cls);
  }
  return Frame(env, s.cls, s.out, trace == JNI_TRUE,
               std::string("qxjact.QXIAction_") + method + "()");
}

// ---- The action table ---------------------------------------------------

bool database_action(const std::string& name) {
  for (const DatabaseAction& d : kDatabaseActions)
    if (name == d.name) return true;
  return false;
}

// Appends the records of `file` in key order (those `keep` accepts) while
// the table has room.
void read_actions(const Frame& f, State& s, int16_t session, const char* file, bool system) {
  std::array<char, ACT_KEY_LEN> key{};
  for (;;) {
    ACTREC r{};
    int16_t length = 0;
    if (GetKeyDA(session, file, ">", key.data(), ACT_KEY_LEN, DBIFC_LOCK_NONE, sizeof r, &length,
                 &r) != 0)
      return;
    const std::string name = cut(r.name, ACT_NAME_LEN);
    if (system && !database_action(name)) continue;
    if (s.actions.size() >= ACT_SLOTS) return;
    s.actions.push_back({r, nullptr});
    f.trace(system ? "  Added System Action %s" : "  Added User Action %s", name.c_str());
  }
}

// This library's directory: the installation directory.
std::string own_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_dir), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Binds every action from its module in the installation directory; a
// module is loaded once and kept for the process.
void bind_actions(State& s) {
  const std::string dir = own_dir();
  std::vector<std::pair<std::string, CS_MODULE*>> loaded;
  for (Action& a : s.actions) {
    const std::string module = cut(a.record.module, ACT_MODULE_LEN);
    if (module.empty() || module.find('/') != std::string::npos ||
        module.find('\\') != std::string::npos)
      continue;
    CS_MODULE* m = nullptr;
    bool known = false;
    for (const auto& [name, handle] : loaded)
      if (strcasecmp(name.c_str(), module.c_str()) == 0) {
        m = handle;
        known = true;
      }
    if (!known) {
      vs::Module load((dir + "/" + module).c_str());
      m = load.release();
      loaded.emplace_back(module, m);
    }
    void* p = nullptr;
    if (m != nullptr &&
        cs_module_getprocaddr(m, cut(a.record.entry, ACT_ENTRY_LEN).c_str(), &p) == CS_RC_OK)
      a.entry = reinterpret_cast<ACTION_FN>(p);
  }
}

jint load_table(const Frame& f, State& s) {
  if (s.loaded) return 0;
  int16_t session = 0;
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  const std::string node = jphone1::local_node();
  if (OpnSesDAE(&session, "AClientName", node.c_str(), 1, 255, 0, 0, 0, data, sizeof data) != 0)
    return kNoSession;
  f.trace("  Session opened with DB server");
  s.actions.reserve(ACT_SLOTS);
  read_actions(f, s, session, "sysact.tbe", true);
  read_actions(f, s, session, "useract.tbe", false);
  CloSesDA(session);
  bind_actions(s);
  s.loaded = true;
  return 0;
}

// ---- Control blocks -----------------------------------------------------

// The block a handle names, made current; null for a handle that names
// none (0, made up, or released).
Block* current(State& s, jint handle) {
  const auto index = static_cast<std::size_t>(handle & ((1 << kSlotBits) - 1));
  const auto generation = static_cast<uint32_t>(static_cast<uint32_t>(handle) >> kSlotBits);
  if (handle <= 0 || index == 0 || index > kBlocks) return nullptr;
  Slot& slot = s.slots[index - 1];
  if (!slot.block || slot.generation != generation) return nullptr;
  vcb = slot.block->vcb;
  return slot.block.get();
}

// A new block's global variables.
void set_up_variables(jint line) {
  const std::string voice_line = std::to_string(line);
  const std::pair<const char*, const char*> variables[] = {
      {"state_server", ""}, {"voice_language", "US_English"}, {"voice_line", voice_line.c_str()}};
  for (const auto& [name, value] : variables) {
    vmsvcvar(name, VAR_SCOPE_GLOBAL);
    vmsvpvar(name, value);
  }
}

// A handle for the block in a free slot; 0 when none is free.
jint add_block(State& s, std::unique_ptr<Block> b) {
  for (std::size_t i = 0; i < kBlocks; ++i) {
    Slot& slot = s.slots[i];
    if (slot.block) continue;
    slot.generation = (slot.generation + 1) & ((1u << (31 - kSlotBits)) - 1);
    if (slot.generation == 0) slot.generation = 1;
    slot.block = std::move(b);
    return static_cast<jint>((slot.generation << kSlotBits) | (i + 1));
  }
  return 0;
}

jint new_block(const Frame& f, State& s, jint line, const std::string& requester) {
  auto b = std::make_unique<Block>();
  b->vcb = static_cast<VCB*>(std::calloc(1, sizeof(VCB)));
  if (b->vcb == nullptr) {
    f.trace("  vcb malloc failed");
    return 0;
  }
  vcb = b->vcb;
  vmsvcpol(&vcb->globals);
  vcb->language = static_cast<char>(kStatus);
  vcb->mode |= VCB_MODE_NO_LOG;
  requester.copy(vcb->client, VCB_NAME_LEN - 1);
  set_up_variables(line);
  b->appl = static_cast<APPLREC*>(std::calloc(1, sizeof(APPLREC)));
  if (b->appl == nullptr) {
    f.trace("  sb malloc failed");
  } else {
    vmsvcpol(&b->appl->pool);
    b->appl->current_step = APPL_NO_STEP;
    vcb->appl = b->appl;
  }
  return add_block(s, std::move(b));
}

// ---- Invoking -------------------------------------------------------------

struct Pair {
  jint type;
  jstring value;
};

const Action* find_action(const State& s, const std::string& name) {
  for (const Action& a : s.actions)
    if (cut(a.record.name, ACT_NAME_LEN) == name) return &a;
  return nullptr;
}

bool has_required(const std::string& name, const std::array<Pair, 4>& pairs) {
  for (const DatabaseAction& d : kDatabaseActions)
    if (name == d.name) return pairs[static_cast<std::size_t>(d.needs - 1)].type != 0;
  return true;
}

jint invoke(JNIEnv* env, const Action& a, const std::array<Pair, 4>& pairs) {
  std::array<std::string, 4> values;
  char types[4] = {};
  char* args[4] = {};
  int16_t count = 0;
  for (const Pair& p : pairs) {
    if (p.type == 0) break;
    values[static_cast<std::size_t>(count)] = utf(env, p.value).value_or("");
    types[count] = p.type == 1 ? 'C' : 'V';
    ++count;
  }
  for (int16_t i = 0; i < count; ++i) args[i] = values[static_cast<std::size_t>(i)].data();
  return a.entry(count, types, args);
}

}  // namespace

ACT_NATIVE(jint, nativeInitialiseClass)(JNIEnv* env, jclass, jboolean trace) {
  State& s = state();
  std::lock_guard g(s.mu);
  Frame f = action_frame(env, s, trace, "nativeInitialiseClass");
  const jint rc = load_table(f, s);
  f.exit_note(", rc=" + std::to_string(rc));
  return rc;
}

ACT_NATIVE(jint, nativeInitialiseVCB)
(JNIEnv* env, jclass, jboolean trace, jint line, jstring name) {
  State& s = state();
  std::lock_guard g(s.mu);
  Frame f = action_frame(env, s, trace, "nativeInitialiseVCB");
  const jint handle = new_block(f, s, line, jphone1::requester("JavaIVR_T", utf(env, name)));
  f.exit_note(", rc=" + std::to_string(handle));
  return handle;
}

ACT_NATIVE(jint, nativeInvokeAction)
(JNIEnv* env, jclass, jboolean trace, jint handle, jstring action, jint t1, jstring v1, jint t2,
 jstring v2, jint t3, jstring v3, jint t4, jstring v4) {
  State& s = state();
  std::lock_guard g(s.mu);
  Frame f = action_frame(env, s, trace, "nativeInvokeAction");
  const std::string name = utf(env, action).value_or("");
  const std::array<Pair, 4> pairs{{{t1, v1}, {t2, v2}, {t3, v3}, {t4, v4}}};
  const Action* a = current(s, handle) != nullptr ? find_action(s, name) : nullptr;
  jint rc = kUnknownAction;
  if (a != nullptr && a->entry != nullptr)
    rc = has_required(name, pairs) ? invoke(env, *a, pairs) : kMissingParameter;
  f.exit_note(", rc=" + std::to_string(rc));
  return rc;
}

ACT_NATIVE(jint, nativeSetVariable)
(JNIEnv* env, jclass, jboolean trace, jint handle, jstring name, jstring value) {
  State& s = state();
  std::lock_guard g(s.mu);
  Frame f = action_frame(env, s, trace, "nativeSetVariable");
  jint rc = kSetRefused;
  const std::string n = utf(env, name).value_or("");
  const std::string v = utf(env, value).value_or("");
  if (current(s, handle) != nullptr) {
    vmsvcvar(n.c_str(), VAR_SCOPE_GLOBAL);
    rc = vmsvpvar(n.c_str(), v.c_str());
  }
  f.exit_note(", rc=" + std::to_string(rc));
  return rc;
}

ACT_NATIVE(jstring, nativeGetVariable)
(JNIEnv* env, jclass, jboolean trace, jint handle, jstring name) {
  State& s = state();
  std::lock_guard g(s.mu);
  Frame f = action_frame(env, s, trace, "nativeGetVariable");
  const std::string n = utf(env, name).value_or("");
  const char* value = current(s, handle) != nullptr ? vmsvgvar(n.c_str()) : nullptr;
  if (value == nullptr) {
    f.trace("  could not find variable %s", n.c_str());
    return nullptr;
  }
  f.trace("  found variable %s, data is %s", n.c_str(), value);
  return jphone1::new_text(env, value);
}

ACT_NATIVE(void, nativeReleaseVCB)(JNIEnv* env, jclass, jboolean trace, jint handle) {
  State& s = state();
  std::lock_guard g(s.mu);
  Frame f = action_frame(env, s, trace, "nativeReleaseVCB");
  if (current(s, handle) == nullptr) return;
  s.slots[static_cast<std::size_t>(handle & ((1 << kSlotBits) - 1)) - 1].block.reset();
  vcb = nullptr;
}
