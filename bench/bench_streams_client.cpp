// The client side of bench_streams: links AUDFLOW (and the speech engine
// stand-in). Reads "open <ticket hex>" lines (answering each with "ok
// <handle>" or "fail <rc>"), then "go": one thread per stream gets each
// block, takes the write time the host put in its first 8 bytes, and
// completes it. "stop" ends the threads and answers "blocks <n> p50 <us>
// p99 <us> max <us> cpu_us <n>". Started with "reco", each thread feeds
// its blocks into a recognition of the engine stand-in before it completes
// them, as the speech support process's stream thread does. Started with
// "tts", the tickets are stream-in ones: each thread synthesises a text of
// 1,000 units on the stand-in again and again and puts its audio block by
// block at each ready, as the speech support process's play thread does;
// "stop" then answers "synths <n> start_p50 <us> start_p99 <us> bytes <n>".
#include <poll.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audflow.h"
#include "recoengine.h"
#include "streamblk.h"

namespace {

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  b.resize(64);
  return b;
}

int64_t cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec +
         u.ru_stime.tv_usec;
}

// A recognition of the stand-in that a thread feeds: restarted whenever
// the engine has ended it; its events are taken off the queue.
class Recognition {
 public:
  Recognition() : ch_(kqtTsmOpenChannel(KQT_CHANNEL_ASR, 0, 0)) {
    kqtAudioConfigure(ch_, KQT_AUDIO_INITIAL_SILENCE, 600000);
    kqtTsmAsrConfigure(ch_, KQT_ASR_COMPLETE_TIMEOUT, 600000);
    start();
  }
  ~Recognition() { kqtTsmCloseChannel(ch_); }
  void feed(const void* data, uint32_t length) {
    const int32_t r = kqtAudioWrite(ch_, static_cast<int32_t>(length), data, 0);
    const KqtAsrResult* res = nullptr;
    while (r != KQT_AUDIO_BUFFERED && uniKqtTsmAsrGetResult(ch_, &res) == 0 && res != nullptr &&
           res->event != KQT_EVENT_LOADED && res->event != KQT_EVENT_BEGIN_OF_SPEECH) {
    }
    if (r == KQT_AUDIO_RECORD_DONE || r == KQT_AUDIO_END_OF_SPEECH || r < 0) start();
  }

 private:
  void start() {
    const KqtAsrObject obj{16, 0, kPhrase, 3};
    const KqtAsrRequest req{u"bench", 0, 1, 1, &obj};
    uniKqtTsmAsrStart(ch_, &req);
  }
  static constexpr const char16_t* kPhrase = u"yes";
  KQT_CHANNEL ch_;
};

// The synthesis starts (ns to the first put) and the bytes put while
// measuring.
struct TtsFigures {
  std::vector<int64_t> starts;
  int64_t bytes = 0;
};

// The play loop of one stream-in session.
void play(uint32_t h, const std::atomic<bool>& measuring, TtsFigures& out) {
  const KQT_CHANNEL ch = kqtTsmOpenChannel(KQT_CHANNEL_TTS, 0, 0);
  kqtTsmTtsConfigure(ch, KQT_TTS_FRAME_SIZE, 16384);
  const std::u16string text(1000, u'a');
  const uint8_t* data = nullptr;
  size_t left = 0;
  bool last = true, first = false;
  int64_t t0 = 0;
  for (;;) {
    uint32_t m = 0;
    if (AudflowInMsg(h, &m, -1) != 0 || m == STREAM_MSG_STOP || m == STREAM_MSG_CLOSE) break;
    if (m != STREAM_MSG_READY) continue;
    if (left == 0 && last) {
      const KqtTtsRequest r{u"bench", text.c_str(), static_cast<int32_t>(text.size()), 0, 0, 0, 1};
      t0 = now_ns();
      if (uniKqtTsmTtsStart(ch, &r) != 0) break;
      first = true;
      last = false;
    }
    if (left == 0) {
      pollfd f{ch, POLLIN, 0};
      const KqtTtsResult* r = nullptr;
      if (poll(&f, 1, 8000) != 1 || uniKqtTsmTtsGetResult(ch, &r) != 0 || r == nullptr) break;
      data = r->data;
      left = r->dataLength > 0 ? static_cast<size_t>(r->dataLength) : 0;
      last = r->event == KQT_EVENT_SYNTHESIZED;
      if (left == 0) continue;
    }
    const auto n = static_cast<uint32_t>(std::min<size_t>(left, 2048));
    if (AudflowInPut(h, n, data, 0, -1) != 0) break;
    if (first && measuring) out.starts.push_back(now_ns() - t0);
    first = false;
    if (measuring) out.bytes += n;
    data += n;
    left -= n;
  }
  kqtTsmCloseChannel(ch);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool reco = mode == "reco", tts = mode == "tts";
  if ((reco || tts) && uniKqtInitialize(u"bench", 0, 0, 0) != 0) return 2;
  TtsFigures figures;
  std::vector<uint32_t> handles;
  std::mutex lock;
  std::vector<int64_t> lat;
  std::vector<std::thread> threads;
  std::atomic<bool> measuring{false};
  int64_t cpu0 = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("open ", 0) == 0) {
      std::vector<uint8_t> t = unhex(line.substr(5));
      AUDFLOW_PARMS p{tts ? 24u : 20u, 0, 0, 0, 0, 0};  // the stream-in or stream-out record
      uint32_t h = 0;
      const int rc =
          tts ? AudflowInOpen(&h, t.data(), &p, 10000) : AudflowOutOpen(&h, t.data(), &p, 10000);
      if (rc == 0) {
        handles.push_back(h);
        std::cout << "ok " << h << std::endl;
      } else {
        std::cout << "fail " << rc << std::endl;
      }
    } else if (line == "go") {
      for (uint32_t h : handles) {
        if (tts) {
          threads.emplace_back([h, &lock, &measuring, &figures] {
            TtsFigures mine;
            play(h, measuring, mine);
            std::lock_guard<std::mutex> g(lock);
            figures.starts.insert(figures.starts.end(), mine.starts.begin(), mine.starts.end());
            figures.bytes += mine.bytes;
          });
          continue;
        }
        threads.emplace_back([h, reco, &lock, &lat, &measuring] {
          std::unique_ptr<Recognition> engine;
          if (reco) engine = std::make_unique<Recognition>();
          std::vector<int64_t> mine;
          for (;;) {
            AUDFLOW_BLOCK b{AUDFLOW_BLOCK_LEN, 0, nullptr, 0, 0};
            const int rc = AudflowOutGet(h, &b, -1);
            if (rc != 0) break;
            if (b.pData == nullptr) continue;
            int64_t stamp = 0;
            std::memcpy(&stamp, b.pData, sizeof stamp);
            if (engine) engine->feed(b.pData, b.ulDataLength);
            if (measuring) mine.push_back(now_ns() - stamp);
            AudflowOutMsg(h, STREAM_MSG_COMPLETE, b.ulBlock, -1);
          }
          std::lock_guard<std::mutex> g(lock);
          lat.insert(lat.end(), mine.begin(), mine.end());
        });
      }
      std::cout << "going" << std::endl;
    } else if (line == "measure") {
      cpu0 = cpu_us();
      measuring = true;
      std::cout << "measuring" << std::endl;
    } else if (line == "stop") {
      measuring = false;
      const int64_t cpu = cpu_us() - cpu0;
      // The host ends the streams (end of data): the threads leave.
      std::cout << "stopping" << std::endl;
      for (auto& t : threads) t.join();
      if (tts) {
        std::sort(figures.starts.begin(), figures.starts.end());
        const auto& st = figures.starts;
        const auto q = [&st](double f) {
          return st.empty() ? 0 : st[static_cast<size_t>(f * static_cast<double>(st.size() - 1))];
        };
        std::cout << "synths " << st.size() << " start_p50 " << q(0.5) / 1000 << " start_p99 "
                  << q(0.99) / 1000 << " bytes " << figures.bytes << std::endl;
        continue;
      }
      std::sort(lat.begin(), lat.end());
      const auto at = [&](double q) {
        return lat.empty() ? 0 : lat[static_cast<size_t>(q * static_cast<double>(lat.size() - 1))];
      };
      std::cout << "blocks " << lat.size() << " p50 " << at(0.5) / 1000 << " p99 "
                << at(0.99) / 1000 << " max " << (lat.empty() ? 0 : lat.back() / 1000) << " cpu_us "
                << cpu << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  for (uint32_t h : handles) tts ? AudflowInClose(h, 1000) : AudflowOutClose(h, 1000);
  return 0;
}
