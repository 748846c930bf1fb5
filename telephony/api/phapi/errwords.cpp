// Error words of the API: srverr and neterr per thread, the others
// process-wide (whatever the last call of any thread wrote), and their
// exported accessors.
#include <atomic>
#include <cstring>

#include "phapi_int.h"

namespace phapi {
namespace {

thread_local int16_t t_srverr = 0;
thread_local int16_t t_neterr = 0;
thread_local unsigned char t_apisec_copy[4] = {};

std::atomic<int16_t> g_apierr{0};
std::atomic<int16_t> g_apirc{0};
std::atomic<uint32_t> g_apisec{0};
std::atomic<int16_t> g_funresp{0};
std::atomic<int32_t> g_funaux{0};

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

int16_t srverr() { return t_srverr; }
int16_t neterr() { return t_neterr; }
void set_srverr(int16_t v) { t_srverr = v; }
void set_neterr(int16_t v) { t_neterr = v; }
void set_apierr(int16_t v) { g_apierr.store(v, kRelaxed); }
void set_apirc(int16_t v) { g_apirc.store(v, kRelaxed); }
void set_apisec(uint32_t v) { g_apisec.store(v, kRelaxed); }
void set_funresp(int16_t v) { g_funresp.store(v, kRelaxed); }
void set_funaux(int32_t v) { g_funaux.store(v, kRelaxed); }
int16_t apierr() { return g_apierr.load(kRelaxed); }
int16_t apirc() { return g_apirc.load(kRelaxed); }
uint32_t apisec() { return g_apisec.load(kRelaxed); }
int16_t funresp() { return g_funresp.load(kRelaxed); }
int32_t funaux() { return g_funaux.load(kRelaxed); }

void clear_errors() {
  t_srverr = 0;
  set_apierr(0);
  set_apirc(0);
}

}  // namespace phapi

extern "C" {

int16_t va_srverrF(void) { return phapi::srverr(); }
int16_t va_neterrF(void) { return phapi::neterr(); }
int16_t va_apierrF(void) { return phapi::apierr(); }
int16_t va_apircF(void) { return phapi::apirc(); }
unsigned char* va_apisecF(void) {
  const uint32_t v = phapi::apisec();
  std::memcpy(phapi::t_apisec_copy, &v, sizeof v);
  return phapi::t_apisec_copy;
}
int16_t va_funrespF(void) { return phapi::funresp(); }
int32_t va_funauxF(void) { return phapi::funaux(); }

}  // extern "C"
