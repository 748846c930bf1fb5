// A simulator's control socket: a process serves its simulated board on an
// abstract sequenced-packet socket named by the installation
// ("vs.<namespace>.<suffix>"); only processes of the same user are served,
// and a client talks only to a server of its own user. One command a
// packet, one reply; a command longer than its bound is answered with
// `refused` unread. Each client thread has a connection of its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vsbase/fd.h"
#include "vsbase/futex.h"

namespace voxsim::ctl {

class Socket {
 public:
  // Serves one command (never throws for a command it refuses).
  using Handler = std::vector<std::uint8_t> (*)(const std::uint8_t* req, std::size_t len);

  Socket(const char* suffix, std::size_t max_request, std::size_t max_reply, Handler handler,
         std::vector<std::uint8_t> refused)
      : suffix_(suffix),
        max_request_(max_request),
        max_reply_(max_reply),
        handler_(handler),
        refused_(std::move(refused)) {}

  // The socket's name (without the abstract address's leading NUL).
  std::string name() const;
  // Serves the board: 0, or -1 (the name is taken, or no socket).
  int serve();
  // Stops serving: on return the name is free for another server (the
  // connections already served go on until their clients leave). In a
  // copy made by fork, which has no serving thread, it does nothing.
  void stop();
  // Controls go to the serving process: 0, or -1 when none serves.
  int connect();
  void disconnect();
  bool active() const { return remote_.load(std::memory_order_acquire); }
  // One command and its reply on the calling thread's connection.
  bool exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>* rep);

 private:
  // A connection a client thread: a simulated caller each, and a node may
  // have 960 lines.
  static constexpr int kMaxConnections = 1024;
  int dial() const;
  void accept_loop(int fd, int stop_fd, int stopped_fd);
  void serve_connection(int fd);

  const char* suffix_;
  std::size_t max_request_;
  std::size_t max_reply_;
  Handler handler_;
  std::vector<std::uint8_t> refused_;
  vsbase::FutexLock serve_lock_;
  bool serving_ = false;
  pid_t server_pid_ = 0;        // the process whose thread serves
  vsbase::UniqueFd stop_w_;     // a byte from stop ends the serving thread
  vsbase::UniqueFd stopped_r_;  // its byte once the name is free
  std::atomic<int> connections_{0};
  std::atomic<bool> remote_{false};
  std::atomic<std::uint32_t> generation_{1};
};

}  // namespace voxsim::ctl
