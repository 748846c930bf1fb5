// A stand-in of the speech engine's grammar compiler: compile writes a
// deterministic file from a readable grammar and fails with a message on
// the marker "#fail"; convert maps a rule name to a file name. With
// GRMCMP_LOG set, each compile (its pairs), convert and delete appends a
// line to that file, so tests see what the caller passed and freed.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "grmcmp31.h"

namespace {

thread_local std::string message;

void log_line(const std::string& line) {
  const char* file = std::getenv("GRMCMP_LOG");
  if (file == nullptr) return;
  std::ofstream(file, std::ios::app) << line << '\n';
}

std::string pair_text(const KtPair& p) {
  return std::string(p.name != nullptr ? p.name : "") + "=" +
         (p.text != nullptr ? p.text : std::to_string(p.number));
}

const KtPair* find(int32_t count, const KtPair* pairs, const char* name) {
  for (int32_t i = 0; pairs != nullptr && i < count; ++i)
    if (pairs[i].name != nullptr && std::strcmp(pairs[i].name, name) == 0) return &pairs[i];
  return nullptr;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.substr(0, base.find('.'));
}

}  // namespace

extern "C" int32_t KtGetVersion(void) { return 310; }

extern "C" int32_t KtCompileGrammar(int32_t count, const KtPair* pairs) {
  // Built by appending: g++ 12 at -O3 takes a prefix inserted before a
  // string for an overlapping copy (a false -Wrestrict).
  std::string line = "compile ";
  line += std::to_string(count);
  for (int32_t i = 0; pairs != nullptr && i < count; ++i)
    line.append(" ").append(pair_text(pairs[i]));
  log_line(line);
  const KtPair* bnf = find(count, pairs, "bnfFile");
  const KtPair* dir = find(count, pairs, "fsgDirectory");
  if (bnf == nullptr || bnf->text == nullptr || dir == nullptr || dir->text == nullptr) {
    message = "bnfFile and fsgDirectory are needed";
    return 1;
  }
  std::ifstream in(bnf->text, std::ios::binary);
  if (!in) {
    message = std::string("cannot read ") + bnf->text;
    return 2;
  }
  std::ostringstream grammar;
  grammar << in.rdbuf();
  if (grammar.str().find("#fail") != std::string::npos) {
    message = "the grammar asks to fail";
    return 3;
  }
  const KtPair* cp = find(count, pairs, "codePage");
  std::ofstream out(std::string(dir->text) + "/" + base_name(bnf->text) + ".fsg",
                    std::ios::binary | std::ios::trunc);
  out << "FSG codePage=" << (cp != nullptr ? cp->number : 0)
      << " safe=" << (find(count, pairs, "safeFilenames") != nullptr) << '\n'
      << grammar.str();
  if (!out) {
    message = "cannot write the grammar file";
    return 4;
  }
  return 0;
}

#ifndef GRMCMP_WITHOUT_CONVERT
extern "C" int32_t KtConvertFilename(int32_t safe, const char* name, char** result) {
  if (name == nullptr || result == nullptr) return 1;
  std::string out = name;
  for (char& c : out)
    if (safe != 0 && std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  out += ".fsg";
  *result = static_cast<char*>(std::malloc(out.size() + 1));
  if (*result == nullptr) return 2;
  std::memcpy(*result, out.c_str(), out.size() + 1);
  log_line("convert " + out);
  return 0;
}
#endif

extern "C" const char* KtGetMessage(void) { return message.c_str(); }

extern "C" void KtDelete(void* p) {
  if (p != nullptr) log_line(std::string("delete ") + static_cast<const char*>(p));
  std::free(p);
}
