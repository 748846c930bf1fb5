/* REXX programs the session monitor preloads: each one restored to text as
 * an owner-only file "<APPL>.trx" of this directory of the installation
 * directory, which every REXX executor adds to its macro space when it
 * starts and runs before any program file. */
#ifndef VS_RXPRELOAD_H
#define VS_RXPRELOAD_H

#define RX_PRELOAD_DIR "RXPRELOAD"

#endif
