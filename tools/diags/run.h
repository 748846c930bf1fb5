// diags: the state of one collector run and the pieces that make it up.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diags {

namespace fs = std::filesystem;

// The product identity and its built-in default.
struct Identity {
  std::string prefix = "VSN";
  std::string product = "Quaderon Tellaris for Windows";
  std::string company = "Vantrel";
  std::string short_name = "Tellaris";
};
inline constexpr const char* kKeptPrefix = "VSN";  // the one prefix taken as it comes

class Run {
 public:
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { close_log(); }

  // Screen lines (standard output) and run-log lines (while it is open).
  void screen(std::string_view text) const;
  void log(std::string_view text) const;
  void both(std::string_view text) const {
    screen(text);
    log(text);
  }
  bool open_log(const fs::path& path);
  void close_log();
  bool log_open() const { return log_ != nullptr; }

  Identity id;
  bool error = false;  // a finding the user must look at
  bool checks = true;  // the fingerprint check is still on
  std::string current_version;
  std::string base_version;
  std::string current_id;  // expected build identifiers
  std::string base_id;

  fs::path inst;                   // I
  fs::path temp;                   // T
  std::optional<fs::path> beans;   // B
  std::optional<fs::path> speech;  // S
  std::string system_dir;

 private:
  std::FILE* log_ = nullptr;
};

// printf into a string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- variable files --------------------------------------------------------

// A line of a variable file or the installed-file list: the line end
// dropped, tabs before the first double quote as blanks, leading blanks
// dropped; the first word and the rest after its blanks. Comments ("*")
// and blank lines give an empty key.
struct KeyLine {
  std::string key;
  std::string rest;
};
KeyLine split_line(std::string line);

// The collector's variable reader: 0 found, else 1 to 5 (read_file_error).
int read_file(const fs::path& file, std::string_view name, std::string& value);
const char* read_file_error(int rc);

// ---- registry --------------------------------------------------------------

// The first text value `name` ("" the unnamed value) of a local machine key.
std::optional<std::string> reg_value(const Run& run, const std::string& key,
                                     const std::string& name);

// ---- files -----------------------------------------------------------------

// Whether `name` matches the pattern ('*' and '?', without regard to case).
bool name_matches(std::string_view pattern, std::string_view name);
// `p` with symbolic links resolved when it stays inside `root`; nullopt
// when it does not exist or leads outside.
std::optional<fs::path> inside(const fs::path& p, const fs::path& root);
// Copies the regular files of `dir` matching `pattern` (a link only when it
// stays inside `root`, by default `dir`) into `to`: 0, or 1 when nothing
// matched or a copy failed.
int copy_matching(const fs::path& dir, std::string_view pattern, const fs::path& to,
                  const fs::path& root = {});
// Copies one file found inside `root` into `to` under its own name.
int copy_one(const fs::path& file, const fs::path& root, const fs::path& to);
// A listing of `dir` and everything below it (size, time, relative name;
// links as text, never followed) as `to`/`name`.LST. `skip` is left out.
void write_listing(const fs::path& dir, const fs::path& to, const std::string& name,
                   const fs::path& skip = {});

// The copy helpers of the run, with their screen and log lines.
void copy_silent(const Run& run, const fs::path& dir, std::string_view pattern);
int copy_checked(const Run& run, const fs::path& dir, std::string_view pattern, const fs::path& to);

// ---- outside tools ---------------------------------------------------------

struct Tool {
  std::vector<std::string> argv;  // argv[0] a name looked up in PATH, or a path
  fs::path out;                   // standard output (or error) into this file
  bool err_out = false;           // standard error into `out`, output dropped
};
// A program found through PATH (empty and relative entries ignored).
std::optional<fs::path> find_on_path(const std::string& name);
// Runs the tool (at most 60 s), no shell: its exit code, -1 when it could
// not start, -2 when it was killed at its limit.
int run_tool(const Tool& tool);

// ---- the archive -----------------------------------------------------------

// Writes a zip archive (owner-only) of the files under `root`, names
// relative to it, `skip` left out. 0, or an errno value.
int write_zip(const fs::path& root, const fs::path& archive);

// ---- steps -----------------------------------------------------------------

void current_version(Run& run);
void base_version(Run& run);
void expected_fingerprints(Run& run);
int installation_check(Run& run);

void misc_files(Run& run);
void other_products(Run& run);
int speech_client(Run& run);
void outside_commands(Run& run);
std::string firmware_line(const std::string& name, const unsigned char head[15]);

}  // namespace diags
