/* greeter: an example client of the speech client API (SPAPI). It opens a
 * line of node VSNODE (line 8, or the line given) with the telephony API,
 * waits for a call, opens a speech session on the call through the speech
 * server "KQSERVER", speaks a text to the caller by text-to-speech with the
 * engine "eng1" and hangs up. It prints each step on a line of its own.
 *
 *   greeter [LINE [TEXT]]
 *
 * Exit codes: 0 a call was served, 1 a step failed (the line says which,
 * with the API's code). */
#include <stdio.h>
#include <stdlib.h>

#include "gslib.h"
#include "phapi.h"
#include "spapi.h"

#define NODE "VSNODE"
#define CLIENT "GREETER"
#define ENGINE "eng1"

static int failed(const char* step, int rc) {
  printf("%s failed: %d\n", step, rc);
  return 1;
}

/* Speaks `text` into the call on the telephony session: 0, or 1. */
static int speak(int16_t call, const char* text) {
  int16_t speech = -1;
  /* A speech session tied to the call's telephony session. */
  int16_t rc = KQopen(&speech, NULL, 0, NULL, CLIENT, call, CLIENT, NODE, GSLIB_ADAPTER_FIRST, 0, 1,
                      0, NULL, 0);
  if (rc != 0) return failed("KQopen", rc);
  int32_t tts = -1;
  rc = KQattachTTS(speech, ENGINE, NULL, 1, &tts);
  if (rc == 0) {
    printf("text-to-speech attached\n");
    rc = KQsayTTS(speech, tts, text, 0);
    if (rc == 0) printf("said: %s\n", text);
    KQfreeTTS(speech, tts);
  }
  KQclose(speech);
  return rc == 0 ? 0 : failed(tts < 0 ? "KQattachTTS" : "KQsayTTS", rc);
}

int main(int argc, char** argv) {
  int16_t line = (int16_t)(argc > 1 ? atoi(argv[1]) : 8);
  const char* text = argc > 2 ? argv[2] : "Hello from the speech client.";
  int16_t call = 0;
  char number[VA_NUMBERS_SIZE] = {0};
  void* buffer = NULL;
  setvbuf(stdout, NULL, _IOLBF, 0);
  int16_t rc =
      VAopenE(&call, CLIENT, NODE, &line, number, GSLIB_ADAPTER_FIRST, 20, 1, 0, &buffer, 0);
  if (rc != 0) return failed("VAopenE", rc);
  printf("waiting for a call on line %d\n", line);
  char numbers[VA_NUMBERS_SIZE] = {0};
  rc = VAwaitC(call, 1, numbers);
  int result = rc == 0 ? 0 : failed("VAwaitC", rc);
  if (result == 0) {
    printf("call from %s\n", numbers);
    result = speak(call, text);
    rc = VAhang(call);
    if (rc != 0 && result == 0) result = failed("VAhang", rc);
    if (result == 0) printf("hung up\n");
  }
  VAclose(call);
  return result;
}
