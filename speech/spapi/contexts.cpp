// Context profiles, contexts and the configuration of a recognition
// connection.
#include <string_view>

#include "kqslot.h"
#include "kqtrace.h"
#include "session.h"
#include "spapi.h"

namespace spapi {
namespace {

// Define Context; a null type: "lst" with recognition data, else none.
std::int16_t define_context(std::int16_t h, const char* function, std::int32_t connection,
                            const char* name, const char* type, const char* data,
                            std::int32_t weight, const char* params) {
  const bool typed = type != nullptr;
  const char* sent_type = typed ? type : (text_length(data) != 0 ? "lst" : "");
  const auto& l = kq::kDefineContextReq;
  return one_request(
      h, function,
      {{!length_within(name, 1, 30), "  name invalid"},
       {typed && !length_within(type, 1, 40), "  type invalid"},
       {text_length(params) > 1000, "  params invalid"},
       {text_length(data) > 6000, "  recodata invalid"},
       {weight < 0 || weight > 100, "  dataweight invalid"}},
      kq::kDefineContext, l,
      [&](kq::RecordWriter& w) {
        w.i32(l["connection"], connection);
        w.i32(l["weight"], weight);
        w.text(l["name"], text_or_empty(name));
        w.text(l["type"], text_or_empty(sent_type));
        w.text(l["data"], text_or_empty(data));
        w.text(l["params"], text_or_empty(params));
      },
      "definecontext ");
}

}  // namespace
}  // namespace spapi

using namespace spapi;

extern "C" int16_t KQloadE(int16_t handle, int32_t connection, const char* profile) {
  trace_string(handle, "KQloadE profile", profile);
  if (!length_within(profile, 1, 150)) return finish(handle, "KQloadE", 6);
  const auto& l = kq::kLoadProfileReq;
  return one_request(
      handle, "KQloadE", {}, kq::kLoadProfile, l,
      [&](kq::RecordWriter& w) {
        w.i32(l["connection"], connection);
        w.text(l["profile"], std::string_view(profile));
      },
      "loadprof ");
}

extern "C" int16_t KQload(int16_t handle, const char* profile) {
  return KQloadE(handle, -1, profile);
}

extern "C" int16_t KQdefineContext(int16_t handle, int32_t connection, const char* name,
                                   const char* type, const char* data, int32_t weight,
                                   const char* params) {
  return define_context(handle, "KQdefineContext", connection, name, type != nullptr ? type : "",
                        data, weight, params);
}

extern "C" int16_t KQloadContext(int16_t handle, int32_t connection, const char* name,
                                 const char* data, const char* params) {
  return define_context(handle, "KQloadContext", connection, name, nullptr, data, 0, params);
}

extern "C" int16_t KQrecoConfig(int16_t handle, int32_t connection, const char* reco_params,
                                const char* conn_params) {
  const auto& l = kq::kConfigureRecoReq;
  return one_request(
      handle, "KQrecoConfig",
      {{text_length(reco_params) > 1000, "  reco params invalid"},
       {text_length(conn_params) > 1000, "  connection params invalid"}},
      kq::kConfigureReco, l,
      [&](kq::RecordWriter& w) {
        w.i32(l["connection"], connection);
        w.text(l["reco_params"], text_or_empty(reco_params));
        w.text(l["conn_params"], text_or_empty(conn_params));
      },
      "reco config ");
}

extern "C" int16_t KQunloadE(int16_t handle, int32_t connection, const char* name) {
  const auto& l = kq::kUnloadContextReq;
  return one_request(
      handle, "KQunloadE", {{!length_within(name, 1, 30), "  name invalid"}}, kq::kUnloadContext, l,
      [&](kq::RecordWriter& w) {
        w.i32(l["connection"], connection);
        w.text(l["context"], text_or_empty(name));
      },
      "unloadcont ");
}

extern "C" int16_t KQunload(int16_t handle, const char* name) {
  return KQunloadE(handle, -1, name);
}
