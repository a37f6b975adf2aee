#!/usr/bin/python3
"""A small WebDAV server over a folder, for what the real servers here lack: RFC 4331 quota
and faults on demand. Standard library only; TLS with the test authority, Basic auth.

    standin.py <folder> <user> <password> [--quota BYTES] [--port N]

Serves <folder>/root; prints "PORT <n>" when ready. Faults are set by the tests through
"POST /.control" with a JSON body (Basic auth required), each applying to the next `count`
matching requests (default 1, -1 for all):
    {"method": "PUT", "status": 507}          answer with this status, do nothing
    {"method": "PUT", "truncate": 10}         store only the first 10 bytes, answer 201
    {"method": "PROPFIND", "body": "<xml>"}   answer 207 with this body
    {"method": "PROPFIND", "stall": 5}        wait 5 s before answering
    {"method": "HEAD", "length": 10}          answer 200 with this Content-Length, whatever is stored
    {"method": "PUT", "slow": 65536}          read the body at 64 KiB every 0.1 s (with "min": bodies
                                              of at least that size only; counted as "slow")
    {"method": "PUT", "partial": 1000}        write the first 1000 bytes of the body under the name,
                                              as a server that writes in place does, then answer the
                                              fault's "status" or, without one, close the connection
                                              (with "min": bodies of at least that size only; counted
                                              as "partial")
    {"method": "PUT", "drop": true}           read the whole body, then close the connection without
                                              an answer (a kept connection the server gave up on)
    {"method": "PUT", "unconditional": true}  ignore "If-None-Match: *" (replace what holds the name)
    {"status": 301, "location": "https://..."}  a redirect there
    {..., "suffix": "name"}                   only requests whose path ends so
    {"reset": true}                           forget every fault
"GET /.control" answers the counts of requests per method as JSON.
"""
import base64
import email.utils
import http.server
import json
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))


class State:
    def __init__(self, root, user, password, quota):
        self.root = root
        self.auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        self.quota = quota
        self.faults = []
        self.counts = {}
        self.lock = threading.Lock()

    def take_fault(self, method, path):
        with self.lock:
            self.counts[method] = self.counts.get(method, 0) + 1
            for fault in self.faults:
                if "suffix" in fault and not urllib.parse.unquote(path).endswith(fault["suffix"]):
                    continue
                if fault.get("method") in (method, None) and fault.get("count", 1) != 0:
                    if fault.get("count", 1) > 0:
                        fault["count"] = fault.get("count", 1) - 1
                    return fault
        return None

    def restore_fault(self, fault):
        # A fault that did not apply to this request waits for the next one.
        with self.lock:
            if fault.get("count", 1) >= 0:
                fault["count"] = fault.get("count", 1) + 1

    def used(self):
        total = 0
        for folder, _, files in os.walk(self.root):
            for name in files:
                total += os.lstat(os.path.join(folder, name)).st_size
        return total


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def local(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
        if any(p in (".", "..") or "/" in p or "\0" in p for p in parts):
            return None, parts
        return os.path.join(self.state.root, *parts) if parts else self.state.root, parts

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        slow = getattr(self, "slow", 0)
        if slow and length >= getattr(self, "slow_min", 0):
            with self.state.lock:
                self.state.counts["slow"] = self.state.counts.get("slow", 0) + 1
            data = b""
            while len(data) < length:
                chunk = self.rfile.read(min(slow, length - len(data)))
                if not chunk:
                    break
                data += chunk
                time.sleep(0.1)
            return data
        return self.rfile.read(length) if length else b""

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True

    def dispatch(self):
        if self.headers.get("Authorization") != self.state.auth:
            self.body()
            return self.answer(401, b"", {"WWW-Authenticate": 'Basic realm="standin"'})
        if urllib.parse.urlsplit(self.path).path == "/.control":
            return self.control()
        fault = self.state.take_fault(self.command, urllib.parse.urlsplit(self.path).path)
        if fault and "partial" in fault:
            if int(self.headers.get("Content-Length") or 0) >= fault.get("min", 0):
                return self.write_partially(fault)
            self.state.restore_fault(fault)
            fault = None
        self.slow = fault.get("slow", 0) if fault else 0
        self.slow_min = fault.get("min", 0) if fault else 0
        if fault:
            if "stall" in fault:
                time.sleep(fault["stall"])
            if fault.get("drop"):
                self.body()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if "status" in fault:
                self.body()
                return self.answer(fault["status"], b"", {"Location": fault["location"]} if "location" in fault else None)
            if "body" in fault:
                self.body()
                return self.answer(207, fault["body"].encode(), {"Content-Type": "application/xml"})
        getattr(self, "do_" + self.command.replace("-", "_") + "_")(fault)

    def write_partially(self, fault):
        path, parts = self.local()
        data = self.rfile.read(min(fault["partial"], int(self.headers.get("Content-Length") or 0)))
        if path is not None and parts and os.path.isdir(os.path.dirname(path)) and not os.path.isdir(path):
            with open(path, "wb") as f:
                f.write(data)
        with self.state.lock:
            self.state.counts["partial"] = self.state.counts.get("partial", 0) + 1
        if "status" in fault:
            self.close_connection = True
            return self.answer(fault["status"])
        self.close_connection = True
        self.connection.shutdown(2)

    def control(self):
        if self.command == "GET":
            with self.state.lock:
                return self.answer(200, json.dumps(self.state.counts).encode())
        fault = json.loads(self.body() or b"{}")
        with self.state.lock:
            if fault.get("reset"):
                self.state.faults = []
                self.state.counts = {}
            else:
                self.state.faults.append(fault)
        self.answer(204)

    def do_OPTIONS_(self, fault):
        self.body()
        self.answer(200, b"", {"DAV": "1", "Allow": "OPTIONS, GET, PUT, DELETE, MKCOL, MOVE, PROPFIND"})

    def entry(self, href, path, quota):
        st = os.stat(path)
        is_dir = os.path.isdir(path)
        props = ["<D:resourcetype>%s</D:resourcetype>" % ("<D:collection/>" if is_dir else "")]
        if not is_dir:
            props.append("<D:getcontentlength>%d</D:getcontentlength>" % st.st_size)
        props.append("<D:getlastmodified>%s</D:getlastmodified>" % email.utils.formatdate(st.st_mtime, usegmt=True))
        if quota and self.state.quota is not None:
            used = self.state.used()
            props.append("<D:quota-available-bytes>%d</D:quota-available-bytes>" % max(0, self.state.quota - used))
            props.append("<D:quota-used-bytes>%d</D:quota-used-bytes>" % used)
        return ("<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
                "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" % (escape(href), "".join(props)))

    def do_PROPFIND_(self, fault):
        request = self.body()
        path, parts = self.local()
        if path is None or not os.path.exists(path):
            return self.answer(404)
        quota = b"quota-" in request
        base = "/" + "/".join(urllib.parse.quote(p) for p in parts)
        responses = [self.entry(base + ("/" if os.path.isdir(path) and parts else ""), path, quota)]
        if os.path.isdir(path) and self.headers.get("Depth", "1") != "0":
            for name in sorted(os.listdir(path)):
                child = os.path.join(path, name)
                href = base.rstrip("/") + "/" + urllib.parse.quote(name) + ("/" if os.path.isdir(child) else "")
                responses.append(self.entry(href, child, False))
        xml = '<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s</D:multistatus>' % "".join(responses)
        self.answer(207, xml.encode(), {"Content-Type": "application/xml; charset=utf-8"})

    def do_GET_(self, fault):
        path, _ = self.local()
        if path is None or not os.path.isfile(path):
            return self.answer(404)
        with open(path, "rb") as f:
            self.answer(200, f.read())

    def do_HEAD_(self, fault):
        path, _ = self.local()
        if path is None or not os.path.isfile(path):
            return self.answer(404)
        length = fault["length"] if fault and "length" in fault else os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_PUT_(self, fault):
        data = self.body()
        path, parts = self.local()
        if path is None or not parts or not os.path.isdir(os.path.dirname(path)):
            return self.answer(409)
        if os.path.isdir(path):
            return self.answer(405)
        if self.headers.get("If-None-Match", "").strip() == "*" and os.path.lexists(path) \
                and not (fault and fault.get("unconditional")):
            return self.answer(412)
        if self.state.quota is not None and self.state.used() + len(data) > self.state.quota:
            return self.answer(507)
        if fault and "truncate" in fault:
            data = data[:fault["truncate"]]
        existed = os.path.exists(path)
        with open(path, "wb") as f:
            f.write(data)
        self.answer(204 if existed else 201)

    def do_MKCOL_(self, fault):
        self.body()
        path, parts = self.local()
        if path is None or not parts:
            return self.answer(405)
        if os.path.exists(path):
            return self.answer(405)
        if not os.path.isdir(os.path.dirname(path)):
            return self.answer(409)
        os.mkdir(path)
        self.answer(201)

    def do_DELETE_(self, fault):
        self.body()
        path, parts = self.local()
        if path is None or not parts or not os.path.lexists(path):
            return self.answer(404)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
        self.answer(204)

    def do_MOVE_(self, fault):
        self.body()
        path, parts = self.local()
        target = urllib.parse.urlsplit(self.headers.get("Destination", "")).path
        target_parts = [urllib.parse.unquote(p) for p in target.split("/") if p]
        if path is None or not parts or not target_parts or any(p in (".", "..") or "/" in p for p in target_parts):
            return self.answer(400)
        if not os.path.lexists(path):
            return self.answer(404)
        destination = os.path.join(self.state.root, *target_parts)
        existed = os.path.lexists(destination)
        if existed and self.headers.get("Overwrite", "T") == "F":
            return self.answer(412)
        if not os.path.isdir(os.path.dirname(destination)):
            return self.answer(409)
        os.replace(path, destination)
        self.answer(204 if existed else 201)


for method in ("OPTIONS", "PROPFIND", "GET", "HEAD", "PUT", "MKCOL", "DELETE", "MOVE", "POST"):
    setattr(Handler, "do_" + method, Handler.dispatch)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    folder, user, password = sys.argv[1:4]
    quota = None
    if "--quota" in sys.argv:
        quota = int(sys.argv[sys.argv.index("--quota") + 1])
    root = os.path.join(folder, "root")
    os.makedirs(root, exist_ok=True)
    subprocess.run([os.path.join(HERE, "make-ca.sh"), folder], check=True)
    port = int(sys.argv[sys.argv.index("--port") + 1]) if "--port" in sys.argv else 0
    server = Server(("127.0.0.1", port), Handler)
    server.state = State(root, user, password, quota)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
