// RX-RUN: runs one REXX voice application for one telephone session.
//   rx-run SESSION_MONITOR <session block>   started by the session monitor
//   rx-run <startup file> x y [suffix [errormode trace]] [-l log]
#include "rxrun.h"

int main(int argc, char** argv) { return rxrun::main(argc, argv); }
