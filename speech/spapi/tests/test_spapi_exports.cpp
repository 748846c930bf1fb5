// The exports the Java speech natives bind from libspapi.so, by their
// decorated names and with the argument forms the natives call them with
// (the table's types are checked against the public header), and a
// natives' session run through the bound entries against a scripted
// speech server.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "kqfake.h"
#include "modbind.h"
#include "spapi.h"

namespace {

// The entries and argument forms of the natives.
struct Natives {
  int16_t (*open)(int16_t*, const char*, int32_t, const char*, const char*, int16_t, const char*,
                  const char*, int16_t, int16_t, int16_t, int16_t, void*, uint16_t);
  int16_t (*close)(int16_t);
  int16_t (*link)(int16_t);
  int16_t (*unlink)(int16_t);
  int16_t (*load)(int16_t, const char*);
  int16_t (*load_e)(int16_t, int32_t, const char*);
  int16_t (*unload)(int16_t, const char*);
  int16_t (*unload_e)(int16_t, int32_t, const char*);
  int16_t (*attach_reco)(int16_t, const char*, const char*, const char*, int32_t, int32_t*);
  int16_t (*free_reco)(int16_t, int32_t);
  int16_t (*reco_begin)(int16_t, int32_t, int32_t, const char*, int32_t, int32_t, int32_t,
                        const char*);
  int16_t (*reco_end)(int16_t);
  int16_t (*recognize)(int16_t, int32_t, const char*, int32_t, int32_t, int32_t, char*);
  int16_t (*get_result)(int16_t, int32_t, int32_t*, char*);
  int16_t (*next_match)(int16_t);
  int16_t (*get_words)(int16_t, int32_t*, char*, int32_t);
  int16_t (*get_annot)(int16_t, int32_t*, char*, int32_t);
  int16_t (*get_vocab)(int16_t, int32_t*, char*, int32_t);
  int16_t (*get_score)(int16_t, int32_t*);
  int16_t (*attach_tts)(int16_t, const char*, const char*, int32_t, int32_t*);
  int16_t (*free_tts)(int16_t, int32_t);
  int16_t (*say_tts)(int16_t, int32_t, const char*, int32_t);
};

// Each entry by its decorated name (an underscore, the name, "@" and the
// bytes of its arguments), its member's type checked against the header.
#define NATIVE(member, function, bytes) \
  vs::entry_as_declared<&Natives::member, decltype(&function)>("_" #function "@" #bytes)
constexpr std::array kNatives{NATIVE(open, KQopen, 56),
                              NATIVE(close, KQclose, 4),
                              NATIVE(link, KQlinkCT, 4),
                              NATIVE(unlink, KQunlinkCT, 4),
                              NATIVE(load, KQload, 8),
                              NATIVE(load_e, KQloadE, 12),
                              NATIVE(unload, KQunload, 8),
                              NATIVE(unload_e, KQunloadE, 12),
                              NATIVE(attach_reco, KQattachReco, 24),
                              NATIVE(free_reco, KQfreeReco, 8),
                              NATIVE(reco_begin, KQrecoBegin, 32),
                              NATIVE(reco_end, KQrecoEnd, 4),
                              NATIVE(recognize, KQrecognize, 28),
                              NATIVE(get_result, KQgetResult, 16),
                              NATIVE(next_match, KQnextMatch, 4),
                              NATIVE(get_words, KQgetWords, 16),
                              NATIVE(get_annot, KQgetAnnot, 16),
                              NATIVE(get_vocab, KQgetVocab, 16),
                              NATIVE(get_score, KQgetScore, 8),
                              NATIVE(attach_tts, KQattachTTS, 20),
                              NATIVE(free_tts, KQfreeTTS, 8),
                              NATIVE(say_tts, KQsayTTS, 16)};
#undef NATIVE

TEST(SpeechApiExports, TheNativesEntriesBindAndServeASession) {
  vs::Plugin<Natives> p("SPAPI", kNatives);
  ASSERT_TRUE(p) << p.error().text();
  // Plain and decorated names are one entry.
  for (const char* name : {"KQopen", "KQrecoBegin", "KQsayTTS", "KQ_NLUgetvalue", "KQsayTTSFile"}) {
    void* plain = p.module().entry(name);
    EXPECT_NE(plain, nullptr) << name;
    EXPECT_EQ(p.module().entry(("_" + std::string(name) + "@8").c_str()), plain) << name;
  }
  EXPECT_EQ(p.module().entry("record"), nullptr);  // nothing but the API is exported

  kqfake::Server kq;
  kq.answer(112, kqfake::connected(0, 3));
  kq.answer(130, kqfake::connected(0, 4));
  std::int16_t h = -1;
  ASSERT_EQ(
      p->open(&h, "", 0, "", "JAVAAPP", -1, "JCLIENT", kq.node().c_str(), 0, 20, 1, 64, nullptr, 0),
      0);
  std::int32_t conn = 0;
  EXPECT_EQ(p->attach_reco(h, "ENGINE", "PROFILE", "", 1, &conn), 0);
  EXPECT_EQ(conn, 3);
  EXPECT_EQ(p->load(h, "PROFILE"), 0);
  EXPECT_EQ(p->load_e(h, conn, "PROFILE"), 0);
  EXPECT_EQ(p->unload(h, "CTX"), 0);
  EXPECT_EQ(p->unload_e(h, conn, "CTX"), 0);
  // No recognition active: the cache answers 19.
  std::int32_t n = 0, score = 0, len = 0;
  char file[KQ_RECORDING_NAME], text[8];
  EXPECT_EQ(p->get_result(h, 1000, &n, file), 19);
  EXPECT_EQ(p->next_match(h), 19);
  EXPECT_EQ(p->get_words(h, &len, text, sizeof text), 19);
  EXPECT_EQ(p->get_annot(h, &len, text, sizeof text), 19);
  EXPECT_EQ(p->get_vocab(h, &len, text, sizeof text), 19);
  EXPECT_EQ(p->get_score(h, &score), 19);
  EXPECT_EQ(p->attach_tts(h, "VOICE", "", 1, &conn), 0);
  EXPECT_EQ(conn, 4);
  EXPECT_EQ(p->free_tts(h, conn), 0);
  EXPECT_EQ(p->free_reco(h, 3), 0);
  EXPECT_EQ(p->unlink(h), 0);
  EXPECT_EQ(p->close(h), 0);
  // The calls that need the call's audio, on the closed handle.
  char contexts[2 * KQ_CONTEXT_NAME] = "YESNO";
  char results[2 * KQ_RESULT_TEXT];
  EXPECT_EQ(p->reco_begin(h, -1, 1, contexts, 0, 1, 7, "info"), 7);
  EXPECT_EQ(p->recognize(h, 1, contexts, 5, 0, 1, results), 7);
  EXPECT_EQ(p->say_tts(h, -1, "hello", 1), 7);
  EXPECT_EQ(p->reco_end(h), 7);
  EXPECT_EQ(p->link(h), 7);
  for (std::int16_t code : {100, 111, 112, 114, 115, 130, 131})
    EXPECT_EQ(kq.received(code).empty(), false) << code;
}

}  // namespace
