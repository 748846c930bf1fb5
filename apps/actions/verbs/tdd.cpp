// Text telephone actions: typed text received from the caller's text
// telephone, a stored text segment sent, a text string sent.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr int16_t kDefaultSeconds = 10;
constexpr int32_t kMostCharacters = 4096;  // a variable holds no more
constexpr int16_t kReceiveFault = 4;
constexpr int16_t kLocationFault = 2;

// The existing local or global variable receives the text, else a new
// global one.
void store_received(const char* name, const char* text) {
  if (vmsvpvar(name, text) != 0) create_put_var(name, text, 4);
}

struct TddReceive {
  const char* name = nullptr;
  int16_t seconds = kDefaultSeconds;
  int16_t most = 0;
  const char* term = nullptr;
};

// Receive_TDD's arguments: false after the fault's message.
bool tdd_receive_arguments(int16_t count, const char* types, char** args, TddReceive& r) {
  r.name = verbs::written(count, args, 0);
  if (r.name == nullptr || r.name[0] == '\0') {
    verbs::log_vms(151);
    return false;
  }
  if (const char* v = verbs::argument(count, types, args, 1); v != nullptr && v[0] != '\0') {
    const long seconds = std::atol(v);
    if (seconds < 0) {
      verbs::log_vms(152);
      return false;
    }
    r.seconds = static_cast<int16_t>(std::min<long>(seconds, INT16_MAX));
  }
  const char* most = verbs::argument(count, types, args, 2);
  if (most == nullptr || std::atol(most) <= 0) {
    verbs::log_vms(153);
    return false;
  }
  r.most = static_cast<int16_t>(std::min<long>(std::atol(most), kMostCharacters));
  r.term = verbs::argument(count, types, args, 3);
  return true;
}

// Receive_TDD's result for the answer; the text stored where it says so.
int16_t received(int16_t rc, const TddReceive& r, const char* text) {
  switch (rc) {
    case 0:
    case 3:
    case 1:
    case 5:
      store_received(r.name, text);
      return rc == 1 ? 3 : rc == 5 ? 1 : 0;
    case 4: {
      const std::size_t n = std::strlen(text);
      store_received("tdd_term_char", n > 0 ? std::string(1, text[n - 1]).c_str() : "");
      store_received(r.name, text);
      return 2;
    }
    case 2:
      return 14;
    default:
      vmsmverr(rc, va_srverrF());
      return 15;
  }
}

// Send_TDD's location: false after the fault's message.
bool tdd_location(int16_t count, const char* types, char** args, verbs::Location& at) {
  at.server = verbs::argument(count, types, args, 0);
  at.file = verbs::argument(count, types, args, 1);
  at.key = verbs::argument(count, types, args, 2);
  const int bad = !verbs::length_in(at.server, 1, 16) ? 1
                  : !verbs::length_in(at.file, 1, 12) ? 2
                  : at.key == nullptr                 ? 3
                                                      : 0;
  if (bad != 0) {
    verbs::log_vms(155, std::to_string(bad).c_str());
    return false;
  }
  if (!verbs::length_in(at.key, 1, 15)) {
    verbs::log_vms(290, "3");
    return false;
  }
  return true;
}

// What a send's answer gives: 0 sent, 1 (1 or `also_one`), 14 hang-up,
// else 15 after the failure is logged.
int16_t tdd_sent(int16_t rc, int16_t also_one) {
  if (rc == 0) return 0;
  if (rc == 1 || rc == also_one) return 1;
  if (rc == 2) return 14;
  vmsmverr(rc, va_srverrF());
  return 15;
}

}  // namespace

extern "C" {

int16_t Receive_TDD(int16_t count, const char* types, char** args) {
  TddReceive r;
  if (!tdd_receive_arguments(count, types, args, r)) return kReceiveFault;
  std::vector<char> text;
  try {
    text.assign(static_cast<std::size_t>(r.most) + 1, '\0');
  } catch (const std::bad_alloc&) {
    verbs::log_vms(156);
    return kReceiveFault;
  }
  const int16_t rc = VAtddRX(verbs::line(), 1, r.seconds, r.most, r.term, text.data());
  return received(rc, r, text.data());
}

int16_t Send_TDD(int16_t count, const char* types, char** args) {
  verbs::Location at;
  if (!tdd_location(count, types, args, at)) return kLocationFault;
  if (const int16_t r = verbs::playable(at, kLocationFault); r >= 0) return r;
  return tdd_sent(VAtddSeg(verbs::line(), 1), 5);
}

int16_t Send_TDD_String(int16_t count, const char* types, char** args) {
  const char* text = verbs::argument(count, types, args, 0);
  if (text == nullptr) {
    verbs::log_vms(154);
    return 2;
  }
  return tdd_sent(VAtddStr(verbs::line(), 1, text), 1);
}

}  // extern "C"

VS_PLUGIN_EXPORT(Receive_TDD, ACTION_FN);
VS_PLUGIN_EXPORT(Send_TDD, ACTION_FN);
VS_PLUGIN_EXPORT(Send_TDD_String, ACTION_FN);
