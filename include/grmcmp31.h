/* grmcmp31 (libgrmcmp31.so): the speech engine's grammar compiler, as the
 * grammar natives bind it by name. Every entry may be missing. */
#ifndef VS_GRMCMP31_H
#define VS_GRMCMP31_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One argument of a compilation: a text, or (text null) a number. */
typedef struct KtPair {
  const char* name;
  const char* text;
  int32_t number;
} KtPair;

int32_t KtGetVersion(void);
/* Compiles the grammar named by "bnfFile" into "fsgDirectory"; 0 on
 * success, else KtGetMessage says why. */
int32_t KtCompileGrammar(int32_t count, const KtPair* pairs);
/* The file name the compiler uses for a rule name: *result is a heap
 * string that KtDelete frees. 0 on success. */
int32_t KtConvertFilename(int32_t safe, const char* name, char** result);
/* The message of the last failed compilation of this thread. */
const char* KtGetMessage(void);
void KtDelete(void* p);

#ifdef __cplusplus
}
#endif

#endif
