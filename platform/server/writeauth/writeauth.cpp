#include "writeauth.h"

#include <strings.h>

#include "dblocks.h"
#include "nodetoken.h"

namespace writeauth {

namespace {

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view resolved_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos)
    name.remove_prefix(sep + 1);
  return name;
}

bool program_database(std::string_view name) {
  name = resolved_name(name);
  const auto stem_is = [&](std::string_view stem) {
    return name.size() == stem.size() + 1 && same_text(name.substr(0, stem.size()), stem);
  };
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return same_text(ext, "ST") || stem_is("USERACT.TB") || stem_is("SYSACT.TB") ||
         same_text(name, "$JAVAIVR.MAP");
}

bool program_lock(std::string_view name) {
  name = resolved_name(name);
  constexpr std::string_view suffix = ST_LOCK_SUFFIX;
  if (name.size() > suffix.size() && same_text(name.substr(name.size() - suffix.size()), suffix))
    return true;
  for (std::string_view lock : {ACT_LOCK_SYSTEM, ACT_LOCK_USER, ACT_LOCK_STORE})
    if (same_text(name, lock)) return true;
  return program_database(name);
}

int32_t Holders::grant(const void* record, const void* path) {
  const int32_t rc = nodetoken_node_check(record, const_cast<void*>(path));
  if (rc != NODETOKEN_OK) return rc;
  std::lock_guard g(mu_);
  paths_.insert(path);
  return 0;
}

bool Holders::holds(const void* path) {
  {
    std::lock_guard g(mu_);
    if (paths_.count(path) != 0) return true;
  }
  return nodetoken_node_check(nullptr, const_cast<void*>(path)) == NODETOKEN_OK;
}

void Holders::drop(const void* path) {
  std::lock_guard g(mu_);
  paths_.erase(path);
}

void Holders::clear() {
  std::lock_guard g(mu_);
  paths_.clear();
}

}  // namespace writeauth
