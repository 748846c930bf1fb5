// The application data example as the README runs it: `notes` keeps,
// replaces, reads and lists notes in NOTES.DAT through the sample node's
// application data server, a real process beside the node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "readme.h"
#include "samplenode.h"
#include "testenv.h"

namespace {

struct Outcome {
  int code;
  std::string out;
};

Outcome notes(std::vector<std::string> args) {
  args.insert(args.begin(), vstest::bin("notes"));
  vstest::Child c(std::move(args), vstest::Options().merge_stderr());
  std::string out = c.output();
  return {c.wait().code, out};
}

TEST(Notes, KeepsReplacesReadsAndListsNotesThroughTheApplicationDataServer) {
  samplenode::Node node({}, {}, samplenode::Config::whole);
  ASSERT_TRUE(node.started()) << node.output();
  // The README's commands as written, and what it says they print.
  const auto readme = samplenode::readme_commands("## Application data from a client", "notes");
  const std::vector<std::string> printed{"kept MILK\n", "kept MILK\n", "MILK: one litre\n",
                                         "MILK\n"};
  ASSERT_EQ(readme.size(), printed.size());
  for (std::size_t i = 0; i < readme.size(); ++i) {
    const Outcome r = notes({readme[i].begin() + 1, readme[i].end()});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, printed[i]) << readme[i][1];
  }
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
  } steps[] = {
      {{"get", "TEA"}, 3, "notes: no note under TEA\n"},
      {{"put", "BREAD", "one loaf"}, 0, "kept BREAD\n"},
      {{"get", "BREAD"}, 0, "BREAD: one loaf\n"},
      {{"list"}, 0, "BREAD\nMILK\n"},
      {{"get"}, 1, "usage: notes put KEY TEXT | notes get KEY | notes list\n"},
  };
  for (const auto& s : steps) {
    const Outcome r = notes(s.args);
    EXPECT_EQ(r.code, s.code) << s.args[0] << "\n" << r.out;
    EXPECT_EQ(r.out, s.out) << s.args[0];
  }
  EXPECT_EQ(node.stop(), 16) << node.output();
  // Without a node.
  const Outcome gone = notes({"get", "MILK"});
  EXPECT_EQ(gone.code, 2) << gone.out;
}

}  // namespace
