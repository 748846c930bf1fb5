// What the audio of a timeslot says: while anything listens to it, its
// audio is heard a little behind the media time, and the DTMF digits and
// the defined tones of its listeners found there reach them as signals.
// Dialled DTMF digits go out as audio.
#pragma once

#include <cstdint>
#include <vector>

#include "device.h"
#include "dtmf.h"

namespace voxsim {

class Ear final : public Job {
 public:
  explicit Ear(int ts) : Job(Kind::listening), ts_(ts) {}
  // Hears from now on, unless it already hears.
  void wake();
  // The same once it was put to sleep (its timeslot silent) while its
  // timeslot still has listeners.
  void wake_if_listened();
  std::int64_t run(std::int64_t now, std::int64_t due) override;

 private:
  bool hear(std::int64_t to, std::vector<ToneEvent>& ev);
  void tell(const std::vector<ToneEvent>& ev);
  const int ts_;
  vsbase::FutexLock lock_;
  bool running_ = false;
  bool asleep_ = false;  // not running as its timeslot went silent
  bool restart_ = false;
  std::int64_t start_ = 0;  // bus index a restart hears from
  // Pacing thread only.
  std::int64_t next_ = 0;    // bus index of the next sample
  std::int64_t origin_ = 0;  // bus index of the detectors' sample 0
  std::int64_t wait_since_ = 0;
  DtmfDetector dtmf_;
  ToneDetector tones_;
  // Kept from run to run for their room.
  std::vector<Listener*> listeners_;
  std::vector<ToneSpec> specs_;
  std::vector<std::uint8_t> bus_;
  std::vector<std::int16_t> lin_;
};

// Puts the DTMF digits of a dial that starts now on the channel's
// timeslot as audio: false when it has none.
bool sound_dial(long ts, const Op& o);

}  // namespace voxsim
