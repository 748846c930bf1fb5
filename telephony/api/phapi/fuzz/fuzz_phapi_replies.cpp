// Replies of the Telephony Server as the client API reads them: a session
// opened and a run of calls (call control, extended calls, parameters,
// attach and detach, the play list and the segment requests, tones and the
// voice processor, text-to-speech, text telephones, recognition), each
// request answered from the input (reply data with any claimed length, a
// refusal of the GS request, a broken connection). Caller's buffers are exactly as large as
// documented, so a copy beyond one is caught.
//
// Input: [line choice][buffer choice] then per call [call][argument], and
// the answers, each [kind][code][length u16][claimed length u16][bytes].
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "gsseam.h"
#include "phapi.h"
#include "phapi_int.h"

namespace {

using fuzzseeds::Bytes;

struct Input {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool empty() const { return n == 0; }
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
};

Input g_in;
std::vector<uint8_t> g_buffer;  // GSLIB's session buffer

int16_t open(int32_t, const char*, const char*, int32_t, int32_t, int32_t type, void** buffer,
             uint32_t size, int16_t* session) {
  if ((type & VA_TYPE_OWN_BUFFER) == 0) {
    g_buffer.assign(size, 0);
    *buffer = g_buffer.data();
  }
  *session = 1;
  return 0;
}

int16_t request(int16_t, const char*, int16_t function, const void*, uint16_t, void* reply,
                uint16_t reply_size, uint16_t* reply_length, int16_t* server_rc, uint32_t* detail) {
  if (reply_length != nullptr) *reply_length = 0;
  if (server_rc != nullptr) *server_rc = 0;
  if (detail != nullptr) *detail = 0;
  if (function < 0 && function != -8) return 0;  // bind and unbind; -8 the node name
  if (g_in.empty()) return 324;
  const uint8_t kind = g_in.u8();
  const int16_t code = static_cast<int16_t>(g_in.u8());
  const uint16_t length = g_in.u16();
  const uint16_t claimed = g_in.u16();
  Bytes data;
  if (kind % 4 == 3) {  // a well-formed TSD_RET first, then the bytes
    data.assign(8, 0);
    const uint8_t ret[] = {2, 0, 16, 0, static_cast<uint8_t>(code), 0, 0, 0, 0, 0};
    data.insert(data.end(), ret, ret + sizeof ret);
    data.resize(data.size() + 10, 0);
  }
  for (uint16_t i = 0; i < length && !g_in.empty(); ++i) data.push_back(g_in.u8());
  switch (kind % 4) {
    case 1:  // the server refuses the GS request
      if (server_rc != nullptr) *server_rc = code != 0 ? code : 32;
      return code != 0 ? code : 32;
    case 2:  // transport failure
      return 310;
    default: {
      const size_t n = std::min<size_t>(data.size(), reply_size);
      if (n != 0) std::memcpy(reply, data.data(), n);
      if (reply_length != nullptr)
        *reply_length = kind % 4 == 3 ? static_cast<uint16_t>(data.size()) : claimed;
      return 0;
    }
  }
}

int16_t close(int16_t) { return 0; }

const GSLIB_CALLS kTransport{open, nullptr, request, close};

// An answer record of reply data.
void answer(Bytes& out, const Bytes& data, uint8_t kind = 0) {
  out.push_back(kind);
  out.push_back(0);
  const auto n = static_cast<uint16_t>(data.size());
  for (uint16_t v : {n, n}) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  out.insert(out.end(), data.begin(), data.end());
}

// Reply data: TS header, TSD_RET with funrc, then the elements.
Bytes reply(int16_t funrc, const std::vector<std::pair<uint16_t, Bytes>>& elements) {
  Bytes d(8, 0);
  auto put16 = [&](uint16_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(2);
  put16(16);
  put16(static_cast<uint16_t>(funrc));
  d.resize(d.size() + 14, 0);
  for (const auto& [type, data] : elements) {
    put16(type);
    put16(static_cast<uint16_t>(data.size()));
    d.insert(d.end(), data.begin(), data.end());
  }
  return d;
}

Bytes open_answers() {
  Bytes out;
  answer(out, reply(0, {{102, Bytes(10, 0)}, {103, fuzzseeds::bytes("5551234")}}));
  for (int i = 0; i < 5; ++i) answer(out, reply(0, {{102, Bytes(10, 0)}}));
  return out;
}

// Buffers of exactly the size a call's arguments state, so that a copy
// beyond one is caught.
template <class T>
std::unique_ptr<T[]> sized(std::size_t n) {
  return std::make_unique<T[]>(n);
}

// The calls on the play list, the voice processor, text-to-speech, text
// telephones and recognition; false for a number beyond them.
bool call_voice(uint8_t which, uint8_t arg, int16_t s) {
  const int16_t max = static_cast<int16_t>(arg % 40);  // a caller's maximum
  const std::size_t room = static_cast<std::size_t>(max);
  const int16_t dtmf = arg & 1;
  int32_t count = arg & 2 ? 0 : 4000;
  switch (which) {
    case 18:
      VAinitFL(s);
      break;
    case 19:
      VAaddFL(s, "NODE1", arg & 1 ? "DATABASE-NAME-OF-20C" : "VOICE.DB", "KEY");
      break;
    case 20:
      VAplayVE(s, dtmf, &count);
      break;
    case 21: {
      char word = 0;
      VAplayVER(s, dtmf, &count, 3, static_cast<int16_t>(arg % 4), &word);
      break;
    }
    case 22: {
      VA_VOICEATTR a{arg & 4 ? 3u : 1u, 8000, arg & 8 ? 4u : 8u};
      int16_t time = 0;
      int32_t length = 0;
      VArecVE(s, 10, 1, dtmf, arg & 16 ? &a : nullptr, &time, &length);
      break;
    }
    case 23:
      VAdelV(s);
      break;
    case 24:
      VAgetF(s);
      break;
    case 25: {
      auto tones = sized<char>(room + 1);
      auto types = sized<char>(room);
      VAgetQX(s, max, "#", 5, tones.get(), arg & 64 ? types.get() : nullptr);
      break;
    }
    case 26:
      VAputD(s, "123#");
      break;
    case 27:
      VAclrD(s);
      break;
    case 28:
      VAcntD(s, &count);
      break;
    case 29:
      VAplayF(s, "/voice/f.vox", dtmf, VA_PLAYF_PCM8K, 0, &count);
      break;
    case 30: {
      uint32_t events = 0;
      VAwaitEvent(s, arg, arg, &events);
      break;
    }
    case 31:
      VAplayIn(s, dtmf, 100);
      break;
    case 32:
      VAplayT(s, dtmf);
      break;
    case 33:
      VAplayS(s, dtmf, arg & 2 ? "" : "Good morning");
      break;
    case 34:
      VAtddSeg(s, dtmf);
      break;
    case 35:
      VAtddStr(s, dtmf, "GA");
      break;
    case 36: {
      auto text = sized<char>(room + 1);
      VAtddRX(s, dtmf, 5, max, "#", text.get());
      break;
    }
    case 37: {
      auto words = sized<char>(room + 1);
      VArecgE(s, max, "#", 5, 1, 0, words.get());
      break;
    }
    case 38: {
      auto rec = std::make_unique<VA_RECORAW>();
      VArecgR(s, 5, arg & 1 ? -1 : 2, 0, rec.get());
      break;
    }
    case 39: {
      auto scores = sized<int16_t>(room);
      auto templates = sized<unsigned char>(VA_TEMPLATE_SIZE);
      VA_RECOSCORES rec{0, 0, templates.get(), scores.get()};
      VArecgS(s, 5, 1, 0, max, &rec);
      break;
    }
    case 40: {
      auto strings = sized<VA_RECOSTRING>(room);
      int16_t n = 0;
      VArecgC(s, 5, 1, 25, 1, 0, max, &n, strings.get());
      break;
    }
    case 41: {
      auto info = std::make_unique<VA_VOCINFO>();
      VArecgInf(s, 1, info.get());
      break;
    }
    default:
      return false;
  }
  return true;
}

// ---- Segment import and export, ADSI and asynchronous play, cache listing,
// fax, audio streams (calls 128 and up) ----------------------------------------
void call_media(uint8_t which, uint8_t arg, int16_t s) {
  auto props = std::make_unique<VA_SEGPROPS>();
  auto comment = std::make_unique<char[]>(VA_VSEG_EXPORT_SIZE);
  static const uint16_t kObjTypes[] = {VA_OBJ_V2_VOICE, VA_OBJ_V2_TEXT, VA_OBJ_V3_VOICE,
                                       VA_OBJ_V3_TEXT, VA_OBJ_V3_ADSI};
  const uint16_t objtype = kObjTypes[arg % 5];
  void* extras = objtype == VA_OBJ_V2_VOICE  ? static_cast<void*>(comment.get())
                 : objtype == VA_OBJ_V2_TEXT ? nullptr
                                             : static_cast<void*>(props.get());
  if (objtype >= VA_OBJ_V3_VOICE) {
    props->type.voice.encoding = 1;  // valid for every type part
    props->type.text.vendor = 1;
  }
  const std::string text(arg, 'f');
  switch (which % 16) {
    case 0:
      VAexport(s, "fz_out.seg", 1, objtype, extras);
      break;
    case 1:
      VAimport(s, "fz_in.seg", arg & 1, objtype, objtype == VA_OBJ_V2_VOICE ? "c" : extras);
      break;
    case 2: {
      const std::vector<uint8_t> data(arg & 1 ? 8192 : 5000, 0x5A);
      VA_MEMBLOCK b{data.data(), static_cast<uint32_t>(data.size())};
      VAimportMem(s, &b, 1, static_cast<uint16_t>(arg >> 5), objtype,
                  objtype == VA_OBJ_V2_VOICE ? nullptr : extras);
      break;
    }
    case 3:
      VAinitParm(s);
      VAaddParm(s, text.c_str());
      VAplayADSI(s, arg & 1 ? "MENU" : nullptr, arg & 1);
      break;
    case 4:
      VAaplayBegin(s, arg & 1, arg, 1, 0, static_cast<int16_t>(arg % 3));
      break;
    case 5: {
      int32_t active = 0;
      char word = 0;
      VAaplayStatus(s, &active, &word);
      break;
    }
    case 6: {
      int32_t active = 0;
      char word = 0;
      VAaplayEnd(s, static_cast<int16_t>(1 + arg % 2), &active, &word);
      break;
    }
    case 7:
      VAlistCache(s, "cache.lst", arg, arg & 1);
      break;
    case 8: {
      FAXELEMENT e{};
      e.fax_part = 1 + arg % 2;
      e.fax_string = text.c_str();
      e.fax_page = VA_FAX_PAGE_SAME;
      for (int i = 0; i < 1 + arg % 8; ++i) VAfaxAddTextElement(s, &e);
      e.fax_string = "page.tif";
      e.fax_format = 16;
      VAfaxAddFileElement(s, &e);
      VAfaxSend(s, nullptr, nullptr);
      break;
    }
    case 9:
    case 10: {
      void* ticket = nullptr;
      const int16_t rc = which % 16 == 9 ? VAoutInit(s, 4, &ticket, 8000, 8, 2)
                                         : VAinInit(s, 4, &ticket, 8000, 8, 2, 2);
      // The ticket's length word bounds what a caller copies.
      if (rc == 0) {
        uint32_t n = 0;
        std::memcpy(&n, ticket, 4);
        std::vector<uint8_t> copy(static_cast<const uint8_t*>(ticket),
                                  static_cast<const uint8_t*>(ticket) + n);
      }
      break;
    }
    case 11:
      VAoutStart(s, arg);
      VAinStart(s, arg);
      break;
    case 12:
      VAoutStop(s);
      VAinEnd(s);
      break;
    default:
      VAfaxRemove(s, 1 + arg % 3);
      break;
  }
}

void call(uint8_t which, uint8_t arg, int16_t s) {
  if (which >= 128) return call_media(static_cast<uint8_t>(which - 128), arg, s);
  which %= 42;
  if (call_voice(which, arg, s)) return;
  auto numbers = std::make_unique<char[]>(VA_NUMBERS_SIZE);
  auto status = std::make_unique<VA_XSTATUS>();
  auto config = std::make_unique<VA_XCONFIG>();
  auto info = std::make_unique<VA_LINEINFO>();
  const std::string text(arg, 'x');
  switch (which) {
    case 0:
      VAwaitC(s, arg, numbers.get());
      break;
    case 1:
      VAcall(s, "5551234");
      break;
    case 2:
      VAwaitH(s);
      break;
    case 3:
      VAwaitHE(s, arg);
      break;
    case 4:
      VAhang(s);
      break;
    case 5:
      VAhook(s, arg & 1);
      break;
    case 6:
      VAcallXinit(s, "2001", 10, 1 + arg % 3, arg & 7, status.get());
      break;
    case 7:
      VAcallXtran(s, status.get());
      break;
    case 8:
      VAcallXref(s, status.get());
      break;
    case 9:
      VAcallXrelease(s, status.get());
      break;
    case 10:
      VAcallXconfig(s, config.get());
      break;
    case 11:
      VAlisten(s, arg);
      break;
    case 12:
      VAunlisten(s);
      break;
    case 13:
      VAinfo(s, 1, info.get());
      break;
    case 14: {
      VA_PARM p{1 + arg % 10, 0x40000001, arg & 1, {}};
      p.value.number = arg;
      VAsetparm(s, &p);
      break;
    }
    case 15: {
      VA_PARM p{1 + arg % 10, 0x20000001, 0, {}};
      p.value.text = text.c_str();
      VAsetparm(s, &p);
      break;
    }
    case 16:
      VAattach(s, static_cast<int16_t>(1 + arg % 8), arg & 1 ? "vstop + cutthru" : nullptr);
      break;
    default:
      VAdetach(s, static_cast<int16_t>(1 + arg % 8));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gslib_seam_set(&kTransport);
  // The file a remote import reads.
  if (FILE* f = std::fopen("fz_in.seg", "wb")) {
    const std::vector<uint8_t> data(5000, 0xA5);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    // line 3, GSLIB's buffer; then each call with a plausible reply
    const std::vector<std::pair<uint8_t, Bytes>> calls = {
        {0, reply(0, {{161, fuzzseeds::bytes("1234")},
                      {162, fuzzseeds::bytes("567")},
                      {163, Bytes{2, 0, '9', '9'}}})},
        {1, reply(0, {{141, Bytes(8, 0)}})},
        {2, reply(71, {})},
        {3, reply(0, {{221, Bytes{1, 0}}})},
        {6, reply(0, {{241, Bytes{1, 0, 1, 0}}, {242, Bytes(12, 1)}, {245, Bytes(8, 7)}})},
        {7, reply(0, {{243, Bytes(12, 0)}, {244, Bytes(6, 2)}})},
        {10, reply(0, {{231, Bytes(62, 1)}})},
        {13, reply(0, {{260, Bytes(94, 'n')}})},
        {14, reply(0, {{11, Bytes(4, 0)}})},
        {16, reply(0, {{102, Bytes(10, 0)}})},
        {20, reply(0, {{162, Bytes{3, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}}})},
        {22, reply(0, {{182, Bytes{5, 0, 14, 0, 0, 0, 0x40, 0, 0, 0}}})},
        {24, reply(0, {{241, Bytes{1, 0}}, {163, Bytes(48, ' ')}})},
        {25, reply(0, {{161, Bytes{1, 0, 3, 0, '1', '2', '3'}}, {162, Bytes{2, 3, 200}}})},
        {28, reply(0, {{181, Bytes{2, 0}}})},
        {29, reply(0, {{102, Bytes{23, 0, 0, 0, 0, 0, 9, 0, 0, 0}}})},
        {30, reply(0, {{221, Bytes{7, 0, 0, 0}}})},
        {31, reply(0, {{241, Bytes{5}}})},
        {33, reply(0, {{102, Bytes(10, 0)}})},  // the TTS attach
        {36, reply(0, {{102, Bytes(10, 0)}})},  // the TDD attach
        {37, reply(0, {{102, Bytes(10, 0)}})},  // the VR attach
        {39, reply(0, {{102, Bytes(10, 0)}})},
        {40, reply(0, {{102, Bytes(10, 0)}})},
    };
    // Segment transfers answered a stream number, set-up and one block.
    const Bytes open_rep = reply(0, {{102, Bytes{3, 0}}});
    const std::vector<std::pair<uint8_t, std::vector<Bytes>>> media = {
        {128,
         {Bytes{'N'}, open_rep, reply(0, {{305, Bytes{0, 16, 8, 0, 0, 0}}, {267, Bytes(5, 'd')}}),
          reply(0, {{301, Bytes{0, 0, 1, 0}}, {310, Bytes(8, 1)}}), reply(0, {})}},
        {130,
         {open_rep, reply(0, {{307, Bytes{0, 16}}}), reply(0, {{303, Bytes(2, 0)}}),
          reply(0, {{303, Bytes(2, 0)}})}},
        {131,
         {reply(0, {{102, Bytes(10, 0)}}), reply(0, {{162, Bytes(12, 0)}, {163, Bytes(48, 4)}}),
          reply(0, {})}},
        {133,
         {reply(0, {{1110, Bytes{2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0}},
                    {162, Bytes{14, 0, 0, 0}},
                    {164, Bytes{0, 0, 'W'}}})}},
        {137, {reply(0, {{101, Bytes{38, 0, 0, 0}}})}},
    };
    for (const auto& [which, replies] : media) {
      Bytes in{0, 0, 0, which, 2};
      Bytes answers = open_answers();
      for (const Bytes& r : replies) answer(answers, r);
      in.insert(in.end(), answers.begin(), answers.end());
      add(in);
    }
    for (const auto& [which, data] : calls) {
      Bytes in{0, 0, 0, which, 3};
      Bytes answers = open_answers();
      answer(answers, data);
      in.insert(in.end(), answers.begin(), answers.end());
      add(in);
    }
    // Replies behind an implicit attach: say text, receive text, words,
    // scores and continuous strings, each with more than the caller asked
    // for (maximum 5).
    const Bytes attached = reply(0, {{102, Bytes(10, 0)}});
    Bytes words{1, 0, 8, 0};
    for (int i = 0; i < 8; ++i) {
      const Bytes entry{0, 0, static_cast<uint8_t>('A' + i)};
      words.insert(words.end(), entry.begin(), entry.end());
      words.resize(words.size() + 23, 0);
    }
    Bytes text{1, 0, 30, 0};
    text.resize(text.size() + 30, 'S');
    std::vector<std::pair<uint16_t, Bytes>> strings{{142, Bytes{51, 0, 9, 0}}};
    strings.insert(strings.end(), 9, {143, text});
    const std::vector<std::pair<uint8_t, Bytes>> attaching = {
        {33, reply(0, {{102, Bytes{53, 0}}})},
        {36, reply(0, {{122, Bytes(60, 'T')}, {121, Bytes{66, 0}}})},
        {37, reply(0, {{101, words}})},
        {39, reply(0, {{106, Bytes(20, 1)}, {105, Bytes(1500, 2)}})},
        {40, reply(0, strings)},
    };
    {  // a list of two entries, then its play, record and check
      Bytes in{0, 0, 4, 18, 0, 19, 1, 19, 0, 20, 3, 22, 16};
      Bytes answers = open_answers();
      answer(answers, reply(0, {{162, Bytes{2, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}}}));
      answer(answers, reply(0, {{182, Bytes{5, 0, 14, 0, 0, 0, 0x40, 0, 0, 0}}}));
      in.insert(in.end(), answers.begin(), answers.end());
      add(in);
    }
    for (const auto& [which, data] : attaching) {
      Bytes in{0, 0, 0, which, 5};
      Bytes answers = open_answers();
      answer(answers, attached);
      answer(answers, data);
      answer(answers, reply(0, {}));  // the detach
      in.insert(in.end(), answers.begin(), answers.end());
      add(in);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_in = Input{data, size};
  const uint8_t line_choice = g_in.u8();
  const uint8_t buffer_choice = g_in.u8();
  static const int16_t kLines[] = {3, 0, VA_LINE_NONE, -1};
  int16_t line = kLines[line_choice % 4];
  // A caller's own buffer of a chosen size, or GSLIB's.
  std::vector<uint8_t> own;
  int16_t type = 64;
  void* buffer = nullptr;
  uint16_t length = 0;
  if (buffer_choice & 1) {
    own.resize(buffer_choice * 8u);
    type |= VA_TYPE_OWN_BUFFER;
    buffer = own.data();
    length = static_cast<uint16_t>(own.size());
  }
  auto number = std::make_unique<char[]>(VA_NUMBERS_SIZE);
  // Calls and their arguments come first, then the answers.
  const uint8_t n_calls = static_cast<uint8_t>(g_in.u8() % 6 + 1);
  std::vector<std::pair<uint8_t, uint8_t>> calls;
  for (uint8_t i = 0; i < n_calls; ++i) {
    const uint8_t which = g_in.u8();
    calls.emplace_back(which, g_in.u8());
  }
  int16_t s = -1;
  if (VAopenE(&s, "CLIENT", "NODE", &line, number.get(), 0, 20, 1, type, buffer, length) == 0) {
    for (const auto& [which, arg] : calls) call(which, arg, s);
    VAclose(s);
  }
  VAstop(0);
  return 0;
}
