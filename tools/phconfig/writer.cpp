// write_vsts: the Telephony Server configuration "VSTS.CFG" from the
// status, built whole in memory and put in place only when every line of
// it could be made and written.
#include <fcntl.h>

#include <cstdio>
#include <string>
#include <utility>

#include "phcfg.h"
#include "sysk_file.h"
#include "vsbase/fd.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

using namespace phcfg;

namespace {

constexpr const char* kVstsBackup = "VSTS.BAK";
// The file as the first write found it, kept from then on (as the
// installation library's writers keep theirs).
constexpr const char* kVstsFirst = "VSTS.ORG";

// The file's text; each statement but the first follows a ";" line. A
// value that would not read back as written is kept as the refused one.
class Text {
 public:
  // The value as it goes into a line (unquoted, or quoted).
  std::string plain(const char* v) { return fits(v, 0); }
  std::string quoted(const char* v) { return "\"" + fits(v, 1) + "\""; }
  const std::string& refused() const { return refused_; }

  void line(const std::string& l) {
    data_ += l;
    data_ += '\n';
  }
  void statement(const std::string& head) {
    if (!first_) line(";");
    first_ = false;
    line(head);
  }
  const std::string& data() const { return data_; }

 private:
  std::string fits(const char* v, int32_t quoted) {
    if (refused_.empty() && inst_text_fits(v, quoted) == 0) refused_ = *v != '\0' ? v : "?";
    return v;
  }
  std::string data_;
  std::string refused_;
  bool first_ = true;
};

std::string range(int32_t low, int32_t high) {
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
  // string for an overlapping copy (a false -Wrestrict).
  std::string r = "(";
  r.append(std::to_string(low)).append(" TO ").append(std::to_string(high));
  return r + ")";
}

// "K1=v1 K2=v2" of the pair's values that are not -1.
std::string pair(const char* k1, int32_t v1, const char* k2, int32_t v2) {
  std::string l;
  if (v1 != -1) l = std::string(k1) + std::to_string(v1);
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
  // string for an overlapping copy (a false -Wrestrict).
  if (v2 != -1) {
    if (!l.empty()) l += ' ';
    l.append(k2).append(std::to_string(v2));
  }
  return l;
}

void write_tone(Text& t, const TONE_DEF* d) {
  t.line("  TONECLASS=" + t.plain(d->tone_class));
  t.line("    TONETYPE=" + t.plain(d->tone_type) + " ID=" + t.plain(d->tone_id));
  for (const std::string& l : {pair("FREQ_1=", d->freq1, "FREQ_DEV_1=", d->freq1_dev),
                               pair("FREQ_2=", d->freq2, "FREQ_DEV_2=", d->freq2_dev),
                               pair("ON_TIME=", d->on_time, "ON_TIME_DEV=", d->on_time_dev),
                               pair("OFF_TIME=", d->off_time, "OFF_TIME_DEV=", d->off_time_dev)})
    if (!l.empty()) t.line("    " + l);
  const std::string edge = d->tone_edge[0] != '\0' ? "TONE_EDGE=" + t.plain(d->tone_edge) : "";
  if (d->repetitions == -1) {
    t.line("    " + edge + (edge.empty() ? ":" : " :"));
    return;
  }
  t.line("    " + edge + (edge.empty() ? "" : " ") +
         "REPETITIONS=" + std::to_string(d->repetitions));
  t.line("    :");
}

void write_tones(Text& t, const TSCFG_STATUS* s) {
  Flow f("write_tones");
  if (s->tones != nullptr) {
    t.statement("TYPE=TONE_DET");
    for (const TONE_DEF* d = s->tones; d != nullptr; d = d->next) write_tone(t, d);
  }
  f.ret(0);
}

int32_t total_of(const TSCFG_STATUS* s, int32_t type) {
  int32_t total = 0;
  for (const VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next)
    if (e->card_type == type) total += e->quantity;
  return total;
}

void write_info(Text& t, const TSCFG_STATUS* s) {
  Flow f("write_info");
  const SETUP_STATUS* m = s->model;
  const int32_t ports = m->total_ports;
  const struct {
    const char* keyword;
    int32_t value;
  } totals[] = {{"TOTAL_NIF=", total_of(s, CARD_NIF)},
                {"TOTAL_VP=", total_of(s, CARD_VP)},
                {"TOTAL_VR=", total_of(s, CARD_VR)},
                {"TOTAL_TTS=", total_of(s, CARD_TTS)},
                {"TOTAL_FAX=", total_of(s, CARD_FAX)},
                {"TOTAL_TDD=", m->feature[4] != 0 ? ports : 0},
                {"TOTAL_ADS=", m->feature[5] != 0 ? ports : 0},
                {"TOTAL_IV=", ports},
                {"TOTAL_ASY=", ports},
                {"TOTAL_EXT=", total_of(s, CARD_EXT)},
                {"TOTAL_EC=", total_of(s, CARD_EC)},
                {"TOTAL_STI=", ports},
                {"TOTAL_STO=", ports}};
  t.statement("TYPE=INF");
  for (const auto& k : totals) t.line(std::string("  ") + k.keyword + std::to_string(k.value));
  f.ret(0);
}

void write_phone_numbers(Text& t, const TSCFG_STATUS* s, const VSTS_ENTRY* e) {
  Flow f("write_phone_numbers");
  const PHONE_ENTRY* p =
      reinterpret_cast<const PHONE_ENTRY*>(s_find_dbl_item(as_dbl(s->phones), e->chan_start - 1));
  std::string l;
  for (int32_t i = 1; i <= e->quantity && p != nullptr; ++i, p = p->next) {
    l += (l.empty() ? "  " : " ") + std::string("PHONE_NO_") + std::to_string(i) + "=" +
         t.quoted(p->number);
    if (i % 2 == 0) {
      t.line(l);
      l.clear();
    }
  }
  if (!l.empty()) t.line(l);
  f.ret(0);
}

void write_channel_info(Text& t, const TSCFG_STATUS* s, const VSTS_ENTRY* e) {
  Flow f("write_channel_info");
  const int32_t c = e->chan_start, last = e->chan_start + e->quantity - 1;
  for (const CHAN_GROUP* g = s->groups; g != nullptr; g = g->next) {
    if (g->card_type != e->card_type || g->lower < c || g->upper > last) continue;
    t.line("  CHAN=" + range(g->lower - c + 1, g->upper - c + 1));
    std::string l = g->chan_file[0] != '\0' ? "CHAN_FILE=" + t.plain(g->chan_file) : "";
    if (g->nif_lower != 0 && g->nif_upper != 0) {
      if (!l.empty()) l += ' ';  // appended: see range()
      l.append("NIF_RANGE=").append(range(g->nif_lower, g->nif_upper));
    }
    t.line("    " + l + (l.empty() ? ":" : " :"));
  }
  f.ret(0);
}

// "KEYWORD=value" lines of the texts that are not empty, quoted or not.
void text_lines(Text& t, std::initializer_list<std::pair<const char*, const char*>> texts,
                bool quoted) {
  for (const auto& [keyword, value] : texts)
    if (value[0] != '\0')
      t.line(std::string("  ") + keyword + (quoted ? t.quoted(value) : t.plain(value)));
}

void write_card(Text& t, const TSCFG_STATUS* s, const VSTS_ENTRY* e, const HEADER_CARD* h) {
  const TSHARD_ENTRY* hw = e->hw;
  t.statement(std::string("TYPE=") + type_word(e->card_type));
  std::string l = "  QUANTITY=" + std::to_string(e->quantity);
  if (hw->device[0] != '\0') l += " DEV_NAME=" + t.plain(hw->device);
  t.line(l + " DLL=" + t.plain(h->driver) + " CHAN_START=" + std::to_string(e->chan_start));
  l = "  DEF_FILE=" + t.plain(hw->def_file);
  if (e->all_card_file[0] != '\0') l += " ALL_CARD_FILE=" + t.plain(e->all_card_file);
  t.line(l);
  l.clear();
  if (e->all_chan_file[0] != '\0') l = "ALL_CHAN_FILE=" + t.plain(e->all_chan_file);
  if (e->card_file[0] != '\0') {
    if (!l.empty()) l += ' ';  // appended: see range()
    l.append("CARD_FILE=").append(t.plain(e->card_file));
  }
  if (!l.empty()) t.line("  " + l);
  text_lines(t, {{"TRACE=", e->trace}}, false);
  if (e->nif_lower > 0) t.line("  NIF_RANGE=" + range(e->nif_lower, e->nif_upper));
  if (e->card_type == CARD_TTS) {
    text_lines(t, {{"DEF_DICT=", e->def_dict}, {"EXCEPTION_DICT=", e->exception_dict}}, false);
    text_lines(t, {{"DEF_RESET=", e->def_reset}, {"ATTACH_RESET=", e->attach_reset}}, true);
  }
  if (e->card_type == CARD_FAX) {
    text_lines(t,
               {{"DEF_FAX_NAME=", e->def_fax_name},
                {"FAX_NAME=", e->fax_name},
                {"DEF_FAX_NUMBER=", e->def_fax_number},
                {"FAX_NUMBER=", e->fax_number}},
               true);
    t.line(std::string("  SHARED_RESOURCE=") + (h->sharable != 0 ? "SHARED" : "STANDALONE"));
  }
  if (e->card_type == CARD_NIF) write_phone_numbers(t, s, e);
  if (e->group_mark != nullptr) write_channel_info(t, s, e);
}

}  // namespace

extern "C" {

int32_t write_vsts(TSCFG_STATUS* s) {
  Flow f("write_vsts");
  if (s == nullptr || s->model == nullptr) return f.ret(TSCFG_RC_MISSING);
  Text t;
  write_tones(t, s);
  write_info(t, s);
  for (const VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next) {
    if (e->hw == nullptr || e->hw->enabled == 0) continue;
    const HEADER_CARD* h = find_header(s->model, e->hw);
    if (h == nullptr) {
      trace_fail("*** Error: failed to find header_list entry");
      return f.ret(TSCFG_RC_MISSING);  // the old file stays in place
    }
    write_card(t, s, e, h);
  }
  t.line(";");
  if (!t.refused().empty()) {
    trace_fail("TSCFG-Text refused: " + t.refused());
    s->severity = TSCFG_SEVERITY_ERROR;
    return f.ret(TSCFG_RC_BAD_TEXT);  // the old file stays in place
  }
  const std::string path = vsbase::native_path(kVstsFile);
  const std::string found = read_path(path);
  if (const vsbase::UniqueFd old(vsbase::os::open(found.c_str(), O_RDONLY | O_CLOEXEC)); old) {
    cs_file_copy(found.c_str(), vsbase::native_path(kVstsBackup).c_str(), 1);
    cs_file_copy(found.c_str(), vsbase::native_path(kVstsFirst).c_str(), 0);
  }
  if (!replace_file(path, t.data())) {
    trace_fail("TSCFG-Cant open file for writing");
    return f.ret(TSCFG_RC_WRITE);
  }
  return f.ret(TSCFG_OK);
}

}  // extern "C"
