// The software TDD sub-server's outside input: a client's request stream
// (transmit or receive), decoded by one instance whose session has no voice
// instance, and the caller's audio, demodulated at a speed of the input.
// A client's request is answered with -3, -4 or -5 and no element, and a
// text address it carries is never read; any audio decodes to codes 0 to
// 31.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_seeds.h"
#include "phmsgs.h"
#include "tddmsgs.h"
#include "tsdefs.h"
#include "ttysoft.h"

namespace {

using fuzzseeds::Bytes;

TTY_TXVOX g_tx{};
TTY_RXVOX g_rx{};
ttysoft::TddInst g_inst{};
PIB g_pib{};
uint16_t g_empty = 0;  // the length of a reply without elements

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void element(Bytes& b, uint16_t type, const Bytes& data) {
  b.push_back(static_cast<uint8_t>(type));
  b.push_back(static_cast<uint8_t>(type >> 8));
  b.push_back(static_cast<uint8_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}

template <typename T>
Bytes raw(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

void seeds(const fuzzseeds::Add& add) {
  Bytes tx{0};
  element(tx, TDDD_TRANSMITCMD, raw(TDDD_TRANSMITCMD_CLIENT{0, 0, TDD_CTL_LAST, 1}));
  element(tx, TDDD_TXDATA, fuzzseeds::bytes("HELLO 123\n#"));
  add(tx);
  Bytes addr{0};
  element(addr, TDDD_TRANSMITCMD, raw(TDDD_TRANSMITCMD_DATA{&g_tx, 100, 1, 0}));
  add(addr);
  Bytes rx{1};
  element(rx, TDDD_RECEIVECMD, raw(TDDD_RECEIVECMD_HDR{100, 3, 1, 2}));
  add(rx);
  Bytes audio{2, 45};
  for (int c = 0; c < 32; ++c) audio.insert(audio.end(), g_tx.apbChar[c], g_tx.apbChar[c] + 200);
  add(audio);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (init_txvox(nullptr, &g_tx, 1400, 1800, 45.45f, -12) != 0) std::abort();
  fuzzseeds::write_seeds(seeds);
  unlink("TSINTERR.LOG");
  if (symlink("/dev/null", "TSINTERR.LOG") != 0) std::abort();
  if (init_rxvox(nullptr, &g_rx, 1400, 1800, 45.45f) != 0) std::abort();
  g_rx.lEnergyHigh = 60000;
  g_rx.lEnergyLow = 30000;
  g_inst.pTx = &g_tx;
  g_inst.pRx = &g_rx;
  g_inst.rxShift = ttysoft::Shift::kLetters;
  g_pib.sSession = -1;
  g_pib.sComp = 9;
  g_pib.pvInstData = &g_inst;
  HTLDS h = nullptr;
  void* buf = nullptr;
  if (TLDS_Open(nullptr, &h, 100, nullptr, TLDS_WRITE) != TLDS_OK) std::abort();
  TLDS_Close(nullptr, h, &g_empty, &buf);
  TLDS_Free(nullptr, buf);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] == 2) {
    // Audio at 10 to 265 baud.
    TTY_RXVOX rx{};
    if (init_rxvox(nullptr, &rx, 1400, 1800, 10.0f + data[1]) != 0) return 0;
    rx.lEnergyHigh = 60000;
    rx.lEnergyLow = 30000;
    ttysoft::Demod d(rx);
    d.feed(data + 2, size - 2, [](uint8_t c) {
      check(c < 32);
      return true;
    });
    return 0;
  }
  const uint16_t function = data[0] == 0 ? TDDF_TRANSMIT : TDDF_RECEIVE;
  HTLDS req = nullptr, rep = nullptr;
  if (TLDS_Open(nullptr, &req, 0, nullptr, TLDS_WRITE) != TLDS_OK) return 0;
  TLDS_Append(nullptr, req, TSD_REQ, 2, &function);
  for (size_t at = 1; at + 3 <= size;) {
    uint16_t type = 0;
    std::memcpy(&type, data + at, 2);
    const size_t len = std::min<size_t>(data[at + 2], size - at - 3);
    if (TLDS_Append(nullptr, req, type, static_cast<uint16_t>(len), data + at + 3) != TLDS_OK)
      break;
    at += 3 + len;
  }
  uint16_t len = 0;
  void* buf = nullptr;
  TLDS_Close(nullptr, req, &len, &buf);
  check(TLDS_Open(nullptr, &req, len, buf, TLDS_READ) == TLDS_OK);
  check(TLDS_Open(nullptr, &rep, 100, nullptr, TLDS_WRITE) == TLDS_OK);
  int16_t funrc = 0;
  int32_t aux = 0;
  const uint32_t client = MSG_ADDR(COMP_SESSIONS, 0);
  const int rc = function == TDDF_TRANSMIT
                     ? ttysoft::transmit(&g_pib, req, client, rep, &funrc, &aux)
                     : ttysoft::receive(&g_pib, req, client, rep, &funrc, &aux);
  check(rc == ttysoft::kError && (funrc == -3 || funrc == -4 || funrc == -5));
  void* out = nullptr;
  uint16_t out_len = 0;
  TLDS_Close(nullptr, rep, &out_len, &out);
  check(out_len == g_empty);
  TLDS_Free(nullptr, out);
  TLDS_Close(nullptr, req, nullptr, nullptr);
  TLDS_Free(nullptr, buf);
  return 0;
}
