#pragma once
// A quick reader of the XML property lists this system writes itself (PlistXmlWriter's form:
// the standard header, tab-indented elements, texts with &amp; &lt; &gt; and &#13; only).
//
// Files read by the thousand, such as the version list beside every stored copy, cost most of
// their reading in the general XML reader. This one walks the bytes once and builds the same
// value the general reader builds (PropertyList::readData followed by PlistTextEscape::unescaped)
// for every document it accepts. Anything it does not expect (comments, other entities, CDATA,
// attributes, reals, carriage returns, escaped texts, deep nesting, a text that is not clean
// UTF-8 of XML characters, or any fault) makes it decline with an invalid value: the caller then
// reads the document with the general reader, which also says what is wrong with a bad one.
//
// The input is outside input: every step is bounded by its size, nothing is allocated ahead of
// what the input holds, and nesting stops at kMaxDepth.

#include <QByteArray>
#include <QVariant>

namespace PlistXmlFastReader {

inline constexpr int kMaxDepth = 16;

// The document's value, or an invalid QVariant when the general reader must read it.
QVariant read(const QByteArray &data);

} // namespace PlistXmlFastReader
