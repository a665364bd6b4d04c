#pragma once
// A TCP port of 127.0.0.1 for a server a test starts (smbd), below the
// kernel's ephemeral ports (net.ipv4.ip_local_port_range, 32768-60999 unless
// set otherwise): there the clients' own ports are handed out at random, and a
// server told to listen on one finds it taken ("Address already in use").

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace tarnwick::e2e {

class LoopbackPort {
 public:
  // 10000-19999: above the ports of well-known services, below the ephemeral
  // ones and below the ports the cluster fixture gives its nodes' smbd (20000
  // and up).
  static constexpr int kFirst = 10000;
  static constexpr int kCount = 10000;

  // Tries the ports from one that depends on the process (tests side by side
  // start apart), in steps of a prime that visits each once.
  LoopbackPort() {
    const auto [low, high] = ephemeralRange();
    for (long attempt = 0; attempt < kCount && port_ == 0; ++attempt) {
      const int port = kFirst + static_cast<int>((::getpid() + attempt * 7919L) % kCount);
      if (port >= low && port <= high) {
        continue;
      }
      if (claim(port) && bindable(port)) {
        port_ = port;
      } else {
        release();
      }
    }
  }
  ~LoopbackPort() { release(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  // 0 when every port was taken.
  [[nodiscard]] int port() const { return port_; }

 private:
  // Between the check and the server's own bind another test could pick the
  // same port: each port is first claimed by a socket of the abstract
  // namespace named after it, which only one process can bind and which the
  // kernel frees when that process ends, however it ends.
  bool claim(int port) {
    claim_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim_ < 0) {
      return false;
    }
    const std::string name = "tarnwick-e2e-port-" + std::to_string(port);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return ::bind(claim_, reinterpret_cast<sockaddr*>(&addr), size) == 0;
  }
  void release() {
    if (claim_ >= 0) {
      ::close(claim_);
      claim_ = -1;
    }
  }
  // Nothing has the port now, a server of another suite or a lingering
  // connection of an earlier one.
  static bool bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  static std::pair<int, int> ephemeralRange() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    int high = 60999;
    if (!(range >> low >> high)) {
      return {32768, 60999};
    }
    return {low, high};
  }

  int port_ = 0;
  int claim_ = -1;
};

}  // namespace tarnwick::e2e
