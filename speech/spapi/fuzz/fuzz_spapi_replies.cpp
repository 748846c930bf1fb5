// libFuzzer harness of what the speech client API reads from outside: the
// Get Results and NLU Command replies, the name/value texts of an
// understanding exchange and the engine texts. Input: a selector byte, a
// size byte, then the bytes read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "kqslot.h"
#include "replies.h"

namespace {

fuzzseeds::Bytes with(std::uint8_t which, std::uint8_t size, const fuzzseeds::Bytes& body) {
  fuzzseeds::Bytes b = {which, size};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

void seeds(const fuzzseeds::Add& add) {
  const auto& l = kq::kResultsAnswer;
  fuzzseeds::Bytes results(l.size);
  kq::RecordWriter w(results.data(), l);
  w.i32(l["result"], 6);
  w.i32(l["hypotheses"], 5);
  w.i32(l["matches"], 5);
  w.i32(l["words"], 7, 0);
  std::memcpy(results.data() + l.off("words") + 4, "one two", 7);
  w.i32(l["vocabulary"], 600, 1);
  w.text(l["recording"], std::string_view("rec001.wav"));
  add(with(0, 2, results));
  const auto& n = kq::kNluAnswer;
  fuzzseeds::Bytes nlu(n.size);
  kq::RecordWriter nw(nlu.data(), n);
  nw.text(n["action"], std::string_view("ASK"));
  nw.text(n["text"], std::string_view("04CITY0005Paris"));
  add(with(1, 0, nlu));
  add(with(2, 3, fuzzseeds::bytes(std::string("04CITY0005Paris02ZZ0001x", 24) + '\0' + "city")));
  add(with(3, 0, fuzzseeds::bytes("ENG route=abc")));
  add(with(4, 9, fuzzseeds::bytes(std::string("A\0xyz", 5))));
}

// Splits the body at its NULs into at most `n` texts.
std::vector<std::string> texts(const std::uint8_t* p, std::size_t size, std::size_t n) {
  std::vector<std::string> out(n);
  std::size_t k = 0;
  for (std::size_t i = 0; i < size && k < n; ++i) {
    if (p[i] == 0)
      ++k;
    else
      out[k] += static_cast<char>(p[i]);
  }
  return out;
}

void check_results(const std::uint8_t* p, std::size_t size, std::int32_t want) {
  spapi::Results r;
  if (!spapi::read_results(p, static_cast<std::uint32_t>(size), want, &r)) return;
  if (r.hypotheses < 0 || r.matches.size() > 3 ||
      static_cast<std::int32_t>(r.matches.size()) > std::max(want, 0))
    std::abort();
  for (const spapi::Match& m : r.matches)
    if (m.words.size() > 2000 || m.annotation.size() > 2000 || m.vocabulary.size() > 500)
      std::abort();
  if (r.recording.size() > 30) std::abort();
}

void check_nlu_value(const std::uint8_t* p, std::size_t size, std::int32_t room) {
  const std::vector<std::string> t = texts(p, size, 2);
  std::vector<char> buffer(static_cast<std::size_t>(room) + 1, 'Q');
  const std::int16_t rc = spapi::nlu_value(t[0].c_str(), t[1].c_str(), buffer.data(), room);
  if (rc != 0 && rc != 4 && rc != 6 && rc != 18) std::abort();
  if (room > 0 && std::memchr(buffer.data(), 0, static_cast<std::size_t>(room)) == nullptr)
    std::abort();
  if (buffer[static_cast<std::size_t>(room)] != 'Q') std::abort();
}

void check_nlu_append(const std::uint8_t* p, std::size_t size, std::int32_t room) {
  const std::vector<std::string> t = texts(p, size, 2);
  std::vector<char> text(static_cast<std::size_t>(room) + 1, 'Q');
  if (room > 0) text[0] = '\0';
  if (room == 0) return;
  const std::int16_t rc = spapi::nlu_append(t[0].c_str(), t[1].c_str(), text.data(), room);
  if ((rc != 0 && rc != 18) || text[static_cast<std::size_t>(room)] != 'Q') std::abort();
  if (std::strlen(text.data()) >= static_cast<std::size_t>(room)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzseeds::write_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t* p = data + 2;
  const std::size_t n = size - 2;
  // The readers are given exactly the bytes that arrived.
  const std::vector<std::uint8_t> body(p, p + n);
  switch (data[0] % 5) {
    case 0:
      check_results(body.data(), body.size(), static_cast<std::int8_t>(data[1]));
      break;
    case 1: {
      std::string action, params;
      if (spapi::read_nlu_answer(body.data(), static_cast<std::uint32_t>(body.size()), &action,
                                 &params) &&
          (action.size() > 15 || params.size() > 15000))
        std::abort();
      break;
    }
    case 2:
      check_nlu_value(body.data(), body.size(), data[1]);
      break;
    case 3: {
      spapi::EngineText e;
      const std::string text = texts(body.data(), body.size(), 1)[0];
      if (spapi::parse_engine(9999, text.c_str(), "i", "d", &e) == 0 &&
          (e.engine.empty() || e.engine.size() > 30 || e.route.size() > 30))
        std::abort();
      break;
    }
    default:
      check_nlu_append(body.data(), body.size(), data[1]);
      break;
  }
  return 0;
}
