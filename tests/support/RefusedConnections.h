#pragma once
// A connection that Qt refuses (a unique connection to a lambda, a signal or slot that does not
// exist, arguments that cannot be queued) only prints a warning and leaves the program without
// the behaviour it wired. Every test program's main() installs this check: such a warning fails
// the test that caused it (or the whole run, when no test is running).

namespace TestSupport {

void failOnRefusedConnections();

} // namespace TestSupport
