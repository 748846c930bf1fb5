// Application data requests built as a client sends them (the data part of
// the GS record), and a reply read back.
//
//   const VADObjKey k = vadreq::obj("APPL", "EN", "HELLO");
//   send(VAD_RQ_QUERY_SEG_PROPS, vadreq::with_i32(k, VAD_ACCESS_EXCLUSIVE));
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vadproto.h"

namespace vadreq {

// The bytes of a record.
template <typename T>
std::string raw(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <std::size_t N>
void text(char (&field)[N], const std::string& s) {
  std::memset(field, 0, N);
  std::memcpy(field, s.data(), std::min(s.size(), N - 1));
}

inline VADDbKey db(const std::string& appl, const std::string& lang) {
  VADDbKey k;
  text(k.appl, appl);
  text(k.lang, lang);
  return k;
}

inline VADObjKey obj(const std::string& appl, const std::string& lang, const std::string& name) {
  VADObjKey k;
  text(k.appl, appl);
  text(k.lang, lang);
  text(k.name, name);
  return k;
}

// A record followed by an int32 (access, start, record index).
template <typename T>
std::string with_i32(const T& v, int32_t n) {
  return raw(v) + raw(n);
}

inline VADSEGProperties seg_props(const std::string& description, int32_t rate = 8000,
                                  int32_t encoding = 1, int32_t size = 8) {
  VADSEGProperties p{};
  text(p.text, description);
  p.sample_rate = rate;
  p.encoding = encoding;
  p.sample_size = size;
  return p;
}

inline std::string seg_props_rq(const VADObjKey& k, const VADSEGProperties& p) {
  return raw(k) + raw(p);
}

// One piece of a recording upload.
inline std::string piece(const VADObjKey& k, const VADSEGProperties& p, int32_t first,
                         const std::string& data) {
  return raw(k) + raw(p) + raw(first) + raw(static_cast<int32_t>(data.size())) + data;
}

// The pieces of a whole recording, as the client library cuts it.
inline std::vector<std::string> pieces(const VADObjKey& k, const VADSEGProperties& p,
                                       const std::string& recording) {
  std::vector<std::string> out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(VAD_PIECE_MAX, recording.size() - at);
    out.push_back(piece(k, p, static_cast<int32_t>(at / VAD_REC_SIZE), recording.substr(at, n)));
    at += n;
  } while (at < recording.size());
  return out;
}

inline std::string obj_copy(const VADObjKey& from, const VADObjKey& to, int32_t options) {
  return raw(from) + raw(to) + raw(options);
}

inline std::string db_copy(const VADDbKey& from, const VADDbKey& to, int32_t options) {
  return raw(from) + raw(to) + raw(options);
}

inline std::string release(const std::string& entry, const std::string& member = {}) {
  VADRqRelease r;
  text(r.entry, entry);
  text(r.member, member);
  return raw(r);
}

// A reply: the GS reply code and the reply data.
struct Reply {
  int16_t func = -1;
  std::string data;

  int32_t rc() const { return data.size() >= 4 ? at<int32_t>(0) : -1; }
  template <typename T>
  T at(std::size_t offset) const {
    T v{};
    if (offset + sizeof v <= data.size()) std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
  }
  // The names of a name list reply of width w.
  std::vector<std::string> names(std::size_t w) const {
    std::vector<std::string> out;
    const auto count = at<int32_t>(offsetof(VADRpNames, count));
    for (int32_t i = 0; i < count; ++i) {
      const std::size_t off = sizeof(VADRpNames) + static_cast<std::size_t>(i) * w;
      if (off + w > data.size()) break;
      out.emplace_back(data.data() + off, ::strnlen(data.data() + off, w));
    }
    return out;
  }
  // The recording bytes of a recording reply.
  std::string recording() const {
    const auto n = at<int32_t>(offsetof(VADRpRec, n));
    if (n <= 0 || sizeof(VADRpRec) + static_cast<std::size_t>(n) > data.size()) return {};
    return data.substr(sizeof(VADRpRec), static_cast<std::size_t>(n));
  }
};

}  // namespace vadreq
