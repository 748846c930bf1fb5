// The configuration reader on any "VSTS.CFG", and the parameter readers
// on any card definition file, of a fixed installation: a network card, a
// voice card with echo cancellation, a fax, a text-to-speech and an EXT
// card. Whatever was read is written back and read again, and every
// option tree, the number list and every item's parameters are built.
// Input: a flag byte, then the file. Bit 0 clear: the rest is "VSTS.CFG";
// set: it is the network card's definition file "TRUNK.DEF", written as
// text through the scrambled-line writer with bit 1, else as its bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_seeds.h"
#include "phconfig.h"
#include "scramble.h"
#include "textpars.h"
#include "treepaths.h"

namespace {

const char* kHardware =
    "TYPE=TA CARD_TYPE=1 DEF_FILE=TRUNK.DEF;\n"
    "TYPE=VA CARD_TYPE=3 DEF_FILE=VOICE.DEF;\n"
    "TYPE=FA CARD_TYPE=12 DEF_FILE=FAX.DEF;\n"
    "TYPE=SA CARD_TYPE=5 DEF_FILE=TTS.DEF;\n"
    "TYPE=XA CARD_TYPE=8 DEF_FILE=EXT.DEF;\n"
    "TYPE=IV CARD_TYPE=7 DEF_FILE=IV.DEF;\n"
    "TYPE=ASY CARD_TYPE=11 DEF_FILE=ASY.DEF;\n"
    "TYPE=STI CARD_TYPE=14 DEF_FILE=STI.DEF;\n"
    "TYPE=STO CARD_TYPE=15 DEF_FILE=STO.DEF;\n";

std::string tshard_card(const char* word, const char* name, const char* def, const char* dev,
                        int lines, int instance, const char* extra) {
  return std::string("TYPE=") + word + "\n  CARD=\"" + name + "\" DEF_FILE=" + def +
         " TECH=0 DEV_NAME=" + dev + " INSTANCE=" + std::to_string(instance) +
         "\n  ENABLED=1 LINES=" + std::to_string(lines) + extra +
         " CARD_ID=0 SLOT_ID=0 START=1 END=8:\n;\n";
}

const char* kTrunkDef =
    "TYPE=HEADER VERSION=3 VENDOR=Sim DLL=ACUTRNK PARAMS=BOTH GEN_NAME=GT\n"
    " CARD=\"Trunk\" SNAME=TA TECH=PCI RSC=SHARED CON=SC:\n"
    ";\n"
    "PARM_ID=RNGC NAME=\"Rings\" VALUE=2 HELP=H1 PROTECT=N TYPE=NUM CLASS=CH\n"
    "  UNITS=rings MIN=0 MAX=9\n;\n"
    "PARM_ID=PROT NAME=\"Protocol\" VALUE=0 TYPE=LIST CLASS=CARD\n"
    "  LIST=\"ETSI\" NUM=E: LIST=\"QSIG\":\n;\n";

void write_lines(const std::string& file, const std::string& text) {
  FILE* f = slf_open(file.c_str(), "w");
  if (f == nullptr) return;
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(b, e - b);
    if (line.size() <= SLF_MAX_LINE) slf_putline(f, line.c_str());
    b = e + 1;
  }
  slf_close(f);
}

void write_raw(const std::string& file, const std::string& bytes) {
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
  }
  return out;
}

std::string header(const char* driver, const char* generic, const char* params, const char* name,
                   const char* net = "VP") {
  return std::string("TYPE=HEADER VERSION=3 VENDOR=Sim DLL=") + driver + " PARAMS=" + params +
         " GEN_NAME=" + generic + "\n CARD=\"Card " + name + "\" SNAME=" + name +
         " TECH=PCI RSC=SHARED CON=SC NET=" + net + ":\n;\n";
}

void install() {
  write_raw("HARDWARE.LST", kHardware);
  write_raw("TSHARD.CFG", tshard_card("NIF", "TA", "TRUNK.DEF", "acu0", 8, 1, "") +
                              tshard_card("VP", "VA", "VOICE.DEF", "dxxxB1", 4, 1, " ECHOCANCEL") +
                              tshard_card("VP", "VA", "VOICE.DEF", "dxxxB2", 4, 5, "") +
                              tshard_card("FAX", "FA", "FAX.DEF", "fax0", 2, 1, "") +
                              tshard_card("TTS", "SA", "TTS.DEF", "tts0", 2, 1, "") +
                              tshard_card("EXT", "XA", "EXT.DEF", "31", 2, 1, ""));
  write_lines("VOICE.DEF", header("DLGVOICE", "GV", "BOTH", "VA"));
  write_lines("FAX.DEF", header("FAXDRV", "GF", "BOTH", "FA"));
  write_lines("TTS.DEF", header("TTSDRV", "GS", "CHANNEL", "SA"));
  write_lines("EXT.DEF", header("AUXDEVS", "GX", "BOARD", "XA"));
  write_lines("DLEX.EC", header("ECHOKILL", "GE", "BOTH", "VAEC"));
  for (const char* v : {"IV", "ASY", "STI", "STO"})
    write_lines(std::string(v) + ".DEF", header("DRV", v, "BOTH", v));
}

// Reads every item's parameters and writes one level of the first.
void parameters(TSCFG_STATUS* s) {
  for (OPTION_ITEM* o = s->options; o != nullptr; o = o->next) read_nifvp_parms(s, o, o->indent);
  if (s->options == nullptr) return;
  for (PARM_ENTRY* p = s->parms; p != nullptr; p = p->next) {
    std::snprintf(p->general, sizeof p->general, "%s", p->default_value);
    std::snprintf(p->own, sizeof p->own, "%s", p->current);
  }
  write_parameters(s, s->options, s->parms);
  if (s->options->next != nullptr) write_parameters(s, s->options->next, s->parms);
}

// The texts the writer writes, of every card, tone and phone number.
std::string texts(const TSCFG_STATUS* s) {
  std::string out;
  for (const VSTS_ENTRY* e = s->vsts; e != nullptr; e = e->next)
    for (const char* t : {e->all_card_file, e->all_chan_file, e->card_file, e->exception_dict,
                          e->def_dict, e->attach_reset, e->def_reset, e->fax_name, e->def_fax_name,
                          e->fax_number, e->def_fax_number, e->trace})
      out.append(t).append("|");
  for (const TONE_DEF* d = s->tones; d != nullptr; d = d->next)
    out.append(d->tone_class).append(d->tone_type).append(d->tone_id).append(d->tone_edge);
  for (const PHONE_ENTRY* p = s->phones; p != nullptr; p = p->next)
    out.append(p->number).append("|");
  return out;
}

// What was read cleanly and written reads back the same, or is refused.
void round_trip(TSCFG_STATUS* s) {
  if (read_vsts(s) != 0) return;
  const bool clean = s->severity == 0;
  const std::string before = texts(s);
  if (write_vsts(s) != 0) return;  // 4024: a text that would not read back
  if (read_vsts(s) == 0 && clean && texts(s) != before) std::abort();
}

void exercise() {
  SETUP_STATUS* m = init_setup_status();
  if (m == nullptr) return;
  m->feature[4] = 1;
  read_xref(m);
  read_tshard(m);
  ts_get_total_ports(m);
  m->inst_line = m->total_ports;
  TSCFG_STATUS* s = init_tscfg_status(0);
  s->model = m;
  round_trip(s);
  for (int32_t t : {CARD_NIF, CARD_VP}) {
    create_nifvp_options(s, t);
    if (s->options != nullptr) {
      divide_channels(s, s->options, 1);
      create_nifvp_options(s, t);
      for (OPTION_ITEM* o = s->options; o != nullptr; o = o->next)
        if (o->pchan != nullptr) delete_channels(s, o);
      create_nifvp_options(s, t);
    }
    parameters(s);
  }
  create_tts_options(s);
  create_fax_options(s);
  create_number_list(s);
  configure_voice_function(s);
  configure_async(s);
  free_tscfg_status(s);
  unload_hardware(m);
  if (m->parser != nullptr) GCFG_Close(m->parser);
  std::free(m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds([](const fuzzseeds::Add& add) {
    using fuzzseeds::bytes;
    install();
    write_lines("TRUNK.DEF", kTrunkDef);
    const std::string dir = vstest::source_path(VS_FIXTURES);
    add(bytes(std::string(1, '\0') + read_all(dir + "/VSTS.CFG")));
    add(bytes(std::string(1, '\3') + read_all(dir + "/ACUE1.DEF.txt")));
    add(bytes(std::string(1, '\3') + kTrunkDef));
    add(bytes(std::string(1, '\1') + read_all("TRUNK.DEF")));
    // What the writer makes of the fixture: the seed the reader meets most.
    write_raw("VSTS.CFG", read_all(dir + "/VSTS.CFG"));
    exercise();
    add(bytes(std::string(1, '\0') + read_all("VSTS.CFG")));
    add(bytes(std::string(1, '\0') +
              "TYPE=NIF QUANTITY=8 DEV_NAME=acu0 DEF_FILE=TRUNK.DEF CHAN_START=1\n"
              "  PHONE_NO_1=\"1\" CHAN=(1 TO 4) CHAN_FILE=PARM0001.DTA NIF_RANGE=(1 TO 99) :\n"
              "  CHAN=(9 TO 2) : CHAN=(-5 TO 3) :;\n"
              "TYPE=TONE_DET TONECLASS=A TONETYPE=B ID=C REPETITIONS=x :;\n"));
  });
  install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    write_raw("VSTS.CFG", rest);
    write_lines("TRUNK.DEF", kTrunkDef);
  } else {
    std::remove("VSTS.CFG");
    if ((data[0] & 2) != 0)
      write_lines("TRUNK.DEF", rest);
    else
      write_raw("TRUNK.DEF", rest);
  }
  exercise();
  // The data files written: the next input starts from none.
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(".", ec))
    if (f.path().filename().string().rfind("PARM", 0) == 0) std::filesystem::remove(f.path(), ec);
  return 0;
}
