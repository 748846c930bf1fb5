// The server's state, one set per loaded plug-in and shared by all its
// paths: the settings read by init, the database session opened by start,
// the lock table; and the request dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "dbifc.h"
#include "frame.h"
#include "locktab.h"

namespace appstor {

// Lock registrations one client may hold unless "appstor_client_locks"
// says otherwise.
constexpr uint32_t kClientLocks = 4096;
// Extensions of the files the server keeps in the installation directory.
constexpr const char* kKeptKinds = ".ctl;.su;.trx;.tbt;.kqc";

// Settings of "VSGBL.CFG", fixed by init.
struct Config {
  std::string data_dir;  // "db_path", ending in a separator unless empty
  char screen_lang = 'e';
  std::string user_actions;              // "USERACT.TB" + screen language
  std::string system_actions;            // "SYSACT.TB" + screen language
  DBIFC_LIMITS data_limits{};            // store bounds of the data directory
  DBIFC_LIMITS kept_limits{};            // and of the files kept in the installation directory
  uint32_t client_locks = kClientLocks;  // lock registrations one client may hold
};

// Messages of init's refusals.
constexpr int32_t kMsgDbPathTooLong = 4470;
constexpr int32_t kMsgNoLockMutex = 4471;
// A data directory and its separator fit this many characters.
constexpr std::size_t kDataDirMax = 259;
constexpr const char* kLockMutex = "VS_AD_LOCK_TABLE";

class Server {
 public:
  static Server& get();
  Server();

  // Reads the settings, creates the lock table's mutex and removes
  // "vadlock.out": 0, or non-zero when the server cannot run.
  int32_t init(const Trace& tr);
  // Opens the database session: the DBIFC code.
  int32_t start(PATH_ENTRY* entry, const Trace& tr);
  void term(const Trace& tr);

  std::shared_ptr<const Config> config() const;
  int16_t session() const { return session_.load(std::memory_order_acquire); }
  LockTable& locks() { return locks_; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Config> config_;
  std::atomic<int16_t> session_{-1};
  LockTable locks_;
};

// Reads the settings of "VSGBL.CFG" in the current directory: 0, or the
// message number of the refusal with the value's length in *length.
int32_t read_config(Config& out, int32_t* length);

// The operations of each kind.
std::span<const Operation> segment_operations();
std::span<const Operation> lock_operations();
std::span<const Operation> text_operations();
std::span<const Operation> vlm_operations();
std::span<const Operation> appl_operations();
std::span<const Operation> user_db_operations();
std::span<const Operation> action_operations();
std::span<const Operation> ctl_operations();
std::span<const Operation> rexx_operations();
std::span<const Operation> state_table_operations();
std::span<const Operation> profile_operations();

// Handles one request in its record: found in the catalogue and validated
// before its handler (an unknown code answers 864 with no data).
void dispatch(GS_HDR* rec, Owner who, const Trace& tr);

// The server's session, lock table and data directory.
inline int16_t session() { return Server::get().session(); }
inline LockTable& locks() { return Server::get().locks(); }
inline const std::string& data_dir() { return Server::get().config()->data_dir; }

}  // namespace appstor
