// Lines, statements, tokens and keywords of the path configuration file.
#include "cfgtext.h"

#include <array>

namespace hubrcfp {

namespace {

constexpr std::array<const char*, kKeywordCount> kKeywords = {
    "TYPE=",
    "GS_NODE",
    "REQ_LOC_NETB",
    "REQ_NETB",
    "REQ_APPC",
    "SERV_LOC",
    "SERV_LOC_NETB",
    "SERV_NETB",
    "SERV_APPC",
    "NODE_NAME=",
    "LISTEN=",
    "STATS=",
    "D=",
    "QUANTITY=",
    "MAXIMUM=",
    "TR_ADAPTER=",
    "PREFIX=",
    "PARTNER_PREFIX=",
    "SERVER_NAME=",
    "DEFAULT",
    "DATA=",
    "ENTRY_NAME=",
    "STACK_SIZE=",
    "PROGRAM=",
    "CALL_NAME=",
    "ASCII0",
    "EBCDIC",
    "BIND=",
    "TP_NAME=",
    "EXTENDED_INTERFACE",
    "TIMEOUT=",
    "PRIVATE_LISTEN=",
    "GROUP_LISTEN=",
    "CONVERT_DATA",
    "ZOZ_NODE",
    "PARM=",
    "AUTO_BOOT",
    "CONV_HDR",
    "MODE=",
    "RESTART_CYCLE_SECONDS=",
    "IDLE_POLL_FREQUENCY=",
    "MESSAGE_FILE=",
    "MESSAGE_FILE_APPEND=",
    "DESCRIPTION=",
    "REQ_FAST_PATH",
    "LAN_ADAPTER=",
    "IND_PARTNER_LU=",
    "IND_LU=",
    "ID=",
    "PASSWORD=",
    "REQ_TCPIP",
    "SERV_TCPIP",
    "HOST_NAME=",
    "CONNECT_TIMEOUT=",
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (upper(s[i]) != upper(prefix[i])) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

}  // namespace

const char* keyword_text(int k) {
  return k >= 0 && k < kKeywordCount ? kKeywords[static_cast<size_t>(k)] : "";
}

bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_nocase(a, b);
}

int match_keyword(std::string_view token) {
  for (int k = 0; k < kKeywordCount; ++k)
    if (starts_nocase(token, kKeywords[static_cast<size_t>(k)])) return k;
  return -1;
}

int type_word(std::string_view word) {
  for (int k = 0; k < kKeywordCount; ++k)
    if (equals_nocase(word, kKeywords[static_cast<size_t>(k)])) return k;
  return -1;
}

Side side_of(int type) {
  switch (type) {
    case kGsNode:
      return Side::node;
    case kServLoc:
    case kServLocNetb:
    case kServNetb:
    case kServTcpip:
      return Side::server;
    case kReqLocNetb:
    case kReqNetb:
    case kReqFastPath:
    case kReqTcpip:
      return Side::requester;
    default:
      return Side::none;
  }
}

bool StatementReader::next(Statement* out) {
  std::string text;
  bool quoted = false;
  bool overlong = false;
  bool any = false;  // a line of this statement was read
  auto append = [&](char c) {
    if (text.size() >= kStatementMax) {
      overlong = true;
      return;
    }
    text.push_back(c);
  };
  auto append_blank = [&] {
    if (quoted) {
      append(' ');
    } else if (!text.empty() && text.back() != ' ') {
      append(' ');
    }
  };
  auto finish = [&]() {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out->text = std::move(text);
    out->line = line_;
    out->overlong = overlong;
    text.clear();
    quoted = false;
    overlong = false;
    any = false;
  };

  while (!rest_.empty()) {
    // One piece of a line, as a line buffer of kLineBuffer bytes takes it.
    size_t n = rest_.find('\n');
    n = n == std::string_view::npos ? rest_.size() : n + 1;
    if (n > kLineBuffer - 1) n = kLineBuffer - 1;
    const std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(n);
    ++line_;
    if (piece[0] == '*' || piece[0] == '\r' || piece[0] == '\n') continue;
    any = true;
    size_t i = 0;
    if (!quoted)
      while (i < piece.size() && blank(piece[i])) ++i;
    bool ended = false;
    for (; i < piece.size(); ++i) {
      const char c = piece[i];
      if (c == ';') {
        ended = true;
        break;
      }
      if (c == '"') {
        quoted = !quoted;
        append(c);
      } else if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') continue;
        append_blank();
        if (c == '\n') break;
      } else if (blank(c) || (c == ',' && !quoted)) {
        if (c == '\0' || !quoted)
          append_blank();
        else
          append(c);
      } else {
        append(c);
      }
    }
    if (ended) {
      finish();
      if (!out->text.empty()) return true;
    }
  }
  if (any) {
    finish();
    if (!out->text.empty()) return true;
  }
  return false;
}

std::vector<std::string_view> tokens(std::string_view statement) {
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  bool in_token = false;
  for (size_t i = 0; i <= statement.size(); ++i) {
    const bool end = i == statement.size();
    const char c = end ? ' ' : statement[i];
    if (!end && c == '"') quoted = !quoted;
    if ((c == ' ' && !quoted) || end) {
      if (in_token) out.push_back(statement.substr(start, i - start));
      in_token = false;
    } else if (!in_token) {
      in_token = true;
      start = i;
    }
  }
  return out;
}

std::optional<int64_t> parse_number(std::string_view v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<std::string_view> quoted_text(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  const std::string_view inner = v.substr(1, v.size() - 2);
  if (inner.find('"') != std::string_view::npos) return std::nullopt;
  return inner;
}

StatementShape shape_of(const std::vector<std::string_view>& toks) {
  StatementShape s;
  if (toks.empty() || !starts_nocase(toks[0], kKeywords[kType])) return s;
  s.type_text = toks[0].substr(std::string_view(kKeywords[kType]).size());
  s.type = type_word(s.type_text);
  for (size_t i = 1; i < toks.size(); ++i) {
    if (match_keyword(toks[i]) != kQuantity) continue;
    s.has_quantity = true;
    const auto v = parse_number(toks[i].substr(std::string_view(kKeywords[kQuantity]).size()));
    s.quantity = v && *v >= 1 && *v <= kQuantityMax ? *v : 1;
  }
  return s;
}

Sizing size_tables(std::string_view content) {
  Sizing z;
  StatementReader r(content);
  Statement st;
  while (r.next(&st)) {
    const StatementShape s = shape_of(tokens(st.text));
    switch (side_of(s.type)) {
      case Side::server:
        z.servers += s.quantity;
        break;
      case Side::requester:
        z.requesters += s.quantity;
        break;
      default:
        break;
    }
  }
  return z;
}

}  // namespace hubrcfp
