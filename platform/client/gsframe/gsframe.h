// One definition of how a GS request record travels on a TCP/IP stream and
// where a node listens, shared by the GS client (GSLIB) and the node's
// TCP/IP transport (IPTRANS): the record goes unframed, its 16-byte header
// telling how many data bytes follow (the data length of a request, the
// reply length of a reply); the port of the service "vsi_" + node name comes
// from the mapping file "GSPORTS.CFG" in the current directory, then the
// environment variable of that name, then the services database.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gslib.h"
#include "gsrec.h"
#include "vsbase/deadline.h"

namespace gsframe {

// ---- Service names and ports ----------------------------------------------------

inline constexpr const char* kPortFile = GSLIB_PORT_FILE;
inline constexpr const char* kServicePrefix = GSLIB_SERVICE_PREFIX;

struct Endpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
};

// A port text: 1 to 65535 in decimal, optionally followed by "/tcp".
bool parse_port(const std::string& text, std::uint16_t& port);

// The service of a node: "vsi_" + the name cut at its first blank.
std::string service_of(const std::string& node);

// The mapping files asked, in order: the current directory's, then the one
// in the directory of the module carrying this code (GSLIB or IPTRANS in
// the installation), when that is another directory.
std::vector<std::string> port_files();

// Where the service listens: the first mapping file's line "<service>
// <port>[/tcp] [<host>]" ("*" or "#" starts a comment line), else the
// environment variable <service> ("<port>" or "<host>:<port>"), else the
// services database (host 127.0.0.1). `source`, when given, receives
// where the port came from (the file's name, or a phrase naming the
// variable or the database); empty when it was not found.
std::optional<Endpoint> resolve_service(const std::string& service, std::string* source = nullptr);

// ---- Framing ----------------------------------------------------------------------

enum class Kind { request, reply };

// Data bytes a header announces: the data length of a request, the reply
// length of a reply.
inline std::size_t announced(const GS_HDR& h, Kind k) {
  return k == Kind::request ? h.usDataLen : h.usMaxReply;
}

// Bytes of the record still to come when `have` bytes of it are in `rec`:
// the rest of the header first, then the announced data. 0: complete.
std::size_t missing(const void* rec, std::size_t have, Kind k);

// ---- Stream transfers (sockets of either side) -------------------------------------

// Sends every byte of the vectors (through signals and short sends, without
// SIGPIPE; a non-blocking socket is waited for): 0 or errno.
int send_all(int fd, const iovec* iov, int count);

// Receives exactly n bytes, each wait ending by the deadline: 0, kClosed
// when the peer closed the stream first, ETIMEDOUT, or errno.
inline constexpr int kClosed = -1;
int recv_all(int fd, void* p, std::size_t n, const vsbase::Deadline& deadline);

}  // namespace gsframe
