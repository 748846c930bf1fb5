/* The example client of the telephony API: it opens line 1 of node VSNODE
 * (or the line given), waits for a call, plays the greeting from the voice
 * database PROMPTS, collects the caller's digits up to "#", records the
 * caller into the segment MESSAGE and hangs up. It prints each step on a
 * line of its own.
 *
 *   sampleclient [LINE]
 *
 * Exit codes: 0 a call was served, 1 a step failed (the line says which,
 * with the API's error codes). */
#include <stdio.h>
#include <stdlib.h>

#include "gslib.h"
#include "phapi.h"

#define NODE "VSNODE"
#define DATABASE "PROMPTS"

/* Prints the failed step with the API's error codes: 1. */
static int failed(const char* step, int rc) {
  printf("%s failed: %d (server error %d, network error %d, API error %d)\n", step, rc,
         va_srverrF(), va_neterrF(), va_apierrF());
  return 1;
}

/* The play list of one segment of the voice database. */
static int segment(int16_t session, const char* key) {
  const int16_t rc = VAinitFL(session);
  return rc != 0 ? rc : VAaddFL(session, NODE, DATABASE, key);
}

/* One call on the open session: 0, or 1 when a step failed. */
static int serve_call(int16_t session) {
  char numbers[VA_NUMBERS_SIZE] = {0};
  int16_t rc = VAwaitC(session, 1, numbers);
  if (rc != 0) return failed("VAwaitC", rc);
  printf("call from %s\n", numbers);

  rc = segment(session, "GREETING");
  if (rc == 0) rc = VAplayV(session, 0);
  if (rc != 0 && rc != 1) return failed("play GREETING", rc); /* 1: keys pressed meanwhile */
  printf("played GREETING\n");

  char digits[16] = {0};
  rc = VAgetD(session, 8, '#', 10, digits);
  if (rc < 0) return failed("VAgetD", rc);
  for (char* d = digits; *d != '\0'; ++d)
    if (*d == '#') *d = '\0';
  printf("digits %s\n", digits);

  int16_t seconds = 0;
  int32_t bytes = 0;
  rc = segment(session, "MESSAGE");
  if (rc == 0) rc = VArecV(session, 3, 0, 0, &seconds, &bytes);
  if (rc < 0) return failed("record MESSAGE", rc);
  printf("recorded MESSAGE: %ld bytes\n", (long)bytes);

  rc = VAhang(session);
  if (rc != 0) return failed("VAhang", rc);
  printf("hung up\n");
  return 0;
}

int main(int argc, char** argv) {
  int16_t line = (int16_t)(argc > 1 ? atoi(argv[1]) : 1);
  int16_t session = 0;
  char number[VA_NUMBERS_SIZE] = {0};
  void* buffer = NULL;
  setvbuf(stdout, NULL, _IOLBF, 0);
  const int16_t rc =
      VAopenE(&session, "SAMPLECL", NODE, &line, number, GSLIB_ADAPTER_FIRST, 20, 1, 0, &buffer, 0);
  if (rc != 0) return failed("VAopenE", rc);
  printf("waiting for a call on line %d\n", line);
  const int result = serve_call(session);
  VAclose(session);
  return result;
}
