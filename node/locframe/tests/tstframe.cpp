// TSTFRAME: a small server on the frame for the frame's tests. Its
// catalogue has a row of each field kind, a tail, a rule, a request read
// zero-filled, one held until the test releases it and one for netmgr
// only; each handler notes its name in the probe.
#include "tstframe.h"

#include <cstring>
#include <string>

#include "locframe.h"

namespace {

TstFrameProbe& probe() {
  static vsbase::Forever<TstFrameProbe> p;
  return *p;
}

using Handler = void (*)(const locframe::Call& c);
using Row = locframe::Row<Handler>;
constexpr locframe::Refusals kCodes{kTfMalformed, kTfTooMuch};

void put_i32(const locframe::Call& c, int32_t v) {
  std::memcpy(c.data(), &v, sizeof v);
  locframe::reply(c.rec, locframe::kOk, sizeof v);
}

void name(const locframe::Call& c) {
  probe().note("name");
  put_i32(c, static_cast<int32_t>(::strnlen(reinterpret_cast<const char*>(c.data()), 12)));
}
void noted(const locframe::Call& c) {
  probe().note(std::to_string(c.function()));
  locframe::reply(c.rec, locframe::kOk);
}
void taken(const locframe::Call& c) {
  struct Two {
    int32_t a, b;
  };
  const Two t = c.take<Two>();
  probe().note("taken");
  put_i32(c, t.a + t.b);
}
void echo(const locframe::Call& c) {
  const int32_t length = c.take<int32_t>();
  int32_t value;
  std::memcpy(&value, c.data() + 4, sizeof value);
  probe().note("reply");
  if (value < 0) return locframe::refuse(c.rec, kTfOdd);
  std::memset(c.data(), 'r', static_cast<std::size_t>(length));
  if (length >= 4) std::memcpy(c.data(), &value, sizeof value);
  locframe::reply(c.rec, locframe::kOk, static_cast<uint16_t>(length));
}
void code(const locframe::Call& c) {
  probe().note("range");
  put_i32(c, c.function());
}
void hold(const locframe::Call& c) {
  TstFrameProbe& p = probe();
  std::unique_lock<std::mutex> l(p.m);
  ++p.held;
  p.log.push_back("hold");
  p.cv.notify_all();
  p.cv.wait(l, [&p] { return p.release; });
  --p.held;
  p.log.push_back("hold done");
  p.cv.notify_all();
  locframe::reply(c.rec, locframe::kOk);
}

int32_t even_second(const uint8_t* data) {
  int32_t v;
  std::memcpy(&v, data + 4, sizeof v);
  return v % 2 == 0 ? 0 : kTfOdd;
}

constexpr locframe::Field kName[] = {{0, 12, locframe::Kind::name}};
constexpr locframe::Field kShort[] = {{0, 12, locframe::Kind::short_name}};
constexpr locframe::Field kMember[] = {{0, 12, locframe::Kind::member}};
constexpr locframe::Field kCount[] = {{0, 0, locframe::Kind::count, 4}};
constexpr locframe::Tail kItems{0, 4, 2, 1};
constexpr locframe::Field kIndex[] = {{0, 0, locframe::Kind::index, 3}};
constexpr locframe::Field kDigit[] = {{0, 0, locframe::Kind::index, 9}};

constexpr Row kRequests[] = {
    {kTfName, "Name", name, {12, kName}, {4}},
    {kTfShort, "Short", noted, {12, kShort}},
    {kTfMember, "Member", noted, {12, kMember}},
    {kTfItems, "Items", noted, {4, kCount, &kItems}},
    {kTfPick, "Pick", noted, {8, kIndex, nullptr, even_second}},
    {kTfTaken, "Taken", taken, locframe::taken(8), {4}},
    {kTfHold, "Hold", hold, locframe::taken(0)},
    {kTfReply, "Reply", echo, {8, {}, nullptr, nullptr, false, 8}, {4, kDigit}},
    locframe::range<Handler>(kTfRange, kTfRange + 9, "Range", code, locframe::up_to(4)),
    {kTfInRange, "InRange", noted, locframe::taken(0)},
};
constexpr Row kNetRequests[] = {{kTfNet, "Net", noted, locframe::taken(0)}};

struct Answers : locframe::Answers {
  void run(const Row& r, const locframe::Call& c) const { r.run(c); }
  void broken(const locframe::Call& c, const Row&) const { locframe::refuse(c.rec, kTfFailed); }
};

void run(const locframe::Catalogue<Handler>& cat, const locframe::Call& c) {
  cat.serve(c, kCodes, Answers{});
}

const char* const kTitle = "Frame fixture";
constexpr LS_UI_COLUMN kColumns[] = {{LS_UICOL_TEXT, 7, "Name"}, {LS_UICOL_END, 0, nullptr}};
constexpr LS_UI_MENU kMenus[] = {{LS_UIMENU_TEXT, "Reset"}, {LS_UIMENU_END, nullptr}};

class Fixture : public locframe::Plugin {
 public:
  Fixture() : locframe::Plugin({"fixture dump %d\n"}) {}
  int waiting() { return held_back(); }

 protected:
  int32_t init(const locframe::Init& i) override {
    TstFrameProbe& p = probe();
    std::lock_guard<std::mutex> g(p.m);
    p.init_quantity = i.quantity;
    p.init_parm = i.parm != nullptr ? i.parm : "";
    return 0;
  }
  int32_t ui(const char*, locframe::Ui& u, uint8_t*, PATH_ENTRY*) override {
    u = {kTitle, kColumns, kMenus};
    return 0;
  }
  int32_t start(uint8_t*, PATH_ENTRY*) override { return 7; }
  void serve(const locframe::Call& c) override {
    static const locframe::Catalogue<Handler> served{kRequests};
    run(served, c);
  }
  void netmgr(const locframe::Call& c) override {
    static const locframe::Catalogue<Handler> net{kNetRequests};
    run(net, c);
  }
  int32_t term(uint8_t*, PATH_ENTRY*) override {
    probe().note("term");
    const bool drained = drain(std::chrono::milliseconds(probe().drain_ms));
    probe().note(drained ? "drained" : "not drained");
    return 0;
  }
  void dump(FILE* f, int32_t) override {
    if (f != nullptr) std::fputs("body\n", f);
  }
  int32_t manage(const locframe::Manage& m) override {
    return m.request->function == locframe::kManageSummary ? 0 : locframe::kBadItem;
  }
};

}  // namespace

LOCFRAME_EXPORTS(Fixture, init, InitUI, start, netmgr, term, dump, Manage)

extern "C" {
TstFrameProbe* tstframe_probe() { return &probe(); }
VS_PLUGIN_EXPORT(tstframe_probe, TSTFRAME_PROBE_FN);
int tstframe_waiting() { return locframe::instance<Fixture>().waiting(); }
VS_PLUGIN_EXPORT(tstframe_waiting, TSTFRAME_WAITING_FN);
}
