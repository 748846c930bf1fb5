// The path configuration reader: sizes the path tables, reads every
// statement into them, replicates the groups, loads and initialises the
// local server plug-ins and starts the command server. What it does to the
// world outside its tables goes through a Host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hubrblk.h"
#include "pathent.h"
#include "sysk.h"
#include "sysk_proc.h"

namespace hubrcfp {

// Largest block the reader asks for; a larger table counts as no memory.
inline constexpr size_t kAllocMax = size_t{256} << 20;
// Requester paths beyond the fast path a node may have.
inline constexpr int64_t kRequesterMax = 4094;
// Bytes of a performance buffer.
inline constexpr uint32_t kPerfBufferSize = 2400;

class Host {
 public:
  virtual ~Host() = default;

  // Node message `number` (type 3) with its two inserts.
  virtual void message(int32_t number, const void* ins1, const void* ins2) = 0;
  virtual bool screen_on() const = 0;
  virtual void screen(const char* text) = 0;
  virtual void trace(PATH_ENTRY* path, int32_t type, int32_t kind, const char* text,
                     int32_t value) = 0;

  // Zeroed memory of the C heap; null when there is none.
  virtual void* alloc(size_t size) = 0;
  virtual void release(void* block) = 0;
  // Zeroed shared memory of the name and instance; null when it cannot be made.
  virtual void* shared(const char* name, uint32_t instance, uint32_t size) = 0;
  // The mutex "VS_FPGET" (instance 0).
  virtual bool create_fpget(CS_HANDLE* out) = 0;
  // The node path's trace file ("HUBR%04d.OUT"): 0, or 255.
  virtual int32_t open_node_trace(PATH_ENTRY* node_path) = 0;

  // Plug-ins: load the module of `program` for the entry (a CS return
  // code), bind its entries, hand the module over to the entry
  // (u.local.module), and initialise a group.
  virtual CS_RC load(PATH_ENTRY* entry, const std::string& program) = 0;
  virtual bool bind_extended(PATH_ENTRY* entry, PATH_ENTRY* trace) = 0;
  virtual bool bind_simple(PATH_ENTRY* entry, const std::string& entry_name, PATH_ENTRY* trace) = 0;
  virtual void commit(PATH_ENTRY* entry) = 0;
  virtual int32_t init_group(PATH_ENTRY* first, const char* parm, const char* language,
                             PATH_ENTRY* node_path) = 0;

  // Starts the command server with these arguments (program name not
  // included); its record, or nullopt.
  virtual std::optional<CS_PROCESS> start_command_server(const std::vector<std::string>& args) = 0;
  virtual uint32_t process_id() const = 0;
};

// Reads the configuration `content` (nullopt: the file could not be
// opened) named `file` into the blocks; returns the node block's result.
int32_t read_path_config(Host& host, const char* file, std::optional<std::string_view> content,
                         NODE_BLOCK* node, PCFG_PARMS* parms);

}  // namespace hubrcfp
