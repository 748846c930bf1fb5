// The run's screen and log, the variable reader and the registry reader.
#include "run.h"

#include <strings.h>

#include <cstdarg>
#include <sstream>

#include "vsbase/fd.h"
#include "vsbase/path.h"
#include "vsbase/stream.h"
#include "vsreg.h"

namespace diags {

std::string fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

void Run::screen(std::string_view text) const {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Run::log(std::string_view text) const {
  if (log_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), log_);
  std::fflush(log_);
}

bool Run::open_log(const fs::path& path) {
  close_log();
  log_ = vsbase::open_stream(path.c_str(), "wx");
  return log_ != nullptr;
}

void Run::close_log() {
  if (log_ != nullptr) std::fclose(log_);
  log_ = nullptr;
}

// ---- variable files --------------------------------------------------------

namespace {
constexpr std::size_t kNameMax = 16;
}

KeyLine split_line(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::size_t quote = line.find('"');
  for (std::size_t i = 0; i < line.size() && i < quote; ++i) {
    if (line[i] == '\t') line[i] = ' ';
  }
  KeyLine out;
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos || line[at] == '*') return out;
  const std::size_t end = std::min(line.find_first_of(" \"", at), line.size());
  out.key = line.substr(at, end - at);
  at = line.find_first_not_of(' ', end);
  if (at != std::string::npos) out.rest = line.substr(at);
  return out;
}

int read_file(const fs::path& file, std::string_view name, std::string& value) {
  if (name.size() > kNameMax) return 3;
  std::string text;
  if (!vsbase::read_file(vsbase::existing_path(file.string()).c_str(), text)) return 1;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const KeyLine kl = split_line(line);
    if (kl.key.size() != name.size() || strncasecmp(kl.key.data(), name.data(), name.size()) != 0) {
      continue;
    }
    if (kl.rest.empty() || kl.rest[0] != '"') return 4;
    const std::size_t close = kl.rest.find('"', 1);
    if (close == std::string::npos) return 5;
    value = kl.rest.substr(1, close - 1);
  }
  return in.bad() ? 2 : 0;
}

const char* read_file_error(int rc) {
  switch (rc) {
    case 1:
      return "Unable to open file";
    case 2:
      return "Unable to read file";
    case 3:
      return "Variable name too long";
    case 4:
      return "Missing leading quotes on data";
    case 5:
      return "Missing trailing quotes on data";
    default:
      return "Unknown error type";
  }
}

// ---- registry --------------------------------------------------------------

std::optional<std::string> reg_value(const Run& run, const std::string& key,
                                     const std::string& name) {
  if (vsreg_key_exists(VSREG_LOCAL_MACHINE, key.c_str()) != VSREG_OK) {
    run.log(fmt("Can't find key %s\n", key.c_str()));
    return std::nullopt;
  }
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, nullptr, &size) !=
          VSREG_OK ||
      type != VSREG_SZ || size == 0) {
    return std::nullopt;
  }
  std::string value(size, '\0');
  if (vsreg_query(VSREG_LOCAL_MACHINE, key.c_str(), name.c_str(), &type, value.data(), &size) !=
      VSREG_OK) {
    return std::nullopt;
  }
  value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
  return value;
}

}  // namespace diags
