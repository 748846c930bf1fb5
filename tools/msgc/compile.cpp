// The message catalogue compiler: source text to the binary message file.
#include "compile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgcat.h"
#include "msgfmt.h"

namespace {

struct Message {
  char type;
  bool number_flag;
  std::string text;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Checks that each conversion of the text takes the insert of its position
// (an insert may go unused).
bool check_inserts(const Message& m, std::string& why) {
  const std::vector<char> convs = msgfmt::conversions(m.text);
  std::vector<msgfmt::Kind> kinds;
  if (m.number_flag) {
    kinds = {msgfmt::Kind::I32};
  } else if (!msgfmt::kinds_of(m.type, kinds)) {
    why = "unknown insert type '" + std::string(1, m.type) + "'";
    return false;
  } else if (m.type == '0') {
    return true;  // taken as it stands
  }
  if (convs.size() > kinds.size()) {
    why = "text has " + std::to_string(convs.size()) + " conversions, type gives " +
          std::to_string(kinds.size()) + " insert(s)";
    return false;
  }
  for (size_t i = 0; i < convs.size(); ++i) {
    if (!msgfmt::matches(convs[i], kinds[i])) {
      why = "conversion %" + std::string(1, convs[i]) + " does not fit insert " +
            std::to_string(i + 1) + (kinds[i] == msgfmt::Kind::Str ? " (a string)" : " (a number)");
      return false;
    }
  }
  return true;
}

void put32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

namespace msgc {

bool compile(std::istream& in, const std::string& src, std::vector<unsigned char>& out,
             std::ostream& errors) {
  std::map<uint32_t, Message> messages;
  int count = 0;
  auto fail = [&](int line, const std::string& text) {
    errors << src << ":" << line << ": " << text << "\n";
    ++count;
  };
  std::string line;
  for (int no = 1; std::getline(in, line); ++no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // NUMBER TYPE "TEXT"
    size_t i = 0;
    auto word = [&] {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      const size_t b = i;
      while (i < t.size() && t[i] != ' ' && t[i] != '\t' && t[i] != '"') ++i;
      return t.substr(b, i - b);
    };
    const std::string num = word();
    const std::string type = word();
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    const auto q2 = t.rfind('"');
    if (i >= t.size() || t[i] != '"' || q2 == i || !trim(t.substr(q2 + 1)).empty()) {
      fail(no, "expected: NUMBER TYPE \"TEXT\"");
      continue;
    }
    const size_t q1 = i;
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos || num.size() > 4) {
      fail(no, "bad message number '" + num + "'");
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::stoul(num));
    if (n < MSG_NUMBER_MIN || n > MSG_COMPLETE) {
      fail(no, "message number " + num + " outside 1 to 5999");
      continue;
    }
    if (type.size() != 1) {
      fail(no, "bad insert type '" + type + "'");
      continue;
    }
    Message m;
    m.number_flag = type[0] == '#';
    m.type = m.number_flag ? '7' : type[0];
    m.text = t.substr(q1 + 1, q2 - q1 - 1);
    if (m.text.size() > MSG_TEXT_MAX) {
      fail(no, "text longer than " + std::to_string(MSG_TEXT_MAX) + " characters");
      continue;
    }
    std::string why;
    if (!check_inserts(m, why)) {
      fail(no, why);
      continue;
    }
    if (!messages.emplace(n, m).second) {
      fail(no, "message " + num + " defined twice");
      continue;
    }
  }
  const auto last = messages.find(MSG_COMPLETE);
  if (last == messages.end() || last->second.type != '0' || last->second.number_flag) {
    errors << src << ": message 5999 of type 0 is required\n";
    ++count;
  }
  if (count != 0) return false;

  out.assign(MSG_FILE_RECORDS, 0);
  put32(out, 0, MSG_FILE_MAGIC);
  for (const auto& [n, m] : messages) {
    put32(out, 4 + 4 * n, static_cast<uint32_t>(out.size()));
    out.push_back(static_cast<unsigned char>(m.type));
    out.push_back(m.number_flag ? MSG_NUMBER_FLAG : '0');
    out.insert(out.end(), m.text.begin(), m.text.end());
    out.push_back(0);
  }
  return true;
}

}  // namespace msgc
