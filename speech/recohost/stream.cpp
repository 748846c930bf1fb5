// The recognition stream thread: the caller's audio from the stream-out
// session into the engine's recognition channel (and the recording file),
// block by block, each acknowledged at once. Its gets are cut into slices
// of at most 500 ms that look at "stream stopped" between them, so a stop
// reaches the thread within a slice; the session thread closes the stream
// only once the thread has reported the recognition's number back.
#include <unistd.h>

#include <cerrno>

#include "audflow.h"
#include "recohost.h"
#include "streamblk.h"
#include "vsbase/oscall.h"

namespace rh {
namespace {

constexpr std::int32_t kFirstGet = 10000;  // ms for the first block of a recognition
constexpr std::int32_t kLaterGet = 1500;   // ms for every later block
constexpr std::int32_t kSlice = 500;       // ms of one get at most
constexpr std::int32_t kMsgWait = 1500;
constexpr std::int32_t kCompWait = 5000;
constexpr int kStoppedMeanwhile = -1;

// A get of up to `total` ms in slices; kStoppedMeanwhile when the stream
// was stopped between two slices.
int sliced_get(Proc& p, std::uint32_t handle, AUDFLOW_BLOCK* b, std::int32_t total) {
  const vsbase::Deadline end = vsbase::Deadline::after_ms(total);
  for (;;) {
    const std::int32_t left = end.ms_left();
    const int rc = AudflowOutGet(handle, b, left < kSlice ? (left < 0 ? 0 : left) : kSlice);
    if (rc != AUDFLOW_RC_TIMEOUT) return rc;
    if (p.stream.stopped.load(std::memory_order_acquire) != 0) return kStoppedMeanwhile;
    if (end.expired()) return rc;
  }
}

void send_stop(Proc& p, std::uint32_t handle, int position) {
  const int rc = AudflowOutMsg(handle, STREAM_MSG_STOP, 0, kMsgWait);
  if (rc != AUDFLOW_OK)
    thread_streamerror(p, 1, position, "AudflowOutMsg",
                       format("STREAM_MSG_STOP sess %d, time %d", p.index, kMsgWait), rc);
}

void audio_end(Proc& p, KQT_CHANNEL ch) {
  kqtAudioWrite(ch, -1, nullptr, 0);
  p.stream.ended.store(1, std::memory_order_release);
}

// One block: into the recording and the engine, acknowledged. False when
// the engine has heard the end (the stream is then stopped).
bool feed_block(Proc& p, std::uint32_t handle, KQT_CHANNEL ch, const AUDFLOW_BLOCK& b) {
  p.streamfp = 310;
  p.stream.received.store(1, std::memory_order_release);
  int heard = KQT_AUDIO_BUFFERED;
  if (p.stream.ended.load(std::memory_order_acquire) == 0) {
    const bool stopped = p.stream.stopped.load(std::memory_order_acquire) != 0;
    const int fd = p.stream.recordfd;
    if (!stopped && fd >= 0 && vsbase::os::write(fd, b.pData, b.ulDataLength) < 0)
      thread_generror(p, 1, format("recording write failed %d", errno));
    if (stopped) {
      audio_end(p, ch);
    } else {
      const int playing = p.stream.playing != 0 && (b.ulFlags & 4u) == 0 ? 1 : 0;
      heard = kqtAudioWrite(ch, static_cast<std::int32_t>(b.ulDataLength), b.pData, playing);
    }
  }
  p.streamfp = 311;
  const int rc = AudflowOutMsg(handle, STREAM_MSG_COMPLETE, b.ulBlock, kMsgWait);
  if (rc != AUDFLOW_OK)
    thread_streamerror(
        p, 1, 8302, "AudflowOutMsg",
        format("msg processed, sess %d, id %u, time %d", p.index, b.ulBlock, kMsgWait), rc);
  if (heard != KQT_AUDIO_END_OF_SPEECH && heard != KQT_AUDIO_RECORD_DONE) return true;
  send_stop(p, handle, 8304);
  return false;
}

// A get that failed: the engine hears the end; a stream that ended or a
// bad handle ends quietly, anything else stops the stream.
void get_failed(Proc& p, std::uint32_t handle, KQT_CHANNEL ch, int rc, std::int32_t wait) {
  // Stopped before the engine hears the end: the session's ending then
  // sends no stop of its own.
  p.stream.stopped.store(1, std::memory_order_release);
  audio_end(p, ch);
  if (rc == AUDFLOW_RC_EOD || rc == AUDFLOW_RC_INVALID) return;
  thread_streamerror(
      p, 1, 8305, "AudflowOutGet",
      format("sess %d, & status %p, time %d", p.index, static_cast<const void*>(&p.stream), wait),
      rc);
  send_stop(p, handle, 8307);
}

// The feeding of one recognition.
void feed(Proc& p) {
  const std::uint32_t handle = p.stream.handle;
  const KQT_CHANNEL ch = p.stream.channel;
  p.stream.ended.store(0, std::memory_order_release);
  std::int32_t wait = kFirstGet;
  while (p.stream.stopped.load(std::memory_order_acquire) == 0) {
    p.streamfp = 305;
    AUDFLOW_BLOCK b{};
    b.ulLength = AUDFLOW_BLOCK_LEN;
    const int rc = sliced_get(p, handle, &b, wait);
    if (rc == kStoppedMeanwhile) break;
    if (rc != AUDFLOW_OK) {
      get_failed(p, handle, ch, rc, wait);
      break;
    }
    if (!feed_block(p, handle, ch, b)) break;
    wait = kLaterGet;
  }
  // Nothing more is fed: a stop of the session need not be sent again.
  p.stream.stopped.store(1, std::memory_order_release);
}

}  // namespace

void recostream_thread(Proc& p) {
  std::uint32_t last = 0;
  for (;;) {
    p.streamfp = 301;
    p.stream.start.wait(vsbase::Deadline::never());
    p.stream.start.reset();
    if (p.stream.quit.load(std::memory_order_acquire)) return;
    const std::uint32_t number = p.stream.startnum.load(std::memory_order_acquire);
    if (number == last) continue;
    last = number;
    p.streamfp = 302;
    feed(p);
    p.streamfp = 303;
    p.stream.compnum.store(number, std::memory_order_release);
    p.stream.comp.post();
  }
}

void recostream_quit(Proc& p) {
  p.stream.quit.store(true, std::memory_order_release);
  p.stream.start.post();
}

void recostream_begin(Proc& p, const Connection& c) {
  p.stream.channel = c.channel;
  p.stream.playing = p.active.p[kInitialTo].set != 0 ? 1 : 0;
  p.stream.recordfd = p.record.file.get();
  p.stream.number = p.stream.number + 1 == 0 ? 1 : p.stream.number + 1;
  p.stream.feeding = true;
  p.stream.startnum.store(p.stream.number, std::memory_order_release);
  p.stream.start.post();
}

int recostream_stop(Proc& p) {
  if (p.stream.stopped.exchange(1, std::memory_order_acq_rel) == 1 || !p.stream.open) return 0;
  const int rc = AudflowOutMsg(p.stream.handle, STREAM_MSG_STOP, 0, 4500);
  if (rc == AUDFLOW_OK) return 0;
  errlog(p, "AudflowOutMsg STREAM_MSG_STOP from recostream_stop rc %d", rc);
  return 999;
}

void recostream_release(Proc& p) {
  if (!p.stream.open) return;
  recostream_stop(p);
  if (p.stream.feeding) {
    p.procfp = 221;
    const std::uint32_t n = p.stream.number;
    const auto done = [&p, n] { return p.stream.compnum.load(std::memory_order_acquire) == n; };
    vsbase::Deadline end = vsbase::Deadline::after_ms(kCompWait);
    for (bool logged = false; !done();) {
      p.stream.comp.reset();
      if (done()) break;
      if (p.stream.comp.wait(end) == ETIMEDOUT && !done() && !logged) {
        // The thread leaves within a slice and a message wait: wait on.
        errlog(p, "%s wait RECOSTREAMCOMP failed %d", "recostream", ETIMEDOUT);
        logged = true;
        end = vsbase::Deadline::never();
      }
    }
    p.stream.feeding = false;
  }
  p.procfp = 213;
  AudflowOutClose(p.stream.handle, 4000);
  p.stream.open = false;
}

}  // namespace rh
