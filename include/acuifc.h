/* ACUIFC: one call-control layer over the trunk board's library (acuapi.h)
 * for the line and extension sub-servers, whatever signalling a port runs
 * (DPNSS or plain), and the switch routines that idle, loop, nail up and
 * connect trunk timeslots. Every routine takes the caller's PIB first and
 * traces into its trace (switch 6; parameter dumps also need switch 4).
 *
 * The callers' records are byte buffers with the offsets below; the layer
 * copies them into the library's blocks byte for byte. Results: 0, the
 * library's own result, or ACUIFC_BAD_DIGITS (-5), ACUIFC_NOT_DPNSS (-3),
 * ACUIFC_BAD_PORT (-4, a port outside the board caches). */
#ifndef VS_ACUIFC_H
#define VS_ACUIFC_H

#include <stdint.h>

#include "pib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ACUIFC_BAD_DIGITS (-5) /* address digits or transfer designation */
#define ACUIFC_NOT_DPNSS (-3)  /* transit on a port that does not run DPNSS */
#define ACUIFC_BAD_PORT (-4)   /* port outside the caches (0 to ACUIFC_PORTS - 1) */
#define ACUIFC_PORTS 160

/* Outbound (and enquiry) call record: the first 101 bytes are read. */
#define ACUIFC_OUT_SIZE 101
#define ACUIFC_OUT_HANDLE 16
#define ACUIFC_OUT_NET 20
#define ACUIFC_OUT_TS 24
#define ACUIFC_OUT_CNF 28
#define ACUIFC_OUT_COMP 32
#define ACUIFC_OUT_DEST 36
#define ACUIFC_OUT_ORIG 68
#define ACUIFC_OUT_ADDR_LEN 32
#define ACUIFC_OUT_OPTION 100
#define ACUIFC_OUT_COPIED 100 /* bytes copied into the library block */

/* Call details record (207 bytes). */
#define ACUIFC_DET_SIZE 207
#define ACUIFC_DET_HANDLE 16
#define ACUIFC_DET_TIMEOUT 20
#define ACUIFC_DET_VALID 24
#define ACUIFC_DET_STREAM 28
#define ACUIFC_DET_TS 32
#define ACUIFC_DET_CALLTYPE 36
#define ACUIFC_DET_COMP 40
#define ACUIFC_DET_DEST 44
#define ACUIFC_DET_ORIG 76
#define ACUIFC_DET_CONNECTED 108
#define ACUIFC_DET_REDIRECT 140
#define ACUIFC_DET_COPIED 172
#define ACUIFC_DET_CLC 172      /* u8 */
#define ACUIFC_DET_DIVERTED 173 /* char[32] */
#define ACUIFC_DET_DIVTYPE 205  /* i16: 0 none, 1, 2, 3 */

/* Transit message record (78 bytes, handed to the library as it is). */
#define ACUIFC_TRANSIT_SIZE 78
#define ACUIFC_TRANSIT_HANDLE 16
#define ACUIFC_TRANSIT_TIMEOUT 20
#define ACUIFC_TRANSIT_VALID 24
#define ACUIFC_TRANSIT_TEXT 28
#define ACUIFC_TRANSIT_TEXT_LEN 50

/* Transfer request (28 bytes): held call, enquiry call, designation. */
#define ACUIFC_XFER_SIZE 28
#define ACUIFC_XFER_HANDLEA 16
#define ACUIFC_XFER_HANDLEC 20
#define ACUIFC_XFER_DESIG 24
#define ACUIFC_DESIG_ORIG 31
#define ACUIFC_DESIG_TERM 32

/* Hold and reconnect request: only the handle is read. */
#define ACUIFC_REQ_SIZE 20
#define ACUIFC_REQ_HANDLE 16

/* Switch output record (24 bytes), as sw_set_output takes it. */
#define ACUIFC_SWOUT_SIZE 24

#define ACUIFC_API __attribute__((visibility("default")))

ACUIFC_API int32_t acul_call_openout(PIB* pib, void* out_call);
ACUIFC_API int32_t acul_call_enquiry(PIB* pib, void* out_call);
ACUIFC_API int32_t acul_call_details(PIB* pib, void* details);
ACUIFC_API int32_t acul_call_hold(PIB* pib, void* request);
ACUIFC_API int32_t acul_call_transfer(PIB* pib, void* transfer);
ACUIFC_API int32_t acul_call_reconnect(PIB* pib, void* request);
ACUIFC_API int32_t acul_call_gettransit(PIB* pib, void* transit);
ACUIFC_API int32_t acul_call_sendtransit(PIB* pib, void* transit);
ACUIFC_API int32_t acul_call_trace(PIB* pib, int32_t port, int32_t on_off);
ACUIFC_API int32_t acul_sw_set_idle(PIB* pib, int32_t port);
ACUIFC_API int32_t acul_sw_idle_net_ts(PIB* pib, int32_t port, int32_t ts);
ACUIFC_API int32_t acul_sw_set_sigsys(PIB* pib, int32_t port);
ACUIFC_API int32_t acul_sw_enable_net_ts(PIB* pib, int32_t port, int32_t net_ts, int32_t bus_ts);
ACUIFC_API int32_t acul_sw_nailup_sc_net_ts(PIB* pib, int32_t port, int32_t net_ts, int32_t scb_ts);
ACUIFC_API int32_t traceacucall(PIB* pib, const char* api_name, const void* block, int32_t size);
ACUIFC_API int32_t traceacuret(PIB* pib, const char* api_name, const void* block, int32_t size,
                               int32_t rc);

#ifdef __cplusplus
}  // extern "C"

#include "acuapi.h"
// The callers' records lead the library's blocks.
static_assert(ACUIFC_OUT_HANDLE == ACU_OPENOUT_HANDLE && ACUIFC_OUT_NET == ACU_OPENOUT_NET &&
              ACUIFC_OUT_TS == ACU_OPENOUT_TS && ACUIFC_OUT_CNF == ACU_OPENOUT_CNF &&
              ACUIFC_OUT_COMP == ACU_OPENOUT_COMP && ACUIFC_OUT_DEST == ACU_OPENOUT_DEST &&
              ACUIFC_OUT_ORIG == ACU_OPENOUT_ORIG &&
              ACUIFC_OUT_ORIG + ACUIFC_OUT_ADDR_LEN == ACUIFC_OUT_OPTION &&
              ACUIFC_OUT_OPTION + 1 == ACUIFC_OUT_SIZE);
static_assert(ACUIFC_DET_HANDLE == ACU_DETAILS_HANDLE && ACUIFC_DET_VALID == ACU_DETAILS_VALID &&
              ACUIFC_DET_DEST == ACU_DETAILS_DEST && ACUIFC_DET_REDIRECT == ACU_DETAILS_REDIRECT &&
              ACUIFC_DET_COPIED == ACU_DETAILS_COPIED &&
              ACUIFC_DET_DIVERTED == ACUIFC_DET_CLC + 1 &&
              ACUIFC_DET_DIVTYPE == ACUIFC_DET_DIVERTED + 32 &&
              ACUIFC_DET_DIVTYPE + 2 == ACUIFC_DET_SIZE);
static_assert(ACUIFC_TRANSIT_SIZE == ACU_TRANSIT_SIZE && ACUIFC_TRANSIT_TEXT == ACU_TRANSIT_TEXT &&
              ACUIFC_TRANSIT_VALID == ACU_TRANSIT_VALID &&
              ACUIFC_TRANSIT_TEXT + ACUIFC_TRANSIT_TEXT_LEN == ACUIFC_TRANSIT_SIZE);
static_assert(ACUIFC_XFER_HANDLEA == ACU_TRANSFER_HANDLEA &&
              ACUIFC_XFER_HANDLEC == ACU_TRANSFER_HANDLEC && ACUIFC_XFER_SIZE == ACU_TRANSFER_SIZE);
static_assert(ACUIFC_SWOUT_SIZE == ACU_SWOUT_SIZE && ACUIFC_PORTS == ACU_MAX_PORTS);
#endif

#endif /* VS_ACUIFC_H */
