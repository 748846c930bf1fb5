// Runs a tiny REXX program on Regina whose call of the external function
// PROBE runs a step of the test while the program's variable pool is
// active: the bridge and the variable interface in REXX mode see that
// program's variables. Tests that include it link Regina::Regina.
#pragma once

#define INCL_RXSHV
#define INCL_RXFUNC
#include <gtest/gtest.h>
#include <rexxsaa.h>

#include <functional>
#include <string>

namespace apmfix {

namespace rexxrun_detail {
inline std::function<void()>*& body() {
  static std::function<void()>* b = nullptr;  // the step PROBE runs
  return b;
}
inline APIRET APIENTRY probe(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
  (*body())();
  result->strptr[0] = '0';
  result->strlength = 1;
  return 0;
}
}  // namespace rexxrun_detail

// Runs `source`, which calls PROBE, and answers the program's result.
inline std::string run_rexx(const std::string& source, std::function<void()> step) {
  static const bool registered =
      RexxRegisterFunctionExe("PROBE", rexxrun_detail::probe) == RXFUNC_OK;
  EXPECT_TRUE(registered);
  rexxrun_detail::body() = &step;
  std::string text = source;
  RXSTRING instore[2] = {};
  MAKERXSTRING(instore[0], text.data(), text.size());
  RXSTRING result = {};
  SHORT rc = 0;
  const LONG started =
      RexxStart(0, nullptr, "case.trx", instore, "CMD", RXCOMMAND, nullptr, &rc, &result);
  rexxrun_detail::body() = nullptr;
  EXPECT_EQ(started, 0) << source;
  std::string out = result.strptr != nullptr ? std::string(result.strptr, result.strlength) : "";
  if (result.strptr != nullptr) RexxFreeMemory(result.strptr);
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
  return out;
}

}  // namespace apmfix
