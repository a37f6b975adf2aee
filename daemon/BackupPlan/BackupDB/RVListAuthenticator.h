#pragma once
// The code that authenticates a secure plan's version list as a whole (lists of this version
// on destinations whose keys authenticate copies).
//
// The code is an HMAC-SHA256 under the plan's MAC key (RVCopyAuthenticator, label "Ravlo
// version list 2") over the plan's check value, the path of the listed file below the plan
// folder, and the list's own bytes as stored but for the code's value: the base64 text of the
// "listAuthenticationCode" entry of the list's last record. Every other byte counts: the
// records, their order, their fields (known to this version or not) and the list's generation
// ("listGeneration", also in the last record: the time of the write in milliseconds, or one
// more than the generation it replaced when the clock is behind). A list moved to another
// file, reordered, cut down or changed in any field matches no code; an older list of the same
// file does, and is told by its lower generation from what the catalog recorded.

#include <QByteArray>
#include <QString>

#include <optional>

class RVPlanKeys;

class RVListAuthenticator {
public:
    static constexpr char CodeKey[] = "listAuthenticationCode";
    static constexpr char GenerationKey[] = "listGeneration";

    // What a writer puts as the code's value before seal() replaces it.
    static QByteArray placeholder();
    // Puts the code into a list written with the placeholder. False, changing nothing, when the
    // list holds no code entry or the keys make no codes.
    static bool seal(QByteArray &xml, const RVPlanKeys &keys, const QString &listedPath);

    enum class Check {
        NoCode,  // the list carries no code (lists of plain plans and of the last format)
        Good,    // its code is the one its bytes give
        Changed, // it carries a code that its bytes do not give
    };
    static Check check(const QByteArray &xml, const RVPlanKeys &keys, const QString &listedPath);
    // Whether the list carries a code, whatever its value.
    static bool carriesCode(const QByteArray &xml) { return find(xml).has_value(); }

private:
    struct Span {
        qsizetype begin = 0; // the code's value: from just after <data> ...
        qsizetype end = 0;   // ... to just before </data>
        QByteArray code;     // as decoded; empty when it is no code of the right length
    };
    static std::optional<Span> find(const QByteArray &xml);
    static QByteArray codeOf(const QByteArray &xml, const Span &span, const RVPlanKeys &keys, const QString &listedPath);
};
