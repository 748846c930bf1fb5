// Context profiles, contexts and the configuration of a recognition
// connection.
#include <string_view>

#include "kqslot.h"
#include "kqtrace.h"
#include "session.h"
#include "spapi.h"

namespace spapi {
namespace {

constexpr auto& kDefineL = kq::kDefineContextReq;
constexpr gskit::Field kDefineF[] = {
    i32_field(0, kDefineL, "connection"), i32_field(1, kDefineL, "weight"),
    text_field(2, kDefineL, "name"),      text_field(3, kDefineL, "type"),
    text_field(4, kDefineL, "data"),      text_field(5, kDefineL, "params")};
constexpr gskit::Field kLoadF[] = {i32_field(0, kq::kLoadProfileReq, "connection"),
                                   text_field(1, kq::kLoadProfileReq, "profile")};
constexpr gskit::Field kConfigF[] = {i32_field(0, kq::kConfigureRecoReq, "connection"),
                                     text_field(1, kq::kConfigureRecoReq, "reco_params"),
                                     text_field(2, kq::kConfigureRecoReq, "conn_params")};
constexpr gskit::Field kUnloadF[] = {i32_field(0, kq::kUnloadContextReq, "connection"),
                                     text_field(1, kq::kUnloadContextReq, "context")};
constexpr gskit::Row kDefine = request_row("definecontext ", kDefineL, kDefineF);
constexpr gskit::Row kLoad = request_row("loadprof ", kq::kLoadProfileReq, kLoadF);
constexpr gskit::Row kConfig = request_row("reco config ", kq::kConfigureRecoReq, kConfigF);
constexpr gskit::Row kUnload = request_row("unloadcont ", kq::kUnloadContextReq, kUnloadF);

// Define Context; a null type: "lst" with recognition data, else none.
std::int16_t define_context(std::int16_t h, const char* function, std::int32_t connection,
                            const char* name, const char* type, const char* data,
                            std::int32_t weight, const char* params) {
  const bool typed = type != nullptr;
  const char* sent_type = typed ? type : (text_length(data) != 0 ? "lst" : "");
  return one_request(
      h, function,
      {{!length_within(name, 1, 30), "  name invalid"},
       {typed && !length_within(type, 1, 40), "  type invalid"},
       {text_length(params) > 1000, "  params invalid"},
       {text_length(data) > 6000, "  recodata invalid"},
       {weight < 0 || weight > 100, "  dataweight invalid"}},
      kDefine,
      {connection, weight, text_or_empty(name).data(), text_or_empty(sent_type).data(),
       text_or_empty(data).data(), text_or_empty(params).data()});
}

}  // namespace
}  // namespace spapi

using namespace spapi;

extern "C" int16_t KQloadE(int16_t handle, int32_t connection, const char* profile) {
  trace_string(handle, "KQloadE profile", profile);
  if (!length_within(profile, 1, 150)) return finish(handle, "KQloadE", 6);
  return one_request(handle, "KQloadE", {}, kLoad, {connection, profile});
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
  return one_request(
      handle, "KQrecoConfig",
      {{text_length(reco_params) > 1000, "  reco params invalid"},
       {text_length(conn_params) > 1000, "  connection params invalid"}},
      kConfig, {connection, text_or_empty(reco_params).data(), text_or_empty(conn_params).data()});
}

extern "C" int16_t KQunloadE(int16_t handle, int32_t connection, const char* name) {
  return one_request(handle, "KQunloadE", {{!length_within(name, 1, 30), "  name invalid"}},
                     kUnload, {connection, text_or_empty(name).data()});
}

extern "C" int16_t KQunload(int16_t handle, const char* name) {
  return KQunloadE(handle, -1, name);
}
