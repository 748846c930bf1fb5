/* Entry types of the test plug-ins s2plug_a and s2plug_b: many plug-ins
 * export these names, so loaders bind them by name. */
#ifndef VS_S2PLUG_H
#define VS_S2PLUG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*PLUG_INIT_FN)(void);
typedef const void* (*PLUG_SELF_FN)(void);
typedef int32_t (*PLUG_ADD_FN)(int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif
