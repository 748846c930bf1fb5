/* Audio streams between a call and another process: the stream init and
 * start commands, the ticket, the stream block shared by a stream instance
 * (EMITS, RECDS) and its client (AUDFLOW), the stream message numbers and
 * the named objects. Every record here crosses processes: packed,
 * little-endian, offsets fixed.
 *
 * The C++ part holds the rules for using the block (free-block choice,
 * filling, reading, the message ring), one copy for the instances and the
 * client. Every index and length they read from the block is checked
 * before use: the other side may be faulty or hostile. */
#ifndef VS_STREAMBLK_H
#define VS_STREAMBLK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- set-up elements ------------------------------------------------------ */

#define STO_FUNC_INIT 1
#define STO_FUNC_START 2
#define STO_FUNC_STOP 3
#define STO_FUNC_END 4

#define STRD_INITCMD 100  /* stream init command */
#define STRD_INITREP 101  /* the ticket (STOD_INITREP / STID_INITREP) */
#define STRD_STARTCMD 102 /* stream start command */
#define STOD_INITREP STRD_INITREP
#define STID_INITREP STRD_INITREP

#define STR_FLAG_ECHO 1u
#define STR_FLAG_BEEP 2u
#define STR_FLAG_LOCAL 4u
#define STR_FLAG_REMOTE 8u

#pragma pack(push, 1)

/* Element 100: 16 bytes for stream-out, 20 for stream-in. */
typedef struct STREAM_INITCMD {
  uint32_t ulFlags;
  uint32_t ulRate;       /* 6000 or 8000 */
  uint32_t ulSampleSize; /* 4 or 8 */
  uint32_t ulEncoding;   /* 1 A-law, 2 mu-law, 3 ADPCM */
  uint32_t ulBlockCode;  /* stream-in: 1 2048, 2 4096, 3 8192 */
} STREAM_INITCMD;
#define STO_INITCMD_LEN 16
#define STI_INITCMD_LEN 20

/* Element 102. */
typedef struct STREAM_STARTCMD {
  uint32_t ulWait; /* ms to wait for the client's ready */
} STREAM_STARTCMD;

/* The ticket: 38 bytes (stream-out) or 42 (stream-in). */
typedef struct STREAM_TICKET {
  uint32_t ulLength;
  uint32_t ulInstance;
  uint32_t ulConnect; /* 1 local, 2 remote */
  uint32_t ulReserved1;
  uint16_t usReserved2;
  uint32_t ulParmLength; /* 20 or 24: bytes from offset 18 on */
  uint32_t ulVersion;    /* 100 */
  uint32_t ulRate;
  uint32_t ulSampleSize;
  uint32_t ulEncoding;
  uint32_t ulBlockLength; /* stream-in only */
} STREAM_TICKET;

#pragma pack(pop)

#define STO_TICKET_LEN 38
#define STI_TICKET_LEN 42
#define STO_PARM_LEN 20
#define STI_PARM_LEN 24
#define STREAM_VERSION 100
#define STREAM_CONNECT_LOCAL 1
#define STREAM_CONNECT_REMOTE 2

/* ---- the stream block ------------------------------------------------------ */

#define STREAM_BLOCKS 16 /* positions of the rings, blocks of stream-out */
#define STREAM_MSGS 32
#define STREAM_DATA_SIZE 32768
#define STO_BLOCK_LEN 2048

/* Header words 0 to 141, common to both directions. */
typedef struct STREAM_HDR {
  int32_t lInstance;
  int32_t lFirstFree; /* -1 none known */
  int32_t alInUse[STREAM_BLOCKS];
  int32_t lBlockLength;
  int32_t lActive;
  int32_t lCurrent;
  int32_t alRing[STREAM_BLOCKS];
  int32_t alFlags[STREAM_BLOCKS];
  int32_t alLength[STREAM_BLOCKS];
  int32_t lMsgCount;
  int32_t lMsgLast;
  int32_t alMsgNum[STREAM_MSGS];
  int32_t alMsgData[STREAM_MSGS];
  int32_t lVersion;
  int32_t lConnect;
  int32_t lRate;
  int32_t lSampleSize;
  int32_t lEncoding;
  uint32_t ulServerPid;
  uint32_t ulClientPid;
} STREAM_HDR;

/* Stream-in: words 142 and 143 follow. */
typedef struct STREAM_IN_HDR {
  STREAM_HDR h;
  int32_t lClientMsg; /* one pending client message, 0 none */
  int32_t lEod;       /* 1 once the client put a block marked end of data */
} STREAM_IN_HDR;

#define STO_HDR_WORDS 142
#define STI_HDR_WORDS 144
#define STO_BLOCK_SIZE (STO_HDR_WORDS * 4 + STREAM_DATA_SIZE) /* 33336 */
#define STI_BLOCK_SIZE (STI_HDR_WORDS * 4 + STREAM_DATA_SIZE) /* 33344 */

/* Stream-out block flags words. */
#define STO_FLAG_EOD 0x80000000u
#define STO_FLAG_STOPPED 0x40000000u
#define STO_FLAG_PROMPT 4u

/* Stream states (gbl_sto_data state, gbl_sti_data). */
#define STREAM_INACTIVE 0
#define STREAM_INIT 1
#define STREAM_START 2
#define STREAM_STREAMING 3
#define STREAM_STOP 4

/* Stream messages. */
#define STREAM_MSG_COMPLETE 1500
#define STREAM_MSG_VOICE 1501
#define STREAM_MSG_STOP 1502
#define STREAM_MSG_READY 1503
#define STREAM_MSG_CLOSE 1504
#define STREAM_MSG_EOD 1505
#define STREAM_MSG_FIRST 1506

/* Named objects ("CS/" + name + instance). */
#define STR_OUT_BLOCK "STR_OUT_BLOCK"
#define STR_OUT_MUTEX "STR_OUT_MUTEX"
#define STR_OUT_EVENT "STR_OUT_EVENT"
#define STR_OUT_MSG "STR_OUT_MSG"
#define STR_IN_BLOCK "STR_IN_BLOCK"
#define STR_IN_MUTEX "STR_IN_MUTEX"
#define STR_IN_EVENT "STR_IN_EVENT"
#define STR_IN_MSG "STR_IN_MSG"
#define STR_IN_PUT "STR_IN_PUT"
#define STR_SESSION "STR_SESSION"
#define STR_SESSION_IN "STR_SESSION_IN"

#ifdef __cplusplus
}

#include <atomic>
#include <cstring>

static_assert(sizeof(STREAM_INITCMD) == 20 && offsetof(STREAM_INITCMD, ulRate) == 4 &&
                  offsetof(STREAM_INITCMD, ulSampleSize) == 8 &&
                  offsetof(STREAM_INITCMD, ulEncoding) == 12 &&
                  offsetof(STREAM_INITCMD, ulBlockCode) == 16,
              "stream init command");
static_assert(sizeof(STREAM_STARTCMD) == 4, "stream start command");
static_assert(
    offsetof(STREAM_TICKET, ulLength) == 0 && offsetof(STREAM_TICKET, ulInstance) == 4 &&
        offsetof(STREAM_TICKET, ulConnect) == 8 && offsetof(STREAM_TICKET, ulReserved1) == 12 &&
        offsetof(STREAM_TICKET, usReserved2) == 16 && offsetof(STREAM_TICKET, ulParmLength) == 18 &&
        offsetof(STREAM_TICKET, ulVersion) == 22 && offsetof(STREAM_TICKET, ulRate) == 26 &&
        offsetof(STREAM_TICKET, ulSampleSize) == 30 && offsetof(STREAM_TICKET, ulEncoding) == 34 &&
        offsetof(STREAM_TICKET, ulBlockLength) == 38 && sizeof(STREAM_TICKET) == STI_TICKET_LEN,
    "ticket");
static_assert(STO_TICKET_LEN - 18 == STO_PARM_LEN && STI_TICKET_LEN - 18 == STI_PARM_LEN,
              "ticket parameter lengths");
static_assert(offsetof(STREAM_HDR, lInstance) == 0 && offsetof(STREAM_HDR, lFirstFree) == 4 &&
                  offsetof(STREAM_HDR, alInUse) == 8 && offsetof(STREAM_HDR, lBlockLength) == 72 &&
                  offsetof(STREAM_HDR, lActive) == 76 && offsetof(STREAM_HDR, lCurrent) == 80 &&
                  offsetof(STREAM_HDR, alRing) == 84 && offsetof(STREAM_HDR, alFlags) == 148 &&
                  offsetof(STREAM_HDR, alLength) == 212 && offsetof(STREAM_HDR, lMsgCount) == 276 &&
                  offsetof(STREAM_HDR, lMsgLast) == 280 && offsetof(STREAM_HDR, alMsgNum) == 284 &&
                  offsetof(STREAM_HDR, alMsgData) == 412 && offsetof(STREAM_HDR, lVersion) == 540 &&
                  offsetof(STREAM_HDR, lConnect) == 544 && offsetof(STREAM_HDR, lRate) == 548 &&
                  offsetof(STREAM_HDR, lSampleSize) == 552 &&
                  offsetof(STREAM_HDR, lEncoding) == 556 &&
                  offsetof(STREAM_HDR, ulServerPid) == 560 &&
                  offsetof(STREAM_HDR, ulClientPid) == 564 &&
                  sizeof(STREAM_HDR) == STO_HDR_WORDS * 4,
              "stream block header words 0 to 141");
static_assert(offsetof(STREAM_IN_HDR, lClientMsg) == 568 && offsetof(STREAM_IN_HDR, lEod) == 572 &&
                  sizeof(STREAM_IN_HDR) == STI_HDR_WORDS * 4,
              "stream-in header words 142 and 143");
static_assert(STO_BLOCK_SIZE == 33336 && STI_BLOCK_SIZE == 33344, "stream block sizes");

namespace strblk {

// One word of the block, read or written whole (the other process may
// write it at any time; it is read once and checked before use).
inline int32_t ld(const int32_t& w) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(w)).load(std::memory_order_relaxed);
}
inline void st(int32_t& w, int32_t v) {
  std::atomic_ref<int32_t>(w).store(v, std::memory_order_relaxed);
}
inline uint32_t ldu(const uint32_t& w) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w)).load(std::memory_order_relaxed);
}
inline void stu(uint32_t& w, uint32_t v) {
  std::atomic_ref<uint32_t>(w).store(v, std::memory_order_relaxed);
}

inline uint8_t* data_of(STREAM_HDR* h, int words) {
  return reinterpret_cast<uint8_t*>(h) + words * 4;
}

// Maps every page of a block of `size` bytes into this process, writable,
// before any audio: the first blocks of a stream then take no page fault
// between the write and the client's get. The words keep their values.
inline void map_pages(STREAM_HDR* h, size_t size) {
  auto* words = reinterpret_cast<int32_t*>(h);
  const size_t n = size / 4;
  for (size_t w = 0; w < n; w += 1024)
    std::atomic_ref<int32_t>(words[w]).fetch_or(0, std::memory_order_relaxed);
  if (n > 0) std::atomic_ref<int32_t>(words[n - 1]).fetch_or(0, std::memory_order_relaxed);
}

// Blocks of a block length: 32768 / length for 2048, 4096 and 8192, else 0.
inline int blocks_of(int32_t length) {
  return length == 2048 || length == 4096 || length == 8192 ? STREAM_DATA_SIZE / length : 0;
}

inline int wrap(int v, int n) { return ((v % n) + n) % n; }

// A position or block index from the block: -1 when outside 0..n-1.
inline int index_in(int32_t v, int n) { return v >= 0 && v < n ? v : -1; }

// Words 0 to `words`-1 zeroed, then the contents at creation. The server
// pid is never zeroed (a client opening reads it without the mutex), only
// set. The client pid is cleared last: a block without a client is a whole
// reset one.
inline void reset(STREAM_HDR* h, int words, int32_t instance, int32_t block_length,
                  uint32_t server_pid) {
  auto* w = reinterpret_cast<int32_t*>(h);
  const auto server = reinterpret_cast<int32_t*>(&h->ulServerPid) - w;
  const auto client = reinterpret_cast<int32_t*>(&h->ulClientPid) - w;
  for (int i = 0; i < words; ++i)
    if (i != server && i != client) st(w[i], 0);
  st(h->lInstance, instance);
  st(h->lVersion, STREAM_VERSION);
  st(h->lConnect, STREAM_CONNECT_LOCAL);
  st(h->lBlockLength, block_length);
  stu(h->ulServerPid, server_pid);
  stu(h->ulClientPid, 0);
}

// Clears the blocks and rings of a new stream (in use, flags, hint,
// active count, current position and, unless kept, the message counters).
inline void clear_blocks(STREAM_HDR* h, bool keep_messages = false) {
  for (int i = 0; i < STREAM_BLOCKS; ++i) {
    st(h->alInUse[i], 0);
    st(h->alFlags[i], 0);
  }
  st(h->lFirstFree, 0);
  st(h->lActive, 0);
  st(h->lCurrent, 0);
  if (keep_messages) return;
  st(h->lMsgCount, 0);
  st(h->lMsgLast, 0);
}

// Chooses a free block of n: the block or -1 (full); the hint is set.
inline int choose_free(STREAM_HDR* h, int n) {
  int d = -1;
  const int hint = ld(h->lFirstFree);
  if (hint != -1 && index_in(hint, n) >= 0 && ld(h->alInUse[hint]) == 0) d = hint;
  if (d < 0) {
    int last_free = -1;
    for (int b = 0; b < n && d < 0; ++b) {
      if (ld(h->alInUse[b]) != 0) continue;
      last_free = b;
      if (b > 0 && ld(h->alInUse[b - 1]) != 0) d = b;
    }
    if (d < 0) d = ld(h->alInUse[0]) == 0 ? 0 : last_free;
  }
  if (d < 0) return -1;
  if (d == n - 1)
    st(h->lFirstFree, ld(h->alInUse[0]) == 0 ? 0 : -1);
  else
    st(h->lFirstFree, ld(h->alInUse[d + 1]) == 0 ? d + 1 : -1);
  return d;
}

// Fills block d of n (length at most `block_length`): the ring position
// taken. `bytes` may be null when there is nothing to copy.
inline int fill(STREAM_HDR* h, int words, int n, int d, int32_t block_length, const void* bytes,
                int32_t length, int32_t flags) {
  if (length > block_length) length = block_length;
  if (length < 0) length = 0;
  st(h->alInUse[d], 1);
  const int cur = index_in(ld(h->lCurrent), n);
  const int p = wrap((cur < 0 ? 0 : cur) + 1, n);
  st(h->alRing[p], d);
  st(h->alLength[p], length);
  st(h->alFlags[p], flags);
  st(h->lCurrent, p);
  int active = ld(h->lActive);
  active = active < 0 ? 0 : active > n - 1 ? n - 1 : active;
  st(h->lActive, active + 1);
  if (bytes != nullptr && length > 0) {
    uint8_t* to = data_of(h, words) + static_cast<size_t>(d) * static_cast<size_t>(block_length);
    std::memcpy(to, bytes, static_cast<size_t>(length));
  }
  return p;
}

// The reading rule: the next ring position for a reader whose last read
// was `last` (-1 none) and the unread count (<= 0: nothing to read).
struct Next {
  int pos;
  int unread;
};
inline Next next_read(const STREAM_HDR* h, int n, int last) {
  int cur = index_in(ld(h->lCurrent), n);
  if (cur < 0) cur = 0;
  int active = ld(h->lActive);
  if (active > n) active = n;
  if (active <= 0) return {cur, 0};
  if (last < 0) return {wrap(cur - active + 1, n), active};
  return {wrap(last + 1, n), wrap(cur - last, n)};
}

// The ring entry at position p for a reader of n blocks of `blen` bytes:
// the block (-1 when outside the blocks) and a length that stays within
// the block; `bad` when either word was out of range.
struct Entry {
  int block;
  int32_t length;
  bool bad;
};
inline Entry entry(const STREAM_HDR* h, int n, int p, int32_t blen) {
  const int block = index_in(ld(h->alRing[p]), n);
  int32_t length = ld(h->alLength[p]);
  const bool bad = block < 0 || length < 0 || length > blen;
  if (block < 0 || length < 0) length = 0;
  if (length > blen) length = blen;
  return {block, length, bad};
}

// A ticket as a client passed it: as many bytes as its length word says,
// at most `max`; the rest zeroed.
inline void copy_ticket(STREAM_TICKET* out, const void* in, uint32_t max) {
  uint32_t len = 0;
  std::memcpy(&len, in, sizeof len);
  if (len < 4) len = 4;
  if (len > max) len = max;
  if (len > sizeof *out) len = sizeof *out;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, in, len);
}

// Whether the ticket names this block: instance, version, connection and
// format, and for stream-in a block length that gives whole blocks.
inline bool ticket_matches(const STREAM_HDR* h, const STREAM_TICKET& t, bool in) {
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  if (u(ld(h->lInstance)) != t.ulInstance || u(ld(h->lVersion)) != t.ulVersion ||
      u(ld(h->lConnect)) != t.ulConnect || u(ld(h->lRate)) != t.ulRate ||
      u(ld(h->lSampleSize)) != t.ulSampleSize || u(ld(h->lEncoding)) != t.ulEncoding)
    return false;
  if (!in) return true;
  const uint32_t blen = t.ulBlockLength;
  return u(ld(h->lBlockLength)) == blen && blen <= 8192 &&
         blocks_of(static_cast<int32_t>(blen)) > 0;
}

// Queues a message: false when 32 are pending (nothing changed).
inline bool msg_put(STREAM_HDR* h, int32_t number, int32_t datum) {
  int count = ld(h->lMsgCount);
  if (count >= STREAM_MSGS) return false;
  if (count < 0) count = 0;
  int last = index_in(ld(h->lMsgLast), STREAM_MSGS);
  const int p = wrap((last < 0 ? 0 : last) + 1, STREAM_MSGS);
  st(h->alMsgNum[p], number);
  st(h->alMsgData[p], datum);
  st(h->lMsgLast, p);
  st(h->lMsgCount, count + 1);
  return true;
}

// Takes the oldest message: false when none is pending. *left: the count
// after it.
inline bool msg_take(STREAM_HDR* h, int32_t* number, int32_t* datum, int* left) {
  int count = ld(h->lMsgCount);
  if (count > STREAM_MSGS) count = STREAM_MSGS;
  if (count <= 0) {
    st(h->lMsgCount, 0);
    *left = 0;
    return false;
  }
  int last = index_in(ld(h->lMsgLast), STREAM_MSGS);
  if (last < 0) last = 0;
  const int p = wrap(last - count + 1, STREAM_MSGS);
  *number = ld(h->alMsgNum[p]);
  *datum = ld(h->alMsgData[p]);
  st(h->alMsgNum[p], 0);
  st(h->alMsgData[p], 0);
  st(h->lMsgCount, count - 1);
  *left = count - 1;
  return true;
}

}  // namespace strblk

#endif

#endif
