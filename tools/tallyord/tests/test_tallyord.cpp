// tallyord as a real process: generated files of every size class, the
// hand-built order cases, long lines, standard input and the failures.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "gtest/gtest.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

struct Sorted {
  vstest::Exit exit;
  std::string out;
  std::string err;
};

// A fresh, empty directory for the program's temporary files.
std::string temp_dir() {
  const std::string dir = vstest::work_dir() + "/tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Sorted sort_file(const std::string& arg, const std::string& tmp) {
  const std::string err = vstest::work_dir() + "/err.txt";
  vstest::Run r = vstest::run({vstest::bin("tallyord"), arg},
                              vstest::Options().env({"TMPDIR=" + tmp}).stderr_to(err));
  return {r.exit, r.out, vstest::read_file(err)};
}

// The lines of a text, without their newlines; views into it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(std::min(nl + 1, text.size()));
  }
  return lines;
}

std::string_view key(std::string_view line) { return line.size() > 25 ? line.substr(25) : ""; }

std::string counts(std::uint64_t comparisons, std::uint64_t n) {
  return "Comparisons=" + std::to_string(comparisons) + "\nReads=" + std::to_string(n) +
         "\nWrites=" + std::to_string(n) + "\n";
}

// Lines of 0 to 60 characters (some shorter than the key's start), with
// keys drawn from a small alphabet so equal keys occur.
std::string random_file(std::size_t lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(lines * 31);
  for (std::size_t i = 0; i < lines; ++i) {
    const auto n = rng() % 61;
    for (unsigned c = 0; c < n; ++c) text.push_back(static_cast<char>('a' + rng() % 5));
    text.push_back('\n');
  }
  return text;
}

// Merge passes past the runs of 60 lines.
int passes(std::uint64_t n) {
  int p = 0;
  for (std::uint64_t len = 60; len < n; len *= 2) ++p;
  return p;
}

TEST(Tallyord, SortsRandomFilesOfEverySizeClass) {
  for (std::size_t n : {0u, 1u, 60u, 61u, 121u, 100000u}) {
    SCOPED_TRACE("lines: " + std::to_string(n));
    const std::string text = random_file(n, static_cast<unsigned>(n) + 7);
    vstest::write_file("in.txt", text);
    const std::string tmp = temp_dir();
    const Sorted s = sort_file("in.txt", tmp);
    ASSERT_EQ(s.exit.code, 0) << s.err;

    std::vector<std::string_view> in = split_lines(text);
    std::vector<std::string_view> out = split_lines(s.out);
    ASSERT_EQ(out.size(), n);
    EXPECT_TRUE(
        std::is_sorted(out.begin(), out.end(), [](auto a, auto b) { return key(a) < key(b); }));
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    EXPECT_TRUE(out == in) << "the output is not a permutation of the input";

    // Every line is read and written once in the runs, once per merge
    // pass and once in the final pass.
    const std::uint64_t moves = n * static_cast<std::uint64_t>(passes(n) + 2);
    EXPECT_NE(s.err.find("\nReads=" + std::to_string(moves) + "\nWrites=" + std::to_string(moves)),
              std::string::npos)
        << s.err;
    if (n <= 1) {
      EXPECT_EQ(s.err, counts(0, moves));
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "temporary file left";
  }
}

TEST(Tallyord, EqualKeysFollowTheMergeOrder) {
  // Lines whose first 25 characters differ but whose keys are equal; the
  // others have distinct keys that sort after them.
  const std::string a = std::string(25, 'A') + "same";
  const std::string b = std::string(25, 'B') + "same";
  struct Case {
    std::size_t lines;  // a is the first line, b the last
    const char* first;  // which comes out first
  } cases[] = {
      {5, "a"},    // one run: the in-memory sort keeps equal lines in order
      {61, "a"},   // the first pass's second input holds the earlier run
      {121, "b"},  // the second pass's second input holds the last run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("lines: " + std::to_string(c.lines));
    std::string text = a + "\n";
    for (std::size_t i = 1; i + 1 < c.lines; ++i) {
      text += std::string(25, '-') + "z" + std::to_string(1000 + i) + "\n";
    }
    text += b + "\n";
    vstest::write_file("in.txt", text);
    const Sorted s = sort_file("in.txt", temp_dir());
    ASSERT_EQ(s.exit.code, 0) << s.err;
    const std::vector<std::string_view> out = split_lines(s.out);
    ASSERT_EQ(out.size(), c.lines);
    const bool a_first = std::string(c.first) == "a";
    EXPECT_EQ(out[0], a_first ? a : b);
    EXPECT_EQ(out[1], a_first ? b : a);
  }
}

TEST(Tallyord, LongLinesAreSortedInPieces) {
  // A line of 2000 characters is two lines: 1023 characters without their
  // newline, then the rest. Its first piece sorts last, the second first.
  const std::string first = std::string(25, 'x') + "z" + std::string(997, 'y');
  const std::string rest = std::string(25, 'x') + "a" + std::string(951, 'y') + "\n";
  ASSERT_EQ(first.size() + rest.size(), 2001u);
  const std::string middle = std::string(25, '.') + "m\n";
  vstest::write_file("in.txt", first + rest + middle);
  const Sorted s = sort_file("in.txt", temp_dir());
  ASSERT_EQ(s.exit.code, 0) << s.err;
  EXPECT_EQ(s.out, rest + middle + first);
  EXPECT_NE(s.err.find("\nReads=6\nWrites=6\n"), std::string::npos) << s.err;
}

TEST(Tallyord, LastLineWithoutNewlineIsSortedAsWithIt) {
  // A record holds at most 1023 characters with its newline: a last line
  // of 1023 characters and its added newline are two lines, as they are
  // when the file has the newline.
  const std::string pad(25, ' ');
  const std::string b = pad + "b\n";
  const std::string shorter = pad + "a";
  const std::string longest = pad + "a" + std::string(996, 'y');
  const std::string piece = pad + "c" + std::string(997, 'y');
  ASSERT_EQ(longest.size(), 1022u);
  ASSERT_EQ(piece.size(), 1023u);
  struct Case {
    std::string last;
    std::string sorted;
    int moves;  // line reads, and writes
  } cases[] = {
      {shorter, shorter + "\n" + b, 4},
      {longest, longest + "\n" + b, 4},
      {piece, "\n" + b + piece, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("last line of " + std::to_string(c.last.size()));
    for (const std::string& end : {std::string(), std::string("\n")}) {
      vstest::write_file("in.txt", b + c.last + end);
      const std::string tmp = temp_dir();
      const Sorted s = sort_file("in.txt", tmp);
      ASSERT_EQ(s.exit.code, 0) << s.err;
      EXPECT_EQ(s.out, c.sorted) << "newline at the end: " << end.size();
      const std::string n = std::to_string(c.moves);
      EXPECT_NE(s.err.find("\nReads=" + n + "\nWrites=" + n + "\n"), std::string::npos) << s.err;
      EXPECT_TRUE(fs::is_empty(tmp));
    }
  }
}

TEST(Tallyord, ReadsStandardInput) {
  const std::string tmp = temp_dir();
  vstest::Child c({vstest::bin("tallyord"), "-"},
                  vstest::Options().env({"TMPDIR=" + tmp}).stderr_to("/dev/null"));
  ASSERT_TRUE(c.started()) << c.error();
  ASSERT_TRUE(c.send(std::string(25, '#') + "2\n" + std::string(25, '#') + "1\n"));
  c.close_stdin();
  EXPECT_EQ(c.output(), std::string(25, '#') + "1\n" + std::string(25, '#') + "2\n");
  EXPECT_EQ(c.wait().code, 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(Tallyord, UsageWithoutArgument) {
  vstest::Run r = vstest::run({vstest::bin("tallyord")});
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out, "Usage: " + vstest::bin("tallyord") +
                       " <input filename>\n\n"
                       "  prints out the strings on different lines in a sorted order\n");
}

TEST(Tallyord, FailuresExitOneWithTheMessageAndLeaveNoTemporaryFile) {
  fs::create_directories("adir");
  struct Case {
    const char* arg;
    const char* message;
  } cases[] = {
      {"missing.txt", "missing.txt: No such file or directory\n"},
      {"adir", "extsort: Is a directory\n"},  // opens, but reading fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const std::string tmp = temp_dir();
    const Sorted s = sort_file(c.arg, tmp);
    EXPECT_EQ(s.exit.code, 1);
    EXPECT_EQ(s.err, c.message);
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

TEST(Tallyord, FullOutputDeviceFailsTheSort) {
  vstest::write_file("in.txt", random_file(200, 3));
  const std::string tmp = temp_dir();
  const std::string err = vstest::work_dir() + "/err.txt";
  const std::string prog = vstest::bin("tallyord");
  vstest::Child c = vstest::Child::fork([&] {
    const int out = open("/dev/full", O_WRONLY);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || e < 0 || dup2(out, 1) < 0 || dup2(e, 2) < 0) return 99;
    setenv("TMPDIR", tmp.c_str(), 1);
    execl(prog.c_str(), prog.c_str(), "in.txt", static_cast<char*>(nullptr));
    return 98;
  });
  EXPECT_EQ(c.wait().code, 1);
  EXPECT_EQ(vstest::read_file(err), "extsort: No space left on device\n");
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
