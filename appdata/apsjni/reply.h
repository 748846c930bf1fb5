// Reply handles of the natives and the reads of a reply within the
// session's reply area. No JNI here: the fuzz harness of the replies uses
// it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apscl.h"

namespace apsjni {

// ---- Reply handles ------------------------------------------------------------

// A session opened or closed: replies of its handle's earlier sessions map
// to nothing from now on.
void session_opened(int32_t handle);
void session_closed(int32_t handle);
// Keeps `reply` as the last reply of `handle`; the value for pp_resp.
int32_t keep_reply(int32_t handle, VADReply reply);

// One reply read within the session's reply area: items beyond it read 0.
class Reply {
 public:
  // The reply that pp_resp names; none when it names no live reply.
  explicit Reply(int32_t pp_resp);
  explicit operator bool() const { return p_ != nullptr; }
  bool fits(std::size_t offset, std::size_t size) const {
    return p_ != nullptr && offset <= VAD_MAX_REPLY && size <= VAD_MAX_REPLY - offset;
  }
  int32_t i32(std::size_t offset) const;
  int16_t i16(std::size_t offset) const;
  uint8_t u8(std::size_t offset) const { return fits(offset, 1) ? p_[offset] : 0; }
  const char* at(std::size_t offset) const { return reinterpret_cast<const char*>(p_ + offset); }
  // Whether entry `index` of `width` bytes from `base` lies below `count`
  // entries and within the area.
  bool entry(int64_t index, int64_t count, std::size_t base, std::size_t width) const;

 private:
  const uint8_t* p_ = nullptr;
};

// The global settings of a global-settings reply that lie within the area,
// up to its count: the offset of each entry (a statement head, a value of
// n <= 4,096 bytes and a NUL).
inline constexpr int32_t kValueMax = 4096;
std::vector<std::size_t> global_entries(const Reply& r);
// The same for the statements of a page of a control or setup file (count
// at 8, entries from 12).
std::vector<std::size_t> page_entries(const Reply& r);

// The record bytes of a record properties reply that lie within the area
// (its actual length, 0 when negative).
std::size_t record_length(const Reply& r);

// The length of a text segment's text (at sizeof(VADRpText)): up to its
// NUL, its count and the end of the area.
std::size_t segment_text_length(const Reply& r);

}  // namespace apsjni
