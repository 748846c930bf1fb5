// Session data of a voice function instance: its streams, its pending
// operation and the routines that the request, play and record code share.
// Only the instance's own thread touches them, except the fields marked
// atomic, which the manager reads or sets.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ivdefs.h"
#include "pib.h"
#include "segstore.h"
#include "tagsrv.h"
#include "vfcache.h"

namespace vfunc {

using Bytes = std::vector<uint8_t>;
using Elements = std::vector<std::pair<uint16_t, Bytes>>;

constexpr int kStreamSlots = 16;  // numbers 1..15; slot 0 is never used
constexpr int kMaxStreams = 15;
constexpr int kVoiceActionNone = 3;

// Results of the requests.
constexpr int16_t kRcInvalid = 1;    // missing or invalid element, invalid code
constexpr int16_t kRcBadStream = 2;  // invalid stream
constexpr int16_t kRcNoSegments = 3;
constexpr int16_t kRcIncompatible = 6;
constexpr int16_t kRcTooManyStreams = 10;
constexpr int16_t kRcNoRenderer = 29;
constexpr int16_t kRcNothingToPlay = 33;
constexpr int16_t kRcCheckMissing = 50;
constexpr int16_t kRcUnknownComp = 97;
constexpr int16_t kRcNoMemory = 103;
constexpr int16_t kRcNoSegMemory = 254;
constexpr int16_t kRcNotServed = 9008;
constexpr int16_t kRcLateSync = 9019;
constexpr int32_t kDetailElement = 100;  // detail of an invalid element

// One segment of a stream's chain.
struct SegElem {
  SegDesc desc{};
  int32_t where = 1;  // 1 local, 2 remote
  int32_t status = 0;
  bool checked = false;  // checked for change since it was added
};

// The parameters a stream takes from the session's defaults at open.
struct StreamParms {
  uint16_t tones[17] = {};                  // default action, then tones 1..16
  int32_t voice_action = kVoiceActionNone;  // low word action, high word vocabulary
};

struct Stream {
  int32_t number = 0;
  bool open = false;
  uint16_t open_mode = 0;
  StreamParms parms;
  std::vector<SegElem> segs;
  // Play state.
  std::vector<Chunk> text_chain;
  std::array<Slot*, 3> cached_free{};
  std::deque<Chunk> nc_next;  // read ahead
  std::deque<Chunk> nc_free;  // played, freed one pace response later
  int32_t nc_key_num = 0;
  int32_t nc_remaining = 0;
  int32_t curr_vox_pos = 0;
  int32_t targ_vox_pos = 0;
  int32_t law = 0, rate = 0, size = 0;  // of the play's first voice segment
  SegDesc first_voice{};
  bool adsi_func_set = false;
  std::string adsi_func;
  Elements passon;  // elements passed on to the voice sub-server

  uint16_t default_tone() const { return parms.tones[0]; }
  uint16_t voice_action() const { return static_cast<uint16_t>(parms.voice_action & 0xFFFF); }
  uint16_t vocabulary() const { return static_cast<uint16_t>(parms.voice_action >> 16); }
};

// The operation in progress (zeroed at every request).
struct Pending {
  int32_t orig_req_code = 0;  // 0 none, 1 play, 2 record
  uint16_t function = 0;      // request code being served
  Slot* p_slot = nullptr;
  bool has_resp = false;
  uint16_t resp_type = 0;
  Bytes resp;
  Elements ext;  // extended response
  int16_t responder_comp = -1, responder_inst = -1;
  uint32_t requester = 0;  // message address of the reply
  Stream* str_place = nullptr;
  std::size_t seg_place = 0;  // index into the stream's chain
  int32_t segs_remain = 0;
  int32_t play_cont_type = 0;  // 2 one part, 3 voice in parts
  int32_t trans_stream = 0;
  int32_t bytes_recorded = 0;
  Bytes recording;  // a recording's blocks, stored whole with its last
  int32_t error_rc = 0;
  int32_t chunk_kind = 0;
  // Play: the renderer's component, whether a voice play request is out
  // (later voice parts go as continuations), whether any segment started.
  int16_t renderer = 0;
  bool voice_running = false;
  bool started = false;
  bool first_cycle = true;
};

struct AsyncState {
  std::atomic<int32_t> active{0};
  int32_t oper = 0;
  std::atomic<int32_t> stopped{0};
  int32_t first_rep = 0;
  int32_t start_rep = 0;
  uint32_t repeats_left = 0;
  int32_t rep_seg = 0;
  int32_t trans = 0;
  int32_t stop_kind = 0;
};

// A segment data transfer of requests 12 to 15, from its set-up to its
// end: the stream's chain as it was at the set-up and the place in it.
struct Transfer {
  std::vector<SegElem> chain;
  std::size_t cur = 0;  // `cur seg`: chain[cur], none when not active (dumped as -1)
  bool active = false;
  bool put = false;
  int32_t currec = 0;
  int32_t curdatalen = 0;
  int32_t objtype = 0;
};

struct SessData {
  const char* mod_name = "";
  std::atomic<const char*> wait_text{nullptr};
  DbSess* p_db_sess = nullptr;
  StreamParms default_parms;
  int32_t streams_in_use = 1;
  Pending pend;
  std::atomic<int16_t> vp_inst{-1};
  int16_t tts_inst = -1, tdd_inst = -1, ads_inst = -1;
  AsyncState async;
  Stream streams[kStreamSlots];
  uint32_t req_id = 0;
  bool sched_failed_logged = false;
  Transfer xfer;
  // What an abandoned play still lends to its renderer, kept until the
  // renderer's late answer.
  std::vector<Chunk> orphan_chunks;
  std::vector<Slot*> orphan_slots;
};

// Process-wide parts, kept by the plug-in.
SegStore& store();
VfCache& cache();
long warn_cushion();
int16_t manager_instance();
// The directory "VAlistCache" files are written into.
const std::string& listing_dir();
// A plain file name: no separator, drive letter or "..", printable.
bool plain_name(const std::string& n);

// ---- shared routines (requests.cpp) ------------------------------------------

// Function names of the logs: "ivf_open()" and the others.
void trace(PIB* pib, const char* text, int value = 0);

// The stream a request element names: `number` -1 opens a transient stream
// (its number is written back, and pend.trans_stream set). nullptr when
// the number is not an open stream (or no transient stream can be had).
Stream* get_stream(PIB* pib, SessData& s, int16_t* number);
void close_stream(SessData& s, Stream& st);
// Closes the transient stream of the pending block, if any.
void close_transient(SessData& s);
// IVD_SEGMENT into the stream's chain: 0, or 254 when it cannot be had.
int add_segment(PIB* pib, SessData& s, Stream& st, const uint8_t* d, uint16_t len);
void set_tones(uint16_t* target, const uint8_t* d, uint16_t len);
int32_t voice_action_of(const uint8_t* d, uint16_t len);

// The response element of the pending block and its extended elements.
void set_response(Pending& p, uint16_t type, const void* data, uint16_t len);
void add_extended(Pending& p, uint16_t type, const void* data, uint16_t len);

// The reply: TSD_RET (or IVD_ASYNCEND while an asynchronous play is
// active), the response element, the extended elements.
void send_origin_resp(PIB* pib, SessData& s, int16_t result, uint32_t to, int32_t detail,
                      uint16_t function);
// Ends the pending operation: transient stream closed, reply to the
// requester with the pending code as the function.
void end_operation(PIB* pib, SessData& s, int16_t result, int32_t detail);

// Thread priority class 3 before play and record, 2 after.
void raise_priority(PIB* pib, SessData& s);
void normal_priority(PIB* pib, SessData& s);

// Session partners from the attachment table (-1 none).
int16_t attached(PIB* pib, int column);

// A message of one element.
int put_element(PIB* pib, uint32_t to, uint16_t type, const void* data, uint16_t len);

}  // namespace vfunc
