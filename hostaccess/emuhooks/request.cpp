#include "request.h"

#include <cstring>

namespace emuhooks {

bool session_arg(const char* text, std::uint32_t* session) {
  if (text == nullptr) return false;
  const std::size_t n = std::strlen(text);
  if (n == 0 || n > 10 || std::strspn(text, "0123456789") != n) return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
  if (v > UINT32_MAX) return false;
  *session = static_cast<std::uint32_t>(v);
  return true;
}

void serve_request(EHL_BLOCK* b, EHL_HLLAPI_FN hllapi) {
  // The block's numbers are unaligned: the provider gets aligned copies.
  std::int32_t func = b->func, len = b->len, prc = b->rc;
  if (len < 0 || len > EHL_DATA_LEN)
    prc = 2;
  else if (hllapi != nullptr)
    hllapi(&func, b->data, &len, &prc);
  else
    prc = 1;
  b->len = len;
  b->rc = prc;
}

}  // namespace emuhooks
