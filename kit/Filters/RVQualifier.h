#pragma once
// A predicate on a filter item, parsed once from a text and then evaluated any number of
// times, from any thread, without side effects. The grammar is closed: attribute paths
// name only the fixed attributes below, so a text can never reach anything else.
//
//   predicate  := or
//   or         := and ( ("or" | "||") and )*
//   and        := not ( ("and" | "&&") not )*
//   not        := ("not" | "!") not | "(" predicate ")" | "true" | "false" | comparison
//                 | a boolean attribute path
//   comparison := operand operator operand
//   operator   := "=" | "==" | "!=" | "<>" | "<" | "<=" | ">" | ">="
//                 | "like" | "caseInsensitiveLike" | "contains" | "beginsWith" | "endsWith"
//                 (the last four also with "[c]" to ignore letter case; like: "*" and "?" wildcards)
//   operand    := attribute path | 'text' | "text" | number | "nil"
//
// Attribute paths start at the item: name, parent, fullPath (text); isFile (boolean);
// macAttributes, uid, gid, POSIXpermissions, fileType, creatorCode, fileSize, typeCode
// (numbers); node (a node). A node has name, path (text) and parent (a node). A text has
// pathExtension, lowercaseString, uppercaseString, lastPathComponent,
// stringByDeletingPathExtension, stringByDeletingLastPathComponent (text) and length (number).
// Keywords ignore letter case; attribute names do not. Comparisons are type-checked when
// the text is parsed.

#include "kit/Filters/RVBackupFilterItem.h"

#include <QString>

#include <memory>

// Name of the exception raised for a qualifier text that does not parse.
inline constexpr char kRVInvalidQualifierException[] = "RVInvalidQualifierException";

class RVQualifier {
public:
    struct Expression;

    // The parsed qualifier, or null with `error` saying what is wrong and where.
    static std::shared_ptr<const RVQualifier> qualifierWithFormat(const QString &format, QString *error = nullptr);
    // The same, raising kRVInvalidQualifierException with that text on failure.
    static std::shared_ptr<const RVQualifier> qualifierWithFormatOrRaise(const QString &format);

    bool evaluateWithObject(const RVBackupFilterItem &item) const;
    const QString &format() const { return m_format; }

    // Longest accepted text and deepest accepted nesting.
    static constexpr qsizetype maxFormatLength = 16 * 1024;
    static constexpr int maxDepth = 200;

    RVQualifier(QString format, std::shared_ptr<const Expression> root);
    ~RVQualifier();

private:
    QString m_format;
    std::shared_ptr<const Expression> m_root;
};
