#pragma once
// Messages a window sends to a plug-in's controller that only some controllers answer (the
// photo site's authorization steps): each is sent only when the controller has the method,
// found by name, taking no argument.

class QObject;

namespace RVPluginMessages {

// Whether `controller` answers `method`.
bool answers(QObject *controller, const char *method);
// The boolean answer of `method`; false when `controller` is none or does not answer it.
bool ask(QObject *controller, const char *method);
// Sends `method` when `controller` answers it.
void send(QObject *controller, const char *method);

} // namespace RVPluginMessages
