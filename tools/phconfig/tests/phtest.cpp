#include "phtest.h"

#include <map>

namespace phtest {

namespace {

const std::map<std::string, int> kTypes = {
    {"NIF", 1},  {"VP", 3},   {"VR", 4},   {"TTS", 5}, {"TDD", 6},  {"IV", 7},  {"EXT", 8},
    {"ADS", 10}, {"ASY", 11}, {"FAX", 12}, {"EC", 13}, {"STI", 14}, {"STO", 15}};

// The virtual cards: name, definition file, driver.
const struct {
  const char* name;
  const char* def;
  const char* driver;
} kVirtual[] = {{"IV", "IV.DEF", "VFUNC"},     {"ASY", "ASY.DEF", "TSTASY"},
                {"TDD", "TDD.DEF", "TTYSOFT"}, {"ADS", "ADS.DEF", "ADSI"},
                {"STI", "STI.DEF", "RECDS"},   {"STO", "STO.DEF", "EMITS"}};

const char* driver_of(const std::string& word) {
  if (word == "NIF") return "ACUTRNK";
  if (word == "VP") return "DLGVOICE";
  return "DRV";
}

}  // namespace

void install(const std::vector<Card>& cards) {
  std::string xref, tshard;
  std::map<std::string, Def> defs;
  std::string ec_cards;
  for (const Card& c : cards) {
    xref += std::string("TYPE=\"") + c.name + "\" CARD_TYPE=" + std::to_string(kTypes.at(c.word)) +
            " DEF_FILE=" + c.def + ";\n";
    tshard += std::string("TYPE=") + c.word + "\n  CARD=\"" + c.name + "\" DEF_FILE=" + c.def +
              " TECH=0 DEV_NAME=" + c.device + " INSTANCE=" + std::to_string(c.instance) +
              "\n  ENABLED=" + (c.enabled ? "1" : "0") + " LINES=" + std::to_string(c.lines) +
              (c.echo ? " ECHOCANCEL" : "") +
              " CARD_ID=0 SLOT_ID=0 START=" + std::to_string(c.start) +
              " END=" + std::to_string(c.end) + ":\n;\n";
    Def& d = defs[c.def];
    d.file = c.def;
    d.driver = driver_of(c.word);
    d.generic = std::string("G") + c.def;
    d.cards += card_line(c.name);
    if (c.echo) ec_cards += card_line(std::string(c.name) + "EC");
  }
  for (const auto& v : kVirtual) {
    xref += std::string("TYPE=") + v.name + " CARD_TYPE=" + std::to_string(kTypes.at(v.name)) +
            " DEF_FILE=" + v.def + ";\n";
    defs[v.def] = Def{v.def, v.driver, v.name, "BOTH", "SHARED", card_line(v.name), ""};
  }
  if (!ec_cards.empty())
    defs["DLEX.EC"] = Def{"DLEX.EC", "ECHOKILL", "EC", "", "SHARED", ec_cards, ""};
  for (const auto& [file, d] : defs)
    if (!present(file)) put_def(d);
  put("HARDWARE.LST", xref);
  put("TSHARD.CFG", tshard);
}

Config::Config(int32_t installed_lines) : m_(init_setup_status()), s_(init_tscfg_status(0)) {
  m_->inst_line = installed_lines;
  EXPECT_EQ(read_xref(m_), 0);
  EXPECT_EQ(read_tshard(m_), 0);
  EXPECT_EQ(ts_get_total_ports(m_), 0);
  if (installed_lines == 0) m_->inst_line = m_->total_ports;
  s_->model = m_;
}

Config::~Config() {
  free_tscfg_status(s_);
  unload_hardware(m_);
  unload_var_list(m_->global_vars);
  if (m_->parser != nullptr) GCFG_Close(m_->parser);
  std::free(m_);
}

std::string entries(const TSCFG_STATUS* s) {
  std::string out;
  for (const VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next)
    out += (out.empty() ? "" : " ") + std::to_string(e->card_type) + ":" +
           std::to_string(e->quantity) + "@" + std::to_string(e->chan_start) + "[" +
           std::to_string(e->nif_lower) + "-" + std::to_string(e->nif_upper) + "]";
  return out;
}

std::string groups(const TSCFG_STATUS* s) {
  std::string out;
  for (const CHAN_GROUP* g = s->groups; g != nullptr; g = g->next)
    out += (out.empty() ? "" : " ") + std::to_string(g->card_type) + ":" +
           std::to_string(g->lower) + "-" + std::to_string(g->upper) + "[" +
           std::to_string(g->nif_lower) + "-" + std::to_string(g->nif_upper) + "]" + g->chan_file;
  return out;
}

}  // namespace phtest
