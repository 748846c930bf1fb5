// demoapp: writes the sample installation's demonstration application into
// the data directory of node VSNODE (the node table of the current
// directory): the definitions of every system action (docs/actions.md), the
// state table DEMO, the voice logic module WELCOME (the greeting and the
// number 42) in SYSTM_US.VLM and the user database CALLERS.DAT. Its segments are imported by
// voicedb, its REXX twin is DEMO.trx and the startup files LINE1.CTL and LINE2.CTL.
//
//   demoapp
// Exit codes: 0, 1 the node's data directory cannot be reached, 2 a file
// cannot be written.
#include <string>
#include <vector>

#include "appwrite.h"
#include "dbifc.h"

namespace {

using appwrite::Parm;
using appwrite::Step;

constexpr char kNode[] = "VSNODE";
constexpr char kSegments[] = "SYSTM_US.SEG";

// Every system action of VERBS, as the executors find them: numbered from
// 1 without a gap (the REXX executor names them in order). The table uses
// the first ten.
std::vector<ACTREC> actions() {
  std::vector<ACTREC> out;
  for (const sysact::Action& a : sysact::kActions) out.push_back(appwrite::system_action(a));
  return out;
}

// Answers, greets, takes the caller's keys up to "#", keeps them in
// CALLERS.DAT and reads them back, records the caller's message for up to
// ten seconds in place of the last caller's on the same line (the segment
// MESSAGE<line>: callers on other lines at the same time keep theirs),
// plays it back and hangs up; then waits for the next call.
std::vector<Step> table() {
  const Parm message{'V', "message"};
  return {
      {1, "/01", {}, {{0, 2}}},
      {2, "/02", {{'C', "WELCOME"}, {'C', "Y"}}, {}},
      {3, "/03", {}, {}},
      {4,
       "/04",
       {{'C', kNode}, {'C', "CALLERS.DAT"}, {'V', "last_dtmf_data"}, {'V', "last_dtmf_data"}},
       {}},
      {5,
       "/05",
       {{'C', kNode}, {'C', "CALLERS.DAT"}, {'V', "last_dtmf_data"}, {'C', "readback"}},
       {}},
      {6, "/10", {message, {'C', "MESSAGE"}, {'V', "voice_line"}}, {}},
      {7, "/06", {{'C', kNode}, {'C', kSegments}, message}, {}},
      {8, "/07", {{'C', kNode}, {'C', kSegments}, message, {'C', "10"}}, {}},
      {9, "/08", {{'C', kNode}, {'C', kSegments}, message}, {}},
      {10, "/09", {}, {{0, 1}}},
  };
}

int16_t write_all(int16_t h) {
  if (int16_t rc = appwrite::actions(h, "SYSACT.TBe", actions()); rc != 0) return rc;
  if (int16_t rc = appwrite::table(h, "DEMO", table()); rc != 0) return rc;
  using namespace appwrite;
  const std::string welcome = record(voice("GREETING") + number("42"));
  if (int16_t rc = module(h, "SYSTM_US.VLM", "WELCOME", 1, 5, welcome); rc != 0) return rc;
  const int16_t rc = CreateDA(h, "CALLERS.DAT", 4, 64, 0);
  return rc == DBIFC_RC_FILE_EXISTS ? 0 : rc;
}

}  // namespace

int main() { return appwrite::write_to_node("demoapp", "DEMOAPP", kNode, write_all); }
