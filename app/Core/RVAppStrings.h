#pragma once
// The texts of the daemon link's users (rows, conversion texts): every user-visible text is a
// key of the program's strings table, and a key the table lacks is shown as it stands (the
// keys are the English texts). The program hands its table lookup here at start-up (the UI
// kit's RVLocalizedString); without one, the keys are the texts.

#include <QString>

#include <functional>

class RVAppStrings {
public:
    using Lookup = std::function<QString(const QString &key)>;

    static QString text(const QString &key);
    static QString text(const char *key) { return text(QString::fromUtf8(key)); }
    static void setLookup(Lookup lookup);
};
