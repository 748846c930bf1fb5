// Whole loads and stores of a field of a shared record that another thread
// reads or writes at the same time, where nothing else is ordered by them
// (a dump reading a block as it stands).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vsbase {

template <typename T>
T load_relaxed(T& field) noexcept {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

template <typename T>
void store_relaxed(T& field, T value) noexcept {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Byte fields (names, marks) that other threads read while one writes
// them: each byte is stored or loaded whole.
inline void store_bytes_relaxed(void* to, const void* from, size_t size) noexcept {
  auto* out = static_cast<uint8_t*>(to);
  const auto* in = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < size; ++i) store_relaxed(out[i], in[i]);
}
inline void fill_relaxed(void* to, uint8_t value, size_t size) noexcept {
  auto* out = static_cast<uint8_t*>(to);
  for (size_t i = 0; i < size; ++i) store_relaxed(out[i], value);
}
inline void load_bytes_relaxed(void* to, const void* from, size_t size) noexcept {
  auto* out = static_cast<uint8_t*>(to);
  auto* in = static_cast<uint8_t*>(const_cast<void*>(from));
  for (size_t i = 0; i < size; ++i) out[i] = load_relaxed(in[i]);
}

// Copies `size` live bytes that other threads may be writing: each aligned
// eight-byte word is read whole, the bytes around them one by one.
inline void copy_relaxed(void* to, const void* from, size_t size) noexcept {
  auto* out = static_cast<uint8_t*>(to);
  auto* p = static_cast<uint8_t*>(const_cast<void*>(from));
  size_t i = 0;
  for (; i < size && reinterpret_cast<uintptr_t>(p + i) % 8 != 0; ++i) out[i] = load_relaxed(p[i]);
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = load_relaxed(*reinterpret_cast<uint64_t*>(p + i));
    std::memcpy(out + i, &v, 8);
  }
  for (; i < size; ++i) out[i] = load_relaxed(p[i]);
}

}  // namespace vsbase
