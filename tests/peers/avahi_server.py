#!/usr/bin/python3
"""A stand-in for the service discovery daemon's bus interface on the session bus, for the tests
of network drive discovery.

    avahi_server.py <services.json>

The file holds a list of services: {"name", "type", "host", "address", "port", "txt": [strings],
"resolve": "ok" | "fail" | "stall"}. ServiceBrowserNew announces every service of the asked type
with ItemNew and then AllForNow, all of it before the call's answer is sent, so a client that
listens only after the answer hears nothing. Prints "ready" once the name is owned.
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.Avahi'
SERVER = 'org.freedesktop.Avahi.Server'
BROWSER = 'org.freedesktop.Avahi.ServiceBrowser'


class Browser(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.freed = False

    @dbus.service.signal(BROWSER, signature='iisssu')
    def ItemNew(self, interface, protocol, name, stype, domain, flags):
        pass

    @dbus.service.signal(BROWSER, signature='')
    def AllForNow(self):
        pass

    @dbus.service.method(BROWSER, in_signature='', out_signature='')
    def Free(self):
        self.freed = True
        self.remove_from_connection()


class Server(dbus.service.Object):
    def __init__(self, bus, services):
        super().__init__(bus, '/')
        self.bus = bus
        self.services = services
        self.browsers = 0

    @dbus.service.method(SERVER, in_signature='iissu', out_signature='o')
    def ServiceBrowserNew(self, interface, protocol, stype, domain, flags):
        self.browsers += 1
        path = f'/Client1/ServiceBrowser{self.browsers}'
        browser = Browser(self.bus, path)
        for s in self.services:
            if s['type'] == stype:
                browser.ItemNew(2, 0, s['name'], s['type'], 'local', 0)
        browser.AllForNow()
        return dbus.ObjectPath(path)

    @dbus.service.method(SERVER, in_signature='iisssiu', out_signature='iissssisqaayu',
                         async_callbacks=('reply', 'error'))
    def ResolveService(self, interface, protocol, name, stype, domain, aprotocol, flags, reply, error):
        for s in self.services:
            if s['name'] == name and s['type'] == stype:
                how = s.get('resolve', 'ok')
                if how == 'stall':
                    return  # never answers
                if how == 'fail':
                    error(dbus.DBusException('Timeout reached', name='org.freedesktop.Avahi.TimeoutError'))
                    return
                txt = dbus.Array([dbus.ByteArray(t.encode('utf-8', 'surrogateescape')) for t in s.get('txt', [])],
                                 signature='ay')
                reply(interface, protocol, name, stype, domain, s['host'], 0, s['address'],
                      dbus.UInt16(s.get('port', 80)), txt, dbus.UInt32(0))
                return
        error(dbus.DBusException('Not found', name='org.freedesktop.Avahi.NotFoundError'))


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        services = json.load(f)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, services)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == '__main__':
    main()
