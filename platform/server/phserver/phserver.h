// PHSERVER: the Telephony Server host, a local server plug-in of the node
// (server name "PHSERVER", extended interface). Its reply codes and the
// "PARM=" keywords of its path statement.
#pragma once

// Reply codes of the host (GS reply code of a request it cannot pass on).
#define PHS_RC_NOT_ATTACHED 20 /* no instance of the component attached */
#define PHS_RC_INOPERATIVE 29  /* the attached instance became inoperative */
#define PHS_RC_UNAVAILABLE 32  /* the Telephony Server is not running */
#define PHS_RC_UNDELIVERED 33  /* not passed on, or its answer did not come */

// Result of init when the Telephony Server ran already in this process.
#define PHS_RC_ONCE 32

// Menu item of a Manage menu selection (-4305) that starts the message
// test: the selection map begins with the test command (msgtest.h).
#define PHS_MENU_MSGTEST 1

// "PARM=" keywords (blank-separated KEY=VALUE words, any case):
//   CFG=<file>      Telephony Server configuration (default "VSTS.CFG")
//   LINES=<n>       installed lines (default: the group's quantity)
//   NIFS=<n>        installed line interfaces (default: LINES)
//   NAME=<text>     Telephony Server name (default "PHSERVER")
//   LANG=<letter>   message language (default "screen_lang" of VSGBL.CFG, else E)
//   PREFIX=Y|N      show the message prefix (default N)
//   NETWORK=<text>  network name (default the node's NetBIOS name)
