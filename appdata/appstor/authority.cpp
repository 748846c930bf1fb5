// Write authority: the requests that change what the installation runs,
// the clients that showed the node's write password, and the request with
// which they show it.
#include "authority.h"

#include <mutex>
#include <set>
#include <string_view>

#include "dirscan.h"
#include "nodetoken.h"
#include "server.h"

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

// A database the executors read as code: a state table, an action database
// of any screen language, the Java application map.
bool program_database(std::string_view name) {
  const auto stem_is = [&](std::string_view stem) {
    return name.size() == stem.size() + 1 && same_text(name.substr(0, stem.size()), stem);
  };
  return same_text(extension(name), "ST") || stem_is("USERACT.TB") || stem_is("SYSACT.TB") ||
         same_text(name, "$JAVAIVR.MAP");
}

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
        return program_database(db_field(c, 0));
      case Guard::db_at_13:
        return program_database(db_field(c, VAD_DB_LEN));
    }
  }
  return false;
}

// The server paths whose clients showed the write password.
struct Holders {
  std::mutex mu;
  std::set<const void*> paths;  // guarded by mu
};

Holders& holders() {
  static Holders h;
  return h;
}

bool authorised(const Call& c) {
  {
    Holders& h = holders();
    std::lock_guard g(h.mu);
    if (h.paths.count(c.owner.path) != 0) return true;
  }
  // A node that grants it without a password.
  return nodetoken_node_check(nullptr, const_cast<void*>(c.owner.path)) == NODETOKEN_OK;
}

Reply write_authority(const Call& c) {
  const int32_t rc = nodetoken_node_check(c.rec, const_cast<void*>(c.owner.path));
  if (rc != NODETOKEN_OK) {
    c.tr.event("Write token refused", rc);
    return {VAD_RC_WRITE_PASSWORD};
  }
  Holders& h = holders();
  std::lock_guard g(h.mu);
  h.paths.insert(c.owner.path);
  return {0};
}

constexpr Operation kAuthorityOps[] = {
    {VAD_RQ_WRITE_AUTHORITY, "WriteAuthority", write_authority, {NODETOKEN_SIZE, {}}},
};

}  // namespace

bool needs_write_authority(const Call& c) { return guarded(c) && !authorised(c); }

void drop_write_authority(const Owner& who) {
  Holders& h = holders();
  std::lock_guard g(h.mu);
  h.paths.erase(who.path);
}

void drop_all_write_authority() {
  Holders& h = holders();
  std::lock_guard g(h.mu);
  h.paths.clear();
}

std::span<const Operation> authority_operations() { return kAuthorityOps; }

}  // namespace appstor
