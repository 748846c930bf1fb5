// Fax: the per-session element list (cover and body parts), its checks,
// and the send through the fax component (13) in one or more requests.
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "phapi_int.h"

namespace phapi {

// A private copy of a caller's element and of its text.
struct FaxCopy {
  FAXELEMENT element{};
  std::string text;
};

// The session's fax elements: slots 1 to 110 the cover, 111 to 1110 the
// body; each part's elements in order from its first slot.
struct FaxData {
  int16_t count[2] = {0, 0};
  std::array<std::unique_ptr<FaxCopy>, VA_FAX_COVER_MAX> cover;
  std::array<std::unique_ptr<FaxCopy>, VA_FAX_BODY_MAX> body;
};

void FaxDataFree::operator()(FaxData* p) const { std::default_delete<FaxData>()(p); }

std::unique_ptr<FaxData, FaxDataFree> new_fax_data() {
  return std::unique_ptr<FaxData, FaxDataFree>(new (std::nothrow) FaxData());
}

namespace {

constexpr int16_t kSend = 80;
constexpr uint16_t kAttribEl = 100;
constexpr uint16_t kHeaderEl = 101;
constexpr uint16_t kFileEl = 102;
constexpr uint16_t kTextEl = 103;
constexpr uint16_t kEndEl = 105;
constexpr uint16_t kFinal = 106;  // FAXD_FINAL
constexpr uint16_t kAttribLen = 48;
constexpr uint16_t kHeaderLen = 62;
constexpr int kRequestLimit = 10999;
constexpr Steps kSendSteps{.req = "fax send append req"};

constexpr int32_t kFormatText = 103;
constexpr int32_t kPageSame = 100;
constexpr int32_t kPageNew = 101;
constexpr int32_t kPageLast = 102;

constexpr int kAdded = 0;
constexpr int kInvalid = 1;
constexpr int kTooLong = 2;
constexpr int kFull = 3;

struct Part {
  int16_t& count;
  std::unique_ptr<FaxCopy>* slots;
  int first_slot;  // slot number of slots[0]
};
Part part_of(FaxData& f, int part) {
  if (part == VA_FAX_COVER) return Part{f.count[0], f.cover.data(), 1};
  return Part{f.count[1], f.body.data(), VA_FAX_COVER_MAX + 1};
}

bool one_of(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t x : set)
    if (v == x) return true;
  return false;
}

std::string first(const char* text, std::size_t n) {
  return text == nullptr ? std::string("(null)") : std::string(text, strnlen(text, n));
}

bool verify_element(int16_t s, const FAXELEMENT* e, bool allow_internal, bool check_format) {
  if (e == nullptr) {
    trace(s, "faxintVerifyElement: Structure=NULL!\n");
    return false;
  }
  trace(s, "faxintVerifyElement: bAllowInternal=%d, bCheckFormat=%d\n", allow_internal ? 1 : 0,
        check_format ? 1 : 0);
  trace(s, " Element Structure contents:\n");
  trace(s, "    fax_part=%d, fax_format=%d, fax_page=%d\n", e->fax_part, e->fax_format,
        e->fax_page);
  trace(s, "    fax_string (first 40 char)=%s\n", first(e->fax_string, 40).c_str());
  bool ok = true;
  if (!one_of(e->fax_part, {VA_FAX_COVER, VA_FAX_BODY})) {
    trace(s, "(###) fax_part field in FAXELEMENT structure is invalid.\n");
    ok = false;
  }
  const bool page =
      allow_internal ? one_of(e->fax_page, {19, 20, 100, 101, 102}) : one_of(e->fax_page, {19, 20});
  if (!page) {
    trace(s, "(###) fax_page field in FAXELEMENT structure is invalid.\n");
    ok = false;
  }
  if (check_format) {
    const bool format = allow_internal ? one_of(e->fax_format, {16, 17, 18, kFormatText})
                                       : one_of(e->fax_format, {16, 17, 18});
    if (!format) {
      trace(s, "(###) fax_format field in FAXELEMENT structure is invalid.\n");
      ok = false;
    }
  }
  trace(s, "faxintVerifyElement: result=%d\n", ok ? 1 : 0);
  return ok;
}

// kind 1 text, 2 file.
int add_element(int16_t s, FaxData& f, const FAXELEMENT* e, int kind) {
  trace(s, "faxintAddElement: session=%d, sElementType=%d\n", s, kind);
  int rc = kAdded;
  if (kind != 1 && kind != 2) {
    trace(s, "Invalid sElementType passed to faxintAddElement: %d\n", kind);
    rc = kInvalid;
  } else if (!verify_element(s, e, false, kind == 2)) {
    rc = kInvalid;
  } else if (kind == 1 && strnlen(e->fax_string, VA_FAX_TEXT_MAX + 1) > VA_FAX_TEXT_MAX) {
    rc = kTooLong;
  } else {
    Part p = part_of(f, e->fax_part);
    const int limit = e->fax_part == VA_FAX_COVER ? VA_FAX_COVER_MAX : VA_FAX_BODY_MAX;
    if (p.count == limit) {
      rc = kFull;
    } else {
      auto copy = std::unique_ptr<FaxCopy>(new (std::nothrow) FaxCopy());
      if (copy == nullptr) {
        rc = kInvalid;
      } else {
        copy->element = *e;
        copy->text = e->fax_string;
        copy->element.fax_string = copy->text.c_str();
        if (kind == 1) copy->element.fax_format = kFormatText;
        copy->element.fax_page = kPageLast;
        if (p.count > 0)
          p.slots[p.count - 1]->element.fax_page = e->fax_page == 19 ? kPageSame : kPageNew;
        p.slots[p.count] = std::move(copy);
        ++p.count;
      }
    }
  }
  trace(s, "faxintAddElement: return code=%d\n", rc);
  return rc;
}

int16_t add(int16_t session, const FAXELEMENT* e, int kind, const char* name) {
  Call call(session, name);
  trace(session, "%s session=%d\n", name, session);
  if (!call.begin()) return call.finish();
  FaxData* f = call.entry()->fax.get();
  bool valid = f != nullptr && e != nullptr && e->fax_string != nullptr;
  if (valid && kind == 2) {
    // The fax server finds files by their plain names.
    const std::string n = e->fax_string;
    valid = !n.empty() && n.find_first_of("/\\:") == std::string::npos &&
            n.find("..") == std::string::npos;
  }
  if (!valid) {
    call.fail(12);
    return call.finish();
  }
  switch (add_element(session, *f, e, kind)) {
    case kAdded:
      break;
    case kTooLong:
      call.fail(38);
      break;
    case kFull:
      call.fail(37);
      break;
    default:
      call.fail(12);
      break;
  }
  return call.finish();
}

bool verify_attrib(int16_t s, const FAXSENDATTRIB* a, bool allow_internal) {
  if (a == nullptr) {
    trace(s, "faxintVerifySendAttrib: The structure is NULL!\n");
    return false;
  }
  trace(s,
        "faxintVerifySendAttrib: bAllowInternal=%d\n%11cAttributes Structure contents:\n"
        "%11cfax_width=%d, fax_vres=%d, fax_initial=%d, fax_units=%d\n"
        "%11cfax_top=%d, fax_bottom=%d, fax_left=%d, fax_right=%d\n"
        "%11cfax_length=%d, fax_font=%d, fax_spacing=%d\n",
        allow_internal ? 1 : 0, ' ', ' ', a->fax_width, a->fax_vres, a->fax_initial, a->fax_units,
        ' ', a->fax_top, a->fax_bottom, a->fax_left, a->fax_right, ' ', a->fax_length, a->fax_font,
        a->fax_spacing);
  bool ok = true;
  struct Check {
    int32_t value;
    std::initializer_list<int32_t> valid;
    const char* line;
  };
  const Check checks[] = {
      {a->fax_width,
       {0, 1, 2, 3},
       "(###) fax_width field in FAXSENDATTRIB structure is invalid.\n"},
      {a->fax_vres, {0, 4, 5}, "(###) fax_vres field in FAXSENDATTRIB structure is invalid.\n"},
      {a->fax_initial,
       {0, 6, 7},
       "(###) fax_initial field in FAXSENDATTRIB structure is invalid.\n"},
      {a->fax_units, {0, 9, 10}, "(###) fax_units field in FAXSENDATTRIB structure is invalid.\n"},
      {a->fax_spacing,
       {0, 11, 12, 13, 14},
       "(###) fax_spacing field in FAXSENDATTRIB structure is invalid.\n"},
  };
  for (const Check& c : checks) {
    if (!one_of(c.value, c.valid)) {
      trace(s, "%s", c.line);
      ok = false;
    }
  }
  trace(s, "faxintVerifySendAttrib: result=%d\n", ok ? 1 : 0);
  return ok;
}

bool valid_hdr(int32_t hdr) {
  const uint32_t v = static_cast<uint32_t>(hdr) & 0xFFFF;  // higher bits are not looked at
  if (v == 0 || v == 0x4000 || v == 0x8000) return true;
  const uint32_t low = v & 0xF;
  const uint32_t mid = v & 0xF0;
  return low >= 1 && low <= 6 && (mid == 0x10 || mid == 0x20) && (v & 0xFF00) == 0;
}

bool verify_header(int16_t s, const FAXSENDHEADER* h, bool allow_internal) {
  if (h == nullptr) {
    trace(s, "faxintVerifySendHeader: The structure is NULL!\n");
    return false;
  }
  const std::string name = first(h->fax_name, sizeof h->fax_name);
  const std::string from = first(h->fax_from, sizeof h->fax_from);
  trace(s,
        "faxintVerifySendHeader: bAllowInternal=%d\n%11cSend Header Structure contents:\n"
        "%11cfax_hdr=0x%X, fax_set_name=%d, fax_set_from=%d\n%11cfax_name=%s\n%11cfax_from=%s\n",
        allow_internal ? 1 : 0, ' ', ' ', static_cast<unsigned>(h->fax_hdr), h->fax_set_name,
        h->fax_set_from, ' ', name.c_str(), ' ', from.c_str());
  bool ok = true;
  if (!valid_hdr(h->fax_hdr)) {
    trace(s, "(###) fax_hdr field in FAXSENDHEADER structure is invalid.\n");
    ok = false;
  }
  if (!one_of(h->fax_set_name, {0, 15})) {
    trace(s, "(###) fax_set_name field in FAXSENDHEADER structure is invalid.\n");
    ok = false;
  }
  if (!one_of(h->fax_set_from, {0, 15})) {
    trace(s, "(###) fax_set_from field in FAXSENDHEADER structure is invalid.\n");
    ok = false;
  }
  if (name.size() > 30) {
    trace(s, "(###) fax_name field in FAXSENDHEADER structure must be <= %d chars.\n", 30);
    ok = false;
  }
  if (from.size() > 20) {
    trace(s, "(###) fax_from field in FAXSENDHEADER structure must be <= %d chars.\n", 20);
    ok = false;
  }
  trace(s, "faxintVerifySendHeader: result=%d\n", ok ? 1 : 0);
  return ok;
}

void dump(int16_t s, FaxData& f) {
  trace(s, "VAfaxDump:\n%9cTotal Cover Elements=%d, Total Body Elements=%d\n", ' ', f.count[0],
        f.count[1]);
  for (int part : {VA_FAX_COVER, VA_FAX_BODY}) {
    const Part p = part_of(f, part);
    for (int i = 0; i < p.count; ++i) {
      trace(s, "Element index number: %d\n", p.first_slot + i);
      verify_element(s, &p.slots[i]->element, true, false);
    }
  }
}

// The reply of one send request (the call's result).
void get_response(Call& call) {
  const int16_t s = call.session();
  trace(s, "faxintGetResponse entry\n");
  static constexpr Outcome kAnswers[] = {
      {-100, 2}, failing(90, 40), failing(91, 23), failing(-6, 44), failing(-3, 1)};
  static constexpr Outcome kFinals[] = {{60},
                                        {61},
                                        {62, 2},
                                        failing(64, 12),
                                        failing(65, 23),
                                        failing(66, 26),
                                        failing(67, 41),
                                        failing(68, 1)};
  if (call.funrc() != 0) {
    if (!outcome(call, kAnswers, call.funrc()))
      call.unexpected_trace("fax send error funrc %d, aux %ld\n");
  } else if (const uint8_t* d = call.need(kFinal, 2, "find FAXD_FINAL")) {
    if (const uint16_t code = get16(d); !outcome(call, kFinals, code))
      call.unknown_value("fax send term bad=%d\n", code);
  }
  trace_exit(s, "faxintGetResponse", call.result());
}

// A part of the send: its listed elements (attributes and header first,
// the end last).
bool send_part(Call& call, ElementList& listed) {
  static constexpr gskit::Field kSendE[] = {kFunction, list(1)};
  static constexpr Request kSendReq = request("fax send", kCompFAX, kSend, kSendE);
  if (!call.send(kSendReq, {listed.arg()}, kSendSteps)) return false;
  get_response(call);
  return call.result() == 0;
}

// Builds and sends the requests; the first one that fails ends the send.
void send_all(Call& call, FaxData& f, const FAXSENDATTRIB* a, const FAXSENDHEADER* h) {
  const int16_t s = call.session();
  ElementList listed;
  uint8_t attrib[kAttribLen] = {};
  if (a != nullptr) {
    const int32_t v[] = {a->fax_width,  a->fax_vres,   a->fax_initial, a->fax_units,
                         a->fax_top,    a->fax_bottom, a->fax_left,    a->fax_right,
                         a->fax_length, a->fax_font,   a->fax_spacing};
    for (std::size_t i = 0; i < std::size(v); ++i)
      put32(attrib + 4 * i, static_cast<uint32_t>(v[i]));
  }
  trace(s, "Processing send attributes...\n");
  listed.add(kAttribEl, attrib, sizeof attrib);
  uint8_t header[kHeaderLen] = {};
  if (h != nullptr) {
    put32(header, static_cast<uint32_t>(h->fax_hdr));
    put32(header + 4, h->fax_set_name == 15 ? 1 : 0);
    std::memcpy(header + 8, h->fax_name, strnlen(h->fax_name, 30));
    put32(header + 38, h->fax_set_from == 15 ? 1 : 0);
    std::memcpy(header + 42, h->fax_from, strnlen(h->fax_from, 20));
  }
  trace(s, "Processing send header...\n");
  listed.add(kHeaderEl, header, sizeof header);

  int running = kAttribLen + kHeaderLen;
  std::string data;
  for (int part : {VA_FAX_COVER, VA_FAX_BODY}) {
    const Part p = part_of(f, part);
    for (int i = 0; i < p.count; ++i) {
      const FAXELEMENT& e = p.slots[i]->element;
      const std::string& text = p.slots[i]->text;
      trace(s, "sTotalMessageLength=%d\n", running);
      if (running > kRequestLimit) {
        if (!send_part(call, listed) || !call.close_reply()) return;
        listed = ElementList();
        running = 0;
      }
      const bool is_text = e.fax_format == kFormatText;
      data.assign(is_text ? 8 : 12, '\0');
      auto* d = reinterpret_cast<uint8_t*>(data.data());
      put32(d, 0xFFFFFFFFu);
      put32(d + 4, static_cast<uint32_t>(e.fax_page));
      if (!is_text) put32(d + 8, static_cast<uint32_t>(e.fax_format));
      data += text;
      if (is_text) {
        trace(s, "Processing Text element, sIndex=%d\n", p.first_slot + i);
      } else {
        trace(s, "Processing File element, sIndex=%d\n", p.first_slot + i);
      }
      listed.add(is_text ? kTextEl : kFileEl, data.data(), static_cast<uint16_t>(data.size()));
      running += static_cast<int>(data.size());
    }
  }
  uint8_t end[4];
  put32(end, 1);
  listed.add(kEndEl, end, sizeof end);
  send_part(call, listed);
}

}  // namespace
}  // namespace phapi

using namespace phapi;

extern "C" {

int16_t VAfaxAddFileElement(int16_t session, const FAXELEMENT* element) {
  return add(session, element, 2, "VAfaxAddFileElement");
}

int16_t VAfaxAddTextElement(int16_t session, const FAXELEMENT* element) {
  return add(session, element, 1, "VAfaxAddTextElement");
}

int16_t VAfaxRemove(int16_t session, int32_t part) {
  Call call(session, "VAfaxRemove");
  trace(session, "VAfaxRemove session=%d, lPartToRemove=%d\n", session, part);
  if (!call.begin()) return call.finish();
  FaxData* f = call.entry()->fax.get();
  if (part != VA_FAX_COVER && part != VA_FAX_BODY && part != VA_FAX_BOTH) {
    call.fail(12);
    return call.finish();
  }
  bool removed = false;
  if (f != nullptr) {
    for (int p : {VA_FAX_COVER, VA_FAX_BODY}) {
      if (part != p && part != VA_FAX_BOTH) continue;
      Part slots = part_of(*f, p);
      removed = removed || slots.count > 0;
      for (int i = 0; i < slots.count; ++i) slots.slots[i].reset();
      slots.count = 0;
    }
  }
  if (!removed) call.set_result(25);
  return call.finish();
}

int16_t VAfaxDump(int16_t session) {
  // Only an open session has a list to dump.
  Session* s = session_entry(session);
  if (s != nullptr && s->length != 0 && s->fax != nullptr) dump(session, *s->fax);
  trace_exit(session, "VAfaxDump", 0);
  return 0;
}

int16_t VAfaxSend(int16_t session, const FAXSENDATTRIB* attributes, const FAXSENDHEADER* header) {
  Call call(session, "VAfaxSend");
  if (!call.begin()) return call.finish();
  trace(session, "VAfaxSend session=%d", session);
  Session& s = *call.entry();
  FaxData* f = s.fax.get();
  if ((attributes != nullptr && !verify_attrib(session, attributes, false)) ||
      (header != nullptr && !verify_header(session, header, false))) {
    call.fail(12);
    return call.finish();
  }
  if (f == nullptr || (f->count[0] == 0 && f->count[1] == 0)) {
    call.fail(39);
    return call.finish();
  }
  // The last cover element ends its page only when no body follows it.
  FaxCopy* last_cover = f->count[0] > 0 ? f->cover[f->count[0] - 1].get() : nullptr;
  if (last_cover != nullptr && f->count[1] > 0) last_cover->element.fax_page = kPageSame;
  if (trace_dumps()) VAfaxDump(session);
  bool attached_here = false;
  int16_t result = 0;
  if (s.attached[optional_index(kCompFAX)] == -1) {
    attached_here = implicit_attach(s, session, kCompFAX, nullptr, result);
    if (!attached_here) call.set_result(result);
  }
  if (!call.failed()) send_all(call, *f, attributes, header);
  if (last_cover != nullptr) last_cover->element.fax_page = kPageLast;
  if (attached_here) implicit_detach(s, session, kCompFAX);
  return call.finish();
}

}  // extern "C"
