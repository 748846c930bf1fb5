/* sessions: an example of the installation and service tools' model
 * library (INSTALLR, installr.h). In an installation directory it lists
 * the session monitor's sessions of "SESMON.CFG", or adds one and writes
 * the file again (the old one kept as "SESMON.BAK"); the node reads the
 * file at its next start.
 *
 *   sessions                                 NAME STARTUP_FILE PROGRAM, a line each
 *   sessions add NAME STARTUP_FILE [PROGRAM] adds a session (PROGRAM: its
 *                                            executor, else the file's own)
 * Exit codes: 0, 1 usage, 2 the file cannot be read, 3 the session is not
 * added or the file not written (the library's reason is printed). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installr.h"
#include "textpars.h"

static void release(SETUP_STATUS* s) {
  s_unload_dbl_list((DBL_ITEM*)s->exec_list);
  s_unload_dbl_list((DBL_ITEM*)s->preload_list);
  unload_var_list(s->global_vars);
  if (s->parser != NULL) GCFG_Close(s->parser);
  free(s);
}

static int failed(SETUP_STATUS* s, const char* what, int code) {
  fprintf(stderr, "sessions: %s: %s %s\n", what, s->error_text, s->error_text2);
  release(s);
  return code;
}

int main(int argc, char** argv) {
  const int add = argc >= 4 && argc <= 5 && strcmp(argv[1], "add") == 0;
  if (argc != 1 && !add) {
    fputs("usage: sessions | sessions add NAME STARTUP_FILE [PROGRAM]\n", stderr);
    return 1;
  }
  SETUP_STATUS* s = init_setup_status();
  if (s == NULL) return 2;
  if (load_sessmon_config(s) != 0) return failed(s, "SESMON.CFG cannot be read", 2);
  if (add) {
    if (is_name_in_execlist(argv[2], s->exec_list, NULL))
      return failed(s, "a session of that name exists", 3);
    if (store_run_appl(s, &s->exec_list, argc == 5 ? argv[4] : "", argv[2], argv[3], 0, 2,
                       s->exec_appmgr_index) != 0 ||
        write_sessmon_config(s) != 0)
      return failed(s, "the session is not added", 3);
    printf("added %s\n", argv[2]);
  } else {
    printf("executor %s\n", s->exec_program);
    for (const EXEC_ENTRY* e = s->exec_list; e != NULL; e = e->next)
      printf("%s %s %s\n", e->name, e->startup_file, e->program[0] != '\0' ? e->program : "-");
  }
  release(s);
  return 0;
}
