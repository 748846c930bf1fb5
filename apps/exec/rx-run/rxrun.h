// The REXX executor's own steps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apm.h"
#include "cstrace.h"
#include "sttab.h"

namespace rxrun {

// True when the session runs in monitor mode.
inline bool monitor() { return vcb != nullptr && vcb->monitor_mode == 1; }

constexpr int kLogNameMax = 12;  // a short file name, 8 + 3
constexpr int kStartupMax = 67;
constexpr int kSuffixMax = 8;
constexpr int32_t kProgramBuffer = 65536;
constexpr int kCacheMax = 30;
constexpr int kCacheText = 20;

// Removes the options of the tail of the command line and answers the new
// argument count. "-l" (or "-L") sets `log` (kLogNameMax + 1 bytes): left
// as it is for the value DISPLAY, the value when it is a short file name,
// else "QX<process id>.LOG".
int32_t ProcKeyWordParm(int32_t argc, char* const* argv, char* log);

// Where the program of application `name` is: 2 preloaded (its name
// followed by ".trx" is in `preloaded`, upper case), 1 the tokenised file
// name.tbt, 0 the source file name.trx in the current directory, -1 none.
int32_t PgmLocn(const std::string& name, const std::set<std::string>& preloaded);

// Messages: kind 0 "vms<n>" always, 1 only in monitor mode, 2 "gerr<n>"
// always, 3 only in monitor mode.
void log_msg(int kind, int n, const char* insert = nullptr);
// A line of the executor trace (RXRUN_TRACE).
void trace(const char* text, int32_t value = 0);
TRACE_BLOCK& trace_block();

// The startup file's variables: look-ups and loads into the REXX pool,
// the startup file's short pairs cached for later loads.
class ControlFiles {
 public:
  void set_startup(const std::string& path) { startup_ = path; }
  // 1 when the file could be opened; `out` (size bytes) untouched when
  // the name is not there.
  int32_t value(const std::string& path, const char* name, char* out, int size);
  // 1 when every variable was stored with VarPut.
  int32_t load(const std::string& path);
  bool cache_enabled() const { return count_ >= 0; }
  int cached() const { return count_ < 0 ? 0 : count_; }

 private:
  struct Pair {
    std::string name, value;
  };
  bool is_startup(const std::string& path) const;
  void offer(const std::string& name, const std::string& value);
  std::string startup_;
  std::vector<Pair> cache_;
  int count_ = 0;  // -1: disabled for the process
  bool filled_ = false;
};

// Runs the program: up to five starts while the interpreter answers -3,
// pausing `pause_ms` between them. Answers the exit status change: 0
// after a normal end, -4 when the run must end at once, else 1.
using Starter = std::function<long(std::string* result)>;
int32_t run_program(const Starter& start, uint32_t pause_ms);

// The three exits and RXrun (registered under the names the interpreter
// is given) and their per-process state.
struct Exits {
  int32_t play_module_slot = -1;
  std::string play_module;  // the last module asked for, at most 127
  std::string term_memory;  // program file of the last termination
  bool initialised = false;
  bool hooks_on = false;
  bool first_program = true;
  std::string telephone;  // "None" without a line
  std::vector<char> types;
  int32_t depth = 0;
};

// The program type stack.
void TypeSet(char letter);
void TypeClear();
bool TypeRXrun();

// A SAY line in monitor mode: at most two pieces of 55 characters.
std::vector<std::string> say_pieces(const std::string& line);
// The file name of "SOURCE": after the last '/' or '\', else after the
// last blank.
std::string source_file(const std::string& source);

// What start-up keeps beside the voice control block.
struct State {
  std::string program;
  std::string startup;
  std::string initial;
  std::string suffix;
  char log[kLogNameMax + 1] = {};
  char language = 'E';
  bool trace_requested = false;
  bool exits_registered = false;
  int16_t state_session = 0;
  int32_t status = 1;
  ControlFiles files;
  Exits exits;
  std::map<std::string, std::string> preloaded;  // "ABC.TRX" -> restored file
  std::vector<char> buffer;                      // a tokenised program
};
State& state();

// Exit handlers and the function, as the interpreter calls them.
int32_t InitExit(int32_t fn, int32_t sub, void* parm);
int32_t TermExit(int32_t fn, int32_t sub, void* parm);
int32_t IOExit(int32_t fn, int32_t sub, void* parm);
int32_t RXrun(const char* name, uint32_t argc, const void* argv, const char* queue, void* result);

// The hooks and the application trace, on and off.
int32_t hooks_on();
void hooks_off();
void trace_on();

// The programs the session monitor preloaded (RX_PRELOAD_DIR): the name,
// upper case with ".TRX", to the file. Only owner-only files of this user.
std::map<std::string, std::string> preloaded_programs();

// The action tables of the screen language into the block: the entries
// of Link_to_Appl and Return_from_Appl cleared, Play_Module's slot kept.
bool LoadActTab();
// Registers the three exits and RXrun (a failure ends the executor).
void register_all();
// Runs program `name` under the exits: from `source` when it is not empty,
// else from the file the interpreter finds. RexxStart's answer.
long start_program(const std::string& name, const std::vector<char>& source, std::string* result);

// The executor: start-up, the run, the end (does not return).
int main(int argc, char** argv);

}  // namespace rxrun
