#!/usr/bin/python3
"""A real FTP server on loopback for the tests and benchmarks.

Serves one folder to one account, plain or with explicit TLS (AUTH TLS, required for the
login and the data), and prints the port it listens on as its first line of output. Options:
  --root DIR --user NAME --password TEXT [--port N] [--tls CERT KEY] [--log FILE]
  [--upload-rate BYTES_PER_SECOND] [--download-rate BYTES_PER_SECOND] [--handshakes FILE]
  [--read-only FOLDER] [--unasked WHEN]
With --log every command the server receives is appended to FILE (the password masked). With
--handshakes each TLS data connection appends "full" or "resumed" to FILE, as its handshake went, and
"unasked" with the reply when the server answers one the client closed before it sent a command. With
--upload-rate the data of uploads is taken in at most that rate, with --download-rate the data
of downloads is sent at most at that rate (plain connections only). By default one thread serves
every connection; with --per-connection thread or process each client session (its control
connection and its data connections) is served by a thread or a process of its own, as many
servers do. --read-only leaves the account only the right to list in FOLDER (relative to the root)
and below it: it may neither read nor change anything there.

--unasked makes the server send "226 Transfer complete." once on the control connection where no
command asked for it, as a server that answers out of step does. WHEN is one of:
  stor-end        while the data of the first upload comes in; the upload is then refused
                  ("451") and what came of it removed
  rnfr            before its answer to the first RNFR
  refused-upload  before its answer to the command after the first upload of a name holding
                  "refused", which it refuses ("550") once its data connection is open
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer, MultiprocessFTPServer, ThreadedFTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--log")
    parser.add_argument("--upload-rate", type=int, default=0)
    parser.add_argument("--download-rate", type=int, default=0)
    parser.add_argument("--handshakes")
    parser.add_argument("--per-connection", choices=("thread", "process"))
    parser.add_argument("--read-only")
    parser.add_argument("--unasked", choices=("stor-end", "rnfr", "refused-upload"))
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.read_only:
        locked = os.path.join(args.root, args.read_only)
        os.makedirs(locked, exist_ok=True)
        authorizer.override_perm(args.user, locked, perm="el", recursive=True)

    base = TLS_FTPHandler if args.tls else FTPHandler
    log_file = open(args.log, "a", buffering=1) if args.log else None

    unasked = {"when": args.unasked, "owed": False}
    stray = "226 Transfer complete."

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            if log_file is not None:
                shown = "PASS ****" if cmd == "PASS" else line
                log_file.write(shown + "\n")
            if unasked["owed"]:
                unasked["owed"] = False
                self.respond(stray)
            if unasked["when"] == "refused-upload" and cmd == "STOR" and "refused" in arg:
                unasked["when"] = None
                unasked["owed"] = True
                self.respond("550 Not enough privileges.")
                return
            if unasked["when"] == "rnfr" and cmd == "RNFR":
                unasked["when"] = None
                self.respond(stray)
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.banner = "test server ready."
    Handler.permit_foreign_addresses = False
    if args.tls:
        from pyftpdlib.handlers import TLS_DTPHandler

        from OpenSSL._util import lib as ssl_lib

        handshake_file = open(args.handshakes, "a", buffering=1) if args.handshakes else None

        class DataHandler(TLS_DTPHandler):
            def handle_ssl_established(self):
                if handshake_file is not None:
                    resumed = ssl_lib.SSL_session_reused(self.socket._ssl)
                    handshake_file.write("resumed\n" if resumed else "full\n")
                super().handle_ssl_established()

            def close(self):
                # A reply from a data connection that was never given a command (one the
                # client closed after the server refused its command) reaches the client
                # unasked.
                if handshake_file is not None and not self._closed and self.cmd is None and self._resp:
                    handshake_file.write("unasked %s\n" % self._resp[0])
                super().close()

            # A client may start the TLS handshake of a data connection before it sends the
            # transfer command; the base class would take the early bytes for a hang-up.
            def readable(self):
                if self._ssl_accepting:
                    return True
                return super().readable()

        Handler.dtp_handler = DataHandler
        Handler.certfile = args.tls[0]
        Handler.keyfile = args.tls[1]
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    elif args.upload_rate > 0 or args.download_rate > 0:
        from pyftpdlib.handlers import ThrottledDTPHandler

        class SlowDataHandler(ThrottledDTPHandler):
            read_limit = args.upload_rate
            write_limit = args.download_rate

        Handler.dtp_handler = SlowDataHandler

    if args.unasked == "stor-end":
        data_base = Handler.dtp_handler

        class StrayDataHandler(data_base):
            strayed = False

            def handle_read(self):
                super().handle_read()
                if self.receive and unasked["when"] == "stor-end" and self.tot_bytes_received > 0:
                    unasked["when"] = None
                    self.strayed = True
                    self.cmd_channel.respond(stray)

            handle_read_event = handle_read

            def close(self):
                if not self.strayed or self._closed:
                    return super().close()
                # Gone before the refusal is sent.
                self.strayed = False
                name = self.file_obj.name if self.file_obj is not None else None
                control = self.cmd_channel
                self._resp = ()
                super().close()
                if name:
                    try:
                        os.remove(name)
                    except OSError:
                        pass
                if control.connected:
                    control.respond("451 Upload refused.")

        Handler.dtp_handler = StrayDataHandler

    logging.basicConfig(level=logging.ERROR)
    server_class = {None: FTPServer, "thread": ThreadedFTPServer, "process": MultiprocessFTPServer}[args.per_connection]
    server = server_class(("127.0.0.1", args.port), Handler)
    server.max_cons = 64
    print(server.address[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
