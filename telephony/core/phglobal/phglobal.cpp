// PHGLOBAL: the exported global data of the Telephony Server. All values
// start zero; the host and the initialiser fill them.
#include "phglobal.h"

extern "C" {

uint16_t usNumSessions;
uint16_t usInstalledLines;
uint16_t usInstalledNIFs;
char pszCfgFile[32];
char pszTSName[16];
char pszMsgLang[16];
int32_t bShowMsgPrefix;
char pszZOZNode[10];
char pszZOZNetwork[20];
void* ppathtab;
CS_HANDLE hsemLineStats;

uint16_t ausCompInstances[TS_NUM_COMPONENTS];

SESSRVROW* SesSrvTbl;
void* gbl_async_data;
TS_STO_STATUS* gbl_sto_data;
int32_t* gbl_sti_data;
TS_LISTEN* ts_listen_table;
int16_t* psHook_state_table;
TS_LINESTATS* pLineStats;
TS_STOPREQ* pszFuncTable[TS_NUM_COMPONENTS];

}  // extern "C"
