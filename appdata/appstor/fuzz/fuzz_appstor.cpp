// The application data server's outside input: any request record a bound
// client sends (function, maximum reply length, data), served by the
// server on a database with a segment, in a record exactly as large as the
// request and its reply room. The reply never reaches past the room, a
// known request answers with a return code and an unknown one with 864 and
// no data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/assetreq.h"
#include "../tests/filereq.h"
#include "fuzz_seeds.h"
#include "fuzz_server.h"
#include "server.h"
#include "vadreq.h"

namespace {

using fuzzseeds::Bytes;

int g_path;  // the client's path entry stands for the client
const VADObjKey kSeg = vadreq::obj("APPL", "EN", "HELLO");
const VADDbKey kDb = vadreq::db("APPL", "EN");

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// An input: int16 function, uint16 maximum reply length, the data.
Bytes input(int16_t function, const std::string& data, uint16_t max_reply = VAD_MAX_REPLY) {
  Bytes b(4);
  std::memcpy(b.data(), &function, 2);
  std::memcpy(b.data() + 2, &max_reply, 2);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Serves one record: the reply's header.
GS_HDR serve(int16_t function, const uint8_t* data, std::size_t size, uint16_t max_reply) {
  std::vector<uint8_t> rec(GS_HDR_SIZE + std::max<std::size_t>(size, max_reply));
  auto* h = reinterpret_cast<GS_HDR*>(rec.data());
  std::memcpy(h->achServer, "APPSTOR ", GS_NAME_LEN);
  h->sFunc = function;
  h->usDataLen = static_cast<uint16_t>(size);
  h->usMaxReply = max_reply;
  if (size > 0) std::memcpy(rec.data() + GS_HDR_SIZE, data, size);
  appstor::dispatch(h, {&g_path, 1}, appstor::Trace(nullptr, nullptr));
  return *h;
}

// Requests of the other kinds: texts, statement lists, queries, user
// databases, action definitions and ADSI databases.
void more_seeds(const fuzzseeds::Add& add) {
  using namespace assetreq;
  const VADObjKey text = vadreq::obj("APPL", "EN", "TEXT"), vlm = vadreq::obj("APPL", "EN", "MOD");
  const VADVLMProperties vp = vlm_props(1, 2, "seed");
  add(input(VAD_RQ_SET_TXS_DATA, txs_data(text, "seed", std::string(5000, 't'))));
  add(input(VAD_RQ_QUERY_TXS_DATA, vadreq::raw(text), 600));
  add(input(VAD_RQ_QUERY_TXS_INFO, vadreq::with_i32(kDb, 0)));
  add(input(
      VAD_RQ_SET_VLM_STMTS,
      vlm_stmts(vlm, vp, {stmt(13, 'C', "1"), stmt(20, 'X', "abcd", 1, 'C', "a", 'V', "b")})));
  add(input(VAD_RQ_QUERY_VLM_STMTS, vadreq::raw(vlm), 100));
  add(input(VAD_RQ_COPY_VLM, vadreq::obj_copy(vlm, vadreq::obj("APPL", "EN", "MOD2"), 1)));
  add(input(VAD_RQ_QUERY_APPL_INFO, vadreq::raw(int32_t{0})));
  add(input(VAD_RQ_QUERY_APPL_DETAIL, std::string("APPL\0\0", 6)));
  add(input(VAD_RQ_QUERY_GLOBAL_INFO, ""));
  add(input(VAD_RQ_QUERY_CONFIG_INFO, std::string("X Y  Z") + std::string(250, '\0')));
  add(input(VAD_RQ_QUERY_DBREC_INFO, db_keys("USER.DAT", "K1", VAD_OP_GE, 3)));
  add(input(VAD_RQ_QUERY_DBREC_PROPS, db_name("USER.DAT") + db_key("K1") +
                                          vadreq::raw(int32_t{100}) + vadreq::raw(int32_t{2})));
  add(input(VAD_RQ_SET_DBREC_PROPS, db_record("USER.DAT", "K1", "record")));
  add(input(VAD_RQ_QUERY_DB_INFO, vadreq::raw(int32_t{0})));
  add(input(VAD_RQ_CREATE_UAD_PROPS,
            action_name("ACT") + vadreq::raw(uad_props("", "TESTACT", "Act_One"))));
  add(input(VAD_RQ_COPY_UAD, action_name("ACT") + action_name("ACT2")));
  add(input(VAD_RQ_QUERY_UAD_INFO, "", 200));
  add(input(VAD_RQ_CREATE_SAD_PROPS, sad_key("/08") + vadreq::raw(sad_props("Play", "PlayIt"))));
  add(input(VAD_RQ_QUERY_SAD_PROPS, sad_key("/08") + vadreq::raw(int32_t{1})));
  add(input(VAD_RQ_CREATE_ADSIDB, vadreq::raw(kDb)));
}

// Requests on control, setup and REXX files.
void file_seeds(const fuzzseeds::Add& add) {
  using namespace filereq;
  const std::string fz = file("FZ"), set_head = vadreq::raw(int32_t{1}) + vadreq::raw(int32_t{2});
  add(input(VAD_RQ_SET_CTL, ctl("FZAPP", "FZ") + set_head + values({{"a", "1"}, {"b", "x y"}})));
  add(input(VAD_RQ_QUERY_CTL, ctl("FZAPP", "FZ") + vadreq::raw(int32_t{1}), 200));
  add(input(VAD_RQ_QUERY_CTL_INFO, std::string("FZAPP\0", 6) + vadreq::raw(int32_t{0})));
  add(input(VAD_RQ_COPY_CTL, ctl_copy("FZAPP", "FZ", "FZAPP", "FZ2", 1)));
  add(input(VAD_RQ_SET_SU, fz + set_head + values({{"k", "v"}, {"l", ""}})));
  add(input(VAD_RQ_SET_TRX, fz + set_head + lines({"say 1\n", "exit\n"})));
  add(input(VAD_RQ_QUERY_TRX, fz + vadreq::raw(int32_t{1}), 40));
  add(input(VAD_RQ_ENCODE_TBT, fz));
  const std::string appl("FZ\0\0\0\0", 6);
  add(input(VAD_RQ_CONVERT_VPE2TRX, appl + vadreq::raw(int32_t{1})));
  add(input(VAD_RQ_COPY_VPE, appl + std::string("FZ2\0\0\0", 6) + vadreq::raw(int32_t{1})));
  add(input(VAD_RQ_QUERY_VPE_PROPS, appl + vadreq::raw(int32_t{1})));
  VADRqCP cp;
  vadreq::text(cp.name, "FZ");
  VADCPContext2 ctx{};
  vadreq::text(ctx.base.name, "digits");
  vadreq::text(ctx.base.filename, "d.grm");
  ctx.base.record = 1;
  ctx.quest_threshold = -1000000;
  add(input(VAD_RQ_SET_CP_CONTEXTS2,
            vadreq::raw(cp) + vadreq::raw(int32_t{2}) + vadreq::raw(ctx) + vadreq::raw(ctx)));
  add(input(VAD_RQ_SET_CP_CONTEXTS,
            vadreq::raw(cp) + vadreq::raw(int32_t{1}) + vadreq::raw(ctx.base)));
  add(input(VAD_RQ_QUERY_CP_CONTEXTS2, vadreq::raw(cp), 500));
  add(input(VAD_RQ_QUERY_CP_INFO, vadreq::raw(int32_t{0})));
}

void seeds(const fuzzseeds::Add& add) {
  const VADSEGProperties p = vadreq::seg_props("seed", 8000, 1, 8);
  const VADObjKey other = vadreq::obj("APPL", "EN", "OTHER");
  add(input(VAD_RQ_QUERY_SEG_PROPS, vadreq::with_i32(kSeg, 2)));
  add(input(VAD_RQ_QUERY_SEGDB_PROPS, vadreq::with_i32(kDb, 1)));
  add(input(VAD_RQ_QUERY_SEG_INFO, vadreq::with_i32(kDb, 0)));
  add(input(VAD_RQ_QUERY_SEG_REC, vadreq::with_i32(kSeg, 0), 5000));
  add(input(VAD_RQ_SET_SEG_REC, vadreq::piece(kSeg, p, 0, std::string(5000, 'a'))));
  add(input(VAD_RQ_SET_SEG_PROPS, vadreq::seg_props_rq(kSeg, p)));
  add(input(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(other, p)));
  add(input(VAD_RQ_COPY_SEG, vadreq::obj_copy(kSeg, other, 1)));
  add(input(VAD_RQ_DELETE_SEG_REC, vadreq::raw(other)));
  add(input(VAD_RQ_DELETE_SEG, vadreq::raw(other)));
  add(input(VAD_RQ_RELEASE_ACCESS, vadreq::release("APPL_EN.seg", "HELLO")));
  add(input(VAD_RQ_CREATE_SEGDB, vadreq::raw(vadreq::db("NEW", "EN"))));
  add(input(VAD_RQ_COPY_SEGDB, vadreq::db_copy(kDb, vadreq::db("NEW", "EN"), 1)));
  add(input(GS_FN_UNBIND, ""));
  more_seeds(add);
  file_seeds(add);
}

// A text, a statement list, a user database with a record and both action
// databases, locked exclusively by the client.
template <typename Send>
void prepare_more(const Send& send) {
  using namespace assetreq;
  const VADObjKey text = vadreq::obj("APPL", "EN", "TEXT"), vlm = vadreq::obj("APPL", "EN", "MOD");
  send(VAD_RQ_QUERY_TXSDB_PROPS, vadreq::with_i32(kDb, 2));
  send(VAD_RQ_CREATE_TXSDB, vadreq::raw(kDb));
  send(VAD_RQ_QUERY_TXS_PROPS, vadreq::with_i32(text, 2));
  send(VAD_RQ_CREATE_TXS_PROPS, txs_props(text, "fuzz"));
  send(VAD_RQ_SET_TXS_DATA, txs_data(text, "fuzz", std::string(9000, 't')));
  send(VAD_RQ_QUERY_VLMDB_PROPS, vadreq::with_i32(kDb, 2));
  send(VAD_RQ_CREATE_VLMDB, vadreq::raw(kDb));
  send(VAD_RQ_QUERY_VLM_PROPS, vadreq::with_i32(vlm, 2));
  send(VAD_RQ_CREATE_VLM_PROPS, vadreq::raw(vlm) + vadreq::raw(vlm_props(1, 2, "fuzz")));
  send(VAD_RQ_SET_VLM_STMTS, vlm_stmts(vlm, vlm_props(1, 2, "fuzz"), {stmt(13, 'C', "1")}));
  send(VAD_RQ_QUERY_DB_PROPS, db_name("USER.DAT") + vadreq::raw(int32_t{2}));
  send(VAD_RQ_CREATE_DB,
       db_name("USER.DAT") + vadreq::raw(int32_t{10}) + vadreq::raw(int32_t{100}));
  send(VAD_RQ_QUERY_DBREC_PROPS,
       db_name("USER.DAT") + db_key("K1") + vadreq::raw(int32_t{0}) + vadreq::raw(int32_t{2}));
  send(VAD_RQ_CREATE_DBREC_PROPS, db_record("USER.DAT", "K1", "fuzz"));
  send(VAD_RQ_QUERY_UAD_INFO, "");
  send(VAD_RQ_QUERY_SAD_INFO, "");
  send(VAD_RQ_QUERY_UAD_PROPS, action_name("ACT") + vadreq::raw(int32_t{2}));
  send(VAD_RQ_CREATE_UAD_PROPS, action_name("ACT") + vadreq::raw(uad_props("", "TESTACT", "Act")));
  const std::string fz = filereq::file("FZ"), exclusive = vadreq::raw(int32_t{2});
  send(VAD_RQ_QUERY_CTL_PROPS, filereq::ctl("FZAPP", "FZ") + exclusive);
  send(VAD_RQ_CREATE_CTL, filereq::ctl("FZAPP", "FZ"));
  for (int16_t props : {VAD_RQ_QUERY_SU_PROPS, VAD_RQ_QUERY_TRX_PROPS, VAD_RQ_QUERY_TBT_PROPS})
    send(props, fz + exclusive);
  send(VAD_RQ_CREATE_SU, fz);
  send(VAD_RQ_CREATE_TRX, fz);
  VADRqCP cp;
  vadreq::text(cp.name, "FZ");
  send(VAD_RQ_QUERY_CP_PROPS, vadreq::raw(cp) + exclusive);
  send(VAD_RQ_CREATE_CP, vadreq::raw(cp));
}

// A database with one recorded segment, locked exclusively by the client.
void prepare() {
  const VADSEGProperties p = vadreq::seg_props("fuzz", 8000, 1, 8);
  const std::string db = vadreq::raw(kDb);
  auto send = [](int16_t f, const std::string& d) {
    serve(f, reinterpret_cast<const uint8_t*>(d.data()), d.size(), VAD_MAX_REPLY);
  };
  send(VAD_RQ_QUERY_SEGDB_PROPS, vadreq::with_i32(kDb, 2));
  send(VAD_RQ_CREATE_SEGDB, db);
  send(VAD_RQ_QUERY_SEG_PROPS, vadreq::with_i32(kSeg, 2));
  send(VAD_RQ_CREATE_SEG_PROPS, vadreq::seg_props_rq(kSeg, p));
  for (const std::string& piece : vadreq::pieces(kSeg, p, std::string(20000, 'v')))
    send(VAD_RQ_SET_SEG_REC, piece);
  prepare_more(send);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  fuzzserver::start();
  prepare();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto [function, max_reply] = fuzzseeds::head(data);
  if (function == GS_FN_BIND) return 0;  // the node answers binds itself
  const std::size_t n = std::min<std::size_t>(size - 4, 16368);
  const GS_HDR h = serve(function, data + 4, n, max_reply);
  check(h.sFunc == 0 || h.sFunc == 864);
  check(h.usMaxReply <= max_reply);
  if (h.sFunc == 864) check(h.usMaxReply == 0);
  if (h.sFunc == 0 && max_reply >= 4) check(h.usMaxReply >= 4);
  return 0;
}
