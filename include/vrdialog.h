/* The VR dialog engine of VERBS: spoken dialogs on the Telephony Server's
 * discrete-word recogniser. A dialog action creates a context, hands it a
 * prompt callback, runs a question (vr_ask) or a digit collection and its
 * confirmation (vr_collect, vr_confirm) and turns the outcome into its
 * result (vr_report). The context and the result records hold pointers and
 * never leave the process: these are native declarations, no byte layout.
 * Every operation checks the context's magic and returns 1 for a null or
 * invalid context. One thread uses a context. */
#ifndef VS_VRDIALOG_H
#define VS_VRDIALOG_H

#include <stdint.h>

#include "phapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VR_MAGIC 0x476C4362u
#define VR_LABEL_LEN 21 /* a label text and its NUL */
#define VR_WORD_LABELS 36
#define VR_CANDIDATES 3
#define VR_GROUPS 32
#define VR_LIST_SLOTS 32

/* Choice flags of a result record: the chosen candidate, and two marks. */
#define VR_CHOICE_INDEX 0x0Fu
#define VR_NEEDS_CONFIRMING 16u
#define VR_CONFIRMED 32u

/* Statuses of a result record. */
#define VR_ST_ACCEPTED 100
#define VR_ST_TOO_CLOSE 101
#define VR_ST_NO_MATCH 102
#define VR_ST_TOO_EARLY 103
#define VR_ST_TOO_QUIET 104
#define VR_ST_SILENCE 105
#define VR_ST_ERROR 107
#define VR_ST_HUNG_UP 108

/* Error record kinds. */
#define VR_ERR_RECOGNITION 1
#define VR_ERR_MEMORY 2
#define VR_ERR_PROMPT 8
#define VR_ERR_NO_ASK 10
#define VR_ERR_NO_SLOT 11
#define VR_ERR_NO_COLLECTION 12
#define VR_ERR_NO_LIST 13
#define VR_ERR_STATE 100

/* Links of a circular list with a sentinel head; a result record starts
 * with them. */
typedef struct VR_LINK {
  struct VR_LINK* next;
  struct VR_LINK* prev;
} VR_LINK;

typedef struct VR_CANDIDATE {
  int32_t score;
  char label[22];
} VR_CANDIDATE;

/* One recognised word. */
typedef struct VR_RESULT {
  VR_LINK link;
  uint32_t choice;
  uint32_t status;
  int32_t threshold;
  int32_t separation;
  VR_CANDIDATE cand[VR_CANDIDATES]; /* the best first */
  char annotation[64];
} VR_RESULT;

/* The prompt callback: (user data, kind, label or null, index) -> 0 played;
 * 14 the caller hung up; other values a failure. Kinds: 0 sounds (1 the
 * buzzer, 2 arm the beep before the next recognition, 3 the start sound, 4
 * the end sound), 1 the request to repeat a word, 2 numbered prompts. */
typedef int16_t (*VR_CALLBACK)(uint32_t user, int32_t kind, const char* label, int32_t index);

struct vr_ask_record;
struct vr_collection;

typedef struct vr_context {
  uint32_t magic;
  void* link;
  uint32_t err_location;
  uint32_t err_kind;
  uint32_t err_detail;
  int32_t session;
  int32_t vocab_info[2];
  int32_t dialog;
  uint32_t yes_no_vocab;
  uint32_t digits_vocab;
  char spare[8];
  char labels[VR_WORD_LABELS][VR_LABEL_LEN];
  char yes_word[VR_LABEL_LEN];
  char no_word[VR_LABEL_LEN];
  char stop_word[VR_LABEL_LEN];
  char nomatch_word[VR_LABEL_LEN];
  char annotation[64];
  uint32_t user;
  VR_CALLBACK callback;
  int64_t problem_stamp; /* milliseconds of the engine clock */
  int32_t problem_count;
  int32_t problem_min_interval;   /* hundredths */
  int32_t problem_reset_interval; /* hundredths */
  int32_t problem_limit;
  int32_t busy;
  uint8_t used_up;
  uint8_t quiet;
  uint8_t louder_explained;
  uint8_t tone_explained;
  uint8_t yes_no_explained;
  int32_t answer_time; /* hundredths */
  VR_LINK keep;
  struct vr_ask_record* ask;
  struct vr_collection* collection;
} vr_context;

/* The engine clock: milliseconds of a monotonic clock. Null restores it;
 * tests inject their own. */
typedef int64_t (*VR_CLOCK)(void);
void vr_set_clock(VR_CLOCK clock);

/* The recogniser's information: 0; 5 no recogniser (server detail 14);
 * 15 another failure (reported). */
int16_t vr_query(int16_t session, int32_t* threshold, int32_t* separation, int32_t* vocabularies);
vr_context* vr_create(int16_t session, int32_t info0, int32_t info1);
int16_t vr_set_callback(vr_context* c, uint32_t user, VR_CALLBACK callback);
int16_t vr_destroy(vr_context* c);

/* One recognition and its judgement: 2 error; 3 accepted; 4 uncertain; 5
 * no match; 6 nothing said in time; 7 spoke too early; 8 too quiet; 31 the
 * caller hung up while answering (mode 1). */
int16_t vr_recognise(vr_context* c, uint32_t vocab, int32_t mode, const char* nomatch,
                     int32_t hundredths, VR_RESULT* r);
/* A recognition problem of kind 5, 7 or 8: 9 listen again, 10 ask again, 11
 * too many, 2 error, 1 another kind. */
int16_t vr_problem(vr_context* c, int32_t kind);
/* 12 the caller is there, 13 nobody, 2 error. */
int16_t vr_wait_speech(vr_context* c);
/* One question; `answer` holds VR_LABEL_LEN bytes. */
int16_t vr_ask(vr_context* c, const char* label, int32_t prompt, char* answer);
/* The confirmation of the uncertain answer of `first` (the yes, no or stop
 * word): 0 answered, 2, 15, 31. */
int16_t vr_check_answer(vr_context* c, VR_RESULT* first, char* answer);
/* The action result of an engine result the dialog does not handle. */
int16_t vr_report(vr_context* c, int16_t result);

/* Words per group from a grouping text (sizes separated by commas or
 * blanks; at most VR_GROUPS kept): the group count. */
int32_t vr_grouping(const char* text, int32_t sizes[VR_GROUPS]);
int16_t vr_open_list(vr_context* c, VR_LINK** list);
int16_t vr_collect(vr_context* c, int32_t prompt, const char* grouping, VR_LINK* list,
                   int32_t* collected, char* ending);
int16_t vr_confirm(vr_context* c, const char* grouping, VR_LINK* list, int32_t* position,
                   char* ending, int32_t single);
/* The chosen labels into `dest` (at most `most` entries and an empty one);
 * the list is freed and *list cleared. */
int16_t vr_read_list(vr_context* c, VR_LINK** list, char (*dest)[VR_LABEL_LEN], int32_t most);

/* The prompt players: the dialogs' and the one that plays nothing. */
int16_t VR_Prompt_Callback(uint32_t user, int32_t kind, const char* label, int32_t index);
int16_t VR_Audio_Callback(uint32_t user, int32_t kind, const char* label, int32_t index);

/* The judgement of a recogniser's answer (result and reply): the record's
 * threshold, separation, candidates and status are set. Reads nothing
 * beyond the reply. */
int16_t vr_judge(int16_t rc, const VA_RECORAW* reply, int32_t mode, const char* nomatch,
                 VR_RESULT* r);

#ifdef __cplusplus
}
#endif

#endif
