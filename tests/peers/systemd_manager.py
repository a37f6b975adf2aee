#!/usr/bin/python3
"""A stand-in for systemd's manager on the session bus, for the tests of the programs that stop,
start and disable the background service.

    systemd_manager.py <mode> <log file>

mode "stops": StopUnit makes the unit inactive; "refuses": StopUnit (and StartUnit) answer an
access error; "hangs": StopUnit is accepted but the unit stays "deactivating"; "start-refused": StartUnit answers an access error; "runs": StartUnit
really starts the program named by $RAVLO_TEST_UNIT_PROGRAM and StopUnit ends it; "start-fails":
StartUnit is accepted but its job ends "failed"; "signal-only": StartUnit and StopUnit end their
jobs "done" while the unit stays "activating" or "deactivating", so only JobRemoved tells the
end. Every job's end is announced with JobRemoved
(after the call's answer, as the real manager does, or before it with $RAVLO_TEST_EARLY_JOB_END
set). Every call is written to the log file as one line "<method> <arguments...>". Prints "ready"
once the name is owned.
"""
import os
import signal
import subprocess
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
        self.process = None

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

    @dbus.service.signal(MANAGER, signature='uoss')
    def JobRemoved(self, job_id, job, unit, result):
        pass

    @dbus.service.method(MANAGER, in_signature='', out_signature='')
    def Subscribe(self):
        self.record('Subscribe')

    def end_job(self, job, name, result):
        number = int(str(job).rsplit('/', 1)[1])
        if os.environ.get('RAVLO_TEST_EARLY_JOB_END'):
            self.JobRemoved(number, job, name, result)
        else:
            GLib.timeout_add(50, lambda: (self.JobRemoved(number, job, name, result), False)[1])

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o')
    def StartUnit(self, name, mode):
        self.record('StartUnit', name, mode)
        if self.mode == 'start-refused':
            raise AccessDenied('the unit refuses to start')
        job = self.job()
        result = 'done'
        if self.mode == 'start-fails':
            result = 'failed'
            self.unit(name).state = 'failed'
        elif self.mode == 'signal-only':
            self.unit(name).state = 'activating'
        else:
            if self.mode == 'runs' and (self.process is None or self.process.poll() is not None):
                self.process = subprocess.Popen([os.environ['RAVLO_TEST_UNIT_PROGRAM']],
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL)
            self.unit(name).state = 'active'
        self.end_job(job, name, result)
        return job

    @dbus.service.method(MANAGER, in_signature='ss', out_signature='o')
    def StopUnit(self, name, mode):
        self.record('StopUnit', name, mode)
        if self.mode == 'refuses':
            raise AccessDenied('the unit refuses to stop')
        self.unit(name).state = 'deactivating' if self.mode in ('hangs', 'signal-only') else 'inactive'
        job = self.job()
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)
        if self.mode != 'hangs':
            self.end_job(job, name, 'done')
        return job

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
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    if manager.process is not None and manager.process.poll() is None:
        manager.process.send_signal(signal.SIGTERM)
        manager.process.wait(20)
    del manager, name


if __name__ == '__main__':
    main()
