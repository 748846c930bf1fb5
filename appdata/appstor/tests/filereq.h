// Requests on the files the server keeps whole, built as a client sends
// them: control and setup files with their value entries, REXX programs
// with their line entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vadreq.h"

namespace filereq {

using vadreq::raw;
using vadreq::text;

inline std::string ctl(const std::string& appl, const std::string& name) {
  VADRqCTL r;
  text(r.appl, appl);
  text(r.name, name);
  return raw(r);
}

inline std::string ctl_copy(const std::string& appl, const std::string& name,
                            const std::string& to_appl, const std::string& to_name,
                            int32_t replace) {
  return ctl(appl, name) + ctl(to_appl, to_name) + raw(replace);
}

inline std::string file(const std::string& name) {
  VADRqFile r;
  text(r.name, name);
  return raw(r);
}

inline std::string file_copy(const std::string& from, const std::string& to, int32_t replace) {
  return file(from) + file(to) + raw(replace);
}

using Values = std::vector<std::pair<std::string, std::string>>;

// Value entries: a 17-byte name, the value's length, the value and a NUL.
inline std::string values(const Values& v) {
  std::string out;
  for (const auto& [name, value] : v) {
    VADCTLStatement h;
    text(h.name, name);
    h.n = static_cast<int32_t>(value.size());
    out += raw(h) + value + std::string(1, '\0');
  }
  return out;
}

// The value entries of a read reply.
inline Values read_values(const vadreq::Reply& r) {
  Values out;
  const auto count = r.at<int32_t>(offsetof(VADRpStmts, count));
  std::size_t at = sizeof(VADRpStmts);
  for (int32_t i = 0; i < count && at + sizeof(VADCTLStatement) <= r.data.size(); ++i) {
    const auto h = r.at<VADCTLStatement>(at);
    out.emplace_back(std::string(h.name, ::strnlen(h.name, sizeof h.name)),
                     r.data.substr(at + sizeof h, static_cast<std::size_t>(h.n)));
    at += VAD_CTL_STMT_SIZE(h.n);
  }
  return out;
}

// Line entries: the text's length, the text and a NUL.
inline std::string lines(const std::vector<std::string>& l) {
  std::string out;
  for (const std::string& s : l) out += raw(static_cast<int32_t>(s.size())) + s + '\0';
  return out;
}

inline std::vector<std::string> read_lines(const vadreq::Reply& r) {
  std::vector<std::string> out;
  const auto count = r.at<int32_t>(offsetof(VADRpLines, count));
  std::size_t at = sizeof(VADRpLines);
  for (int32_t i = 0; i < count && at + 4 <= r.data.size(); ++i) {
    const auto n = static_cast<std::size_t>(r.at<int32_t>(at));
    out.push_back(r.data.substr(at + 4, n));
    at += 4 + n + 1;
  }
  return out;
}

// A context of the second field set with the thresholds at their sentinels.
inline VADCPContext2 context(const std::string& name, const std::string& files) {
  VADCPContext2 c{};
  text(c.base.name, name);
  text(c.base.filename, files);
  c.quest_threshold = -1000000;
  return c;
}

}  // namespace filereq
