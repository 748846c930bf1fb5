#include "samplenode.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "freeport.h"
#include "lineconf.h"
#include "scramblefile.h"
#include "treepaths.h"

namespace samplenode {

namespace {

// The servers of the sample's SSGSI.CFG beyond the Telephony Server, made
// comments again.
void leave_out_servers() {
  const std::string cfg = vstest::read_file("SSGSI.CFG");
  vstest::write_file(
      "SSGSI.CFG",
      std::regex_replace(
          cfg,
          std::regex("\n(TYPE=SERV_LOC SERVER_NAME=(SESMON|KQSERVER|APPSTOR|DBSERV|HOSTLINK) "
                     "[^\n]*)\n   "),
          "\n*$1\n*   "));
}

// The session monitor's sessions and applications, the executors named by
// their paths in the output directory; the speech server's configuration
// and engine home; the host access server's host sessions.
void install_applications() {
  namespace fs = std::filesystem;
  std::string ses = vstest::read_file(staged("SESMON.CFG"));
  ses = std::regex_replace(ses, std::regex("PATH=voxrunr"),
                           "PATH=\"" + vstest::bin("voxrunr") + "\"");
  ses = std::regex_replace(ses, std::regex("PROGRAM=rx-run"),
                           "PROGRAM=\"" + vstest::bin("rx-run") + "\"");
  vstest::write_file("SESMON.CFG", ses);
  for (const char* f : {"LINE1.CTL", "LINE2.CTL", "LINE3.CTL", "DEMO.trx", "SPEAK.trx", "VSKQ.CFG",
                        "LINE4.CTL", "HOST.trx", "HOSTIO.CFG"})
    fs::copy_file(staged(f), f, fs::copy_options::overwrite_existing);
  fs::remove_all("kqt");
  fs::copy(staged("kqt"), "kqt", fs::copy_options::recursive);
}

// The sample installation's files in the current directory, the node's
// port a free one; with the stand-ins, their Telephony Server configuration
// and global parameters instead of the sample's.
void install(Config config) {
  namespace fs = std::filesystem;
  constexpr auto over = fs::copy_options::overwrite_existing;
  fs::copy_file(vstest::bin("EMSG.MFL"), "EMSG.MFL", over);
  for (const char* f : {"SSGSI.CFG", "TMSDEF.CFG", "SYSDATA.SYS", "VPDEF.DTA", "ECDEF.DTA"})
    fs::copy_file(staged(f), f, over);
  fs::create_directories("MSGTEST");
  fs::copy_file(staged("MSGTEST/TWOPARTY.SCR"), "MSGTEST/TWOPARTY.SCR", over);
  if (config == Config::standin) {
    for (const char* f : {"VSTS.CFG", "VSGBL.CFG"})
      fs::copy_file(fs::path(vstest::source_path(VS_STANDIN_FIXTURE)) / f, f, over);
  } else {
    for (const char* f :
         {"VSTS.CFG", "VSGBL.CFG", "DBNODES.CFG", "LINEDEF.DTA", "TDDDEF.DTA", "IVDEF.DTA"})
      fs::copy_file(staged(f), f, over);
    fs::remove_all("VOICEDB");
    fs::copy(staged("VOICEDB"), "VOICEDB", fs::copy_options::recursive);
  }
  if (config == Config::whole)
    install_applications();
  else
    leave_out_servers();
  vstest::write_file("GSPORTS.CFG",
                     "vsi_VSNODE " + std::to_string(vstest::free_port()) + " 127.0.0.1\n");
}

vstest::Options prepared(const std::function<void()>& prepare, std::vector<std::string> env,
                         Config config) {
  install(config);
  // The Telephony Server's instance threads may still be ending when the
  // node exits; LeakSanitizer's exit scan can then fault on a stack that is
  // being unmapped ("Tracer caught signal 11"). The node's leaks are left
  // to its own tests.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  if (const char* o = std::getenv("ASAN_OPTIONS"))
    asan = std::string("ASAN_OPTIONS=") + o + ":detect_leaks=0";
  if (prepare) prepare();
  env.push_back(asan);
  if (config == Config::whole) env.push_back("KQT_HOME=" + vstest::work_dir() + "/kqt");
  return vstest::Options().env(std::move(env));
}

// The elements of a reply stream after its TS header.
void read_elements(const uint8_t* stream, uint16_t len, Reply& r) {
  HTLDS rh = nullptr;
  if (TLDS_Open(nullptr, &rh, len, const_cast<uint8_t*>(stream), TLDS_READ) != 0) return;
  uint16_t mode = TLDS_FIRST;
  for (;;) {
    uint16_t type = 0, elen = 0;
    void* p = nullptr;
    if (TLDS_Find(nullptr, rh, 0, mode, &type, &elen, &p) != TLDS_OK) break;
    const auto* b = static_cast<const uint8_t*>(p);
    if (mode == TLDS_FIRST && type == TSD_RET && elen >= sizeof r.ret)
      std::memcpy(&r.ret, b, sizeof r.ret);
    else
      r.elements.emplace_back(type, Bytes(b, b + elen));
    mode = TLDS_NEXT;
  }
  TLDS_Close(nullptr, rh, nullptr, nullptr);
}

}  // namespace

std::string staged(const std::string& name) { return std::string(VS_SAMPLE_STAGE) + "/" + name; }

void call_wait_cycle(int seconds) {
  EXPECT_TRUE(
      vstest::scramble_file(lineconf::params({{"CLWT", std::to_string(seconds)}}), "LINEDEF.DTA"));
}

Node::Node(const std::function<void()>& prepare, std::vector<std::string> env, Config config)
    : node_(prepared(prepare, std::move(env), config)) {}

int Node::stop(int signal) {
  node_.child().kill(signal);
  const int code = node_.child().wait().code;
  node_.rest();
  return code;
}

std::string failure_after_stop(const std::string& output) {
  const std::size_t stop = output.find("the node is stopping");
  if (stop == std::string::npos) return "(no stop)";
  for (const char* word : {"fail", "error", "Error", "not started", "out of memory"})
    if (output.find(word, stop) != std::string::npos) return word;
  return "";
}

Client::Client() {
  open_ = OpnSesGSE(GSLIB_ADAPTER_LOCAL, "VSNODE", "TSCLIENT", 20, 1, 64, nullptr, 0, &s_);
}

Client::~Client() {
  if (s_ != 0) CloSesGS(s_);
}

int16_t Client::raw(int16_t function) {
  uint16_t len = 0;
  int16_t server_rc = 0;
  char out[16];
  return SrqRrsGSP(s_, "PHSERVER", function, nullptr, 0, out, 0, &len, &server_rc, nullptr);
}

Reply Client::ask(int16_t comp, uint16_t function,
                  const std::vector<std::pair<uint16_t, Bytes>>& elements) {
  std::vector<uint8_t> req(8 + 4096);
  const int16_t ts[4] = {-1, 0, 0, 0};
  std::memcpy(req.data(), ts, 8);
  HTLDS h = nullptr;
  TLDS_Open(nullptr, &h, 4096, req.data() + 8, TLDS_WRITE);
  TLDS_Append(nullptr, h, TSD_REQ, 2, &function);
  for (const auto& [type, data] : elements)
    TLDS_Append(nullptr, h, type, static_cast<uint16_t>(data.size()), data.data());
  uint16_t slen = 0;
  TLDS_Close(nullptr, h, &slen, nullptr);
  std::vector<uint8_t> out(8192);
  uint16_t len = 0;
  int16_t server_rc = 0;
  Reply r;
  r.rc = SrqRrsGSP(s_, "PHSERVER", comp, req.data(), static_cast<uint16_t>(8 + slen), out.data(),
                   static_cast<uint16_t>(out.size()), &len, &server_rc, nullptr);
  if (r.rc == 0 && len >= 8) read_elements(out.data() + 8, static_cast<uint16_t>(len - 8), r);
  return r;
}

Reply Client::attach(int16_t device) {
  const CSD_ATCHCMD_DATA cmd{device, 1, 1, 1};
  return ask(COMP_CS, CSF_ATTACH, {{CSD_ATCHCMD, bytes_of(cmd)}});
}

std::vector<std::vector<int16_t>> Client::table() {
  std::vector<std::vector<int16_t>> rows;
  const Reply r = ask(COMP_CS, CSF_SYSINFO, {{CSD_ATREQ, {}}});
  const Bytes* t = r.find(CSD_ATREP);
  if (t == nullptr || t->size() < 4) return rows;
  int16_t n = 0, k = 0;
  std::memcpy(&n, t->data(), 2);
  std::memcpy(&k, t->data() + 2, 2);
  for (int s = 0; s < n && 4u + (s + 1) * 34u <= t->size(); ++s) {
    std::vector<int16_t> row(17);
    std::memcpy(row.data(), t->data() + 4 + s * 34, 34);
    rows.push_back(row);
  }
  return rows;
}

int Client::attached() {
  int n = 0;
  for (const auto& row : table())
    for (int k = 4; k < 17; ++k) n += row[k] >= 0 ? 1 : 0;
  return n;
}

}  // namespace samplenode
