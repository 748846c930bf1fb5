// Write authority: the requests that change what the installation runs,
// the clients that showed the node's write password, and the request with
// which they show it.
#include "authority.h"

#include <string_view>

#include "dirscan.h"
#include "nodetoken.h"
#include "server.h"
#include "writeauth.h"

namespace appstor {

namespace {

// What makes a request one that needs write authority.
enum class Guard : uint8_t {
  always,    // it writes a program, an action definition, a control or setup file
  db_at_0,   // the user database named at offset 0 is such a database
  db_at_13,  // the copy's target database is
};

struct Guarded {
  int16_t code;
  Guard guard;
};

// Every write of a program (REXX sources, tokenised programs, state tables),
// of an action definition, of a control file (which names the application a
// session runs) and of a setup file; and user database writes into such a
// database.
constexpr Guarded kGuarded[] = {
    {VAD_RQ_COPY_UAD, Guard::always},
    {VAD_RQ_CREATE_UAD_PROPS, Guard::always},
    {VAD_RQ_DELETE_UAD, Guard::always},
    {VAD_RQ_SET_UAD_PROPS, Guard::always},
    {VAD_RQ_COPY_CTL, Guard::always},
    {VAD_RQ_CREATE_CTL, Guard::always},
    {VAD_RQ_DELETE_CTL, Guard::always},
    {VAD_RQ_SET_CTL, Guard::always},
    {VAD_RQ_COPY_SU, Guard::always},
    {VAD_RQ_CREATE_SU, Guard::always},
    {VAD_RQ_DELETE_SU, Guard::always},
    {VAD_RQ_SET_SU, Guard::always},
    {VAD_RQ_COPY_DB, Guard::db_at_13},
    {VAD_RQ_CREATE_DB, Guard::db_at_0},
    {VAD_RQ_CREATE_DBREC_PROPS, Guard::db_at_0},
    {VAD_RQ_DELETE_DB, Guard::db_at_0},
    {VAD_RQ_SET_DBREC_PROPS, Guard::db_at_0},
    {VAD_RQ_COPY_TRX, Guard::always},
    {VAD_RQ_CREATE_TRX, Guard::always},
    {VAD_RQ_DELETE_TRX, Guard::always},
    {VAD_RQ_SET_TRX, Guard::always},
    {VAD_RQ_COPY_TBT, Guard::always},
    {VAD_RQ_DELETE_TBT, Guard::always},
    {VAD_RQ_ENCODE_TBT, Guard::always},
    {VAD_RQ_COPY_VPE, Guard::always},
    {VAD_RQ_DELETE_VPE, Guard::always},
    {VAD_RQ_CONVERT_VPE2TRX, Guard::always},
    {VAD_RQ_COPY_SAD, Guard::always},
    {VAD_RQ_CREATE_SAD_PROPS, Guard::always},
    {VAD_RQ_DELETE_SAD, Guard::always},
    {VAD_RQ_SET_SAD_PROPS, Guard::always},
};

std::string_view db_field(const Call& c, std::size_t offset) {
  const char* p = reinterpret_cast<const char*>(c.data()) + offset;
  return {p, ::strnlen(p, VAD_DB_LEN)};
}

bool guarded(const Call& c) {
  for (const Guarded& g : kGuarded) {
    if (g.code != c.rec->sFunc) continue;
    switch (g.guard) {
      case Guard::always:
        return true;
      case Guard::db_at_0:
        return writeauth::program_database(db_field(c, 0));
      case Guard::db_at_13:
        return writeauth::program_database(db_field(c, VAD_DB_LEN));
    }
  }
  return false;
}

writeauth::Holders& holders() {
  static writeauth::Holders h;
  return h;
}

Reply write_authority(const Call& c) {
  if (const int32_t rc = holders().grant(c.rec, c.owner.path); rc != NODETOKEN_OK) {
    c.tr.event("Write token refused", rc);
    return {VAD_RC_WRITE_PASSWORD};
  }
  return {0};
}

constexpr Operation kAuthorityOps[] = {
    {VAD_RQ_WRITE_AUTHORITY, "WriteAuthority", write_authority, {NODETOKEN_SIZE, {}}},
};

}  // namespace

bool needs_write_authority(const Call& c) { return guarded(c) && !holders().holds(c.owner.path); }

bool has_write_authority(const Owner& who) { return holders().holds(who.path); }

bool runs_entry(const std::string& entry, const std::string& member) {
  const auto ext_is = [](std::string_view name, std::string_view ext) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && same_text(name.substr(dot + 1), ext);
  };
  return ext_is(entry, "trx") || ext_is(entry, "tbt") || ext_is(entry, "su") ||
         ext_is(member, "ctl") || writeauth::program_database(entry);
}

void drop_write_authority(const Owner& who) { holders().drop(who.path); }

void drop_all_write_authority() { holders().clear(); }

std::span<const Operation> authority_operations() { return kAuthorityOps; }

}  // namespace appstor
