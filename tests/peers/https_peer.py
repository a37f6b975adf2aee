"""Loopback HTTPS for the stand-ins in this folder.

serve() runs one threading HTTP server on 127.0.0.1 behind the given certificate, gives the
server the named attributes for its handler to read (self.server.<name>), prints the port once
it listens (in the stand-in's own announce format) and serves until the process is stopped.
"""
import http.server
import ssl


def serve(handler, cert, key=None, port=0, announce='%d', **attributes):
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    server.daemon_threads = True
    for name, value in attributes.items():
        setattr(server, name, value)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(announce % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
