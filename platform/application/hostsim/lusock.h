// The LU side's socket: one sequenced-packet connection per LU session
// between the RUI stand-in (any process of the user) and the simulated
// host (the serving test process), on the abstract name
// "vs.<namespace>.hostlu"; peers of another user are refused.
//
// Packets (numbers little-endian):
//   client: 'I' name[8]            INIT     host: 'i' prim u16, sec u32
//           'W' RU record          WRITE          'w' prim u16, sec u32
//           'T'                    TERM           't'
//   host:   'R' RU record          an RU for the LU
//           'F' prim u16, sec u32  the next READ fails
// RU record: flow u8, message type u8, TH 6, RH 3, length u16, data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

constexpr std::size_t kRuHeader = 13;
constexpr std::size_t kMaxRu = 8192;
constexpr std::size_t kMaxPacket = 1 + kRuHeader + kMaxRu;

std::string lu_socket_name();
// A listening socket (-1 when the name is taken) or a connection (-1).
int lu_listen();
int lu_dial();
// The peer runs as this user.
bool lu_same_user(int fd);
bool lu_send(int fd, const std::vector<std::uint8_t>& packet);
// One packet; false at the end of the connection.
bool lu_recv(int fd, std::vector<std::uint8_t>* packet);

inline void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32le(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace hostsim
