#include "vptest.h"

#include <algorithm>

namespace vptest {

void in_child(const std::function<void()>& body) {
  boothost::in_child([&] {
    const char* base = std::getenv("VS_NAMESPACE");
    const std::string ns =
        std::string(base != nullptr ? base : "t") + "p" + std::to_string(getpid());
    setenv("VS_NAMESPACE", ns.c_str(), 1);
    body();
  });
}

void install(const std::string& extra, const std::string& lines, const std::string& totals) {
  boothost::catalogue();
  scramble(kParams, "VPDEF.DTA");
  std::string dpd = kParams;
  dpd.replace(dpd.find("VALUE=n"), 7, "VALUE=Y");
  scramble(dpd, "VPDPD.DTA");
  vstest::write_file(
      "VPTEST.CFG",
      "TYPE=INF\n  TOTAL_NIF=4 TOTAL_VR=0 TOTAL_TTS=0 TOTAL_EC=0" + totals + "\n;\n" + lines +
          "TYPE=VP\n  QUANTITY=2 DLL=DLGVOICE DEF_FILE=VPDEF.DTA TRACE_INIT=1234567 " + extra +
          "\n;\n"
          "TYPE=VP\n  QUANTITY=2 DLL=dlgvoice.dll DEF_FILE=VPDPD.DTA "
          "TRACE_INIT=1234567\n;\n");
}

int32_t boot(boothost::Host& host) {
  std::vector<std::string> said;
  const int32_t rc = boothost::boot_and_start(host, &said);
  EXPECT_EQ(rc, 0) << boothost::join(said);
  return rc;
}

std::vector<std::string> Lines::events() const {
  std::vector<char> buf(1 << 16);
  p_->events(buf.data(), static_cast<uint32_t>(buf.size()));
  return boothost::lines_of(buf.data());
}

std::vector<std::string> Lines::wait(uint32_t since, uint32_t n) const {
  p_->wait(since + n, boothost::kAnswerWait);
  const auto all = events();
  return std::vector<std::string>(all.begin() + std::min<size_t>(since, all.size()), all.end());
}

Requester::Requester(int16_t inst) {
  std::memset(&pib_, 0, sizeof pib_);
  pib_.sSession = -1;
  pib_.sComp = COMP_IV;
  pib_.sInst = inst;
}

int Requester::send(int16_t vp, uint16_t type, const void* data, uint16_t len, int16_t priority) {
  Bytes msg(4 + len);
  std::memcpy(msg.data(), &type, 2);
  std::memcpy(msg.data() + 2, &len, 2);
  if (len != 0) std::memcpy(msg.data() + 4, data, len);
  return TSMsgPut(MSG_ADDR(COMP_VP, vp), &pib_, priority, static_cast<uint16_t>(msg.size()),
                  msg.data());
}

Bytes Requester::from(int16_t vp, int32_t timeout) {
  Bytes buf(4096);
  uint16_t len = 0;
  if (TSMsgGetFrom(&pib_, MSG_ADDR(COMP_VP, vp), buf.data(), static_cast<uint16_t>(buf.size()),
                   timeout, &len) != MSG_OK)
    return {};
  buf.resize(len);
  return buf;
}

Bytes Requester::next(int32_t timeout, uint32_t* sender) {
  Bytes buf(4096);
  uint16_t len = 0;
  uint32_t s = 0;
  if (TSMsgGet(&pib_, buf.data(), static_cast<uint16_t>(buf.size()), timeout, &s, &len) != MSG_OK)
    return {};
  if (sender != nullptr) *sender = s;
  buf.resize(len);
  return buf;
}

boothost::Reply Requester::ask(int16_t vp, uint16_t function,
                               const std::vector<std::pair<uint16_t, Bytes>>& elements) {
  const Bytes req = boothost::request(function, elements);
  boothost::Reply r;
  r.rc = TSMsgPut(MSG_ADDR(COMP_VP, vp), &pib_, MSG_PRIORITY_MED, static_cast<uint16_t>(req.size()),
                  req.data());
  if (r.rc != MSG_OK) return r;
  const Bytes rep = from(vp);
  if (rep.empty()) {
    r.rc = MSG_NO_MSG_FOUND;
    return r;
  }
  r = boothost::decode(rep.data(), static_cast<uint16_t>(rep.size()));
  r.rc = MSG_OK;
  return r;
}

VPID_STATUSREP_DATA Requester::status(int16_t vp) {
  const int16_t zero = 0;
  VPID_STATUSREP_DATA s{-1, -1, -1};
  EXPECT_EQ(send(vp, VPID_STATUS, &zero, 2), MSG_OK);
  const Bytes rep = from(vp);
  EXPECT_EQ(rep.size(), static_cast<size_t>(VPID_STATUSREP_LEN));
  if (rep.size() == VPID_STATUSREP_LEN && type_of(rep) == VPID_STATUSREP)
    std::memcpy(&s, rep.data() + 4, sizeof s);
  return s;
}

int16_t attach_voice(boothost::Host& host, Requester& req, int16_t s, int16_t low, int16_t high) {
  std::vector<std::pair<uint16_t, Bytes>> more;
  if (low >= 0) {
    Bytes need = boothost::bytes_of(uint16_t{ATCHREQ_INST});
    const Bytes range = boothost::bytes_of(std::array<int16_t, 2>{low, high});
    need.insert(need.end(), range.begin(), range.end());
    more.emplace_back(CSD_ATCHREQ, need);
  }
  const boothost::Reply r = host.attach(s, COMP_VP, more);
  EXPECT_EQ(r.ret.sFunRc, 0);
  const int16_t vp = r.get<CSD_ATCHREP_DATA>(CSD_ATCHREP).sInst;
  EXPECT_EQ(req.ask(vp, VPF_NOP4).ret.sFunRc, 0);
  return vp;
}

std::string voice_dump(boothost::Host& host) {
  return boothost::written([&](FILE* f) {
    for (TS_DLLREC* m : host.modules())
      if (m->usComp == 0 && m->pfnDump != nullptr) m->pfnDump(host.init(), f);
  });
}

std::vector<std::string> trace_lines(const std::string& file) {
  std::vector<std::string> out;
  const std::string s = vstest::read_file(file);
  for (size_t at = 0, e; (e = s.find("\r\n", at)) != std::string::npos; at = e + 2) {
    std::string l = s.substr(at, e - at);
    l = l.size() >= 18 ? l.substr(18) : l;
    const size_t text = l.find_first_not_of(' ');
    out.push_back(text == std::string::npos ? "" : l.substr(text));
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

bool has_match(const std::vector<std::string>& lines, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& l : lines)
    if (std::regex_match(l, re)) return true;
  return false;
}

std::string no_addresses(const std::string& s) {
  return std::regex_replace(s, std::regex("0x[0-9a-fA-F]+|\\(nil\\)"), "<p>");
}

bool logged(const std::string& text) { return has_line(boothost::log_lines(), text); }

}  // namespace vptest
