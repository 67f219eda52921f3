// Counts TCP sockets for the metrics sample without holding the kernel's
// socket tables in memory: what a count costs in memory does not grow with
// the sockets of other processes.
#pragma once

#include <cstdint>
#include <optional>

namespace http::metrics {

// The TCP sockets (IPv4 and IPv6, every state) of this process's network
// namespace, from the kernel's running totals in /proc/self/net/sockstat and
// sockstat6: a few hundred bytes to read whatever the number of sockets.
// Where those cannot be read, from DumpHostTcpSockets. Nothing when neither
// works.
std::optional<std::uint64_t> CountHostTcpSockets();

// The same count taken socket by socket from a netlink sock_diag dump, read
// through a fixed buffer: constant memory, CPU in proportion to the sockets.
std::optional<std::uint64_t> DumpHostTcpSockets();

// The IPv4 and IPv6 TCP sockets among this process's open descriptors.
std::uint64_t CountProcessTcpSockets();

}  // namespace http::metrics
