#!/usr/bin/python3
"""Stand-in servers for the two photo services, speaking their old HTTP interfaces over TLS.

    photo_peer.py --service flickr|shutterfly --cert server.pem --key server.key [options]

Prints "READY <port>" once it listens on 127.0.0.1. Every request is checked as the real
service checked it (API key, signature over the sorted parameters, token, required fields,
user agent) and refused with the service's own error when it is wrong.

Control (same port, GET, JSON answers):
  /control/state                 what was posted, deleted, filed, and every call made
  /control/fault?target=T&kind=K[&count=N]
        T: a REST method name, "upload", "ticket"; K: fail98, fail105, failother, html, http500,
        stall, drop, noid, albumfull; the next N calls of T (default 1) meet the fault
  /control/revoke?token=T        the token is no longer accepted
  /control/grant?frob=F          the sign-in page approved the frob

Sign-in pages of the first service (what the user's browser opens): /services/auth/ and
/services/auth/fresh/ with api_key, perms, frob and api_sig approve the frob at once;
/images/buddyicon.jpg is the default account picture.
"""
import argparse
import email.parser
import email.policy
import hashlib
import json
import sys
import threading
import time
import urllib.parse
import struct
import zlib
from http.server import BaseHTTPRequestHandler

import https_peer

LOCK = threading.Lock()


class State:
    def __init__(self, args):
        self.args = args
        self.tokens = {t: "12345678@N00" for t in args.token}
        self.frobs = {}
        self.next_id = 1000
        self.photos = {}
        self.photosets = {}
        self.calls = []
        self.faults = {}
        self.errors = []
        self.tickets = set()

    def new_id(self):
        self.next_id += 1
        return str(self.next_id)

    def take_fault(self, target):
        queue = self.faults.get(target)
        if not queue:
            return None
        kind, count = queue[0]
        if count <= 1:
            queue.pop(0)
        else:
            queue[0] = (kind, count - 1)
        return kind


def rsp_ok(body=""):
    return '<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="ok">\n%s\n</rsp>\n' % body


def rsp_fail(code, msg):
    return '<?xml version="1.0" encoding="utf-8" ?>\n<rsp stat="fail">\n\t<err code="%s" msg="%s" />\n</rsp>\n' % (code, msg)


def esc(text):
    return (text or "").replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def signature(secret, pairs):
    text = secret + "".join(k + v for k, v in sorted(pairs, key=lambda kv: kv[0].encode()))
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def small_png(rgb=(200, 120, 40), size=16):
    """A plain square picture (decoders read it whatever its file name says)."""
    row = b"\x00" + bytes(rgb) * size
    raw = row * size

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def parse_multipart(headers, body):
    raw = b"Content-Type: " + headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
    fields, files = [], {}
    if not message.is_multipart():
        return None, None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_param("filename", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        if filename is not None:
            files[name] = (filename, part.get_content_type(), payload)
        else:
            fields.append((name, payload.decode("utf-8")))
    return fields, files


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def answer(self, text, status=200, content_type="text/xml; charset=utf-8"):
        data = text.encode("utf-8") if isinstance(text, str) else text
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def apply_fault(self, kind, ok_body=None):
        """Answers with the fault; True when the request is done."""
        if kind is None:
            return False
        if kind == "http500":
            self.answer("<html><body>Internal error</body></html>", 500, "text/html")
        elif kind == "html":
            self.answer("<html><head><title>Welcome</title></head><body>Sign in to the network</body></html>", 200, "text/html")
        elif kind == "stall":
            time.sleep(self.server.args.stall)
            self.close_connection = True
        elif kind == "drop":
            self.close_connection = True
            self.connection.shutdown(2)
        elif kind == "fail98":
            self.answer(rsp_fail(98, "Invalid auth token"))
        elif kind == "fail105":
            self.answer(rsp_fail(105, "Service currently unavailable"))
        elif kind == "failother":
            self.answer(rsp_fail(1, "Photo not found"))
        elif kind == "noid":
            self.answer(rsp_ok(""))
        elif kind == "albumfull":
            self.answer("Success=0\r\nErrCode=11\r\nErrMsg=Album full\r\n", 200, "text/plain")
        else:
            return False
        return True

    # --- control
    def control(self, path, query):
        q = {k: v[0] for k, v in query.items()}
        with LOCK:
            if path == "/control/state":
                self.answer(json.dumps({"photos": self.state.photos, "photosets": self.state.photosets,
                                        "calls": self.state.calls, "errors": self.state.errors}), 200, "application/json")
                return
            if path == "/control/fault":
                self.state.faults.setdefault(q["target"], []).append((q["kind"], int(q.get("count", "1"))))
            elif path == "/control/revoke":
                self.state.tokens.pop(q["token"], None)
            elif path == "/control/grant":
                self.state.frobs[q["frob"]] = True
            elif path == "/control/clearfaults":
                self.state.faults = {}
        self.answer("{}", 200, "application/json")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path.startswith("/control/"):
            return self.control(url.path, query)
        if self.server.args.service == "flickr" and url.path == "/services/rest/":
            pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
            return self.rest(pairs)
        if self.server.args.service == "flickr" and url.path in ("/services/auth/", "/services/auth/fresh/"):
            return self.sign_in(url.path, urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if self.server.args.service == "flickr" and url.path == "/images/buddyicon.jpg":
            return self.answer(small_png(), 200, "image/jpeg")
        self.answer("<html>not found</html>", 404, "text/html")

    def sign_in(self, path, pairs):
        with LOCK:
            self.state.calls.append("signin" + ("-fresh" if path.endswith("fresh/") else ""))
            params = dict(pairs)
            failure = self.check_signed(pairs)
            if failure is None and params.get("perms") not in ("read", "write", "delete"):
                failure = "bad permission"
            if failure is None and params.get("frob") not in self.state.frobs:
                failure = "unknown frob"
            if failure:
                self.answer("<html><body>Sign-in refused</body></html>", 403, "text/html")
                return
            self.state.frobs[params["frob"]] = True
        self.answer("<html><body>Authorization complete</body></html>", 200, "text/html")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        url = urllib.parse.urlsplit(self.path)
        target = "upload" if url.path in ("/services/upload/", "/UploadImage") else "ticket"
        with LOCK:
            fault = self.state.take_fault(target)
        if fault == "drop":
            # Half of the body, then the connection goes.
            self.rfile.read(max(0, length // 2))
            self.close_connection = True
            self.connection.shutdown(2)
            return
        body = self.rfile.read(length)
        if self.apply_fault(fault):
            return
        if self.server.args.service == "flickr" and url.path == "/services/upload/":
            return self.upload(body)
        if self.server.args.service == "shutterfly" and url.path == "/GetAuthenticationTicket":
            return self.ticket(body)
        if self.server.args.service == "shutterfly" and url.path == "/UploadImage":
            return self.shutterfly_upload(body)
        self.answer("<html>not found</html>", 404, "text/html")

    # --- first service
    def check_signed(self, pairs):
        args = self.server.args
        given = dict(pairs).get("api_sig")
        rest = [(k, v) for k, v in pairs if k != "api_sig"]
        if dict(rest).get("api_key") != args.api_key:
            return rsp_fail(100, "Invalid API Key (Key not found)")
        if given != signature(args.secret, rest):
            self.state.errors.append("bad signature")
            return rsp_fail(96, "Invalid signature")
        return None

    def check_token(self, params):
        token = params.get("auth_token")
        if token is None or token not in self.state.tokens:
            return rsp_fail(98, "Invalid auth token")
        return None

    REQUIRED = {
        "flickr.auth.getFrob": [],
        "flickr.auth.getToken": ["frob"],
        "flickr.auth.checkToken": ["auth_token"],
        "flickr.people.getInfo": ["user_id", "auth_token"],
        "flickr.photos.delete": ["photo_id", "auth_token"],
        "flickr.photos.setTags": ["photo_id", "tags", "auth_token"],
        "flickr.photos.addTags": ["photo_id", "tags", "auth_token"],
        "flickr.photosets.getList": ["auth_token"],
        "flickr.photosets.create": ["title", "primary_photo_id", "auth_token"],
        "flickr.photosets.addPhoto": ["photoset_id", "photo_id", "auth_token"],
        "flickr.prefs.getContentType": ["auth_token"],
        "flickr.prefs.getHidden": ["auth_token"],
        "flickr.prefs.getPrivacy": ["auth_token"],
        "flickr.prefs.getSafetyLevel": ["auth_token"],
    }

    def rest(self, pairs):
        params = dict(pairs)
        method = params.get("method", "")
        with LOCK:
            self.state.calls.append(method)
            fault = self.state.take_fault(method)
        if self.apply_fault(fault):
            return
        with LOCK:
            text = self.rest_locked(method, params, pairs)
        self.answer(text)

    def rest_locked(self, method, params, pairs):
        failure = self.check_signed(pairs)
        if failure:
            return failure
        if method not in self.REQUIRED:
            return rsp_fail(112, 'Method "%s" not found' % esc(method))
        for name in self.REQUIRED[method]:
            if not params.get(name):
                self.state.errors.append("%s without %s" % (method, name))
                return rsp_fail(2, "Missing parameter %s" % name)
        if "auth_token" in self.REQUIRED[method]:
            failure = self.check_token(params)
            if failure:
                return failure
        token = params.get("auth_token")
        nsid = self.state.tokens.get(token, "")
        if method == "flickr.auth.getFrob":
            frob = "frob-%s" % self.state.new_id()
            self.state.frobs[frob] = False
            return rsp_ok("<frob>%s</frob>" % frob)
        if method == "flickr.auth.getToken":
            if not self.state.frobs.get(params["frob"]):
                return rsp_fail(108, "Invalid frob")
            token = "token-%s" % self.state.new_id()
            self.state.tokens[token] = "12345678@N00"
            return rsp_ok(self.auth_xml(token, "12345678@N00"))
        if method == "flickr.auth.checkToken":
            return rsp_ok(self.auth_xml(token, nsid))
        if method == "flickr.people.getInfo":
            return rsp_ok('<person nsid="%s" isadmin="0" ispro="%s" iconserver="0" iconfarm="0"><username>tester</username>'
                          '<realname>Test Er</realname><mbox_sha1sum>abc</mbox_sha1sum><location>Here</location>'
                          '<photosurl>https://example.invalid/photos/</photosurl><profileurl>https://example.invalid/people/</profileurl>'
                          '</person>' % (esc(params["user_id"]), self.server.args.pro))
        if method == "flickr.photos.delete":
            photo = self.state.photos.get(params["photo_id"])
            if not photo or photo["deleted"]:
                return rsp_fail(1, "Photo not found")
            photo["deleted"] = True
            return rsp_ok()
        if method in ("flickr.photos.setTags", "flickr.photos.addTags"):
            photo = self.state.photos.get(params["photo_id"])
            if not photo or photo["deleted"]:
                return rsp_fail(1, "Photo not found")
            tags = split_tags(params["tags"])
            photo["tags"] = tags if method.endswith("setTags") else photo["tags"] + tags
            return rsp_ok()
        if method == "flickr.photosets.getList":
            sets = "".join('<photoset id="%s" primary="%s" secret="s" server="1" photos="%d" farm="1"><title>%s</title>'
                           '<description>%s</description></photoset>' % (sid, s["primary"], len(s["photos"]), esc(s["title"]),
                                                                          esc(s["description"]))
                           for sid, s in self.state.photosets.items())
            return rsp_ok("<photosets>%s</photosets>" % sets)
        if method == "flickr.photosets.create":
            if params["primary_photo_id"] not in self.state.photos:
                return rsp_fail(2, "Invalid primary photo id")
            sid = "set-%s" % self.state.new_id()
            self.state.photosets[sid] = {"title": params["title"], "description": params.get("description", ""),
                                         "primary": params["primary_photo_id"], "photos": [params["primary_photo_id"]]}
            return rsp_ok('<photoset id="%s" url="https://example.invalid/sets/%s/"/>' % (sid, sid))
        if method == "flickr.photosets.addPhoto":
            s = self.state.photosets.get(params["photoset_id"])
            if not s:
                return rsp_fail(1, "Photoset not found")
            if params["photo_id"] in s["photos"]:
                return rsp_fail(3, "Photo already in set")
            s["photos"].append(params["photo_id"])
            return rsp_ok()
        prefs = {"flickr.prefs.getContentType": 'content_type="1"', "flickr.prefs.getHidden": 'hidden="1"',
                 "flickr.prefs.getPrivacy": 'privacy="2"', "flickr.prefs.getSafetyLevel": 'safety_level="1"'}
        return rsp_ok('<person nsid="%s" %s />' % (nsid, prefs[method]))

    @staticmethod
    def auth_xml(token, nsid):
        return ('<auth><token>%s</token><perms>delete</perms><user nsid="%s" username="tester" fullname="Test Er" /></auth>'
                % (esc(token), esc(nsid)))

    def upload(self, body):
        fields, files = parse_multipart(self.headers, body)
        with LOCK:
            self.state.calls.append("upload")
            if fields is None or "photo" not in files:
                self.answer(rsp_fail(2, "No photo specified"))
                return
            failure = self.check_signed(fields) or self.check_token(dict(fields))
            if failure:
                self.answer(failure)
                return
            params = dict(fields)
            filename, ctype, data = files["photo"]
            pid = self.state.new_id()
            self.state.photos[pid] = {
                "filename": filename, "contentType": ctype, "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(), "title": params.get("title", ""),
                "description": params.get("description", ""), "tags": split_tags(params.get("tags", "")),
                "is_public": params.get("is_public"), "is_friend": params.get("is_friend"),
                "is_family": params.get("is_family"), "safety_level": params.get("safety_level"),
                "content_type": params.get("content_type"), "hidden": params.get("hidden"), "deleted": False}
        self.answer(rsp_ok("<photoid>%s</photoid>" % pid))

    # --- second service
    def ticket(self, body):
        form = dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
        with LOCK:
            self.state.calls.append("ticket")
            if "password" in urllib.parse.urlsplit(self.path).query:
                self.state.errors.append("password in the address")
            if self.headers.get("User-Agent") != "Ravlo/1.50":
                self.state.errors.append("user agent %s" % self.headers.get("User-Agent"))
            args = self.server.args
            if (form.get("partnerid") != args.partner or form.get("partnersubid") != "RAVLO"
                    or form.get("username") != args.email or form.get("password") != args.password):
                self.answer("Result=Fail\r\nReason=Unknown user\r\n", 200, "text/plain")
                return
            ticket = "ticket-%s" % self.state.new_id()
            self.state.tickets.add(ticket)
        self.answer("Result=OK\r\nUser=%s\r\nTicket=%s\r\n" % (args.email, ticket), 200, "text/plain")

    def shutterfly_upload(self, body):
        fields, files = parse_multipart(self.headers, body)
        with LOCK:
            self.state.calls.append("upload")
            params = dict(fields or [])
            if self.headers.get("User-Agent") != "Ravlo/1.50":
                self.state.errors.append("user agent %s" % self.headers.get("User-Agent"))
            if (params.get("ProtocolVersion") != "1" or params.get("PartnerID") != self.server.args.partner
                    or params.get("PartnerSubID") != "RAVLO" or "Image.Data" not in (files or {})):
                self.answer("Success=0\r\nErrCode=2\r\nErrMsg=Bad request\r\n", 200, "text/plain")
                return
            if params.get("AuthenticationID") not in self.state.tickets:
                self.answer("Success=0\r\nErrCode=3\r\nErrMsg=Not signed in\r\n", 200, "text/plain")
                return
            filename, ctype, data = files["Image.Data"]
            pid = self.state.new_id()
            self.state.photos[pid] = {"filename": filename, "contentType": ctype, "size": len(data),
                                      "sha256": hashlib.sha256(data).hexdigest(), "album": params.get("Image.AlbumName", ""),
                                      "title": params.get("Image.Title", ""), "deleted": False}
        self.answer("Success=1\r\n", 200, "text/plain")


def split_tags(text):
    tags, current, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        elif ch == " " and not quoted:
            if current:
                tags.append(current)
            current = ""
        else:
            current += ch
    if current:
        tags.append(current)
    return tags


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", choices=["flickr", "shutterfly"], required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--api-key", default="0123456789abcdef0123456789abcdef")
    parser.add_argument("--secret", default="fedcba9876543210")
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--pro", default="1")
    parser.add_argument("--partner", default="RAVL")
    parser.add_argument("--email", default="user@example.com")
    parser.add_argument("--password", default="p&ss w€rd")
    parser.add_argument("--stall", type=float, default=30.0)
    args = parser.parse_args()

    https_peer.serve(Handler, args.cert, args.key, port=args.port, announce="READY %d", args=args, state=State(args))


if __name__ == "__main__":
    main()
