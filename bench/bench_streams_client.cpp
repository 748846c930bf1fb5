// The client side of bench_streams: links AUDFLOW (and the speech engine
// stand-in). Reads "open <ticket hex>" lines (answering each with "ok
// <handle>" or "fail <rc>"), then "go": one thread per stream gets each
// block, takes the write time the host put in its first 8 bytes, and
// completes it. "stop" ends the threads and answers "blocks <n> p50 <us>
// p99 <us> max <us> cpu_us <n>". Started with "reco", each thread feeds
// its blocks into a recognition of the engine stand-in before it completes
// them, as the speech support process's stream thread does.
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

}  // namespace

int main(int argc, char** argv) {
  const bool reco = argc > 1 && std::string(argv[1]) == "reco";
  if (reco && uniKqtInitialize(u"bench", 0, 0, 0) != 0) return 2;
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
      AUDFLOW_PARMS p{AUDFLOW_OUT_PARMS_LEN, 0, 0, 0, 0, 0};
      uint32_t h = 0;
      const int rc = AudflowOutOpen(&h, t.data(), &p, 10000);
      if (rc == 0) {
        handles.push_back(h);
        std::cout << "ok " << h << std::endl;
      } else {
        std::cout << "fail " << rc << std::endl;
      }
    } else if (line == "go") {
      for (uint32_t h : handles) {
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
  for (uint32_t h : handles) AudflowOutClose(h, 1000);
  return 0;
}
