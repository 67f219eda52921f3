"""Opens N keep-alive connections to 127.0.0.1:PORT, sends one request on each,
reads the answers, then holds the connections open until stdin closes."""
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /css/style.css HTTP/1.1\r\nHost: bench\r\n\r\n"
sockets = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    sockets.append(s)
for s in sockets:
    s.settimeout(10)
    s.recv(65536)
print("open", len(sockets), flush=True)
sys.stdin.read()
