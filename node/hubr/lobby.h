// Callers of the node's TCP/IP requester paths wait in the lobby until
// their first record has come whole: one thread accepts every connection
// at once and reads what each sends, and a path takes only a caller whose
// record is there. A connection that sends nothing, or a record slowly,
// never holds a path, and no caller waits behind one. A caller whose record
// has come is watched while it waits for a path: one that hangs up is
// dropped, and never takes a path.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "iptrans.h"
#include "pathent.h"

namespace hubr {

struct Node;

// Connections without a path the lobby keeps: from one peer address, and
// in all. At a bound the lobby drops the one that has sent nothing for the
// longest (else the one whose record has stalled longest) for the newcomer.
inline constexpr size_t kLobbyPerPeer = 64;
inline constexpr size_t kLobbyTotal = 256;

// A connection's first record as it comes in pieces. A record that
// announces more data than `largest` is too large: its data is read into
// the caller's scratch and dropped, and only its header is kept.
class FirstRecord {
 public:
  explicit FirstRecord(size_t largest) : largest_(largest), bytes_(GS_HDR_SIZE) {}
  // Where the next bytes go (in `scratch` while data is dropped); empty
  // once the record is complete.
  std::span<uint8_t> room(std::span<uint8_t> scratch);
  // `count` bytes arrived in the last room().
  void took(size_t count);
  bool complete() const { return have_ >= GS_HDR_SIZE && drop_ == 0 && have_ == bytes_.size(); }
  bool begun() const { return have_ > 0; }
  bool too_large() const { return too_large_; }
  // The data length the header announces (0 before the header is in).
  size_t announced() const;
  // The record (the header alone when it is too large).
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  size_t largest_;
  std::vector<uint8_t> bytes_;
  size_t have_ = 0;
  size_t drop_ = 0;
  bool too_large_ = false;
};

// A caller whose first record has come, handed to a path.
struct Caller {
  int32_t socket = 0;
  std::string peer;
  std::vector<uint8_t> record;  // the header alone when too large
  bool too_large = false;
};

class Lobby {
 public:
  // Prepares the listening socket and starts the lobby's thread: false
  // when the thread cannot start.
  bool start(Node& n);
  // A path's thread takes the next caller whose record fits its buffer,
  // waiting until there is one: 0; kNoCaller when the path is to stop;
  // 840 once the lobby has ended; or the code of a failed accept, which
  // ends the path.
  // A caller that hung up while it waited is never taken.
  static constexpr int32_t kNoCaller = -1;
  int32_t take(Node& n, PATH_ENTRY* p, Caller* out);
  // The path's conversation with a caller of `peer` has ended.
  void release(const std::string& peer);
  // Wakes the paths' threads waiting in take() to look at their marks.
  void wake();
  // Ends the lobby: the waiting paths' threads return, and the lobby's
  // thread closes every connection without a path and returns.
  void stop(Node& n);
  // The lobby's thread.
  void run(Node& n);

 private:
  struct Waiting {
    uint64_t id = 0;
    int32_t socket = 0;
    std::string peer;
    FirstRecord record{0};
    int64_t since = 0;  // ms: accepted, then the last bytes
    int64_t limit = 0;  // ms: when it is dropped
  };
  void accept_callers(Node& n);
  void admit(Node& n, Waiting w);
  // Takes what has come; false when the connection failed or closed.
  bool read_from(Node& n, Waiting& w, std::span<uint8_t> scratch);
  void serve_round(Node& n, const std::vector<IPT_POLL_ENTRY>& polls,
                   const std::vector<uint64_t>& ids, std::span<uint8_t> scratch);
  void hand_over(std::vector<Waiting>::iterator w);
  // Drops the ready caller `id` (its connection ended), unless a path took
  // it meanwhile.
  void drop_ready(Node& n, uint64_t id);
  void drop(Node& n, std::vector<Waiting>::iterator w);
  void close_all(Node& n);
  // One connection over a bound drops, of those that count for it; false
  // when every one has its record (the newcomer is dropped instead).
  bool make_room(Node& n, const std::string* peer);
  bool fits(const PATH_ENTRY* p, const Caller& c) const;

  // Settings, fixed at start.
  int32_t listener_ = 0;
  size_t largest_ = 0;
  int64_t wait_ms_ = 0;

  // The lobby thread's own: connections whose record has not come.
  std::vector<Waiting> waiting_;
  uint64_t next_id_ = 1;
  int64_t listen_again_ = 0;  // ms: accepting pauses after a failure

  // Shared with the paths' threads.
  std::mutex lock_;
  std::condition_variable ready_cv_;
  struct Ready {
    uint64_t id;
    Caller caller;
  };
  std::deque<Ready> ready_;
  // Removes a ready caller from the queue (under lock_) and returns it.
  Caller unqueue(std::deque<Ready>::iterator r);
  std::unordered_map<std::string, size_t> queued_;   // per peer: waiting and ready
  std::unordered_map<std::string, size_t> holding_;  // per peer: paths in conversation
  int32_t failure_ = 0;
  bool ended_ = false;
};

}  // namespace hubr
