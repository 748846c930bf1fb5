// A small executor for the tests: links the application manager through
// its three libraries and runs one command per line of standard input,
// answering one line each.
//   attach NAME        apm_block_attach, running -> "attach <rc>"
//   ringwait MS        the log hook's lock wait  -> "ringwait"
//   lock / unlock      "QX_TMEC.SEM"             -> "locked <1|0>" / "unlocked"
//   log TEXT           vmsmlog(TEXT, null)       -> "logged"
//   stat ATTR TEXT     vmsSetApplSessStat        -> "stat <rc>"
//   open NODE LINE     VAopenE                   -> "open <rc> <line>"
//   wcal RINGS SECS    vmsmwcal                  -> "wcal <rc> <numbers>"
//   close              VAclose                   -> "closed <rc>"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "apm.h"
#include "phapi.h"

namespace {

void say(const std::string& s) { std::cout << s << std::endl; }

void open_line(std::istringstream& in) {
  std::string node;
  int line = 0;
  in >> node >> line;
  int16_t session = 0;
  auto l = static_cast<int16_t>(line);
  char number[VA_NUMBERS_SIZE] = {};
  void* buffer = nullptr;
  // No reply limit: a wait for a call takes the line its 10 s cycle.
  const int16_t rc =
      VAopenE(&session, vcb->client, node.c_str(), &l, number, 0, 0, 1, 0, &buffer, 0);
  if (rc == 0) vcb->tel_session = session;
  say("open " + std::to_string(rc) + " " + std::to_string(l));
}

void serve(const std::string& cmd, std::istringstream& in) {
  if (cmd == "attach") {
    std::string name;
    in >> name;
    const CS_RC rc = apm_block_attach(name.c_str());
    // Running, as an executor reports itself.
    if (rc == CS_RC_OK && apm_block_lock(CS_WAIT_FOREVER)) {
      sessblk_post16(ptmec, SESSBLK_STATUS, SESSBLK_RUNNING);
      apm_block_unlock();
    }
    say("attach " + std::to_string(rc));
  } else if (cmd == "ringwait") {
    int ms = 0;
    in >> ms;
    apm_test_set_ring_wait(ms);
    say("ringwait");
  } else if (cmd == "lock") {
    say("locked " + std::to_string(apm_block_lock(CS_WAIT_FOREVER)));
  } else if (cmd == "unlock") {
    apm_block_unlock();
    say("unlocked");
  } else if (cmd == "log") {
    std::string id;
    std::getline(in >> std::ws, id);
    vmsmlog(id.c_str(), nullptr);
    say("logged");
  } else if (cmd == "stat") {
    int attr = 0;
    std::string text;
    in >> attr;
    std::getline(in >> std::ws, text);
    say("stat " + std::to_string(vmsSetApplSessStat(static_cast<int16_t>(attr), text.c_str())));
  } else if (cmd == "open") {
    open_line(in);
  } else if (cmd == "wcal") {
    int rings = 0, seconds = 0;
    in >> rings >> seconds;
    char numbers[VA_NUMBERS_SIZE] = {};
    const int16_t rc = vmsmwcal(static_cast<int16_t>(rings), numbers, seconds);
    say("wcal " + std::to_string(rc) + " " + numbers);
  } else if (cmd == "close") {
    say("closed " + std::to_string(VAclose(vcb->tel_session)));
    vcb->tel_session = 0;
  } else {
    say("unknown " + cmd);
  }
}

}  // namespace

int main() {
  VCB* b = vmsmgetvcb();
  b->language = 'e';
  std::snprintf(b->client, sizeof b->client, "APMX%d", static_cast<int>(getpid() % 100000));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "exit") break;
    serve(cmd, in);
  }
  apm_block_detach();
  return 0;
}
