/* A header for C clients too. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
int low_value(void);
#ifdef __cplusplus
}
#endif
