/* Named database locks (GetLokDA) that the executors and tools take on the
 * databases that decide what code runs: a state table's, and the action
 * databases'. */
#ifndef VS_DBLOCKS_H
#define VS_DBLOCKS_H

#define ST_LOCK_SUFFIX "l&sst"    /* a state table's lock: application name + suffix */
#define ACT_LOCK_SYSTEM "sacttbl" /* a load of the system's actions */
#define ACT_LOCK_USER "uacttbl"   /* a load of the user's actions */
#define ACT_LOCK_STORE "acttbl"   /* a store of an action database */

#endif
