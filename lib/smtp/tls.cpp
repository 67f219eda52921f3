#include "lib/smtp/tls.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace smtp {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const noexcept { SSL_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
};

// The oldest queued OpenSSL error, or `fallback` when the queue is empty.
std::string OpenSslError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "tls: " + std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return "tls: " + std::string(text.data());
}

// What identifies the version of one file or directory of the trust store:
// replacing, editing or (for the hashed directory) relinking it changes it.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const char* path) {
    FileStamp stamp;
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0) return stamp;
    stamp.present = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
  }
  bool operator==(const FileStamp& o) const noexcept {
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The trust store's locations as SSL_CTX_set_default_verify_paths finds them.
const char* DefaultPath(const char* environmentName, const char* builtIn) {
  const char* set = std::getenv(environmentName);
  return set != nullptr ? set : builtIn;
}

struct StoreStamp {
  FileStamp file;       // the bundle of the system store
  FileStamp directory;  // its hashed directory
  FileStamp extra;      // the extra authorities, when given

  static StoreStamp Of(const std::string& extraCaFile) {
    return {
        FileStamp::Of(DefaultPath(X509_get_default_cert_file_env(), X509_get_default_cert_file())),
        FileStamp::Of(DefaultPath(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())),
        FileStamp::Of(extraCaFile.empty() ? nullptr : extraCaFile.c_str())};
  }
  bool operator==(const StoreStamp&) const = default;
};

std::shared_ptr<SSL_CTX> Share(SSL_CTX* ctx) { return {ctx, CtxFree{}}; }

// A client context: TLS 1.2 or newer, peers verified against the system
// store and `extraCaFile`.
error::Result<std::shared_ptr<SSL_CTX>> BuildContext(const std::string& extraCaFile) {
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> ctx = Share(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return error::Fail(OpenSslError("cannot create context"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    return error::Fail(OpenSslError("cannot set the protocol version"));
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return error::Fail(OpenSslError("cannot load the system trust store"));
  }
  if (!extraCaFile.empty() &&
      SSL_CTX_load_verify_locations(ctx.get(), extraCaFile.c_str(), nullptr) != 1) {
    return error::Fail(OpenSslError("cannot load " + extraCaFile));
  }
  return ctx;
}

// Loading the trust store costs tens of milliseconds of CPU, so one context
// per set of authorities serves every connection (OpenSSL makes sessions
// from a shared context safely on any thread) until the store's files change.
class ContextCache {
 public:
  error::Result<std::shared_ptr<SSL_CTX>> Get(const std::string& extraCaFile) {
    StoreStamp stamp = StoreStamp::Of(extraCaFile);
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[extraCaFile];
    if (!entry.ctx || !(entry.stamp == stamp)) {
      auto built = BuildContext(extraCaFile);
      if (!built) return built;
      entry = {std::move(stamp), std::move(*built)};
    }
    return entry.ctx;
  }

 private:
  struct Entry {
    StoreStamp stamp;
    std::shared_ptr<SSL_CTX> ctx;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Never destroyed: OpenSSL cleans itself up at exit, after which no context may be freed.
ContextCache& Contexts() {
  static ContextCache* cache = new ContextCache;
  return *cache;
}

bool IsIpLiteral(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

struct TlsStream::State {
  Socket* socket = nullptr;
  std::unique_ptr<SSL, SslFree> ssl;
  // Our end of the BIO pair; OpenSSL owns the other end through the SSL object.
  std::unique_ptr<BIO, BioFree> network;

  // Sends whatever OpenSSL has produced.
  error::Result<void> Flush(Deadline deadline) {
    std::array<char, 16384> buffer;
    while (BIO_ctrl_pending(network.get()) > 0) {
      const int n = BIO_read(network.get(), buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      if (auto sent = socket->SendAll({buffer.data(), static_cast<std::size_t>(n)}, deadline);
          !sent) {
        return sent;
      }
    }
    return {};
  }

  // Hands OpenSSL the next bytes from the socket; false when the peer closed.
  error::Result<bool> Fill(Deadline deadline) {
    std::array<char, 16384> buffer;
    const std::size_t room = std::min(
        buffer.size(), static_cast<std::size_t>(BIO_ctrl_get_write_guarantee(network.get())));
    if (room == 0) return error::Fail("tls: internal buffer full");
    auto got = socket->ReceiveSome(buffer.data(), room, deadline);
    if (!got) return error::Fail(got.error());
    if (*got == 0) return false;
    if (BIO_write(network.get(), buffer.data(), static_cast<int>(*got)) != static_cast<int>(*got)) {
      return error::Fail(OpenSslError("cannot buffer input"));
    }
    return true;
  }

  // Repeats `op` (an SSL_* call) until it completes, moving bytes in between.
  // Returns its positive result, or 0 when the peer closed the TLS session.
  template <class Op>
  error::Result<int> Drive(Op op, Deadline deadline, std::string_view what) {
    for (;;) {
      ERR_clear_error();
      const int rc = op();
      const int status = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), rc);
      if (auto flushed = Flush(deadline); !flushed) return error::Fail(flushed.error());
      switch (status) {
        case SSL_ERROR_NONE: return rc;
        case SSL_ERROR_WANT_WRITE: continue;
        case SSL_ERROR_WANT_READ: {
          auto filled = Fill(deadline);
          if (!filled) return error::Fail(filled.error());
          if (!*filled)
            return error::Fail("tls: connection closed by the server during " + std::string(what));
          continue;
        }
        case SSL_ERROR_ZERO_RETURN: return 0;
        default: {
          const long verify = SSL_get_verify_result(ssl.get());
          if (verify != X509_V_OK) {
            ERR_clear_error();
            return error::Fail(std::string("tls: certificate verification failed: ") +
                               X509_verify_cert_error_string(verify));
          }
          return error::Fail(OpenSslError(std::string(what) + " failed"));
        }
      }
    }
  }
};

TlsStream::TlsStream(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

error::Result<TlsStream> TlsStream::Handshake(Socket& socket, const std::string& serverName,
                                              const std::string& extraCaFile, Deadline deadline) {
  ERR_clear_error();
  auto state = std::make_unique<State>();
  state->socket = &socket;
  // The session keeps its own reference to the context.
  auto ctx = Contexts().Get(extraCaFile);
  if (!ctx) return error::Fail(ctx.error());
  state->ssl.reset(SSL_new(ctx->get()));
  if (!state->ssl) return error::Fail(OpenSslError("cannot create session"));
  SSL* ssl = state->ssl.get();
  // SNI carries host names only; an address literal is checked against the
  // certificate's IP entries instead.
  if (IsIpLiteral(serverName)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str()) != 1) {
      return error::Fail(OpenSslError("cannot set the expected address"));
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, serverName.c_str()) != 1) {
      return error::Fail(OpenSslError("cannot set the server name"));
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, serverName.c_str()) != 1) {
      return error::Fail(OpenSslError("cannot set the expected host name"));
    }
  }

  BIO* inner = nullptr;
  BIO* outer = nullptr;
  if (BIO_new_bio_pair(&inner, 0, &outer, 0) != 1) {
    return error::Fail(OpenSslError("cannot create buffers"));
  }
  state->network.reset(outer);
  SSL_set_bio(ssl, inner, inner);
  SSL_set_connect_state(ssl);

  auto done = state->Drive([ssl] { return SSL_do_handshake(ssl); }, deadline, "handshake");
  if (!done) return error::Fail(done.error());
  if (*done == 0) return error::Fail("tls: connection closed by the server during handshake");
  return TlsStream(std::move(state));
}

error::Result<void> TlsStream::Write(std::string_view bytes, Deadline deadline) {
  SSL* ssl = state_->ssl.get();
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX / 2));
    auto written =
        state_->Drive([&] { return SSL_write(ssl, bytes.data(), chunk); }, deadline, "write");
    if (!written) return error::Fail(written.error());
    if (*written == 0) return error::Fail("tls: connection closed by the server");
    bytes.remove_prefix(static_cast<std::size_t>(*written));
  }
  return {};
}

error::Result<std::size_t> TlsStream::Read(char* buffer, std::size_t size, Deadline deadline) {
  SSL* ssl = state_->ssl.get();
  const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX / 2));
  auto got = state_->Drive([&] { return SSL_read(ssl, buffer, want); }, deadline, "read");
  if (!got) return error::Fail(got.error());
  return static_cast<std::size_t>(*got);
}

void TlsStream::Shutdown(Deadline deadline) {
  ERR_clear_error();
  SSL_shutdown(state_->ssl.get());
  (void)state_->Flush(deadline);
  ERR_clear_error();
}

}  // namespace smtp
