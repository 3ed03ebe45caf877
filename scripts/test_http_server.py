#!/usr/bin/env python3
"""HTTP and HTTPS test server for Corvane's tests (standard library only, loopback only).

Usage: test_http_server.py CERT KEY [MTLS_CERT MTLS_KEY CLIENT_CA]
Prints "HTTP <port>" and "HTTPS <port>" once both listen; with the last three arguments also
"MTLS <port>": a TLS server that accepts only clients with a certificate from CLIENT_CA.
Routes (on every server):
  /echo[...]              method, path, raw query, parsed pairs, headers in order, body
                          (also as base64, and a multipart body's parts)
  /set-cookie?c=<v>...    a response with one Set-Cookie field per c (the whole field value)
  /handshakes             how many TLS connections this server has accepted so far
  /status/<code>          that status with a small JSON body
  /redirect/<n>           302 chain of n hops ending in /echo
  /redirect-to?url=<u>    302 to the absolute URL <u> (for redirects to another host)
  /redirect-status/<code> that redirect status, to /echo
  /slow-redirect/<secs>   302 to /echo after the delay
  /stall-body/<secs>      half of a 10-byte body, the delay, then the rest
  /delay/<seconds>        answers after the delay (for time limits)
  /basic-auth/<u>/<p>     200 when the Basic credentials match, else 401
  /bytes/<n>              n bytes of plain text
  /json/<n>               one-line JSON document of about n bytes
  /nested/<depth>         an array nested <depth> deep
  /charset/<name>         text with non-ASCII characters encoded in that charset
  /charset/undeclared     the same text in Latin-1, with no charset in the Content-Type
  /literal/<text>         the percent-decoded <text> as an application/json body (bare literals)
  /headers/repeat         a response with repeated header fields
"""
import base64
import email.parser
import email.policy
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def big_json(size):
    item = '{"id": %d, "name": "item \\u00e9 %d", "tags": ["a", "b"], "ok": true}'
    parts, total, i = [], 2, 0
    while total < size:
        s = item % (i, i)
        parts.append(s)
        total += len(s) + 1
        i += 1
    return ("[" + ",".join(parts) + "]").encode()


def multipart_parts(ctype, body):
    """name, file name, content type and base64 content of each part, in order."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get("Content-Type"),
            "content_base64": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvaneTest/1.0"
    # Headers and body go out in separate writes; with Nagle's algorithm the body would wait
    # for the client's delayed acknowledgement (40 ms) on every kept-alive request.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _send(self, status, body=b"", ctype="application/json", extra=()):
        # These statuses have no body (RFC 9110); bytes sent anyway would be read as the start
        # of the next response on a reused connection.
        if status in (204, 304) or status < 200:
            body = b""
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _handle(self):
        parsed = urllib.parse.urlsplit(self.path)
        parts = [p for p in parsed.path.split("/") if p]
        body = self._body()
        route = parts[0] if parts else ""

        if route == "echo" or route == "":
            doc = {
                "method": self.command,
                "path": parsed.path,
                "query": parsed.query,
                "args": urllib.parse.parse_qsl(parsed.query, keep_blank_values=True),
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "body_base64": base64.b64encode(body).decode(),
            }
            ctype = self.headers.get("Content-Type") or ""
            if ctype.startswith("multipart/"):
                doc["parts"] = multipart_parts(ctype, body)
            self._send(200, json.dumps(doc).encode(), extra=[("X-Method", self.command)])
        elif route == "set-cookie":
            values = urllib.parse.parse_qs(parsed.query).get("c", [])
            self._send(200, b"{}", extra=[("Set-Cookie", v) for v in values])
        elif route == "handshakes":
            self._send(200, json.dumps({"count": self.server.accepted}).encode())
        elif route == "status":
            code = int(parts[1])
            self._send(code, json.dumps({"status": code}).encode())
        elif route == "redirect":
            n = int(parts[1])
            target = "/redirect/%d" % (n - 1) if n > 1 else "/echo"
            self._send(302, b"", "text/plain", [("Location", target)])
        elif route == "redirect-status":
            self._send(int(parts[1]), b"", "text/plain", [("Location", "/echo")])
        elif route == "slow-redirect":
            time.sleep(float(parts[1]))
            self._send(302, b"", "text/plain", [("Location", "/echo")])
        elif route == "stall-body":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "10")
            self.end_headers()
            try:
                self.wfile.write(b"01234")
                self.wfile.flush()
                time.sleep(float(parts[1]))
                self.wfile.write(b"56789")
            except OSError:  # the client gave up waiting
                self.close_connection = True
        elif route == "redirect-to":
            target = urllib.parse.parse_qs(parsed.query)["url"][0]
            self._send(302, b"", "text/plain", [("Location", target)])
        elif route == "delay":
            time.sleep(float(parts[1]))
            self._send(200, json.dumps({"delayed": float(parts[1])}).encode())
        elif route == "basic-auth":
            expected = "Basic " + base64.b64encode(
                ("%s:%s" % (urllib.parse.unquote(parts[1]), urllib.parse.unquote(parts[2]))).encode()
            ).decode()
            if self.headers.get("Authorization") == expected:
                self._send(200, json.dumps({"authenticated": True}).encode())
            else:
                self._send(401, json.dumps({"authenticated": False}).encode(), extra=[("WWW-Authenticate", 'Basic realm="test"')])
        elif route == "bytes":
            self._send(200, b"a" * int(parts[1]), "text/plain")
        elif route == "json":
            self._send(200, big_json(int(parts[1])))
        elif route == "nested":
            depth = int(parts[1])
            self._send(200, b"[" * depth + b"]" * depth)
        elif route == "charset" and parts[1] == "undeclared":
            self._send(200, "caf\u00e9 \u00fc".encode("latin-1"), "text/plain")
        elif route == "literal":
            self._send(200, urllib.parse.unquote(parsed.path[len("/literal/"):]).encode())
        elif route == "charset":
            name = parts[1]
            self._send(200, "caf\u00e9 \u00fc".encode(name), "text/plain; charset=" + name)
        elif route == "headers" and len(parts) > 1 and parts[1] == "repeat":
            self._send(200, b"{}", extra=[("X-Dup", "one"), ("X-Other", "x"), ("X-Dup", "two")])
        else:
            self._send(404, json.dumps({"error": "not found"}).encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _handle


class CountingServer(ThreadingHTTPServer):
    """Counts accepted connections: on the TLS server each one is one full handshake, so a
    client that reuses its connection adds none."""

    accepted = 0

    def get_request(self):
        conn = super().get_request()
        self.accepted += 1
        return conn


def main():
    cert, key = sys.argv[1], sys.argv[2]
    plain = CountingServer(("127.0.0.1", 0), Handler)
    secure = CountingServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    servers = [plain, secure]
    mutual = None
    if len(sys.argv) >= 6:
        mutual = CountingServer(("127.0.0.1", 0), Handler)
        mctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        mctx.load_cert_chain(sys.argv[3], sys.argv[4])
        mctx.verify_mode = ssl.CERT_REQUIRED
        mctx.load_verify_locations(sys.argv[5])
        mutual.socket = mctx.wrap_socket(mutual.socket, server_side=True)
        servers.append(mutual)
    for srv in servers:
        srv.daemon_threads = True
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("HTTP %d" % plain.server_address[1], flush=True)
    if mutual:
        print("MTLS %d" % mutual.server_address[1], flush=True)
    print("HTTPS %d" % secure.server_address[1], flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
