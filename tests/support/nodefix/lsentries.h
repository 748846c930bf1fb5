// The entries of a local server plug-in of the extended interface, as a
// test binds them in-process through the node's plug-in binder:
//
//   vs::Plugin<lsentries::Entries> plugin("SESMON", lsentries::kEntries);
//   (*plugin).init(1, flags, nullptr, &entry);
#pragma once

#include <array>

#include "locsrv.h"
#include "modbind.h"

namespace lsentries {

struct Entries {
  LS_INIT_FN init;
  LS_START_FN start;
  LS_SERVER_FN server;
  LS_TERM_FN term;
  LS_DUMP_FN dump;
  LS_INITUI_FN InitUI;
  LS_MANAGE_FN Manage;
};
constexpr std::array kEntries{
    vs::entry<&Entries::init>("init"),     vs::entry<&Entries::start>("start"),
    vs::entry<&Entries::server>("server"), vs::entry<&Entries::term>("term"),
    vs::entry<&Entries::dump>("dump"),     vs::entry<&Entries::InitUI>("InitUI"),
    vs::entry<&Entries::Manage>("Manage")};

}  // namespace lsentries
