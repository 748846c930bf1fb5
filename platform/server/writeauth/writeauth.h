// The write authority of a server plug-in of the node: which clients (by
// their server path) showed the node's write password, checked by the node
// through NODAP's node check, and which databases the installation runs as
// code.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>

namespace writeauth {

// A database whose records decide what code the installation runs: a state
// table (extension "ST"), an action database ("USERACT.TB" or "SYSACT.TB"
// and one letter) or the Java application map "$JAVAIVR.MAP", in any case.
// `name` is as a client gives it to DBIFC, which drops trailing blanks and
// a directory before the last "/" or "\".
bool program_database(std::string_view name);

// `name` as DBIFC resolves it: trailing blanks and a directory before the
// last "/" or "\" dropped.
std::string_view resolved_name(std::string_view name);

// A named database lock that guards such a database: a state table's
// (its application name and "l&sst"), an action database's ("sacttbl",
// "uacttbl", "acttbl") or one named as the database itself; `name` as
// program_database takes it.
bool program_lock(std::string_view name);

// The server paths whose clients showed the write password.
class Holders {
 public:
  // `record` is a request whose data begin with the node's request token of
  // the write password; `path` the plug-in's server path entry, against
  // whose client a failure counts. 0 (the path holds authority until it is
  // dropped), or the node's refusal (non-zero).
  int32_t grant(const void* record, const void* path);
  // True when the path holds authority, or the node grants it without a
  // password (a node without one that "nm_open_node" opens).
  bool holds(const void* path);
  void drop(const void* path);
  void clear();

 private:
  std::mutex mu_;
  std::set<const void*> paths_;  // guarded by mu_
};

}  // namespace writeauth
