"""A session bus that has stalled, for the window suite: accepts connections on the Unix
socket <path> and never answers them, nor reads what they send. Each connection taken
adds a line to <path>.log. Runs until it is stopped."""
import socket
import sys

path = sys.argv[1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(64)
held = []
while True:
    conn, _ = server.accept()
    held.append(conn)
    with open(path + ".log", "a") as log:
        log.write("connected\n")
