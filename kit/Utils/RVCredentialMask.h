#pragma once
// The masked form of settings dictionaries: account names, passwords, tokens and other
// secrets replaced by fixed texts, at any depth, so that the result may be logged, shown
// or sent to a client.

#include "platform/values/PlistValue.h"

namespace RVCredentialMask {

inline constexpr char kMaskedUser[] = "user";
inline constexpr char kMaskedSecret[] = "****";
inline constexpr char kMaskedEmail[] = "user@example.com";

// True for keys that hold a secret: any key containing password, passwd, token, ticket or
// secret, in any letter case.
bool isSecretKey(const QString &key);

// A copy of the dictionary with every secret replaced by "****", every key ending in
// "userName" by "user" and every key ending in "email" by a placeholder address, in nested
// dictionaries and lists too. The masks do not depend on what they hide.
RVDictionary maskedDictionary(const RVDictionary &dict);
QVariant maskedValue(const QVariant &value);

} // namespace RVCredentialMask
