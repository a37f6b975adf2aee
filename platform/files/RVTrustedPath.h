#pragma once
// Whether a program may be trusted to run for every user: each folder from "/" down to it and
// the program itself belong to root (or to this process's effective user) and no one else may
// change them. A folder that others may write in is accepted only with its sticky bit set,
// where no one can rename or remove an entry that is not theirs. A link on the way is judged
// together with the path it leads to.

#include <QString>

namespace RVTrustedPath {

// True when the file at the absolute `path`, the folders above it, and, when a link leads
// there, every component of the path it resolves to, pass the rule above. `error` names the
// first entry that does not.
bool isTrusted(const QString &path, QString *error = nullptr);

} // namespace RVTrustedPath
