/* A telephony session on line 1 and a node-management query on node
 * VSNODE, in C; prints each result on one line. */
#include <stdio.h>

#include "nodap.h"
#include "phapi.h"

int main(void) {
  int16_t session = 0;
  int16_t line = 1;
  char number[VA_NUMBERS_SIZE] = {0};
  void* buffer = NULL;
  const int16_t open =
      VAopenE(&session, "KITAPP", "VSNODE", &line, number, 150, 20, 1, 0, &buffer, 0);
  const int16_t close = open == 0 ? VAclose(session) : -99;
  int16_t handle = 0;
  const int32_t nm = OpnSesNM(&handle, "KITOPER", "VSNODE", NULL, 1, 64, 20);
  void* paths = NULL;
  const int32_t query = QueryServerPathInfo(handle, "VSNODE", &paths);
  CloSesNM(handle);
  printf("VAopenE %d line %d VAclose %d OpnSesNM %d QueryServerPathInfo %d\n", open, line, close,
         (int)nm, (int)query);
  return 0;
}
