#include "extsort.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace tallyord {
namespace {

constexpr int kRunLines = 60;
// A line buffer holds 1024 characters, as the run time's line read fills
// it: a record is at most 1023 characters with its newline, a longer line
// is split into records of 1023 characters and its rest.
constexpr int kLineMax = 1023;
constexpr int kKeyStart = 25;  // the key starts at the 26th character

struct Line {
  std::array<char, kLineMax + 1> text{};
  int len = 0;
  bool in_use = false;
};

// The fixed pool of line buffers.
class Pool {
 public:
  Line* take() {
    for (Line& l : lines_) {
      if (!l.in_use) {
        l.in_use = true;
        return &l;
      }
    }
    return nullptr;
  }
  bool owns(const Line* l) const {
    for (const Line& mine : lines_) {
      if (&mine == l && mine.in_use) return true;
    }
    return false;
  }

 private:
  std::array<Line, kRunLines> lines_{};
};

// A temporary file, removed from its directory as soon as it is made so
// nothing is left behind on any path.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool open() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    name += "/EST.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    unlink(name.c_str());
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
      const int saved = errno;
      close(fd);
      errno = saved;
    }
    return file_ != nullptr;
  }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
};

struct Tape {
  std::FILE* file = nullptr;
  std::uint32_t count = 0;    // lines it holds from its start, as its last pass wrote them
  bool stdio = false;         // the input or the output: never rewound
  bool newline_owed = false;  // the input's last line filled its record without one
};

class Sorter {
 public:
  Sorter(std::FILE* in, std::FILE* out, Counts& counts) : out_(out), counts_(counts) {
    tapes_[1] = {in, 0, true};
    tapes_[2] = {in, 0, true};
  }

  int run();

 private:
  int read(Tape& t, Line*& line);
  static int read_record(std::FILE* f, Line& line);
  void end_input_line(Tape& t, Line& line, int& n);
  int write(Tape& t, Line* line);
  int compare(const Line* x, const Line* y);
  int create_runs(std::uint32_t& total);
  int merge_pass(int in1, int in2, int out1, int out2, std::uint64_t len);
  int merge_pair(Tape& a, Tape& b, Tape& out, std::uint64_t len);
  void next(Tape& t, Line*& cur, std::uint64_t& left);
  int drain(Tape& t, Line*& cur, std::uint64_t& left, Tape& out);
  void sort_run(Line** a, int lo, int hi);
  void insertion_sort(Line** a, int lo, int hi);
  int median_of_three(Line** a, int lo, int hi);
  int partition(Line** a, int lo, int hi);

  std::FILE* out_;
  Counts& counts_;
  Pool pool_;
  std::array<TempFile, 4> temps_;
  std::array<Tape, 5> tapes_{};  // numbered 1 to 4
  bool failed_ = false;
};

// One record of at most kLineMax characters, a line with its newline or
// a piece of a longer line.
int Sorter::read(Tape& t, Line*& line) {
  line = pool_.take();
  if (line == nullptr) {
    std::fputs("Error: buffer not available\n", stdout);
    return -1;
  }
  int n = 0;
  if (t.newline_owed) {
    t.newline_owed = false;
    line->text[n++] = '\n';
  } else {
    n = read_record(t.file, *line);
  }
  if (n == 0) {
    if (std::ferror(t.file)) failed_ = true;
    line->in_use = false;
    line = nullptr;
    return -1;
  }
  if (line->text[n - 1] != '\n' && t.stdio) end_input_line(t, *line, n);
  line->len = n;
  ++counts_.reads;
  return 0;
}

// Characters up to and with the newline, at most kLineMax of them.
int Sorter::read_record(std::FILE* f, Line& line) {
  int n = 0;
  int c = 0;
  while (n < kLineMax && (c = getc_unlocked(f)) != EOF) {
    line.text[static_cast<std::size_t>(n++)] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

// The input's last line without a newline gets one, so it cannot run into
// the next line written; a last line that fills its record is read as
// with its newline, which then follows as a line of its own. A piece of a
// longer line keeps its form.
void Sorter::end_input_line(Tape& t, Line& line, int& n) {
  if (n == kLineMax) {
    const int c = getc_unlocked(t.file);
    if (c != EOF) {
      ungetc(c, t.file);
      return;
    }
  }
  if (std::ferror(t.file)) failed_ = true;
  if (n < kLineMax) {
    line.text[n++] = '\n';
  } else {
    t.newline_owed = true;
  }
}

int Sorter::write(Tape& t, Line* line) {
  if (!pool_.owns(line)) {
    std::fputs("Error: buffer not found\n", stdout);
    return -1;
  }
  line->in_use = false;
  ++counts_.writes;
  const auto len = static_cast<std::size_t>(line->len);
  return std::fwrite(line->text.data(), 1, len, t.file) == len ? 0 : -1;
}

int Sorter::compare(const Line* x, const Line* y) {
  ++counts_.comparisons;
  const int xn = x->len > kKeyStart ? x->len - kKeyStart : 0;
  const int yn = y->len > kKeyStart ? y->len - kKeyStart : 0;
  const int n = xn < yn ? xn : yn;
  if (n > 0) {
    const int r = std::memcmp(x->text.data() + kKeyStart, y->text.data() + kKeyStart,
                              static_cast<std::size_t>(n));
    if (r != 0) return r;
  }
  return xn - yn;
}

void Sorter::insertion_sort(Line** a, int lo, int hi) {
  for (int i = lo + 1; i <= hi; ++i) {
    Line* v = a[i];
    int j = i;
    while (j > lo && compare(a[j - 1], v) > 0) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

// Index of the median of the first, middle and last elements.
int Sorter::median_of_three(Line** a, int lo, int hi) {
  const int mid = (lo + hi) / 2;
  if (compare(a[lo], a[mid]) < 0) {
    if (compare(a[mid], a[hi]) < 0) return mid;
    return compare(a[lo], a[hi]) < 0 ? hi : lo;
  }
  if (compare(a[lo], a[hi]) < 0) return lo;
  return compare(a[mid], a[hi]) < 0 ? hi : mid;
}

// The pivot at a[lo] ends where the two scans meet; its position.
int Sorter::partition(Line** a, int lo, int hi) {
  int i = lo;
  int j = hi;
  while (i < j) {
    while (i < j && compare(a[j], a[i]) >= 0) --j;
    std::swap(a[i], a[j]);
    while (i < j && compare(a[i], a[j]) <= 0) ++i;
    std::swap(a[i], a[j]);
  }
  return i;
}

// Quicksort; the smaller side by recursion, the larger by the loop.
void Sorter::sort_run(Line** a, int lo, int hi) {
  while (hi > lo) {
    if (hi - lo < 9) {
      insertion_sort(a, lo, hi);
      return;
    }
    std::swap(a[lo], a[median_of_three(a, lo, hi)]);
    const int p = partition(a, lo, hi);
    if (p * 2 > lo + hi) {
      sort_run(a, p + 1, hi);
      hi = p - 1;
    } else {
      sort_run(a, lo, p - 1);
      lo = p + 1;
    }
  }
}

// Sorted runs of kRunLines lines, alternately onto tapes 3 and 4.
int Sorter::create_runs(std::uint32_t& total) {
  std::array<Line*, kRunLines> run{};
  for (int number = 0;; ++number) {
    int n = 0;
    while (n < kRunLines && read(tapes_[1], run[static_cast<std::size_t>(n)]) == 0) ++n;
    total += static_cast<std::uint32_t>(n);
    if (n == 0) break;
    sort_run(run.data(), 0, n - 1);
    Tape& t = tapes_[number % 2 == 0 ? 3 : 4];
    for (int i = 0; i < n; ++i) {
      if (write(t, run[static_cast<std::size_t>(i)]) < 0) return -1;
      ++t.count;
    }
    if (n < kRunLines) break;
  }
  return failed_ ? -1 : 0;
}

// The next line of an input's run, while the run and the tape's count last.
void Sorter::next(Tape& t, Line*& cur, std::uint64_t& left) {
  if (left > 0 && t.count > 0 && read(t, cur) == 0) {
    --left;
    --t.count;
  }
}

// Writes what is left of one input's run after the other's is used up.
int Sorter::drain(Tape& t, Line*& cur, std::uint64_t& left, Tape& out) {
  while (cur != nullptr) {
    if (write(out, cur) < 0) return -1;
    ++out.count;
    cur = nullptr;
    next(t, cur, left);
  }
  return 0;
}

// Merges a run of up to `len` lines of each input onto `out`; the second
// input's line goes first when two compare equal.
int Sorter::merge_pair(Tape& a, Tape& b, Tape& out, std::uint64_t len) {
  std::uint64_t left_a = len;
  std::uint64_t left_b = len;
  Line* x = nullptr;
  Line* y = nullptr;
  next(a, x, left_a);
  next(b, y, left_b);
  while (x != nullptr && y != nullptr) {
    const bool first = compare(x, y) < 0;
    Tape& from = first ? a : b;
    Line*& cur = first ? x : y;
    std::uint64_t& left = first ? left_a : left_b;
    if (write(out, cur) < 0) return -1;
    ++out.count;
    cur = nullptr;
    next(from, cur, left);
  }
  if (drain(a, x, left_a, out) < 0 || drain(b, y, left_b, out) < 0) return -1;
  return failed_ ? -1 : 0;
}

int Sorter::merge_pass(int in1, int in2, int out1, int out2, std::uint64_t len) {
  for (int t : {in1, in2, out1, out2}) {
    if (!tapes_[t].stdio) std::rewind(tapes_[t].file);
  }
  tapes_[out1].count = 0;
  tapes_[out2].count = 0;
  Tape& a = tapes_[in1];
  Tape& b = tapes_[in2];
  for (int pair = 0; a.count > 0 || b.count > 0; ++pair) {
    if (merge_pair(a, b, tapes_[pair % 2 == 0 ? out1 : out2], len) < 0) return -1;
  }
  const bool flushed = std::fflush(tapes_[out1].file) == 0 && std::fflush(tapes_[out2].file) == 0;
  return flushed ? 0 : -1;
}

int Sorter::run() {
  for (std::size_t i = 0; i < temps_.size(); ++i) {
    if (!temps_[i].open()) return -1;
  }
  tapes_[3] = {temps_[0].get(), 0, false};
  tapes_[4] = {temps_[1].get(), 0, false};
  std::uint32_t total = 0;
  if (create_runs(total) < 0) return -1;
  tapes_[1] = {temps_[2].get(), 0, false};
  tapes_[2] = {temps_[3].get(), 0, false};
  std::uint64_t len = kRunLines;
  int passes = 0;
  for (; len < total; len *= 2, ++passes) {
    const bool odd = passes % 2 == 1;
    if (merge_pass(odd ? 2 : 4, odd ? 1 : 3, odd ? 4 : 2, odd ? 3 : 1, len) < 0) return -1;
  }
  tapes_[0] = {out_, 0, true};
  const bool even = passes % 2 == 0;
  return merge_pass(even ? 3 : 1, even ? 4 : 2, 0, 0, len);
}

}  // namespace

int ext_sort(std::FILE* in, std::FILE* out, Counts& counts) {
  if (in == nullptr || out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  Sorter s(in, out, counts);
  return s.run();
}

}  // namespace tallyord
