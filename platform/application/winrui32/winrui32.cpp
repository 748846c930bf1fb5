// WINRUI32 stand-in: the RUI entry over the simulated host.
#include "hostsim.h"
#include "modbind.h"
#include "winrui.h"

extern "C" void RUI(LUA_VERB* verb) { hsim_rui(verb); }
VS_PLUGIN_EXPORT(RUI, LUA_RUI_FN);
