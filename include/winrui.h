/* WINRUI32: the SNA LUA RUI interface (a stand-in, libwinrui32.so, entry
 * `RUI`). One verb record per call; a verb that cannot finish at once
 * returns with 0x40 in `flags2` and posts `post_handle` (a SYSK event) when
 * it has finished. The stand-in reaches the simulated host (hostsim.h). */
#ifndef VS_WINRUI_H
#define VS_WINRUI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUA_VERB_RUI 0x52 /* 'R' */
#define LUA_VERB_LENGTH 68

#define LUA_OPCODE_RUI_INIT 0x8001
#define LUA_OPCODE_RUI_TERM 0x8002
#define LUA_OPCODE_RUI_READ 0x8003
#define LUA_OPCODE_RUI_WRITE 0x8004

/* flags1 (flows asked for) and flags2 (flow read, asynchronous) */
#define LUA_FLOW_LU_NORM 0x01
#define LUA_FLOW_LU_EXP 0x02
#define LUA_FLOW_SSCP_NORM 0x04
#define LUA_FLOW_SSCP_EXP 0x08
#define LUA_NOWAIT 0x10
#define LUA_ASYNC 0x40

/* Return codes the engine acts on */
#define LUA_OK 0x0000
#define LUA_PRIM_PARM_CHECK 0x0100
#define LUA_PRIM_STATE_CHECK 0x0200
#define LUA_PRIM_CANCELLED 0x2100
#define LUA_PRIM_NOT_LOADED 0x04F0
#define LUA_PRIM_ABENDED 0x03F0
#define LUA_PRIM_FAILED 0x0F00 /* any other failure */
#define LUA_SEC_CANCELLED 0x80000000u
#define LUA_SEC_NO_SESSION 0x01000000u
#define LUA_SEC_NOT_ACTIVE 0x81000000u

/* Message types of a read request */
#define LUA_MT_LU_DATA 0x01
#define LUA_MT_SSCP_DATA 0x11
#define LUA_MT_BIND 0x31
#define LUA_MT_UNBIND 0x32
#define LUA_MT_SDT 0xA0
#define LUA_MT_CLEAR 0xA1
#define LUA_MT_SHUTD 0xC0
#define LUA_MT_BID 0xC8
#define LUA_MT_SIGNAL 0xC9

typedef struct LUA_VERB {
  uint16_t verb_code;   /* LUA_VERB_RUI */
  uint16_t verb_length; /* LUA_VERB_LENGTH */
  uint16_t prim_rc;
  uint32_t sec_rc;
  uint16_t opcode;
  char lu_name[8]; /* blank padded */
  uint16_t max_length;
  /* READ: the RU's length; more than max_length when it did not fit (only
   * max_length bytes are stored). WRITE: bytes to send. */
  uint16_t data_length;
  uint8_t* data_ptr;
  void* post_handle; /* CS_HANDLE */
  uint8_t th[6];
  uint8_t rh[3];
  uint8_t flags1;
  uint8_t message_type;
  uint8_t flags2;
} LUA_VERB;

typedef void (*LUA_RUI_FN)(LUA_VERB* verb);

#ifdef __cplusplus
}
#endif

#endif
