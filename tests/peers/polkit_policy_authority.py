'''A stand-in for the system's authorization authority that decides as the real one would from
the actions' defaults in policy files: a template for python3 -m dbusmock.

    python3 -m dbusmock --template polkit_policy_authority.py -p '{"policies": ["<file.policy>", ...]}'

Every subject is taken for a process of an active local session, so an action's "allow_active"
default decides: "yes" authorizes, "no" refuses, and "auth_self", "auth_admin" and their "_keep"
forms authorize only when the caller allows interaction (flag 1) and the stand-in was told that
the person at the desk gives the password (SetConsent); otherwise the answer is a refusal that
asks for authentication; with SetWaitingForPassword such a check waits until it is cancelled.
An action of no policy file is refused. Every check is recorded as "<action> <flags>" and read
with Calls(), every cancellation with Cancellations().
'''
import xml.etree.ElementTree as ET

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
SYSTEM_BUS = True

ALLOW_USER_INTERACTION = 1


def read_defaults(paths):
    defaults = {}
    for path in paths:
        for action in ET.parse(path).getroot().iter('action'):
            active = action.findtext('defaults/allow_active', default='no').strip()
            defaults[action.get('id')] = active
    return defaults


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'BackendName': 'local',
        'BackendVersion': '0.8.15',
        'BackendFeatures': dbus.UInt32(1, variant_level=1),
    }, signature='sv'))
    mock.defaults = read_defaults(parameters.get('policies', []))
    mock.consent = False
    mock.waiting_for_password = False
    mock.waiting = {}
    mock.calls = []
    mock.cancelled = []


class CancelledError(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.PolicyKit1.Error.Cancelled'


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     async_callbacks=('ok_cb', 'err_cb'))
def CheckAuthorization(self, _subject, action_id, _details, flags, cancellation_id, ok_cb, err_cb):
    self.calls.append('%s %d' % (action_id, flags))
    rule = self.defaults.get(action_id, 'no')
    if rule == 'yes':
        ok_cb((True, False, {}))
    elif rule.startswith('auth_'):
        if flags & ALLOW_USER_INTERACTION and self.waiting_for_password:
            # The person at the desk has not answered yet: only a cancellation ends the check.
            self.waiting[cancellation_id] = err_cb
        elif flags & ALLOW_USER_INTERACTION and self.consent:
            ok_cb((True, False, {}))
        else:
            ok_cb((False, True, {}))
    else:
        ok_cb((False, False, {}))


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def CancelCheckAuthorization(self, cancellation_id):
    self.cancelled.append(cancellation_id)
    err_cb = self.waiting.pop(cancellation_id, None)
    if err_cb:
        err_cb(CancelledError('The authentication was cancelled'))


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})ss')
def RegisterAuthenticationAgent(_self, _subject, _locale, _object_path):
    pass


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetConsent(self, consent):
    '''Whether the password asked for is given'''
    self.consent = consent


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetWaitingForPassword(self, waiting):
    '''Whether checks that may ask for a password wait until cancelled'''
    self.waiting_for_password = waiting


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Cancellations(self):
    '''The cancellation ids the authority was asked to cancel'''
    return self.cancelled


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def Calls(self):
    '''The checks made so far, "<action> <flags>" each'''
    return self.calls
