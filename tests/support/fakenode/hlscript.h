// A scripted "HOSTLINK" on the GS fake node: one screen of up to 43 x 132
// characters that the screen requests read, search and type into, sessions
// claimed by group, and results set aside for the next request of a code.
// Every request stays in the node's list for the tests to look at.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gsfakenode.h"
#include "hostlink.h"

namespace hlscript {

using Bytes = std::vector<std::uint8_t>;

class Host {
 public:
  Host(const std::string& node, int rows, int columns, std::string group = "GROUP1")
      : rows_(rows),
        columns_(columns),
        group_(std::move(group)),
        screen_(static_cast<std::size_t>(rows * columns), ' '),
        node_(node, [this](const gsfake::Request& r) { return answer(r); }) {
    node_.publish();
  }
  // Text at a place of the screen (1-based).
  void put(int row, int column, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    screen_.replace(at(row, column), text.size(), text);
  }
  std::string screen() {
    std::lock_guard<std::mutex> lock(m_);
    return screen_;
  }
  // The next request of `function` answers `result` (the screen unchanged).
  void next(std::int16_t function, std::int16_t result) {
    std::lock_guard<std::mutex> lock(m_);
    forced_[function] = result;
  }
  // The requests to the server after the bind, function and data.
  std::vector<std::pair<std::int16_t, Bytes>> requests() const {
    std::vector<std::pair<std::int16_t, Bytes>> out;
    for (const gsfake::Request& r : node_.received())
      if (r.hdr.sFunc > 0) out.emplace_back(r.hdr.sFunc, r.data);
    return out;
  }
  std::vector<gsfake::Request> received() const { return node_.received(); }
  std::string keys() {
    std::lock_guard<std::mutex> lock(m_);
    return keys_;
  }

 private:
  std::size_t at(int row, int column) const {
    return static_cast<std::size_t>((row - 1) * columns_ + column - 1);
  }
  static std::uint16_t u16(const Bytes& d, std::size_t i) {
    return static_cast<std::uint16_t>(d[i] | d[i + 1] << 8);
  }
  static std::int32_t i32(const Bytes& d) {
    std::int32_t v = 0;
    std::memcpy(&v, d.data(), 4);
    return v;
  }
  static std::string text(const Bytes& d, std::size_t from) {
    std::string t(d.begin() + static_cast<std::ptrdiff_t>(from), d.end());
    return t.substr(0, t.find('\0'));
  }
  static gsfake::Reply reply(Bytes data) {
    gsfake::Reply r;
    r.data = std::move(data);
    return r;
  }
  // The reply data: the request's first bytes with the result at 4.
  static Bytes with_result(const Bytes& d, std::size_t length, std::int16_t result) {
    Bytes out(length, 0);
    std::memcpy(out.data(), d.data(), std::min(length, d.size()));
    out[4] = static_cast<std::uint8_t>(result);
    out[5] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(result) >> 8);
    return out;
  }

  gsfake::Reply answer(const gsfake::Request& r) {
    if (r.hdr.sFunc < 0) return gsfake::node_like(r);
    std::lock_guard<std::mutex> lock(m_);
    const Bytes& d = r.data;
    if (auto f = forced_.find(r.hdr.sFunc); f != forced_.end()) {
      const std::int16_t result = f->second;
      forced_.erase(f);
      return reply(with_result(d, std::max<std::size_t>(d.size(), 15), result));
    }
    switch (r.hdr.sFunc) {
      case HL_FN_OPEN: {
        Bytes out = with_result(d, HL_LEN_OPEN, HL_RC_NO_GROUP);
        if (text(d, 6) == group_) {
          const std::int32_t h = ++last_;
          open_.insert(h);
          std::memcpy(out.data(), &h, 4);
          out[4] = 0;
        }
        return reply(out);
      }
      case HL_FN_CLOSE:
      case HL_FN_CHECK: {
        const bool known = open_.count(i32(d)) != 0;
        if (r.hdr.sFunc == HL_FN_CLOSE) open_.erase(i32(d));
        return reply(with_result(d, HL_LEN_HANDLE, known ? 0 : HL_RC_HANDLE));
      }
      case HL_FN_PUTDATA:
        return reply(with_result(d, HL_LEN_PUTDATA, put_data(d)));
      case HL_FN_PUTKEYS:
        keys_ += static_cast<char>(d[6]);
        return reply(with_result(d, HL_LEN_PUTKEYS, 0));
      case HL_FN_GETDATA:
        return reply(get_data(d));
      case HL_FN_SEARCH:
        return reply(search(d));
      case HL_FN_GETOIA: {
        Bytes out = with_result(d, HL_LEN_GETOIA, 0);
        const std::string line = "OIA " + std::string(76, '-');
        std::memcpy(out.data() + 6, line.data(), 80);
        for (std::size_t i = 0; i < 176; ++i) out[87 + i] = i % 3 == 0 ? '1' : '0';
        return reply(out);
      }
      default:
        return gsfake::Reply::answer(HL_GS_UNKNOWN);
    }
  }
  bool on_screen(int row, int column) const {
    return row >= 1 && row <= rows_ && column >= 1 && column <= columns_;
  }
  std::int16_t put_data(const Bytes& d) {
    const int row = u16(d, 6), column = u16(d, 8);
    if (row != 0 || column != 0) {
      if (!on_screen(row, column)) return HL_RC_ROW;
      cursor_ = at(row, column);
    }
    const std::string t = text(d, HL_OFS_TEXT);
    const std::size_t n = std::min(t.size(), screen_.size() - cursor_);
    screen_.replace(cursor_, n, t.substr(0, n));
    cursor_ += n;
    return 0;
  }
  Bytes get_data(const Bytes& d) {
    const int row = u16(d, 6), column = u16(d, 8);
    if (!on_screen(row, column)) return with_result(d, HL_LEN_HANDLE, HL_RC_ROW);
    const std::size_t from = at(row, column);
    std::size_t n = u16(d, 10);
    if (n == 0 || n > screen_.size() - from) n = screen_.size() - from;
    Bytes out = with_result(d, 12, 0);
    out[10] = static_cast<std::uint8_t>(n);
    out[11] = static_cast<std::uint8_t>(n >> 8);
    out.insert(out.end(), screen_.begin() + static_cast<std::ptrdiff_t>(from),
               screen_.begin() + static_cast<std::ptrdiff_t>(from + n));
    out.push_back(0);
    return out;
  }
  Bytes search(const Bytes& d) {
    const int row = u16(d, 6), column = u16(d, 8);
    const std::size_t from = row == 0 && column == 0 ? 0 : at(row, column);
    const std::size_t found = screen_.find(text(d, HL_OFS_TEXT), from);
    Bytes out = with_result(d, HL_LEN_SEARCH, found == std::string::npos ? HL_RC_NOT_FOUND : 0);
    if (found != std::string::npos) {
      const auto r = static_cast<std::uint16_t>(found / static_cast<std::size_t>(columns_) + 1);
      const auto c = static_cast<std::uint16_t>(found % static_cast<std::size_t>(columns_) + 1);
      std::memcpy(out.data() + 6, &r, 2);
      std::memcpy(out.data() + 8, &c, 2);
    }
    return out;
  }

  std::mutex m_;
  int rows_, columns_;
  std::string group_;
  std::string screen_;
  std::size_t cursor_ = 0;
  std::string keys_;
  std::int32_t last_ = 0;
  std::set<std::int32_t> open_;
  std::map<std::int16_t, std::int16_t> forced_;
  gsfake::FakeNode node_;
};

}  // namespace hlscript
