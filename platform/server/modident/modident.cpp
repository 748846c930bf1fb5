// MODIDENT stand-in: names of the node's steps by progress code.
#include "modident.h"

#include <cstdio>

#include "modbind.h"
#include "pathent.h"

namespace {

struct Row {
  int32_t code;
  const char* text;
};

constexpr Row kRows[] = {
    {PE_PROG_START_THREAD, "start_thread"},
    {PE_PROG_SEND, "send_LAN / send_TCPIP"},
    {PE_PROG_CONNECT, "conn_LAN / conn_TCPIP"},
    {PE_PROG_RECEIVE, "receive_LAN / receive_TCPIP"},
    {PE_PROG_CANCEL_LAN, "cancel_LAN"},
    {PE_PROG_HANG_UP, "terminate_conn / terminate_TCPIP"},
    {PE_PROG_DELETE_NAME, "delete_name"},
    {PE_PROG_ADD_NAME, "add_name"},
    {PE_PROG_LISTEN, "wait_for_conn"},
    {PE_PROG_RESET_LAN, "reset_LAN"},
    {PE_PROG_REQ_LOOP, "netb_req / tcpip_req"},
    {PE_PROG_GOTO_SERVER, "goto_server"},
    {PE_PROG_GET_SERVER, "get_server"},
    {PE_PROG_FREE_SERVER, "free_server"},
    {PE_PROG_NODE_MANAGE, "node_manage"},
    {PE_PROG_STOP_SERV, "stop_serv"},
    {PE_PROG_STOP_REQ, "stop_req"},
    {PE_PROG_CANCEL_SERV, "cancel_serv"},
    {PE_PROG_CANCEL_REQ, "cancel_req"},
    {PE_PROG_PATH_TRACE, "path_trace"},
    {PE_PROG_SHUTDOWN, "sys_shutdown"},
    {PE_PROG_STATS_OUT, "stats_out"},
    {PE_PROG_CALL_NETMGR, "goto_server: local server netmgr"},
    {PE_PROG_CALL_SERVER, "goto_server / fp_server: local server"},
    {PE_PROG_CALL_SIMPLE, "goto_server: simple local server"},
    {PE_PROG_LOCAL_START, "main: local server start"},
    {PE_PROG_LOCAL_TERM, "sys_shutdown: local server term"},
    {PE_PROG_MAIN, "main"},
    {PE_PROG_NODE_MANAGE2, "node_manage (second step)"},
    {PE_PROG_CANCEL_SERV2, "cancel_serv (second step)"},
    {PE_PROG_CANCEL_SERV3, "cancel_serv (third step)"},
    {PE_PROG_DETACH, "detach_server"},
    {PE_PROG_ATTACH, "attach_server"},
    {PE_PROG_ATTACH2, "attach_server: start"},
    {PE_PROG_GET_BIND_SLOT, "get_bind_slot"},
    {PE_PROG_FREE_BIND_SLOT, "free_bind_slot"},
    {PE_PROG_DETACH2, "detach_server: term"},
    {PE_PROG_ATTACH3, "attach_server (third step)"},
    {PE_PROG_GET_LOCL_SERV, "get_locl_serv_path"},
    {PE_PROG_CAN_SERV_PATHS, "can_serv_paths"},
    {PE_PROG_START_LCL_SRV, "start_lcl_srv_paths"},
    {PE_PROG_CANCEL_FP_REQ, "cancel_fp_req"},
    {PE_PROG_ZOZ_FILE, "zoz_file"},
    {PE_PROG_NODAP_FUNC, "nodap_func"},
};

}  // namespace

extern "C" const char* get_mod_id(int32_t progress_code) {
  for (const Row& r : kRows)
    if (r.code == progress_code) return r.text;
  thread_local char unknown[32];
  std::snprintf(unknown, sizeof unknown, "unknown (%d)", static_cast<int>(progress_code));
  return unknown;
}
VS_PLUGIN_EXPORT(get_mod_id, GET_MOD_ID_FN);
