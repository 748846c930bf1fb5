/* notes: an example client of the application data client library
 * (APSCL). It keeps short notes under a key in the user database
 * "NOTES.DAT" of node VSNODE, through the application data server
 * "APPSTOR" that the sample node runs, from any directory of any machine
 * that reaches the node's port.
 *
 *   notes put KEY TEXT     adds the note, or replaces the one under KEY
 *   notes get KEY          prints the note under KEY
 *   notes list             prints every key
 * Exit codes: 0, 1 usage, 2 the server cannot be reached, 3 no note under
 * KEY, 4 the server refused the request (its code is printed). */
#include <stdio.h>
#include <string.h>

#include "apscl.h"

#define NOTES "NOTES.DAT"
#define KEY_LENGTH 16
#define NOTE_LENGTH 80

static int refused(const char* what, int16_t rc) {
  fprintf(stderr, "notes: %s: the server answered %d\n", what, rc);
  return 4;
}

/* Adds the note, or replaces the one under the key. */
static int put(int16_t h, const char* key, const char* text) {
  const int32_t length = (int32_t)strlen(text);
  /* The database is made under its exclusive lock, the first time. */
  VADReply reply = NULL;
  int16_t rc = VADQueryDBProperties(h, NOTES, VAD_ACCESS_EXCLUSIVE, &reply);
  if (rc == VAD_RC_NO_DB) rc = VADCreateDB(h, NOTES, KEY_LENGTH, NOTE_LENGTH);
  VADReleaseDBAccess(h, NOTES, NULL);
  if (rc != 0) return refused("create " NOTES, rc);
  /* The record is added or replaced under its exclusive lock. */
  rc = VADQueryDBRECProperties(h, NOTES, key, NOTE_LENGTH, VAD_ACCESS_EXCLUSIVE, &reply);
  if (rc == VAD_RC_NOT_FOUND)
    rc = VADCreateDBRECProperties(h, NOTES, key, length, text);
  else if (rc == 0)
    rc = VADSetDBRECProperties(h, NOTES, key, length, text);
  VADReleaseDBAccess(h, NOTES, key);
  if (rc != 0) return refused("write the note", rc);
  printf("kept %s\n", key);
  return 0;
}

static int get(int16_t h, const char* key) {
  VADReply reply = NULL;
  const int16_t rc = VADQueryDBRECProperties(h, NOTES, key, NOTE_LENGTH, VAD_ACCESS_NONE, &reply);
  if (rc == VAD_RC_NOT_FOUND || rc == VAD_RC_NO_DB) {
    fprintf(stderr, "notes: no note under %s\n", key);
    return 3;
  }
  if (rc != 0) return refused("read the note", rc);
  const VADRpRecord* record = (const VADRpRecord*)reply;
  printf("%s: %.*s\n", record->key, (int)record->n, (const char*)(record + 1));
  return 0;
}

static int list(int16_t h) {
  VADReply reply = NULL;
  /* Every key from the blank on, at most 100. */
  const int16_t rc = VADQueryDBRECInfo(h, NOTES, " ", VAD_OP_GE, 100, &reply);
  if (rc == VAD_RC_NOT_FOUND || rc == VAD_RC_NO_DB) return 0;
  if (rc != 0) return refused("list the notes", rc);
  const VADRpKeys* keys = (const VADRpKeys*)reply;
  const char* key = (const char*)(keys + 1);
  for (int32_t i = 0; i < keys->count; ++i, key += VAD_KEY_LEN) printf("%.*s\n", VAD_KEY_LEN, key);
  return 0;
}

int main(int argc, char** argv) {
  const int put_args = argc == 4 && strcmp(argv[1], "put") == 0;
  const int get_args = argc == 3 && strcmp(argv[1], "get") == 0;
  const int list_args = argc == 2 && strcmp(argv[1], "list") == 0;
  if (!put_args && !get_args && !list_args) {
    fputs("usage: notes put KEY TEXT | notes get KEY | notes list\n", stderr);
    return 1;
  }
  int16_t h = 0;
  const int16_t rc = OpnSesVAD(&h, "VSNODE");
  if (rc != 0) {
    fprintf(stderr, "notes: node VSNODE's APPSTOR cannot be reached (%d)\n", rc);
    return 2;
  }
  const int code = put_args ? put(h, argv[2], argv[3]) : get_args ? get(h, argv[2]) : list(h);
  CloSesVAD(h);
  return code;
}
