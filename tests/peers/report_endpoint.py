#!/usr/bin/python3
"""A loopback HTTPS stand-in for the diagnostic report endpoint.

    report_endpoint.py <cert.pem> <key.pem> <mode> <log file>

mode "success" answers <Success/>, "html" an HTML page, "stall" never answers. Every request's
body is appended to the log file, one per line. Prints the port once it listens.
"""
import http.server
import sys
import threading

import https_peer


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length)
        with open(self.server.log, 'ab') as out:
            out.write(self.path.encode() + b' ' + body + b'\n')
        if self.server.mode == 'stall':
            threading.Event().wait(600)
            return
        answer = b'<?xml version="1.0"?><Success>Thanks</Success>' if self.server.mode == 'success' \
            else b'<html><body>Not here</body></html>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml' if self.server.mode == 'success' else 'text/html')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


def main():
    cert, key, mode, log = sys.argv[1:5]
    https_peer.serve(Handler, cert, key, mode=mode, log=log)


if __name__ == '__main__':
    main()
