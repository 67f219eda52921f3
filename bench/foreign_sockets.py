"""Holds COUNT TCP sockets on loopback for another process to see: connected
pairs to listeners of its own, spread over child processes so that no process
needs more descriptors than its limit allows. Prints "open N" once they are
all established and keeps them until stdin closes."""
import os
import resource
import socket
import sys

count = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
# Each pair is two sockets; keep a margin under the limit for the listener and stdio.
pairs_per_child = max(1, (hard - 64) // 2)


def hold(pairs, ready):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    port = listener.getsockname()[1]
    held = []
    for _ in range(pairs):
        client = socket.create_connection(("127.0.0.1", port))
        server, _ = listener.accept()
        held += [client, server]
    os.write(ready, b"%d\n" % (len(held) + 1))
    os.read(0, 1)  # returns when the parent's stdin, shared with us, closes
    os._exit(0)


pairs = (count + 1) // 2
children, total = [], 0
read_end, write_end = os.pipe()
while pairs > 0:
    n = min(pairs, pairs_per_child)
    pid = os.fork()
    if pid == 0:
        hold(n, write_end)
    children.append(pid)
    pairs -= n
reader = os.fdopen(read_end)
for _ in children:
    total += int(reader.readline())
print("open", total, flush=True)
sys.stdin.read()
for pid in children:
    os.waitpid(pid, 0)
