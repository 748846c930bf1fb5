// DBIFC sessions on another node over the node network: requests to the
// node's database server DBSERV (dbwire.h) through GSLIB.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbwire.h"

namespace dbifc {

class RemoteLink {
 public:
  // Connects to `node` and binds its database server: 0, or
  // DBIFC_RC_SESSION_LOST when the node does not answer or serve.
  static int16_t open(const std::string& node, int adapter, std::shared_ptr<RemoteLink>& out);
  ~RemoteLink();

  // Sends one request: the DBIFC code it answered (the first field),
  // `reply` holding the fields after it; DBIFC_RC_SESSION_LOST once the
  // link is lost (a transport failure or a refusal loses it).
  int16_t call(dbwire::DbOp op, const dbwire::Writer& in, std::vector<uint8_t>& reply);
  // Shows the node's write password (eight bytes, blank-padded) to its
  // database server: 0, DBIFC_RC_WRITE_PASSWORD, or DBIFC_RC_SESSION_LOST
  // (a transport failure loses the link).
  int16_t show_password(const char password[8]);
  void lose() { lost_.store(true); }

 private:
  RemoteLink() = default;
  std::string node_;
  std::mutex mu_;  // one request at a time on the GS session
  int16_t gs_ = 0;
  std::atomic<bool> lost_{false};
  std::vector<uint8_t> record_;
};

// The outputs of a reply written for the caller from its fields (those
// after the code `rc`): `rc`, or kBad when the fields do not hold together.
namespace reply {
constexpr int16_t kBad = -1;
int16_t space(int16_t rc, const std::vector<uint8_t>& fields, double* free_bytes);
int16_t stats(int16_t rc, const std::vector<uint8_t>& fields, void* stats);
// GetRecDA and GetKeyDA: the data into `buffer`, its length, the key found.
int16_t record(int16_t rc, const std::vector<uint8_t>& fields, int buffer_size, int16_t* length,
               void* buffer, char* key_out, int key_len);
int16_t key(int16_t rc, const std::vector<uint8_t>& fields, char* key, int key_len);
int16_t headers(int16_t rc, const std::vector<uint8_t>& fields, void* common, int common_size,
                void* type_hdr, int type_size);
int16_t watch(int16_t rc, const std::vector<uint8_t>& fields, int32_t* unchanged,
              int32_t* new_change);
}  // namespace reply

// The calls of the interface on a remote session.
namespace remote {
int16_t GetSpace(RemoteLink& l, double* free_bytes);
int16_t CreateDA(RemoteLink& l, const char* file, int key_len, int record_size, int value);
int16_t ClsFilDA(RemoteLink& l, const char* file);
int16_t GetStats(RemoteLink& l, const char* file, void* stats);
// GetRecDA, and GetKeyDA when key_out is given.
int16_t GetRec(RemoteLink& l, const char* file, const char* op, const char* key, int key_len,
               int lock_mode, int buffer_size, int16_t* length, void* buffer, char* key_out);
int16_t GetKeyND(RemoteLink& l, const char* file, const char* op, char* key, int key_len);
int16_t PutRecDA(RemoteLink& l, const char* file, const char* key, int key_len, int mode,
                 int length, const void* data);
int16_t GetDBHdrDA(RemoteLink& l, const char* file, const char* key, int type, void* common,
                   int common_size, void* type_hdr, int type_size);
int16_t AddUpdDBHdrDA(RemoteLink& l, const char* file, const char* key, int type, int32_t flags,
                      const void* common, const void* type_hdr, int type_len);
int16_t DelDBHdrDA(RemoteLink& l, const char* file, const char* key, int type);
int16_t DogDBHdrDA(RemoteLink& l, const char* file, const char* key, int type, int32_t change,
                   int32_t* unchanged, int32_t* new_change);
int16_t GetLokDA(RemoteLink& l, const char* name, int option);
int16_t RelLokDA(RemoteLink& l, const char* name);
}  // namespace remote

}  // namespace dbifc
