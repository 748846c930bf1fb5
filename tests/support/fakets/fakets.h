// A scripted Telephony Server behind the GS client, for the tests of the
// telephony client API: a fake node (gsfakenode.h) whose "PHSERVER" answers
// each request by the next step of a script. A step names what the client
// must send (the GS function code, that is the target component, the
// TSD_REQ function and the elements behind it) and what the server answers
// (reply elements, a refusal of the GS request, or a broken connection).
//
//   fakets::Server ts({fakets::bind(), fakets::attach(5, 2, {fakets::range(2)}, "5551234"),
//                      fakets::step(5, 8, {fakets::el(200, fakets::B().u16(4))},
//                                   fakets::reply({fakets::ret(0)}))});
//   VAopenE(&s, "CLIENT", ts.node().c_str(), &line, ...);
//   EXPECT_EQ(ts.verify(), "");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fakets {

using Bytes = std::vector<std::uint8_t>;

// Element data, little-endian: B().u16(100).u16(1).text("555").
class B {
 public:
  B& u8(std::uint8_t v);
  B& u16(std::uint16_t v);
  B& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  B& u32(std::uint32_t v);
  B& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  B& text(const std::string& s);
  B& zeros(std::size_t n);
  operator Bytes() const { return b_; }  // NOLINT: used as element data
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

struct Element {
  std::uint16_t type = 0;
  Bytes data;
  bool operator==(const Element& o) const { return type == o.type && data == o.data; }
};
Element el(std::uint16_t type, const Bytes& data = {});
// TSD_RET: funrc, aux, function, instance.
Element ret(std::int16_t funrc, std::int32_t aux = 0, std::uint16_t function = 0,
            std::int16_t instance = 0);
std::string describe(const std::vector<Element>& elements);

// What the server does with a request.
struct Answer {
  std::int16_t code = 0;          // GS reply code: non-zero refuses the request
  std::uint32_t detail = 0;       // secondary code of a refusal (reply bytes 10 to 13)
  bool hang_up = false;           // close the connection instead (transport failure)
  std::vector<Element> elements;  // reply elements behind the TS header
  bool raw_set = false;
  Bytes raw;                     // reply data as it is (TS header included)
  std::function<void()> before;  // runs before the answer goes out
};
Answer reply(std::vector<Element> elements);
Answer refuse(std::int16_t code, std::uint32_t detail = 0);
Answer hang_up();
Answer raw(Bytes data);

struct Step {
  std::int16_t component = 0;     // GS function code (component, or -1 bind, -2 unbind)
  int function = -1;              // TSD_REQ function; -1: a request without data
  std::vector<Element> elements;  // what follows TSD_REQ
  Answer answer;
  std::string server = "PHSERVER";  // the GS server the request names
};
Step step(std::int16_t component, int function, std::vector<Element> elements, Answer answer);
// The query of the node's own name (server "*", function -8, no data),
// answered with `name` as the reply data, or refused with `code`.
Step node_name(const std::string& name);
Step node_name_refused(std::int16_t code);
Step bind(Answer answer = {});
Step unbind(Answer answer = {});

// Control sub-server steps (component 1): attach of `component` with the
// requirement elements given, answered with the instance and, for the line,
// its telephone number; detach of `component`.
Step attach(std::int16_t component, std::int16_t instance, std::vector<Element> requirements = {},
            const std::string& number = "", bool already = false);
Step attach_refused(std::int16_t component, std::int16_t funrc, std::int32_t aux = 0,
                    std::vector<Element> requirements = {});
Step detach(std::int16_t component, std::int16_t funrc = 0);
// CSD_ATCHREQ {2, instance, instance} and ATCHDEVREQ {n, text}.
Element range(std::int16_t instance);
Element device(const std::string& text);

// The whole of VAopenE: bind and the standard attaches. line: 0 any, 4095
// none, else that line; the server attaches instance `instance`.
std::vector<Step> open_steps(int line, std::int16_t instance, const std::string& number);
std::vector<Step> close_steps();

// A request as the server saw it.
struct Seen {
  std::int16_t component = 0;
  int function = -1;
  std::vector<Element> elements;  // behind TSD_REQ
  bool ts_header = false;         // the TS header was (-1, 0, 0)
  bool parsed = false;            // the data was a whole element stream
};

class Server {
 public:
  explicit Server(std::vector<Step> script = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The node name to open sessions to (published in GSPORTS.CFG).
  const std::string& node() const;
  void expect(std::vector<Step> more);
  std::vector<Seen> seen() const;
  std::size_t requests() const;
  // Every difference between the requests and the script, and the steps
  // never reached; empty when the client sent exactly the script.
  std::string verify() const;
  // Stops the node (its connections end).
  void stop();
  // A responder answers the requests it takes before the script sees them
  // (a scripted caller); it runs under the server's lock and must not call
  // the server. Null leaves every request to the script again.
  using Responder = std::function<std::optional<Answer>(const Seen&)>;
  void respond(Responder responder);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakets
