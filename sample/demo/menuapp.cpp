// menuapp: writes the state table MENU, the example of
// docs/writing-applications.md, into the data directory of node VSNODE (the
// node table of the current directory), with the definition of the one
// system action it uses beyond the demonstration's ten (Get_a_Tone,
// "/11"). MENU answers and plays the greeting as its menu; key 1 plays
// "one", key 2 "two", then "goodbye" and it hangs up; another key plays the
// menu again, no key for ten seconds says goodbye. Its REXX twin is
// MENU.trx.
//
//   menuapp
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

// Play_Voice of a segment of the sample's SYSTM_US.SEG: its parameters.
std::vector<Parm> segment(const char* key) {
  return {{'C', kNode}, {'C', "SYSTM_US.SEG"}, {'C', key}};
}

// Results: Wait_for_Call 0 a call; Play_Voice 0 played, 1 a key ended it,
// 2 no such segment, 14 hang-up; Get_a_Tone 0 to 9 the digit, 10 "*",
// 11 "#", 12 and 13 time-out, 14 hang-up. An edge not given is -2.
std::vector<Step> table() {
  constexpr int16_t kError = ST_EDGE_ERROR;
  std::vector<std::pair<int, int16_t>> any_key;
  for (int r = 0; r <= 11; ++r) any_key.emplace_back(r, 2);
  any_key.insert(any_key.end(), {{1, 4}, {2, 5}, {12, 6}, {13, 6}, {14, 7}});
  return {
      {1, "/01", {}, {{0, 2}}},
      {2, "/08", segment("GREETING"), {{2, kError}, {14, 7}}},
      {3, "/11", {}, any_key},
      {4, "/08", segment("DIGIT1"), {{0, 6}, {1, 6}, {2, kError}, {14, 7}}},
      {5, "/08", segment("DIGIT2"), {{0, 6}, {1, 6}, {2, kError}, {14, 7}}},
      {6, "/08", segment("GOODBYE"), {{2, kError}, {14, 7}}},
      {7, "/09", {}, {{0, 1}}},
  };
}

int16_t write_all(int16_t h) {
  std::vector<ACTREC> added{appwrite::system_action(*sysact::find("Get_a_Tone"))};
  if (int16_t rc = appwrite::actions(h, "SYSACT.TBe", added); rc != 0) return rc;
  return appwrite::table(h, "MENU", table());
}

}  // namespace

int main() { return appwrite::write_to_node("menuapp", "MENUAPP", kNode, write_all); }
