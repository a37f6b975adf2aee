#!/usr/bin/python3
"""A stand-in for systemd's manager on the session bus, for the tests of the programs that stop,
start and disable the background service.

    systemd_manager.py <mode> <log file>

mode "stops": StopUnit makes the unit inactive; "refuses": StopUnit answers an access error;
"hangs": StopUnit is accepted but the unit stays "deactivating". Every call is written to the log
file as one line "<method> <arguments...>". Prints "ready" once the name is owned.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.systemd1'
PATH = '/org/freedesktop/systemd1'
MANAGER = 'org.freedesktop.systemd1.Manager'
UNIT = 'org.freedesktop.systemd1.Unit'
PROPS = 'org.freedesktop.DBus.Properties'


class AccessDenied(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.DBus.Error.AccessDenied'


class NoSuchUnit(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.systemd1.NoSuchUnit'


class Unit(dbus.service.Object):
    def __init__(self, bus, path, name):
        super().__init__(bus, path)
        self.name = name
        self.state = 'active'

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        if interface == UNIT and prop == 'ActiveState':
            return dbus.String(self.state)
        if interface == UNIT and prop == 'Id':
            return dbus.String(self.name)
        raise dbus.DBusException('org.freedesktop.DBus.Error.UnknownProperty')


class Manager(dbus.service.Object):
    def __init__(self, bus, mode, log):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode
        self.log = log
        self.units = {}
        self.jobs = 0

    def record(self, *words):
        with open(self.log, 'a', encoding='utf-8') as out:
            out.write(' '.join(str(w) for w in words) + '\n')

    def unit(self, name):
        name = str(name)
        if name not in self.units:
            path = PATH + '/unit/' + ''.join(c if c.isalnum() else '_' for c in name)
            self.units[name] = Unit(self.bus, path, name)
        return self.units[name]

    def job(self):
        self.jobs += 1
        return dbus.ObjectPath(f'{PATH}/job/{self.jobs}')

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o')
    def StartUnit(self, name, mode):
        self.record('StartUnit', name, mode)
        self.unit(name).state = 'active'
        return self.job()

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o')
    def StopUnit(self, name, mode):
        self.record('StopUnit', name, mode)
        if self.mode == 'refuses':
            raise AccessDenied('the unit refuses to stop')
        self.unit(name).state = 'deactivating' if self.mode == 'hangs' else 'inactive'
        return self.job()

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o')
    def GetUnit(self, name):
        self.record('GetUnit', name)
        return dbus.ObjectPath(self.unit(name).__dbus_object_path__)

    @dbus.service.method(MANAGER, in_signature='asb', out_signature='a(sss)')
    def DisableUnitFiles(self, names, runtime):
        self.record('DisableUnitFiles', *names, bool(runtime))
        return dbus.Array([], signature='(sss)')

    @dbus.service.method(MANAGER, in_signature='', out_signature='')
    def Reload(self):
        self.record('Reload')


def main():
    mode, log = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = Manager(bus, mode, log)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == '__main__':
    main()
