#pragma once
// Switches the end-to-end tests steer the daemon by: a shorter retry delay and destination check
// period, scans that hand over after a few files or wait while a file exists, file-system events
// lost on purpose below a folder, a start held back. They are read from the environment only
// after the program turned them on, which only the daemon program built for the tests does
// (never the installed one, whatever the build options); otherwise none of them has an effect.

#include <QString>

#include <optional>

namespace RVTestSeams {

// Turns the switches on for this process, before the daemon starts.
void enable();
bool enabled();

// The variable `name` as a whole number, when the switches are on and it holds one.
std::optional<int> number(const char *name);
// The variable `name`, when the switches are on; empty otherwise.
QString text(const char *name);

} // namespace RVTestSeams
