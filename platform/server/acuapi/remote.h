// The control socket (the voice board's, ctlsock.h): a process serves its
// board's far end on an abstract sequenced-packet socket named by the
// installation ("vs.<namespace>.acusim"); only processes of the same user
// are served, and a client talks only to a server of its own user. One
// command a packet, one reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace acusim::remote {

// The socket's name (without the abstract address's leading NUL).
std::string socket_name();

// Serves the board: 0, or -1 (the name is taken, or no socket).
int serve();

// Controls go to the serving process.
int connect();
void disconnect();
bool active();

// One command and its reply, on the calling thread's connection.
bool exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>* rep);

}  // namespace acusim::remote
