#!/usr/bin/python3
"""A loopback HTTPS stand-in for the software-update feed: serves the files of one folder.

    update_feed.py <cert.pem> <key.pem> <folder>

Prints the port once it listens. A missing file is a 404.
"""
import functools
import http.server
import sys

import https_peer


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    cert, key, folder = sys.argv[1:4]
    https_peer.serve(functools.partial(Handler, directory=folder), cert, key)


if __name__ == '__main__':
    main()
