// TESTACT: the test action module. Every call appends one line to
// "TESTACT.LOG" in the current directory: the application, the step
// number, the entry, the argument count and each argument's value.
//   Test_Script  returns the first number of its first argument: a
//                constant, or a variable of numbers that loses its first
//                one per call (0 once empty)
//   Test_ScriptV Test_Script with its first argument a variable's name
//   Test_Saved   returns the current application's saved step
//   Test_Noop    returns 0 without a line
//   Test_Sleep   sleeps the milliseconds of its first argument, returns 0
//   Test_Hangup  waits on the line until the caller hangs up: 14 (15 and
//                the telephony messages when the wait fails)
//   Test_Release releases the current application: 16
//   Test_Save    makes its first argument the saved step: 0
#include <cstdio>
#include <cstdlib>
#include <string>

#include "actions.h"
#include "apm.h"
#include "modbind.h"
#include "phapi.h"
#include "sttab.h"

namespace {

void record(const char* entry, int16_t count, const char* types, char** args) {
  std::FILE* f = std::fopen("TESTACT.LOG", "a");
  if (f == nullptr) return;
  const APPLREC* a = vcb != nullptr ? vcb->appl : nullptr;
  const STEP* s = apm_current_step();
  std::fprintf(f, "%s %d %s %d", a != nullptr ? a->name : "-", s != nullptr ? s->number : -1, entry,
               count);
  for (int16_t i = 0; i < count; ++i) {
    const char* v = args[i] != nullptr ? vmsmgprm(types[i], args[i]) : nullptr;
    std::fprintf(f, " [%s]", v != nullptr ? v : "-");
  }
  std::fputc('\n', f);
  std::fclose(f);
}

// The first number of the text; the rest after it.
int16_t first_number(const std::string& text, std::string* rest) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  const std::size_t end = text.find(' ', start);
  const int16_t n = static_cast<int16_t>(std::atoi(text.substr(start, end - start).c_str()));
  *rest = end == std::string::npos ? "" : text.substr(end + 1);
  return n;
}

}  // namespace

extern "C" {

int16_t Test_Script(int16_t count, const char* types, char** args) {
  record("Test_Script", count, types, args);
  if (count < 1 || args[0] == nullptr) return 0;
  const char* v = vmsmgprm(types[0], args[0]);
  if (v == nullptr) return 0;
  std::string rest;
  const int16_t rc = first_number(v, &rest);
  if (types[0] == 'V') vmsvpvar(args[0], rest.c_str());
  return rc;
}

int16_t Test_ScriptV(int16_t count, const char* types, char** args) {
  const char variable[4] = {'V', types[1], types[2], types[3]};
  return Test_Script(count, variable, args);
}

int16_t Test_Saved(int16_t count, const char* types, char** args) {
  record("Test_Saved", count, types, args);
  return vcb->appl != nullptr ? static_cast<int16_t>(vcb->appl->saved_step) : int16_t{-2};
}

int16_t Test_Noop(int16_t, const char*, char**) { return 0; }

int16_t Test_Sleep(int16_t count, const char* types, char** args) {
  const char* v = count >= 1 && args[0] != nullptr ? vmsmgprm(types[0], args[0]) : nullptr;
  cs_thread_sleep(v != nullptr ? static_cast<uint32_t>(std::atoi(v)) : 0);
  return 0;
}

int16_t Test_Hangup(int16_t count, const char* types, char** args) {
  record("Test_Hangup", count, types, args);
  for (;;) {
    const int16_t rc = VAwaitH(vcb->tel_session);
    if (rc == 0 || rc == 2) return ACT_RC_HANGUP;
    if (rc == 3) continue;  // a waiting cycle ended
    vmsmverr(rc, va_srverrF());
    return ACT_RC_ERROR;
  }
}

int16_t Test_Release(int16_t count, const char* types, char** args) {
  record("Test_Release", count, types, args);
  vmsmdelt();
  return ACT_RC_CONTINUE;
}

int16_t Test_Save(int16_t count, const char* types, char** args) {
  record("Test_Save", count, types, args);
  const char* v = count > 0 && args[0] != nullptr ? vmsmgprm(types[0], args[0]) : nullptr;
  if (vcb->appl != nullptr && v != nullptr) vcb->appl->saved_step = std::atoi(v);
  return 0;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Test_Save, ACTION_FN);
VS_PLUGIN_EXPORT(Test_Script, ACTION_FN);
VS_PLUGIN_EXPORT(Test_ScriptV, ACTION_FN);
VS_PLUGIN_EXPORT(Test_Saved, ACTION_FN);
VS_PLUGIN_EXPORT(Test_Noop, ACTION_FN);
VS_PLUGIN_EXPORT(Test_Sleep, ACTION_FN);
VS_PLUGIN_EXPORT(Test_Hangup, ACTION_FN);
VS_PLUGIN_EXPORT(Test_Release, ACTION_FN);
