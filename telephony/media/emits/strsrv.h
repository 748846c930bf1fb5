// The stream part both stream sub-servers share (EMITS, component 16, and
// RECDS, component 15) on the sub-server frame: instance records, the
// stream block and its named objects, the wait on the stream event and on
// the client's end, the deferred start reply and the dump of the common
// fields. Static, hidden; each plug-in links its own copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "phglobal.h"
#include "phsubr.h"
#include "pib.h"
#include "streamblk.h"
#include "subsrv.h"
#include "sysk.h"
#include "sysk_proc.h"
#include "tagsrv.h"

namespace strsrv {

using subsrv::kDone;
using subsrv::kFatal;
using subsrv::kHold;  // the request's reply is held (deferred start)
using subsrv::tr;
using subsrv::tracing;
using subsrv::trf;

// The last callback time before any callback.
constexpr int32_t kNoUioTime = static_cast<int32_t>(0xAAAAAAAAu);

// One stream instance. Fields that the player's thread (in a callback)
// and the instance thread both touch are atomic.
struct Inst {
  STREAM_TICKET ticket{};
  std::atomic<int32_t> echo{0}, beep{0};
  STREAM_HDR* block = nullptr;
  CS_HANDLE hEvent = nullptr;  // STR_OUT_EVENT / STR_IN_EVENT
  CS_HANDLE hMutex = nullptr;
  CS_HANDLE hMsg = nullptr;  // STR_OUT_MSG / STR_IN_MSG
  std::atomic<int32_t> client_ready{0};
  std::atomic<int32_t> start_wait{0};
  std::atomic<uint32_t> start_tick{0};
  std::atomic<int32_t> wait_client{0};
  std::vector<uint8_t> held;  // the deferred start reply
  uint32_t held_to = 0;
  std::atomic<int16_t> sender_comp{0}, sender_inst{0}, player_comp{0}, player_inst{0};
  CS_PROCESS client{};  // the instance thread's; the dump reads the two below
  std::atomic<uint32_t> client_pid{0};
  std::atomic<intptr_t> client_handle{0};
  std::atomic<int32_t> discard{0};
  std::atomic<uint16_t> uio_pos{0};
  std::atomic<int32_t> last_uio_time{kNoUioTime};
  std::atomic<uint32_t> total_discards{0}, call_discards{0}, last_uio{0};
  std::atomic<int32_t> last_gap{0};
  std::atomic<uint32_t> stream_start{0}, end_discards{0}, force_stops{0}, disc_force_stops{0},
      last_size{0};
  std::atomic<int32_t> last_ret{0};
  // Stream-in.
  std::atomic<int32_t> last_read{-1}, first_seen{0}, end_pending{0}, phase{0};
  std::atomic<int32_t> block_len{0}, bytes_per_s{0};  // of the ticket, for the read callback
  // Counted faults of the client (values outside the block's ranges).
  std::atomic<uint32_t> bad_values{0};
};

// What tells the two components apart.
struct Spec {
  int16_t comp;
  const char* name;  // "Stream Out"
  const char* tag;   // "STO"
  const char* block_name;
  const char* mutex_name;
  const char* event_name;
  const char* msg_name;
  int words;  // header words
  uint32_t block_size;
  int32_t create_block_length;  // word 18 at creation
  const char* nl;               // line end of TS_Init's log texts
  CS_HANDLE Inst::*wait_on;     // the event the instance waits on
};

class Stream : public subsrv::Server {
 public:
  explicit Stream(const Spec& spec);

  const Spec& stream() const { return spec_; }

  Inst* inst(int instance) const;
  static Inst* of(PIB* pib) { return static_cast<Inst*>(pib->pvInstData); }

  // Per session status.
  int32_t state(PIB* pib) const;
  void set_state(PIB* pib, int32_t state) const;

  // The block mutex (no limit).
  bool lock(Inst* v) const;
  void unlock(Inst* v) const;
  // Resets the block as at creation, under the mutex.
  void reset_block(PIB* pib);

  // Stops the player instance (ts_stopinstreq); false when the thread
  // should end (`fatal` asked and the request failed).
  bool stop_player(PIB* pib, bool fatal);
  bool stop_instance(PIB* pib, int16_t comp, int16_t inst, bool play, bool fatal);

  // Closes the client process and forgets it (block word 141 cleared).
  void drop_client(PIB* pib);
  // The client is gone: stops a started stream's player and resets the
  // instance; on a failed stop `fail_text` is the exit text and kFatal.
  int end_client(PIB* pib, const char* fail_text, const char** exit_text);
  // The instance thread ends: stops a started stream's player.
  void end_stream(PIB* pib);

  // Reads and checks the init command of `req` (`echo_beep`: both set is
  // refused); 0, or the refusal's function code with its aux and log text.
  int16_t read_init(PIB* pib, HTLDS req, uint16_t length, bool echo_beep, STREAM_INITCMD* c,
                    int32_t* aux, char (&text)[48]) const;
  // The start request's checks and the client wait: -1 refused (funrc and
  // aux set; `inactive_rc` when the stream is not initialised), else kDone
  // when the client is ready, or kHold: the reply waits for the client for
  // the command's wait, after an earlier held start is answered `held_rc`.
  int begin_start(PIB* pib, HTLDS req, int16_t inactive_rc, int16_t held_rc, int16_t* funrc,
                  int32_t* aux);
  // The ticket fields an init command sets (not the block length).
  static void fill_ticket(STREAM_TICKET& t, const PIB* pib, const STREAM_INITCMD& c,
                          uint32_t length, uint32_t parm_length);
  // The ticket's format words into the block (under the mutex).
  static void put_format(STREAM_HDR* block, const STREAM_TICKET& t);
  // The milliseconds since the instance's previous callback (kept as its
  // last gap), -1 at the first; this callback's time is kept.
  static int32_t uio_gap(Inst* v);

  // Sends the held start reply with funrc/aux.
  void send_held(PIB* pib, int16_t funrc, int32_t aux);

  // One element message to `to`.
  static int send_element(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t length);

  // A system message (component, instance as inserts).
  void system_message(PIB* pib, int16_t number);
  // The message `number` on the client's end, unless the node is stopping:
  // the speech server's term ends its stream clients then.
  void client_died_message(PIB* pib, int16_t number);
  // True at most once every 600 s for all instances.
  bool report_due(std::atomic<uint32_t>& last);

  static uint32_t tick();
  static int32_t ms_in_minute();

 protected:
  // The component's parts: requests 1 to 4, its messages, the stream
  // event, the client's end, the loop's end, the dump of an instance.
  virtual int stream_request(PIB* pib, uint16_t function, HTLDS req, uint32_t sender, HTLDS rep,
                             int16_t* funrc, int32_t* aux, const char** exit_text) = 0;
  virtual int stream_message(PIB* pib, uint16_t type, const uint8_t* data, uint16_t len,
                             uint32_t sender, const char** exit_text) = 0;
  virtual int stream_event(PIB* pib, const char** exit_text) = 0;
  virtual int client_died(PIB* pib, const char** exit_text) = 0;
  virtual void stream_exiting(PIB* pib) = 0;
  virtual void dump_inst(FILE* f, Inst* v) = 0;

  // The frame's hooks.
  int message(const subsrv::Message& m) override;
  int detaching(const subsrv::Message& m) override;
  int wait(PIB* pib, CS_HANDLE* handles, int32_t* count, int32_t* timeout,
           const char** exit_text) override;
  int signalled(PIB* pib, int32_t index, const char** exit_text) override;
  void timed_out(PIB* pib) override;
  void hold(PIB* pib, const uint8_t* reply, uint16_t length, uint32_t to) override;
  void exiting(PIB* pib) override;
  int prepare(PIB* pib, const char* statement) override;
  int create(PIB* init, PIB* p, uint16_t i) override;
  void dump_head(FILE* f) override;
  void dump_instance(FILE* f, PIB* p) override;

 private:
  // A client that opened the block since the last look; kFatal when it
  // died before it could be watched and that ends the thread.
  int watch_client(PIB* pib, const char** exit_text);
  int16_t held_timeout_rc() const;

  const Spec spec_;
  std::vector<std::unique_ptr<Inst>> insts_;
};

const char* state_word(int32_t state);
const char* connect_word(int32_t connect);
const char* encoding_word(int32_t encoding);
// Pieces of an instance's dump that both directions print: its handles
// (ending the line its caller began), its client state (the caller ends
// the line) and its discards.
void dump_handles(FILE* f, const Inst* v);
void dump_client_state(FILE* f, const Inst* v);
void dump_discards(FILE* f, const Inst* v);
// The ticket and block lines of the dump; `in` the stream-in block list.
void dump_ticket_block(FILE* f, const Inst* v, const Spec& spec, bool in);

// The start/stop of the init command checks shared by both directions.
int16_t session_of(const PIB* pib);

}  // namespace strsrv
