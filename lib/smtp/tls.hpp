// The OpenSSL client side of STARTTLS, kept behind one small RAII type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/smtp/socket.hpp"

namespace smtp {

// A TLS client session over a connected Socket. OpenSSL talks to a memory BIO
// pair and this type moves the bytes, so every wait keeps the socket's
// deadlines. The socket must outlive the stream. Move-only, one thread at a time.
class TlsStream {
 public:
  // Runs the handshake. The peer must present a certificate valid for
  // `serverName` (a host name, or an IP address literal) issued by an
  // authority of the system trust store or of `extraCaFile` when not empty.
  // The loaded store is shared by all handshakes of the process and loaded
  // again once its files (or `extraCaFile`) change.
  static error::Result<TlsStream> Handshake(Socket& socket, const std::string& serverName,
                                            const std::string& extraCaFile, Deadline deadline);

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  error::Result<void> Write(std::string_view bytes, Deadline deadline);
  // Returns at least one decrypted byte, or 0 once the peer closed the session.
  error::Result<std::size_t> Read(char* buffer, std::size_t size, Deadline deadline);
  // Sends close_notify; failures are ignored since the socket closes next anyway.
  void Shutdown(Deadline deadline);

 private:
  struct State;
  explicit TlsStream(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace smtp
