// The scripted Telephony Server on the fake node.
#include "fakets.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>

#include "gsfakenode.h"
#include "gsrec.h"

namespace fakets {

B& B::u8(std::uint8_t v) {
  b_.push_back(v);
  return *this;
}
B& B::u16(std::uint16_t v) {
  b_.push_back(static_cast<std::uint8_t>(v));
  b_.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}
B& B::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
B& B::text(const std::string& s) {
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}
B& B::zeros(std::size_t n) {
  b_.insert(b_.end(), n, 0);
  return *this;
}

Element el(std::uint16_t type, const Bytes& data) { return Element{type, data}; }

Element ret(std::int16_t funrc, std::int32_t aux, std::uint16_t function, std::int16_t instance) {
  return el(2, B().i16(funrc).i32(aux).u16(function).i16(instance).i16(0).u32(0));
}

std::string describe(const std::vector<Element>& elements) {
  std::ostringstream o;
  for (const Element& e : elements) {
    o << "{" << e.type << ":";
    for (std::uint8_t b : e.data) {
      static const char* hex = "0123456789ABCDEF";
      o << hex[b >> 4] << hex[b & 15];
    }
    o << "}";
  }
  return o.str();
}

Answer reply(std::vector<Element> elements) {
  Answer a;
  a.elements = std::move(elements);
  return a;
}
Answer refuse(std::int16_t code, std::uint32_t detail) {
  Answer a;
  a.code = code;
  a.detail = detail;
  return a;
}
Answer hang_up() {
  Answer a;
  a.hang_up = true;
  return a;
}
Answer raw(Bytes data) {
  Answer a;
  a.raw_set = true;
  a.raw = std::move(data);
  return a;
}

Step step(std::int16_t component, int function, std::vector<Element> elements, Answer answer) {
  return Step{component, function, std::move(elements), std::move(answer)};
}
Step node_name(const std::string& name) {
  Step s{-8, -1, {}, raw(Bytes(name.begin(), name.end()))};
  // Not assigned from a literal: g++ 12 at -O3 takes that for an
  // overlapping copy (a false -Wrestrict).
  s.server = std::string("*");
  return s;
}
Step node_name_refused(std::int16_t code) {
  Step s{-8, -1, {}, refuse(code)};
  s.server = "*";
  return s;
}
Step bind(Answer answer) { return Step{GS_FN_BIND, -1, {}, std::move(answer)}; }
Step unbind(Answer answer) { return Step{GS_FN_UNBIND, -1, {}, std::move(answer)}; }

Element range(std::int16_t instance) { return el(101, B().u16(2).i16(instance).i16(instance)); }
Element device(const std::string& text) {
  return el(104, B().u16(static_cast<std::uint16_t>(text.size())).text(text));
}

namespace {
std::vector<Element> attach_request(std::int16_t component, std::vector<Element> requirements) {
  std::vector<Element> e{el(100, B().i16(component).u16(1).u16(1).u16(1))};
  e.insert(e.end(), requirements.begin(), requirements.end());
  return e;
}
}  // namespace

Step attach(std::int16_t component, std::int16_t instance, std::vector<Element> requirements,
            const std::string& number, bool already) {
  std::vector<Element> rep{ret(0, 0, 1, 0),
                           el(102, B().i16(instance).i16(-1).u32(0).u16(already ? 1 : 0))};
  if (component == 5) rep.push_back(el(103, B().text(number)));
  return step(1, 1, attach_request(component, std::move(requirements)), reply(std::move(rep)));
}

Step attach_refused(std::int16_t component, std::int16_t funrc, std::int32_t aux,
                    std::vector<Element> requirements) {
  return step(1, 1, attach_request(component, std::move(requirements)),
              reply({ret(funrc, aux, 1, 0)}));
}

Step detach(std::int16_t component, std::int16_t funrc) {
  return step(1, 2, {el(120, B().i16(component).i16(-1).u16(2))}, reply({ret(funrc, 0, 2, 0)}));
}

std::vector<Step> open_steps(int line, std::int16_t instance, const std::string& number) {
  std::vector<Step> s{bind()};
  if (line != 4095) {
    std::vector<Element> req;
    if (line > 0) req.push_back(range(static_cast<std::int16_t>(line - 1)));
    s.push_back(attach(5, instance, req, number));
    s.push_back(attach(6, instance));
  }
  s.push_back(attach(4, instance));
  if (line != 4095) {
    s.push_back(attach(12, instance));
    s.push_back(attach(15, instance));
    s.push_back(attach(16, instance));
  }
  return s;
}

std::vector<Step> close_steps() { return {unbind()}; }

// ---- Server ----------------------------------------------------------------------

namespace {

std::atomic<int> g_nodes{0};

// The elements of a stream; false when it is not a whole one.
bool parse(const std::uint8_t* p, std::size_t n, std::vector<Element>& out) {
  std::size_t at = 0;
  while (at < n) {
    if (n - at < 4) return false;
    const auto type = static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
    const auto len = static_cast<std::uint16_t>(p[at + 2] | (p[at + 3] << 8));
    if (type == 0 || n - at - 4 < len) return false;
    out.push_back(Element{type, Bytes(p + at + 4, p + at + 4 + len)});
    at += 4u + len;
  }
  return true;
}

Seen decode(const gsfake::Request& r) {
  Seen s;
  s.component = r.hdr.sFunc;
  const Bytes& d = r.data;
  if (d.empty()) {
    s.parsed = true;
    return s;
  }
  static const std::uint8_t kTsHeader[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  s.ts_header = d.size() >= 8 && std::memcmp(d.data(), kTsHeader, 8) == 0;
  if (d.size() < 8) return s;
  std::vector<Element> all;
  s.parsed = parse(d.data() + 8, d.size() - 8, all);
  if (!all.empty() && all[0].type == 1 && all[0].data.size() == 2) {
    s.function = all[0].data[0] | (all[0].data[1] << 8);
    all.erase(all.begin());
  }
  s.elements = std::move(all);
  return s;
}

}  // namespace

struct Server::Impl {
  std::string node;
  mutable std::mutex m;
  std::vector<Step> script;
  std::size_t next = 0;
  std::vector<Seen> seen;
  std::vector<std::string> errors;
  Server::Responder responder;
  std::unique_ptr<gsfake::FakeNode> fake;

  gsfake::Reply respond(const gsfake::Request& r) {
    const Seen s = decode(r);
    Answer a;
    {
      std::lock_guard<std::mutex> lock(m);
      const std::size_t n = seen.size();
      seen.push_back(s);
      std::ostringstream where;
      where << "request " << n << " (component " << s.component << ", function " << s.function
            << "): ";
      std::optional<Answer> taken;
      if (responder) taken = responder(s);
      if (taken) {
        a = std::move(*taken);
      } else if (next >= script.size()) {
        errors.push_back(where.str() + "beyond the script, elements " + describe(s.elements));
        return gsfake::Reply::answer(999);
      } else {
        a = match(s, r, where.str());
      }
    }
    return send(a, r);
  }

  // The next step of the script checked against the request: its answer.
  Answer match(const Seen& s, const gsfake::Request& r, const std::string& where) {
    const Step& want = script[next++];
    std::string server = want.server;
    server.resize(GS_NAME_LEN, ' ');
    if (r.server() != server) errors.push_back(where + "server " + r.server());
    const bool bare = want.function < 0;
    if (s.component != want.component || s.function != want.function ||
        s.elements != want.elements || (!bare && (!s.ts_header || !s.parsed)) ||
        (bare && !r.data.empty())) {
      std::ostringstream o;
      o << where << "expected component " << want.component << ", function " << want.function
        << ", elements " << describe(want.elements) << "; got elements " << describe(s.elements)
        << (!bare && !s.ts_header ? " without the TS header" : "")
        << (!bare && !s.parsed ? " in a broken stream" : "");
      errors.push_back(o.str());
    }
    return want.answer;
  }

  static gsfake::Reply send(const Answer& a, const gsfake::Request& r) {
    if (a.before) a.before();
    if (a.hang_up) return gsfake::Reply::hang_up();
    gsfake::Reply rep;
    rep.code = a.code;
    rep.detail = a.detail;
    if (a.code != 0) return rep;
    if (a.raw_set) {
      rep.data = a.raw;
    } else if (r.hdr.sFunc != GS_FN_BIND && r.hdr.sFunc != GS_FN_UNBIND) {
      rep.data.assign(8, 0);
      for (const Element& e : a.elements) {
        const Bytes head = B().u16(e.type).u16(static_cast<std::uint16_t>(e.data.size()));
        rep.data.insert(rep.data.end(), head.begin(), head.end());
        rep.data.insert(rep.data.end(), e.data.begin(), e.data.end());
      }
    }
    return rep;
  }
};

Server::Server(std::vector<Step> script) : impl_(std::make_unique<Impl>()) {
  impl_->node = "TSNODE" + std::to_string(++g_nodes);
  impl_->script = std::move(script);
  impl_->fake = std::make_unique<gsfake::FakeNode>(
      impl_->node, [this](const gsfake::Request& r) { return impl_->respond(r); });
  impl_->fake->publish();
}

Server::~Server() { stop(); }

const std::string& Server::node() const { return impl_->node; }

void Server::expect(std::vector<Step> more) {
  std::lock_guard<std::mutex> lock(impl_->m);
  for (Step& s : more) impl_->script.push_back(std::move(s));
}

std::vector<Seen> Server::seen() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->seen;
}

std::size_t Server::requests() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->seen.size();
}

std::string Server::verify() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  std::string out;
  for (const std::string& e : impl_->errors) out += e + "\n";
  for (std::size_t i = impl_->next; i < impl_->script.size(); ++i) {
    const Step& s = impl_->script[i];
    out += "step " + std::to_string(i) + " never reached (component " +
           std::to_string(s.component) + ", function " + std::to_string(s.function) + ")\n";
  }
  return out;
}

void Server::stop() { impl_->fake->stop(); }

void Server::respond(Responder responder) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->responder = std::move(responder);
}

}  // namespace fakets
