#!/usr/bin/env python3
"""A hostile MySQL server for tests: it offers no TLS, greets every client with
mysql_native_password, then asks it to switch to mysql_clear_password and records every byte the
client sends into the log file. It never lets anyone in.

Usage: clear_password_mysql_server.py LOG_FILE   (prints "PORT <n>" once it listens)
"""
import socket
import struct
import sys

CLIENT_LONG_PASSWORD = 0x1
CLIENT_CONNECT_WITH_DB = 0x8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_MULTI_STATEMENTS = 0x10000
CLIENT_MULTI_RESULTS = 0x20000
CLIENT_PLUGIN_AUTH = 0x80000
CAPABILITIES = (CLIENT_LONG_PASSWORD | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41
                | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS
                | CLIENT_MULTI_RESULTS | CLIENT_PLUGIN_AUTH)  # no CLIENT_SSL


def packet(sequence, payload):
    return struct.pack('<I', len(payload))[:3] + bytes([sequence]) + payload


def read_packet(conn):
    header = b''
    while len(header) < 4:
        chunk = conn.recv(4 - len(header))
        if not chunk:
            return None, b''
        header += chunk
    length = header[0] | header[1] << 8 | header[2] << 16
    payload = b''
    while len(payload) < length:
        chunk = conn.recv(length - len(payload))
        if not chunk:
            break
        payload += chunk
    return header[3], payload


def greeting():
    scramble = b'abcdefghijklmnopqrst'
    return (b'\x0a' + b'5.5.5-10.11.0-fake\x00' + struct.pack('<I', 7) + scramble[:8] + b'\x00'
            + struct.pack('<H', CAPABILITIES & 0xffff) + b'\x21' + struct.pack('<H', 2)
            + struct.pack('<H', CAPABILITIES >> 16) + bytes([21]) + b'\x00' * 10
            + scramble[8:] + b'\x00' + b'mysql_native_password\x00')


def serve(conn, log):
    conn.sendall(packet(0, greeting()))
    sequence, response = read_packet(conn)
    if sequence is None:
        return
    log.write(response)
    switch = b'\xfe' + b'mysql_clear_password\x00'
    conn.sendall(packet(sequence + 1, switch))
    sequence, answer = read_packet(conn)
    if sequence is None:
        return
    log.write(answer)
    log.flush()
    error = b'\xff' + struct.pack('<H', 1045) + b'#28000' + b'Access denied (fake server)'
    conn.sendall(packet(sequence + 1, error))


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(('127.0.0.1', 0))
    listener.listen(8)
    print('PORT', listener.getsockname()[1], flush=True)
    with open(sys.argv[1], 'ab', buffering=0) as log:
        while True:
            conn, _ = listener.accept()
            with conn:
                try:
                    serve(conn, log)
                except OSError:
                    pass


if __name__ == '__main__':
    main()
