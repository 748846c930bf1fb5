// Where an application's program is found: preloaded first, then the
// tokenised file, then the source file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "rxrun.h"

namespace {
namespace locate_test {

namespace fs = std::filesystem;

TEST(ProgramLocation, PreloadedThenTokenisedThenSource) {
  const fs::path dir = fs::temp_directory_path() / ("rxloc" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  const struct {
    bool preloaded, tbt, trx;
    int32_t where;
  } cases[] = {{true, true, true, 2},   {true, false, false, 2}, {false, true, true, 1},
               {false, true, false, 1}, {false, false, true, 0}, {false, false, false, -1}};
  for (const auto& c : cases) {
    fs::remove("ABC.tbt");
    fs::remove("ABC.trx");
    if (c.tbt) std::ofstream("ABC.tbt") << "x";
    if (c.trx) std::ofstream("ABC.trx") << "say 1";
    const std::set<std::string> preloaded = c.preloaded
                                                ? std::set<std::string>{"OTHER.TRX", "ABC.TRX"}
                                                : std::set<std::string>{"ABCD.TRX"};
    EXPECT_EQ(rxrun::PgmLocn("ABC", preloaded), c.where) << c.preloaded << c.tbt << c.trx;
  }
  fs::create_directory("XYZ.trx");
  EXPECT_EQ(rxrun::PgmLocn("XYZ", {}), -1);
  fs::current_path(home);
  fs::remove_all(dir);
}

}  // namespace locate_test
}  // namespace
