// Runs a fixed set of calls against a scripted Telephony Server in its own
// process, so that a test can look at the API trace that TSAPI_TRACE (read
// once per process) gives. Prints "done" and ends with 0.
#include <cstdio>

#include "fakets.h"
#include "phapi.h"

using fakets::B;
using fakets::el;
using fakets::ret;

int main() {
  fakets::Server ts(fakets::open_steps(3, 2, "5551234"));
  const auto setparm = [](uint32_t parm) {
    return fakets::step(6, 16385, {el(10, B().u32(parm).u32(0)), el(13, B().u32(7))},
                        fakets::reply({ret(0), el(11, B().u32(0))}));
  };
  ts.expect({setparm(0x40005678), setparm(0x40008000),
             fakets::step(5, 8, {el(200, B().u16(4))}, fakets::refuse(33))});
  ts.expect(fakets::close_steps());
  int16_t s = 0, line = 3;
  char number[VA_NUMBERS_SIZE];
  if (VAopenE(&s, "CLIENT", ts.node().c_str(), &line, number, 0, 20, 1, 64, nullptr, 0) != 0)
    return 1;
  VA_PARM p{5, 0x40005678, 0, {}};
  p.value.number = 7;
  VAsetparm(s, &p);
  p.parm = 0x40008000;
  VAsetparm(s, &p);
  VAhang(s);
  VAgetS(1234, nullptr);
  VAgetS(7, nullptr);
  VAclose(s);
  if (!ts.verify().empty()) {
    std::fprintf(stderr, "%s", ts.verify().c_str());
    return 2;
  }
  std::printf("done\n");
  return 0;
}
