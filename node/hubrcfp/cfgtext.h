// The text of the path configuration file: lines, statements, tokens,
// the keyword table and the sizing of the path tables. No side effects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hubrcfp {

// A line is read into a buffer of this many bytes: a longer line is read
// in pieces of one byte less, each counted as a line.
inline constexpr size_t kLineBuffer = 927;
// Characters of an assembled statement.
inline constexpr size_t kStatementMax = 800;

// Keyword table, in table order (the order decides prefix matches).
enum Keyword : int {
  kType,
  kGsNode,
  kReqLocNetb,
  kReqNetb,
  kReqAppc,
  kServLoc,
  kServLocNetb,
  kServNetb,
  kServAppc,
  kNodeName,
  kListen,
  kStats,
  kDebug,
  kQuantity,
  kMaximum,
  kTrAdapter,
  kPrefix,
  kPartnerPrefix,
  kServerName,
  kDefault,
  kData,
  kEntryName,
  kStackSize,
  kProgram,
  kCallName,
  kAscii0,
  kEbcdic,
  kBind,
  kTpName,
  kExtendedInterface,
  kTimeout,
  kPrivateListen,
  kGroupListen,
  kConvertData,
  kZozNode,
  kParm,
  kAutoBoot,
  kConvHdr,
  kMode,
  kRestartCycle,
  kIdlePoll,
  kMessageFile,
  kMessageFileAppend,
  kDescription,
  kReqFastPath,
  kLanAdapter,
  kIndPartnerLu,
  kIndLu,
  kId,
  kPassword,
  kReqTcpip,
  kServTcpip,
  kHostName,
  kConnectTimeout,
  kKeywordCount
};

const char* keyword_text(int k);

// The first keyword of the table the token begins with (ignoring case), or
// -1.
int match_keyword(std::string_view token);
// The statement type the word names (whole word, ignoring case), or -1.
int type_word(std::string_view word);

// Statement types with a handler, and their table.
enum class Side { none, node, server, requester };
Side side_of(int type);

// One assembled statement.
struct Statement {
  std::string text;       // blanks outside quotes collapsed, quotes kept, no ";"
  int32_t line = 0;       // number of its last line
  bool overlong = false;  // cut at kStatementMax characters
};

// Reads statements from the file's content: "*" and empty lines skipped,
// ";" ends a statement even inside quotes, quotes group blanks and commas
// and carry on to the next line, a statement open at the end is closed.
class StatementReader {
 public:
  explicit StatementReader(std::string_view content) : rest_(content) {}
  // The next non-empty statement; false at the end of the file.
  bool next(Statement* out);
  int32_t lines() const { return line_; }

 private:
  std::string_view rest_;
  int32_t line_ = 0;
};

// Tokens of a statement: separated by blanks outside quotes.
std::vector<std::string_view> tokens(std::string_view statement);

// A value of decimal digits only, at most 18 of them.
std::optional<int64_t> parse_number(std::string_view v);
// The text between the quotes of a value that is a closed quoted text.
std::optional<std::string_view> quoted_text(std::string_view v);
bool equals_nocase(std::string_view a, std::string_view b);

// A statement's type word and its group size: the last "QUANTITY=" of the
// statement, 1 to kQuantityMax (anything else counts 1). Null type: the
// statement has no "TYPE=" first.
struct StatementShape {
  int type = -1;
  std::string_view type_text;
  int64_t quantity = 1;
  bool has_quantity = false;
};
inline constexpr int64_t kQuantityMax = 4094;
StatementShape shape_of(const std::vector<std::string_view>& toks);

// Sizing pass: the entries the statement pass can use at most, per table:
// the node path, and for each server or requester statement its group
// size.
struct Sizing {
  int64_t servers = 1;
  int64_t requesters = 0;
};
Sizing size_tables(std::string_view content);

}  // namespace hubrcfp
