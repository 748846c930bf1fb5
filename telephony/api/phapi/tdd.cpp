// Text telephones (component 9): the play list sent as TDD segments through
// the voice functions, one text sent, text received. Each call attaches
// the TDD component for its own duration when the application has not.
#include <algorithm>
#include <cstring>
#include <vector>

#include "phapi_int.h"

namespace phapi {
namespace {

constexpr uint16_t kTransmit = 1;
constexpr uint16_t kReceive = 2;
constexpr uint16_t kTransmitCmd = 100;
constexpr uint16_t kTxData = 101;
constexpr uint16_t kTransmitRep = 102;  // TDDD_TRANSMITREP
constexpr uint16_t kReceiveCmd = 120;
constexpr uint16_t kReceiveRep = 121;  // TDDD_RECEIVEREP
constexpr uint16_t kRxData = 122;      // TDDD_RXDATA

constexpr gskit::Field kTransmitE[] = {kFunction, element(1, kTransmitCmd, 12),
                                       element(2, kTxData)};
constexpr gskit::Field kReceiveE[] = {kFunction, element(1, kReceiveCmd)};
constexpr Request kTransmitReq = request("tx text string", kCompTDD, kTransmit, kTransmitE);
constexpr Request kReceiveReq = request("rx tdd string", kCompTDD, kReceive, kReceiveE);

void transmit(Call& call, int16_t dtmf_term, const char* text) {
  uint8_t cmd[12] = {};
  put16(cmd + 8, 0x8000);
  put16(cmd + 10, dtmf_term != 0 ? 1 : 0);
  const std::size_t n = std::min<std::size_t>(std::strlen(text), INT32_MAX);
  if (!call.send(kTransmitReq, {cmd, {text, static_cast<int32_t>(n)}}, {.req = "tdd append text"}))
    return;
  if (!plain_answer(call, "transmit string")) return;
  const uint8_t* rep = call.need(kTransmitRep, 2, "find TDDD_TRANSMITREP");
  if (rep == nullptr) return;
  static constexpr Outcome kEnds[] = {{62, 1}, {63}, {64, 2}};
  if (const uint16_t code = get16(rep); !outcome(call, kEnds, code))
    call.unknown_value("say text str term bad=%d\n", code);
}

// The received text into `text` of max_chars + 1 bytes, cut beyond.
void receive(Call& call, int16_t dtmf_term, int16_t max_time, int16_t max_chars, const char* term,
             char* text) {
  const std::size_t n = term != nullptr ? std::strlen(term) : 0;
  std::vector<uint8_t> cmd(10);
  put32(cmd.data(), static_cast<uint32_t>(int32_t{max_time} * 10));
  put16(cmd.data() + 4, static_cast<uint16_t>(max_chars));
  put16(cmd.data() + 6, dtmf_term != 0 ? 1 : 0);
  put16(cmd.data() + 8, static_cast<uint16_t>(n));
  cmd.insert(cmd.end(), term, term + n);
  if (!call.send(kReceiveReq, {bytes(cmd)},
                 {.req = "append tdd rec cmd", .open_resp = "tdd rx open resp"}))
    return;
  if (!plain_answer(call, "receive string")) return;
  uint16_t len = 0;
  const uint8_t* data = nullptr;
  if (int16_t rc = call.lookup(kRxData, &len, &data); rc == TLDS_OK)
    copy_text(text, static_cast<std::size_t>(max_chars) + 1, data,
              std::min<std::size_t>(len, static_cast<std::size_t>(max_chars)));
  else if (rc != TLDS_RC_END)
    return static_cast<void>(call.tlds(rc, "find TDDD_RXDATA"));
  const uint8_t* rep = call.need(kReceiveRep, 2, "find TDDD_RECEIVEREP");
  if (rep == nullptr) return;
  static constexpr Outcome kEnds[] = {{62, 1}, {64, 2}, {65, 3}, {66, 5}, {67, 4}};
  if (const uint16_t code = get16(rep); !outcome(call, kEnds, code))
    call.unknown_value("rx tdd str term bad=%d\n", code);
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAtddSeg(int16_t session, int16_t dtmf_term) {
  return play_borrowed(session, "VAtddSeg", kCompTDD, kSegTdd, dtmf_term);
}

int16_t VAtddStr(int16_t session, int16_t dtmf_term, const char* text) {
  Call call(session, "VAtddStr");
  trace_string(session, "VAtddStr", dtmf_term, text);
  bool attacher = false;
  if (call.begin() && text != nullptr && *text != '\0' &&
      borrow(call, kCompTDD, nullptr, false, attacher)) {
    transmit(call, dtmf_term, text);
    call.close_reply();
    if (attacher) give_back(call, kCompTDD);
  }
  return call.finish();
}

int16_t VAtddRX(int16_t session, int16_t dtmf_term, int16_t max_time, int16_t max_chars,
                const char* term, char* text) {
  Call call(session, "VAtddRX");
  if (text != nullptr) text[0] = '\0';
  trace(session, "VAtddRx dtmf=%d, time=%d, max char=%d\n", dtmf_term, max_time, max_chars);
  if (term != nullptr && *term != '\0') trace(session, "    term chars = %s\n", term);
  bool attacher = false;
  if (call.begin()) {
    if (max_chars < 1 || max_time < 1 || text == nullptr)
      call.fail(12);
    else if (borrow(call, kCompTDD, nullptr, false, attacher)) {
      receive(call, dtmf_term, max_time, max_chars, term, text);
      call.close_reply();
      if (attacher) give_back(call, kCompTDD);
    }
  }
  const int16_t result = call.finish();
  trace(session, "    text len = %d\n",
        text != nullptr ? static_cast<int>(strnlen(
                              text, static_cast<std::size_t>(std::max<int16_t>(max_chars, 0))))
                        : 0);
  return result;
}

}  // extern "C"
