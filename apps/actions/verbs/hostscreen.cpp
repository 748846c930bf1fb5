// Host screen actions: connect to a host session of a group, wait for or
// search a text on its screen, type data and keys, read a field, release
// the session; select another connected session and read its operator
// information area.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostio.h"
#include "hostlink.h"
#include "verbs.h"
#include "verbs_int.h"

namespace {

constexpr std::size_t kScreenText = HL_SCREEN_LEN;  // the most characters of a screen text
constexpr std::size_t kKeysMax = 4096;
constexpr int kRows = 43;
constexpr int kColumns = 132;
constexpr uint16_t kConnectSeconds = 30;
constexpr char kEscape = '@';

// The module's per-process state: one thread calls the actions.
int32_t& current() {
  static int32_t handle = 0;
  return handle;
}

int16_t host() { return vmsmgetvcb()->host_session; }

bool digit_first(const char* v) { return std::isdigit(static_cast<unsigned char>(v[0])) != 0; }

// A number that begins with a digit: false after `message`.
bool digit_number(const char* v, int message, long* out) {
  if (!digit_first(v)) {
    verbs::log_vms(message);
    return false;
  }
  *out = std::atol(v);
  return true;
}

// A number argument that must begin with a digit: false after `message`
// (or the missing message with the argument's number).
bool number_argument(const char* v, int missing, int position, int message, long* out) {
  if (v == nullptr) {
    verbs::log_vms(missing, std::to_string(position).c_str());
    return false;
  }
  return digit_number(v, message, out);
}

// Where a search starts and how long it waits.
struct Search {
  const char* text = nullptr;
  long seconds = 0;
  long row = 0;
  long column = 0;
};

// A search's result for the server's answer; `timeout_not_found` makes a
// time-out a "not found" (Wait_Scr_Update).
int16_t searched(int16_t rc, uint16_t row, uint16_t column, bool timeout_not_found) {
  switch (rc) {
    case 0:
      create_put_var("last_found_row", std::to_string(row).c_str(), 1);
      create_put_var("last_found_col", std::to_string(column).c_str(), 1);
      return 0;
    case HL_RC_FAILED:
      return 3;
    case HL_RC_COLUMN:
      verbs::log_vms(105);
      return verbs::kFailure;
    case HL_RC_ROW:
      verbs::log_vms(104);
      return verbs::kFailure;
    case HL_RC_HANDLE:
      return 2;
    case HL_RC_NOT_FOUND:
      return 1;
    case HL_RC_TIMEOUT:
      return timeout_not_found ? 1 : verbs::kFailure;
    default:
      return verbs::kFailure;
  }
}

// The text of a search: false after the missing message.
bool search_text(const char* v, int missing, Search& s) {
  s.text = v;
  if (v == nullptr) verbs::log_vms(missing, "1");
  return v != nullptr;
}

// The start row and column of a search, arguments `at` and `at` + 1.
bool search_place(int16_t count, const char* types, char** args, int16_t at, int missing,
                  Search& s) {
  return number_argument(verbs::argument(count, types, args, at), missing, at + 1, 101, &s.row) &&
         number_argument(verbs::argument(count, types, args, static_cast<int16_t>(at + 1)), missing,
                         at + 2, 102, &s.column);
}

int16_t search(const Search& s, bool timeout_not_found) {
  if (std::strlen(s.text) > kScreenText) return 1;
  auto row = static_cast<uint16_t>(s.row);
  auto column = static_cast<uint16_t>(s.column);
  const int16_t rc = ComSearchScreen(host(), current(), &row, &column, s.text, 0,
                                     static_cast<uint16_t>(s.seconds));
  return searched(rc, row, column, timeout_not_found);
}

// The flags of typed data and keys from key_immediate and HX_key_reset.
uint32_t key_flags() {
  uint32_t flags = 0;
  if (verbs::variable_says_yes("key_immediate")) flags |= HL_FLAG_NO_WAIT;
  const char* reset = vmsvgvar("HX_key_reset");
  if (reset != nullptr && (reset[0] == 'N' || reset[0] == 'n')) flags |= HL_FLAG_NORESET;
  return flags;
}

// Send_Keys_to_Scr's keys, position and wait time.
struct Keys {
  const char* text = nullptr;
  long row = 0;
  long column = 0;
  long seconds = 0;
};

// An optional number: missing or empty is 0; false after `message` when
// it does not begin with a digit.
bool optional_number(const char* v, int message, long* out) {
  *out = 0;
  return v == nullptr || v[0] == '\0' || digit_number(v, message, out);
}

// The position: both 0 (the cursor) or a row and column on the screen.
bool position_fits(long row, long column) {
  if (row == 0 && column == 0) return true;
  if (row == 0 || row > kRows) {
    verbs::log_vms(104);
    return false;
  }
  if (column == 0 || column > kColumns) {
    verbs::log_vms(105);
    return false;
  }
  return true;
}

// Send_Keys_to_Scr's arguments: -1 when they are good, else the result.
int16_t keys_arguments(int16_t count, const char* types, char** args, Keys& k) {
  k.text = verbs::argument(count, types, args, 0);
  if (k.text == nullptr) {
    verbs::log_vms(63, "1");
    return verbs::kFailure;
  }
  if (std::strlen(k.text) > kKeysMax) return 1;
  if (!optional_number(verbs::argument(count, types, args, 1), 101, &k.row) ||
      !optional_number(verbs::argument(count, types, args, 2), 102, &k.column) ||
      !position_fits(k.row, k.column))
    return verbs::kFailure;
  const char* wait = verbs::argument(count, types, args, 3);
  if (!optional_number(wait, 103, &k.seconds)) return verbs::kFailure;
  if (wait != nullptr && wait[0] != '\0' && (k.seconds < 1 || k.seconds > 300)) {
    verbs::log_vms(158);
    return verbs::kFailure;
  }
  return -1;
}

// Types the keys text: ordinary characters as data, '@' and a character
// as that key, "@@" as one '@'. The first write goes to the position, the
// later ones to the cursor. The code of the last call.
class KeyWalk {
 public:
  KeyWalk(const Keys& k, uint32_t flags) : k_(k), flags_(flags) {}

  int16_t run() {
    for (const char* p = k_.text; *p != '\0' && rc_ == 0; ++p) {
      if (*p != kEscape || p[1] == '\0') {
        data_ += *p;
      } else if (*++p == kEscape) {
        data_ += kEscape;
      } else {
        key(*p);
      }
    }
    if (rc_ == 0 && (!data_.empty() || !written_)) write();
    return rc_;
  }

 private:
  void write() {
    const bool first = !written_;
    rc_ = ComPutData(host(), current(), first ? static_cast<uint16_t>(k_.row) : 0,
                     first ? static_cast<uint16_t>(k_.column) : 0, data_.c_str(), flags_);
    written_ = true;
    data_.clear();
  }
  void key(char mnemonic) {
    if (!data_.empty() || !written_) write();
    if (rc_ == 0)
      rc_ = ComPutKeys(host(), current(), mnemonic, static_cast<uint16_t>(k_.seconds), flags_);
  }

  const Keys& k_;
  uint32_t flags_;
  std::string data_;
  bool written_ = false;
  int16_t rc_ = 0;
};

int16_t keys_result(int16_t rc) {
  switch (rc) {
    case 0:
      return 0;
    case HL_RC_FAILED:
      return 3;
    case HL_RC_HANDLE:
      return 2;
    case HL_RC_REFUSED:
      return 1;
    case HL_RC_TIMEOUT:
      return 5;
    default:
      return verbs::kFailure;
  }
}

// A row or column of Get_Screen_Data: present, a digit first, not 0.
bool screen_place(const char* v, int position, int not_digit, int zero, long* out) {
  if (!number_argument(v, 64, position, not_digit, out)) return false;
  if (*out == 0) {
    verbs::log_vms(zero);
    return false;
  }
  return true;
}

// Connect_Screen's answer as its result, logged with "vms0248".
int16_t connected(int16_t rc, const char* group) {
  const std::string g = std::string(group).substr(0, 16);
  struct Answer {
    int16_t code;
    int16_t result;
    std::string text;
  };
  const Answer answers[] = {{HL_RC_FAILED, 1, "Comms Error"},
                            {HOSTIO_RC_GROUP, 1, "Invalid group: " + g},
                            {HL_RC_UNAVAILABLE, 2, "Session not Available"},
                            {HL_RC_TIMEOUT, 1, "Timeout"},
                            {HL_RC_NO_GROUP, 1, "Unknown group: " + g},
                            {HOSTIO_RC_SERVER, 2, "Server not available"}};
  for (const Answer& a : answers)
    if (a.code == rc) {
      verbs::log_vms(248, a.text.c_str());
      return a.result;
    }
  verbs::log_vms(248, std::to_string(rc).c_str());
  return verbs::kFailure;
}

}  // namespace

extern "C" {

int16_t Connect_Screen(int16_t count, const char* types, char** args) {
  const char* group = verbs::argument(count, types, args, 0);
  const char* name = verbs::written(count, args, 1);
  if (count != 2 || !verbs::length_in(group, 1, 17) || !verbs::length_in(name, 1, 16)) {
    verbs::log_vms(272);
    return 1;
  }
  int32_t handle = 0;
  const int16_t rc = ComConnect(host(), group, &handle, kConnectSeconds, vmsmgetvcb()->client);
  if (rc != 0) return connected(rc, group);
  current() = handle;
  create_put_var(name, std::to_string(handle).c_str(), 1);
  return 0;
}

int16_t Wait_Scr_Update(int16_t count, const char* types, char** args) {
  Search s;
  if (!search_text(verbs::argument(count, types, args, 0), 100, s)) return verbs::kFailure;
  if (std::strlen(s.text) > kScreenText) return 1;
  if (!number_argument(verbs::argument(count, types, args, 1), 100, 2, 103, &s.seconds))
    return verbs::kFailure;
  if (s.seconds > INT16_MAX) {
    verbs::log_vms(103);
    return verbs::kFailure;
  }
  if (!search_place(count, types, args, 2, 100, s)) return verbs::kFailure;
  return search(s, true);
}

int16_t Search_Screen(int16_t count, const char* types, char** args) {
  Search s;
  if (!search_text(verbs::argument(count, types, args, 0), 62, s) ||
      !search_place(count, types, args, 1, 62, s))
    return verbs::kFailure;
  return search(s, false);
}

int16_t Send_Keys_to_Scr(int16_t count, const char* types, char** args) {
  Keys k;
  if (const int16_t r = keys_arguments(count, types, args, k); r >= 0) return r;
  return keys_result(KeyWalk(k, key_flags()).run());
}

int16_t Get_Screen_Data(int16_t count, const char* types, char** args) {
  long row = 0;
  long column = 0;
  if (!screen_place(verbs::argument(count, types, args, 0), 1, 101, 104, &row) ||
      !screen_place(verbs::argument(count, types, args, 1), 2, 102, 105, &column))
    return verbs::kFailure;
  const char* name = verbs::written(count, args, 2);
  if (name == nullptr || name[0] == '\0') {
    verbs::log_vms(64, "3");
    return verbs::kFailure;
  }
  long length = static_cast<long>(kScreenText);  // the rest of the screen, as the buffer holds
  if (count >= 4) {
    const char* v = verbs::argument(count, types, args, 3);
    if (v == nullptr) {
      verbs::log_vms(64, "4");
      return verbs::kFailure;
    }
    length = std::atol(v);
    if (length <= 0 || length > static_cast<long>(kScreenText)) {
      verbs::log_vms(106);
      return verbs::kFailure;
    }
  }
  std::string text(kScreenText + 1, '\0');
  auto got = static_cast<uint16_t>(length);
  const int16_t rc =
      ComGetData(host(), current(), static_cast<uint16_t>(row), static_cast<uint16_t>(column),
                 text.data(), static_cast<uint16_t>(text.size()), &got);
  if (rc == 0) {
    text.resize(got);
    create_put_var(name, text.c_str(), 1);
    return 0;
  }
  return rc == HL_RC_FAILED ? 3 : rc == HL_RC_HANDLE ? 2 : rc == HL_RC_BUSY ? 1 : verbs::kFailure;
}

int16_t Disconnect_Scr(int16_t, const char*, char**) {
  const int16_t rc = ComDisconnect(host(), current());
  return rc == 0 ? 0 : rc == HL_RC_FAILED ? 1 : rc == HL_RC_HANDLE ? 2 : verbs::kFailure;
}

int16_t Switch_Screen(int16_t count, const char* types, char** args) {
  const char* v = verbs::argument(count, types, args, 0);
  if (count != 1 || v == nullptr) {
    verbs::log_vms(272);
    return 1;
  }
  const int32_t handle = std::atoi(v);
  const int16_t rc = ComCheckHandle(host(), handle);
  if (rc == 0) current() = handle;
  return rc == 0 ? 0 : rc == HL_RC_FAILED ? 2 : rc == HL_RC_HANDLE ? 1 : verbs::kFailure;
}

int16_t Refresh_OIA(int16_t, const char*, char**) {
  char text[HOSTIO_OIA_TEXT] = {};
  char data[HOSTIO_OIA_DATA] = {};
  const int16_t rc = ComGetOIA(host(), current(), text, data);
  if (rc == HL_RC_HANDLE) return 2;
  if (rc != 0) return verbs::kFailure;
  const bool text_stored = create_put_var("OIA_data_ascii", text, 1) == 0;
  const bool data_stored = create_put_var("OIA_data", data, 1) == 0;
  return text_stored && data_stored ? 0 : 1;
}

}  // extern "C"

VS_PLUGIN_EXPORT(Connect_Screen, ACTION_FN);
VS_PLUGIN_EXPORT(Wait_Scr_Update, ACTION_FN);
VS_PLUGIN_EXPORT(Search_Screen, ACTION_FN);
VS_PLUGIN_EXPORT(Send_Keys_to_Scr, ACTION_FN);
VS_PLUGIN_EXPORT(Get_Screen_Data, ACTION_FN);
VS_PLUGIN_EXPORT(Disconnect_Scr, ACTION_FN);
VS_PLUGIN_EXPORT(Switch_Screen, ACTION_FN);
VS_PLUGIN_EXPORT(Refresh_OIA, ACTION_FN);
