// Element streams: open, build, walk, dump and close.
#include "tagsrv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "strutil.h"

namespace {

uint16_t get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

bool open_handle(const TLDS* h) { return h != nullptr && h->usMagic == TLDS_MAGIC; }

bool has_header(uint32_t flags) { return (flags & (TLDS_REPLY_HDR | TLDS_REQUEST_HDR)) != 0; }

uint16_t first_element(const TLDS* h) { return has_header(h->ulFlags) ? TLDS_HEADER : 0; }

// Room for an element of `length` data bytes at the position: grows a
// library buffer when it must (the buffer may move).
int16_t make_room(TLDS* h, uint16_t length) {
  const uint32_t needed = uint32_t{h->usPos} + TLDS_ELEMENT_HEAD + length;
  if (needed <= h->usSize) return TLDS_OK;
  if ((h->ulFlags & TLDS_OWN_BUFFER) == 0) return TLDS_RC_FULL;
  if (needed > TLDS_MAX_SIZE) return TLDS_RC_TOO_LONG;
  uint32_t size = std::min<uint32_t>(needed + TLDS_GROWTH, TLDS_MAX_SIZE);
  void* grown = std::realloc(h->pBuffer, size);
  if (grown == nullptr) {
    size = needed;
    grown = std::realloc(h->pBuffer, size);
  }
  if (grown == nullptr) return TLDS_RC_MEMORY;
  h->pBuffer = static_cast<uint8_t*>(grown);
  h->usSize = static_cast<uint16_t>(size);
  return TLDS_OK;
}

// The element at offset p: TLDS_OK with its type and length, or the walk's
// end (7 exactly at the end, 8 for anything that does not fit).
int16_t element_at(const TLDS* h, uint32_t p, uint16_t* type, uint16_t* length) {
  if (p == h->usSize) return TLDS_RC_END;
  if (p + TLDS_ELEMENT_HEAD > h->usSize) return TLDS_RC_MALFORMED;
  *type = get16(h->pBuffer + p);
  *length = get16(h->pBuffer + p + 2);
  if (*type == 0 || p + TLDS_ELEMENT_HEAD + *length > h->usSize) return TLDS_RC_MALFORMED;
  return TLDS_OK;
}

}  // namespace

extern "C" {

int16_t TLDS_Open(void*, HTLDS* handle, uint16_t size, void* buffer, uint32_t flags) {
  if (handle == nullptr) return TLDS_RC_HANDLE;
  *handle = nullptr;
  const bool read = (flags & TLDS_READ) != 0;
  const uint32_t form = flags & (TLDS_REPLY_HDR | TLDS_REQUEST_HDR);

  uint32_t stream = size;
  if (read && form != 0) {
    // The header's length word, never beyond the buffer the caller named.
    if (buffer != nullptr && (size == 0 || size >= TLDS_LENGTH_BASE)) {
      const auto* b = static_cast<const uint8_t*>(buffer);
      const uint16_t at = (form & TLDS_REPLY_HDR) ? TLDS_REPLY_LENGTH : TLDS_REQUEST_LENGTH;
      stream = std::min<uint32_t>(uint32_t{get16(b + at)} + TLDS_LENGTH_BASE, 0xFFFF);
      if (size != 0) stream = std::min<uint32_t>(stream, size);
    }
  } else if (!read && buffer == nullptr && size == 0) {
    stream = TLDS_DEFAULT_SIZE;
  }
  // A header must fit the buffer it stands in.
  if (!read && form != 0 && stream < TLDS_HEADER) {
    if (buffer != nullptr) return TLDS_RC_FULL;
    stream = TLDS_HEADER;
  }

  auto* h = static_cast<TLDS*>(std::malloc(sizeof(TLDS)));
  if (h == nullptr) return TLDS_RC_MEMORY;
  h->usMagic = TLDS_MAGIC;
  h->pBuffer = nullptr;
  h->usSize = static_cast<uint16_t>(stream);
  h->ulFlags = (read ? TLDS_READ : TLDS_WRITE) | form;
  if (buffer != nullptr) {
    h->pBuffer = static_cast<uint8_t*>(buffer);
  } else {
    // Read mode without a buffer gets an empty (zeroed) one, freed at close.
    h->pBuffer = static_cast<uint8_t*>(read ? std::calloc(std::max<uint32_t>(stream, 1), 1)
                                            : std::malloc(std::max<uint32_t>(stream, 1)));
    if (h->pBuffer == nullptr) {
      std::free(h);
      return TLDS_RC_MEMORY;
    }
    h->ulFlags |= TLDS_OWN_BUFFER;
  }
  h->usPos = form != 0 ? TLDS_HEADER : 0;
  *handle = h;
  return TLDS_OK;
}

int16_t TLDS_Close(void*, HTLDS h, uint16_t* length, void** buffer) {
  if (h == nullptr) return TLDS_RC_NO_HANDLE;
  if (h->usMagic != TLDS_MAGIC) return TLDS_RC_HANDLE;
  if (h->ulFlags & TLDS_WRITE) {
    if (length != nullptr) *length = h->usPos;
    const uint16_t counted = static_cast<uint16_t>(h->usPos - TLDS_LENGTH_BASE);
    if (h->ulFlags & TLDS_REQUEST_HDR) put16(h->pBuffer + TLDS_REQUEST_LENGTH, counted);
    if (h->ulFlags & TLDS_REPLY_HDR) put16(h->pBuffer + TLDS_REPLY_LENGTH, counted);
    if (buffer != nullptr) *buffer = h->pBuffer;
  } else if (h->ulFlags & TLDS_OWN_BUFFER) {
    std::free(h->pBuffer);
  }
  h->usMagic = TLDS_MAGIC_CLOSED;
  std::free(h);
  return TLDS_OK;
}

int16_t TLDS_Find(void*, HTLDS h, uint16_t type, uint16_t mode, uint16_t* found_type,
                  uint16_t* length, void** data) {
  if (!open_handle(h)) return TLDS_RC_HANDLE;
  uint32_t p = mode == TLDS_FIRST ? first_element(h) : h->usPos;
  for (;;) {
    uint16_t t = 0, len = 0;
    if (int16_t rc = element_at(h, p, &t, &len); rc != TLDS_OK) return rc;
    if (type == 0 || type == t) {
      if (found_type != nullptr) *found_type = t;
      if (length != nullptr) *length = len;
      if (data != nullptr) *data = h->pBuffer + p + TLDS_ELEMENT_HEAD;
      h->usPos = static_cast<uint16_t>(p + TLDS_ELEMENT_HEAD + len);
      return TLDS_OK;
    }
    p += TLDS_ELEMENT_HEAD + len;
  }
}

int16_t TLDS_Append(void*, HTLDS h, uint16_t type, uint16_t length, const void* data) {
  if (!open_handle(h)) return TLDS_RC_HANDLE;
  if (int16_t rc = make_room(h, length); rc != TLDS_OK) return rc;
  uint8_t* at = h->pBuffer + h->usPos;
  put16(at, type);
  put16(at + 2, length);
  if (data != nullptr && length != 0) std::memmove(at + TLDS_ELEMENT_HEAD, data, length);
  h->usPos = static_cast<uint16_t>(h->usPos + TLDS_ELEMENT_HEAD + length);
  return TLDS_OK;
}

int16_t TLDS_Reserve(void*, HTLDS h, uint16_t length, uint16_t* room, void** data) {
  if (!open_handle(h)) return TLDS_RC_HANDLE;
  if (int16_t rc = make_room(h, length); rc != TLDS_OK) return rc;
  if (data != nullptr) *data = h->pBuffer + h->usPos + TLDS_ELEMENT_HEAD;
  if (room != nullptr) *room = static_cast<uint16_t>(h->usSize - h->usPos - TLDS_ELEMENT_HEAD);
  return TLDS_OK;
}

int16_t TLDS_Seek(void*, HTLDS h, uint16_t mode, void*) {
  if (!open_handle(h)) return TLDS_RC_HANDLE;
  if (mode != TLDS_FIRST) return TLDS_RC_SEEK_MODE;
  h->usPos = first_element(h);
  return TLDS_OK;
}

int16_t TLDS_Output(void* context, HTLDS h, FILE* file, uint16_t lines) {
  if (!open_handle(h) || file == nullptr) return TLDS_RC_OUTPUT;
  std::fprintf(file, "TLD Buffer %p, Data %p, Length %u, Current Pos %u, Flags %4X\n",
               static_cast<void*>(h), static_cast<void*>(h->pBuffer), h->usSize, h->usPos,
               static_cast<unsigned>(h->ulFlags));
  // A copy walks, so the caller's position stays; a stream being written is
  // read up to its position.
  TLDS copy = *h;
  if (copy.ulFlags & TLDS_WRITE) {
    copy.usSize = copy.usPos;
    copy.ulFlags = (copy.ulFlags & ~TLDS_WRITE) | TLDS_READ;
  }
  if (int16_t rc = TLDS_Seek(context, &copy, TLDS_FIRST, nullptr); rc != TLDS_OK) {
    std::fprintf(file, "TLDS_Output Error - TLDS_Seek %d\n", rc);
    return TLDS_RC_OUTPUT;
  }
  for (;;) {
    uint16_t type = 0, length = 0;
    void* data = nullptr;
    const int16_t rc = TLDS_Find(context, &copy, 0, TLDS_NEXT, &type, &length, &data);
    if (rc == TLDS_RC_END) break;
    if (rc != TLDS_OK) {
      std::fprintf(file, "TLDS_Output Find error return %d\n", rc);
      return TLDS_RC_OUTPUT;
    }
    std::fprintf(file, "TLDS_Output - Element Type %u, Length %u, Address %p\n", type, length,
                 data);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < lines && 16 * i < length; ++i) {
      char line[HEX_DUMP_LINE];
      const uint32_t off = 16 * i;
      hex_dump(bytes + off, line, static_cast<int>(off),
               static_cast<int>(std::min<uint32_t>(16, length - off)));
      std::fprintf(file, " %s\n", line);
    }
  }
  std::fprintf(file, "End of Message.\n");
  return TLDS_OK;
}

int16_t TLDS_Free(void*, void* buffer) {
  std::free(buffer);
  return TLDS_OK;
}

}  // extern "C"
