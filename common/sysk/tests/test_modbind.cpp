// The module binder (modbind.h): typed tables bound from real plug-ins,
// all or nothing, and the module held exactly as long as its table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "modbind.h"
#include "s2plug/plug.h"
#include "sysk.h"

namespace {

struct Plug {
  PLUG_INIT_FN init;
  PLUG_SELF_FN self;
  PLUG_ADD_FN add;
};
constexpr std::array kPlug{vs::entry<&Plug::init>("plug_init"), vs::entry<&Plug::self>("plug_self"),
                           vs::entry<&Plug::add>("_plug_add@8")};

// Whether a library file of this name is mapped into the process.
bool mapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.size() > file.size() &&
        line.compare(line.size() - file.size(), file.size(), file) == 0)
      return true;
  return false;
}

TEST(ModBind, BindsEveryEntryOfEachPlugin) {
  const vs::Plugin<Plug> a("S2PLUG_A.DLL", kPlug);
  const vs::Plugin<Plug> b("s2plug_b", kPlug);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_FALSE(a.error());
  EXPECT_EQ(a->init(), 1);
  EXPECT_EQ(b->init(), 2);
  EXPECT_EQ(a->add(20, 3), 24);
  EXPECT_EQ(b->add(20, 3), 25);
  EXPECT_NE(a->self(), b->self());
  void* raw = nullptr;
  ASSERT_EQ(cs_module_getprocaddr(a.module().get(), "plug_add", &raw), CS_RC_OK);
  EXPECT_EQ(reinterpret_cast<void*>(a->add), raw);
}

TEST(ModBind, EntriesNamedAfterTheHeaderDeclarationsBindTheirFunctions) {
  // SYSK as a module: the same functions this test links.
  struct Sysk {
    decltype(&cs_thread_id) thread_id;
    decltype(&cs_module_getname) module_name;
  } sysk{};
  constexpr std::array entries{VS_ENTRY(&Sysk::thread_id, cs_thread_id),
                               VS_ENTRY(&Sysk::module_name, cs_module_getname)};
  const vs::Module m("SYSK");
  ASSERT_TRUE(m);
  ASSERT_FALSE(vs::bind_entries(m, entries, sysk));
  EXPECT_EQ(sysk.thread_id, &cs_thread_id);
  EXPECT_EQ(sysk.module_name, &cs_module_getname);
}

TEST(ModBind, AMissingEntryFailsTheWholeTable) {
  // The missing entry first, in the middle and last: nothing is bound.
  for (int missing = 0; missing < 3; ++missing) {
    std::array entries = kPlug;
    entries[static_cast<std::size_t>(missing)].name = "plug_none";
    const vs::Module m("s2plug_a");
    ASSERT_TRUE(m);
    const Plug before{reinterpret_cast<PLUG_INIT_FN>(1), reinterpret_cast<PLUG_SELF_FN>(2),
                      reinterpret_cast<PLUG_ADD_FN>(3)};
    Plug table = before;
    const vs::BindError err = vs::bind_entries(m, entries, table);
    EXPECT_TRUE(err) << missing;
    EXPECT_EQ(err.rc, CS_RC_NOT_FOUND) << missing;
    EXPECT_EQ(err.module, "s2plug_a");
    EXPECT_EQ(err.entry, "plug_none");
    EXPECT_EQ(err.text(), "s2plug_a: no entry plug_none");
    EXPECT_EQ(table.init, before.init) << missing;
    EXPECT_EQ(table.self, before.self) << missing;
    EXPECT_EQ(table.add, before.add) << missing;

    const vs::Plugin<Plug> p("s2plug_a", entries);
    EXPECT_FALSE(p) << missing;
    EXPECT_FALSE(p.module());
    EXPECT_EQ(p.error().text(), "s2plug_a: no entry plug_none");
    EXPECT_EQ(p->init, nullptr);
    EXPECT_EQ(p->self, nullptr);
    EXPECT_EQ(p->add, nullptr);
  }
}

TEST(ModBind, AModuleThatDoesNotLoadIsNamed) {
  const vs::Plugin<Plug> p("NOSUCHPLUG.DLL", kPlug);
  EXPECT_FALSE(p);
  EXPECT_EQ(p.error().rc, CS_RC_NO_MORE_FILES);
  EXPECT_EQ(p.error().module, "NOSUCHPLUG.DLL");
  EXPECT_EQ(p.error().entry, "");
  EXPECT_EQ(p.error().text(), "NOSUCHPLUG.DLL: cannot be loaded (rc 2200)");
  Plug table{};
  EXPECT_EQ(vs::bind_entries(vs::Module(), kPlug, table).rc, CS_RC_INVALID_HANDLE);
}

TEST(ModBind, TheModuleStaysExactlyAsLongAsItsOwner) {
  ASSERT_FALSE(mapped("/libs2plug_b.so"));
  {
    vs::Plugin<Plug> p("s2plug_b", kPlug);
    ASSERT_TRUE(p);
    EXPECT_TRUE(mapped("/libs2plug_b.so"));
    vs::Plugin<Plug> moved = std::move(p);
    EXPECT_FALSE(p.module());
    EXPECT_EQ(moved->init(), 2);
    vs::Module m("s2plug_b");
    vs::Module other;
    other = std::move(m);
    EXPECT_FALSE(m);
    EXPECT_TRUE(other);
  }
  EXPECT_FALSE(mapped("/libs2plug_b.so"));
  // A failed bind keeps nothing loaded.
  std::array entries = kPlug;
  entries[2].name = "plug_none";
  const vs::Plugin<Plug> failed("s2plug_b", entries);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(mapped("/libs2plug_b.so"));
}

// The compile-time check a plug-in puts beside its exports (the functions
// are only looked at, never called).
[[maybe_unused]] int32_t right_init() { return 0; }
[[maybe_unused]] int32_t noexcept_init() noexcept { return 0; }
[[maybe_unused]] int64_t wrong_return() { return 0; }
[[maybe_unused]] int32_t wrong_parameter(int32_t) { return 0; }
[[maybe_unused]] int32_t right_add(int32_t a, int32_t b) { return a + b; }
[[maybe_unused]] int32_t wrong_add(int32_t a, int64_t b) { return static_cast<int32_t>(a + b); }
VS_PLUGIN_EXPORT(right_init, PLUG_INIT_FN);
VS_PLUGIN_EXPORT(noexcept_init, PLUG_INIT_FN);
VS_PLUGIN_EXPORT(right_add, PLUG_ADD_FN);
static_assert(!vs::kExportMatches<decltype(&wrong_return), PLUG_INIT_FN>);
static_assert(!vs::kExportMatches<decltype(&wrong_parameter), PLUG_INIT_FN>);
static_assert(!vs::kExportMatches<decltype(&wrong_add), PLUG_ADD_FN>);
static_assert(!vs::kExportMatches<decltype(&right_add), PLUG_INIT_FN>);
static_assert(!vs::kExportMatches<int32_t*, PLUG_INIT_FN>);

}  // namespace
