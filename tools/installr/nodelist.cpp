// The node list "<node>.NDL" in its current (TYPE=NODELIST) and its older
// (plain lines) form.
#include <cctype>
#include <cstring>
#include <string>

#include "instlib.h"

using namespace installr;

namespace {

std::string nodelist_file(const SETUP_STATUS* s) { return std::string(s->node_name) + ".NDL"; }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first line that is neither a comment nor blank; empty when none.
std::string first_statement_line(const std::string& file) {
  LineReader in(file.c_str());
  std::string line;
  while (in.open() && in.next(&line) > 0) {
    if (line[0] == '*') continue;
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    return line;
  }
  return {};
}

// One entry of the current form: 0, or the parser's code.
uint16_t read_node_entry(SETUP_STATUS* s, Stmts& st, const std::string& sub, const char* file) {
  std::string name, protocol, host, timeout, desc, flag;
  int32_t tmo = 0;
  uint16_t rc = st.value(sub.c_str(), "NODE_NAME=", &name);
  if (rc == 0) rc = st.value(sub.c_str(), "PROTOCOL=", &protocol);
  const bool tcpip = rc == 0 && same_ci(protocol, "TCP/IP");
  if (rc == 0 && tcpip) rc = st.value(sub.c_str(), "HOST_NAME=", &host);
  if (rc == 0 && tcpip) rc = st.value(sub.c_str(), "TIMEOUT=", &timeout);
  if (rc == 0 && tcpip) rc = st.number(timeout.c_str(), &tmo);
  if (rc == 0) rc = st.value(sub.c_str(), "DESCRIPTION=", &desc);
  if (rc != 0) return rc;
  const int32_t managed = st.value(sub.c_str(), "MANAGED", &flag) == 0 ? 1 : 0;
  NODE_ENTRY probe{};
  keep_field(s, probe.name, name.c_str(), file, "NODE_NAME=");
  keep_field(s, probe.host_name, host.c_str(), file, "HOST_NAME=");
  keep_field(s, probe.description, desc.c_str(), file, "DESCRIPTION=");
  return static_cast<uint16_t>(
      store_node_list(s, &s->node_list, probe.name, probe.host_name, probe.description,
                      tcpip ? NODE_PROTO_TCPIP : NODE_PROTO_NETBIOS, tmo, managed));
}

// Takes an older-form line apart: name and description; false to skip.
bool split_old_line(std::string line, std::string* name, std::string* desc) {
  if (line.empty() || line[0] == '*') return false;
  for (char& c : line)
    if (c == '\t') c = ' ';
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  const std::size_t end = line.find(' ', start);
  *name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::size_t d =
      end == std::string::npos ? std::string::npos : line.find_first_not_of(' ', end);
  *desc = d == std::string::npos ? "" : line.substr(d);
  return true;
}

void entry_lines(const NODE_ENTRY* e, FileWriter& w) {
  w.line(std::string("  NODE_NAME=") + e->name);
  if (e->protocol == NODE_PROTO_TCPIP) {
    w.line("  PROTOCOL=TCP/IP");
    w.line(std::string("  HOST_NAME=") + e->host_name);
    w.line("  TIMEOUT=" + std::to_string(e->timeout));
  } else {
    w.line("  PROTOCOL=NETBIOS");
  }
  w.line(std::string("  DESCRIPTION=\"") + e->description + "\"");
  if (e->managed != 0) w.line("  MANAGED");
  w.line("  :");
}

int32_t store_default_node(SETUP_STATUS* s, const char* description) {
  return store_node_list(s, &s->node_list, s->node_name, "", description, NODE_PROTO_NETBIOS, 0, 0);
}

}  // namespace

extern "C" {

int32_t store_node_list(SETUP_STATUS* s, NODE_ENTRY** list, const char* name, const char* host_name,
                        const char* description, int32_t protocol, int32_t timeout,
                        int32_t managed) {
  Flow f("store_node_list");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  if (!quotable(description, false)) return f.ret(refuse(s, description, "the node list"));
  if (int32_t rc = check_plain(s, {name, host_name}, "the node list")) return f.ret(rc);
  NODE_ENTRY* e = new_item<NODE_ENTRY>();
  if (e == nullptr) return f.ret(fail(s, INST_RC_NO_MEMORY, INST_LEVEL_ERROR, f.name()));
  copy_text(e->name, name != nullptr ? name : "");
  copy_text(e->host_name, host_name != nullptr ? host_name : "");
  copy_text(e->description, description != nullptr ? description : "");
  e->protocol = protocol;
  e->timeout = timeout;
  e->managed = managed;
  e->remote = same_ci(e->name, s->node_name) ? 0 : 1;
  list_add(list, e);
  return f.ret(INST_OK);
}

int32_t is_name_in_nodelist(const char* name, NODE_ENTRY* list, const char* exclude) {
  if (name == nullptr || (exclude != nullptr && std::strcmp(name, exclude) == 0)) return 0;
  for (; list != nullptr; list = list->next)
    if (std::strcmp(list->name, name) == 0) return 1;
  return 0;
}

int32_t load_node_names(SETUP_STATUS* s) {
  Flow f("load_node_names");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  const std::string file = nodelist_file(s);
  list_free(&s->node_list);
  if (!file_exists(file.c_str())) {
    trace_text("Nodelist file not found. Using defaults.");
    const char* desc = get_var_value(s->global_vars, "node_desc");
    return f.ret(desc != nullptr ? store_default_node(s, desc) : INST_OK);
  }
  const std::string first = first_statement_line(file);
  if (!first.empty() && upper(first.substr(0, 5)) != "TYPE=") {
    const int32_t rc = load_old_nodelist_file(&s->node_list, s, file.c_str(), s->node_name);
    s->ndl_changed = 1;
    return f.ret(rc);
  }
  return f.ret(load_new_nodelist_file(s, file.c_str()));
}

int32_t load_new_nodelist_file(SETUP_STATUS* s, const char* file) {
  Flow f("load_new_nodelist_file");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  list_free(&s->node_list);
  Stmts st(s, file);
  uint16_t rc = st.next("TYPE=", "NODELIST", true);
  if (rc == CFG_RC_NO_STMT) {
    trace_fail(std::string("No valid info in ") + file);
    return f.ret(fail(s, INST_RC_NO_VALID, INST_LEVEL_ERROR, file));
  }
  if (rc != 0) {
    trace_fail("Error reading nodelist statement.");
    return f.ret(fail(s, rc, INST_LEVEL_ERROR, file));
  }
  std::string sub;
  for (bool first = true;; first = false) {
    rc = st.sub("NODE_NAME=", first, &sub);
    if (rc == CFG_RC_NO_SUBSTMT && !first) return f.ret(INST_OK);
    if (rc == CFG_RC_NO_SUBSTMT) {
      trace_fail("Error no sub-statement found.");
      return f.ret(fail(s, rc, INST_LEVEL_ERROR, file));
    }
    if (rc == 0) rc = read_node_entry(s, st, sub, file);
    if (rc != 0) {
      trace_fail("Error reading nodelist entry.");
      return f.ret(fail(s, rc, INST_LEVEL_ERROR, file));
    }
  }
}

int32_t load_old_nodelist_file(NODE_ENTRY** list, SETUP_STATUS* s, const char* file,
                               const char* own_node) {
  Flow f("load_old_nodelist_file");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  LineReader in(file);
  if (!in.open()) {
    trace_fail(std::string("Unable to open ") + file);
    return f.ret(fail(s, INST_RC_OLD_NODELIST, INST_LEVEL_WARNING, file));
  }
  std::string line, name, desc;
  int got;
  while ((got = in.next(&line)) > 0) {
    if (!split_old_line(line, &name, &desc)) continue;
    if (name.size() > 8) {
      trace_fail("Node name too long:");
      copy_text(error_buf(), INST_ERROR_TEXT, name);
      set_error_file(file);
      return f.ret(INST_RC_NAME_LONG);
    }
    name = upper(name);
    NODE_ENTRY probe{};
    keep_field(s, probe.description, desc.c_str(), file, "DESCRIPTION");
    const int32_t managed = own_node != nullptr && same_ci(name, own_node) ? 0 : 1;
    if (int32_t rc = store_node_list(s, list, name.c_str(), "", probe.description,
                                     NODE_PROTO_NETBIOS, 0, managed))
      return f.ret(rc);
  }
  if (got < 0) return f.ret(fail(s, INST_RC_READ, INST_LEVEL_ERROR, file));
  return f.ret(INST_OK);
}

int32_t write_nodelist(SETUP_STATUS* s) {
  Flow f("write_nodelist");
  if (int32_t rc = need_status(s, f.name())) return f.ret(rc);
  const std::string file = nodelist_file(s);
  if (!backup(file.c_str(), "NODELIST.BAK")) s->ndl_changed = 1;
  if (!((s->node_type == 1 && s->nodelist_changed != 0) || s->nodename_changed != 0 ||
        s->ndl_changed != 0))
    return f.ret(INST_OK);
  s->ndl_changed = 1;
  if (s->node_list == nullptr) {
    const char* desc = get_var_value(s->global_vars, "node_desc");
    if (int32_t rc = store_default_node(s, desc != nullptr ? desc : "")) return f.ret(rc);
  }
  FileWriter w(file);
  w.line("TYPE=NODELIST");
  for (const NODE_ENTRY* e = s->node_list; e != nullptr; e = e->next) entry_lines(e, w);
  w.line(";");
  return f.ret(commit(s, w, file.c_str()));
}

}  // extern "C"
