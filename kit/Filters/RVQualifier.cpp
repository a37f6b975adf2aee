/*
 * Turns a qualifier text into a constant expression tree and evaluates that tree against filter
 * items. The parser splits the whole text into tokens first, then descends through the or, and,
 * not and comparison levels, looking up attribute names in kAttributes and checking operand types
 * while it builds nodes. A syntax or type error travels as a ParseError to qualifierWithFormat,
 * which turns it into a null result and a message. Evaluation relies on those checks: compare
 * picks text or number comparison from the left side alone. It keeps its working values in locals,
 * so one tree can serve many evaluations.
 */
#include "kit/Filters/RVQualifier.h"

#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/info/RVException.h"

#include <vector>

namespace {

// Serves both as the static type the parser checks and as the run-time tag of a Value. The two can
// differ in one way: a path whose static type is Text or Number may still yield Nil for a given
// item.
enum class Type { Item, Node, Text, Number, Boolean, Nil };

const char *typeName(Type type)
{
    switch (type) {
    case Type::Item: return "an item";
    case Type::Node: return "a node";
    case Type::Text: return "a text";
    case Type::Number: return "a number";
    case Type::Boolean: return "a boolean";
    case Type::Nil: return "nil";
    }
    return "?";
}

// The prefix gives the type that owns the attribute, because a name alone is ambiguous: "parent"
// of an item is a text, while "parent" of a node is another node.
enum class Attribute {
    ItemName, ItemParent, ItemFullPath, ItemIsFile, ItemMacAttributes, ItemUid, ItemGid,
    ItemPOSIXPermissions, ItemFileType, ItemCreatorCode, ItemFileSize, ItemTypeCode, ItemNode,
    NodeName, NodePath, NodeParent,
    TextPathExtension, TextLowercase, TextUppercase, TextLastPathComponent,
    TextDeletingPathExtension, TextDeletingLastPathComponent, TextLength,
};

struct AttributeInfo {
    const char *name;
    Type owner;
    Type result;
    Attribute attribute;
};

// Rows are found by owner and name together, and the result type of one row is the owner for the
// next name in a path. For node.parent.name the types run Item, Node, Node, Text. The result
// column must agree with what apply() produces, since type checks use this column and compare()
// trusts them. Numbers and booleans own no rows, so a path cannot continue past them.
const AttributeInfo kAttributes[] = {
    {"name", Type::Item, Type::Text, Attribute::ItemName},
    {"parent", Type::Item, Type::Text, Attribute::ItemParent},
    {"fullPath", Type::Item, Type::Text, Attribute::ItemFullPath},
    {"isFile", Type::Item, Type::Boolean, Attribute::ItemIsFile},
    {"macAttributes", Type::Item, Type::Number, Attribute::ItemMacAttributes},
    {"uid", Type::Item, Type::Number, Attribute::ItemUid},
    {"gid", Type::Item, Type::Number, Attribute::ItemGid},
    {"POSIXpermissions", Type::Item, Type::Number, Attribute::ItemPOSIXPermissions},
    {"POSIXPermissions", Type::Item, Type::Number, Attribute::ItemPOSIXPermissions},
    {"fileType", Type::Item, Type::Number, Attribute::ItemFileType},
    {"creatorCode", Type::Item, Type::Number, Attribute::ItemCreatorCode},
    {"fileSize", Type::Item, Type::Number, Attribute::ItemFileSize},
    {"typeCode", Type::Item, Type::Number, Attribute::ItemTypeCode},
    {"node", Type::Item, Type::Node, Attribute::ItemNode},
    {"name", Type::Node, Type::Text, Attribute::NodeName},
    {"path", Type::Node, Type::Text, Attribute::NodePath},
    {"parent", Type::Node, Type::Node, Attribute::NodeParent},
    {"pathExtension", Type::Text, Type::Text, Attribute::TextPathExtension},
    {"lowercaseString", Type::Text, Type::Text, Attribute::TextLowercase},
    {"uppercaseString", Type::Text, Type::Text, Attribute::TextUppercase},
    {"lastPathComponent", Type::Text, Type::Text, Attribute::TextLastPathComponent},
    {"stringByDeletingPathExtension", Type::Text, Type::Text, Attribute::TextDeletingPathExtension},
    {"stringByDeletingLastPathComponent", Type::Text, Type::Text, Attribute::TextDeletingLastPathComponent},
    {"length", Type::Text, Type::Number, Attribute::TextLength},
};

// A value met while evaluating: texts and node paths in `text`, numbers and booleans in
// `number`.
struct Value {
    Type type = Type::Nil;
    QString text;
    // Integers share this double with fractions and booleans; whole numbers are exact up to 2^53.
    double number = 0;
};

enum class Operator { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Like, Contains, BeginsWith, EndsWith };

struct Operand {
    bool isPath = false;
    // Applied from left to right, starting at the item. Stays empty for a literal.
    std::vector<Attribute> path;
    Type type = Type::Nil;  // the path's result type, or the literal's type
    Value literal;
};

} // namespace

struct RVQualifier::Expression {
    // The kind decides which of the fields below count: And and Or use all children, Not exactly
    // one, Constant only the flag, BooleanPath only the left operand, and Compare both operands
    // with op and ignoreCase.
    enum class Kind { And, Or, Not, Constant, Compare, BooleanPath } kind = Kind::Constant;
    std::vector<std::shared_ptr<const Expression>> children;
    bool constant = false;
    Operand left;
    Operand right;
    Operator op = Operator::Equal;
    bool ignoreCase = false;
};

namespace {

using Expression = RVQualifier::Expression;
using ExpressionPtr = std::shared_ptr<const Expression>;

// ---- evaluation ------------------------------------------------------------------------

QString deletingPathExtension(const QString &text)
{
    // A dot counts only when it lies after the last slash. In "/a.b/c" the dot is at 2 and the
    // slash at 4, so the text comes back unchanged; "/a/b.txt" gives "/a/b", and "a.tar.gz" loses
    // just ".gz".
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return text;
    return text.left(dot);
}

// Performs one step of a path. Item attributes read from the item and ignore the incoming value;
// node and text attributes work on the text left by the step before and are handled in the inner
// switch.
Value apply(const RVBackupFilterItem &item, const Value &value, Attribute attribute)
{
    Value out;
    auto text = [&out](const QString &s) {
        // A null string becomes Nil, so a missing text equals nil, while an empty one remains a
        // text.
        out.type = s.isNull() ? Type::Nil : Type::Text;
        out.text = s;
    };
    auto number = [&out](double n) {
        out.type = Type::Number;
        out.number = n;
    };
    switch (attribute) {
    case Attribute::ItemName: text(item.name()); break;
    case Attribute::ItemParent: text(item.parent()); break;
    case Attribute::ItemFullPath: text(item.fullPath()); break;
    case Attribute::ItemIsFile:
        out.type = Type::Boolean;
        out.number = item.isFile() ? 1 : 0;
        break;
    case Attribute::ItemMacAttributes: number(item.macAttributes()); break;
    case Attribute::ItemUid: number(item.uid()); break;
    case Attribute::ItemGid: number(item.gid()); break;
    case Attribute::ItemPOSIXPermissions: number(item.POSIXpermissions()); break;
    case Attribute::ItemFileType: number(item.fileType()); break;
    case Attribute::ItemCreatorCode: number(item.creatorCode()); break;
    case Attribute::ItemFileSize: number(static_cast<double>(item.fileSize())); break;
    case Attribute::ItemTypeCode: number(item.typeCode()); break;
    case Attribute::ItemNode:
        out.type = Type::Node;
        out.text = item.node().path();
        break;
    default:
        // Nil passes through the rest of the path. With a null fullPath,
        // fullPath.pathExtension.length is therefore nil and not 0.
        if (value.type == Type::Nil)
            return out;
        switch (attribute) {
        case Attribute::NodeName: text(RVQuickPickNode(value.text).name()); break;
        case Attribute::NodePath: text(value.text); break;
        case Attribute::NodeParent:
            // The tag is Node even if the parent's path is null; a following "path" step is what
            // turns a null path into Nil.
            out.type = Type::Node;
            out.text = RVQuickPickNode(value.text).parent().path();
            break;
        case Attribute::TextPathExtension: text(RVFilterPathUtils::pathExtension(value.text)); break;
        case Attribute::TextLowercase: text(value.text.toLower()); break;
        case Attribute::TextUppercase: text(value.text.toUpper()); break;
        case Attribute::TextLastPathComponent: text(RVFilterPathUtils::lastPathComponent(value.text)); break;
        case Attribute::TextDeletingPathExtension: text(deletingPathExtension(value.text)); break;
        case Attribute::TextDeletingLastPathComponent:
            text(RVFilterPathUtils::deletingLastPathComponent(value.text));
            break;
        // Counts UTF-16 code units, so a character outside the basic plane adds 2.
        case Attribute::TextLength: number(static_cast<double>(value.text.size())); break;
        default: break;
        }
    }
    return out;
}

// Folds apply() over the path, feeding each result into the next step. For node.parent.name the
// first call reads the item and the other two see only the value before them.
Value resolve(const RVBackupFilterItem &item, const Operand &operand)
{
    if (!operand.isPath)
        return operand.literal;
    Value value;
    value.type = Type::Item;
    for (Attribute attribute : operand.path)
        value = apply(item, value, attribute);
    return value;
}

// "*" any run of characters, "?" one character; the whole text must match.
bool wildcardMatch(QStringView text, QStringView pattern, Qt::CaseSensitivity cs)
{
    // Greedy matching with one point to return to: starP is the latest "*" and starT the place in
    // the text where its run currently ends. Matching "abcb" with "a*b", the first "b" matches but
    // text is left over, so the star's run grows to "b", then to "bc", and the final "b" completes
    // the match.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    auto same = [cs](QChar a, QChar b) {
        return cs == Qt::CaseSensitive ? a == b : a.toCaseFolded() == b.toCaseFolded();
    };
    while (t < text.size()) {
        // A "*" in the pattern is kept out of the literal comparison. Otherwise a "*" in the text
        // would use it up as an ordinary character and the wildcard would be lost.
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || (pattern[p] != QLatin1Char('*') && same(pattern[p], text[t])))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // Gives the latest star one more character and retries what follows it. Earlier stars
            // need no retry, because any text they could still take can go to the latest one
            // instead.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so remaining stars match nothing: "a**" accepts "a", while "a?" fails
    // because the "?" is left over.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

bool compare(const Expression &expression, const Value &left, const Value &right)
{
    // Nil is settled before the types are looked at. Two nils are equal, nil differs from any
    // value, and ordering or text operators with a nil side give false. As a result, not (parent
    // like '*') is true for an item whose parent is null.
    if (left.type == Type::Nil || right.type == Type::Nil) {
        const bool bothNil = left.type == Type::Nil && right.type == Type::Nil;
        if (expression.op == Operator::Equal)
            return bothNil;
        if (expression.op == Operator::NotEqual)
            return !bothNil;
        return false;
    }
    // The parser sets ignoreCase for word operators alone, so equality and ordering of texts
    // respect case. Ordering goes by character code and not by locale: 'B' sorts before 'a'.
    const Qt::CaseSensitivity cs = expression.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Checking one side is enough, because the parser refuses mixed types and nil has been dealt
    // with above.
    if (left.type == Type::Text) {
        switch (expression.op) {
        case Operator::Equal: return left.text.compare(right.text, cs) == 0;
        case Operator::NotEqual: return left.text.compare(right.text, cs) != 0;
        case Operator::Less: return left.text.compare(right.text, cs) < 0;
        case Operator::LessEqual: return left.text.compare(right.text, cs) <= 0;
        case Operator::Greater: return left.text.compare(right.text, cs) > 0;
        case Operator::GreaterEqual: return left.text.compare(right.text, cs) >= 0;
        case Operator::Like: return wildcardMatch(left.text, right.text, cs);
        case Operator::Contains: return left.text.contains(right.text, cs);
        case Operator::BeginsWith: return left.text.startsWith(right.text, cs);
        case Operator::EndsWith: return left.text.endsWith(right.text, cs);
        }
        return false;
    }
    // Numbers and booleans both arrive here, a boolean as 0 or 1. The parser admits just = and !=
    // for booleans, and word operators for texts alone, so the default is not reached by a parsed
    // qualifier.
    switch (expression.op) {
    case Operator::Equal: return left.number == right.number;
    case Operator::NotEqual: return left.number != right.number;
    case Operator::Less: return left.number < right.number;
    case Operator::LessEqual: return left.number <= right.number;
    case Operator::Greater: return left.number > right.number;
    case Operator::GreaterEqual: return left.number >= right.number;
    default: return false;
    }
}

bool evaluate(const Expression &expression, const RVBackupFilterItem &item)
{
    switch (expression.kind) {
    // Children run from left to right and stop at the first false one; Or below stops at the first
    // true one.
    case Expression::Kind::And:
        for (const auto &child : expression.children)
            if (!evaluate(*child, item))
                return false;
        return true;
    case Expression::Kind::Or:
        for (const auto &child : expression.children)
            if (evaluate(*child, item))
                return true;
        return false;
    case Expression::Kind::Not:
        return !evaluate(*expression.children.front(), item);
    case Expression::Kind::Constant:
        return expression.constant;
    case Expression::Kind::BooleanPath: {
        const Value value = resolve(item, expression.left);
        return value.type == Type::Boolean && value.number != 0;
    }
    case Expression::Kind::Compare:
        return compare(expression, resolve(item, expression.left), resolve(item, expression.right));
    }
    return false;
}

// ---- parsing ---------------------------------------------------------------------------

struct Token {
    // Words such as "and" or "like" stay Identifier tokens, and the parser gives them meaning by
    // their place. Symbol covers both comparison and logical signs.
    enum class Kind { End, Identifier, Text, Number, Symbol, Dot, Open, Close, Modifier } kind = Kind::End;
    QString text;
    double number = 0;
    qsizetype position = 0;
};

// Thrown by Parser::fail and caught in qualifierWithFormat, so it does not leave this parser's
// entry point. The position is a zero-based index into the text.
class ParseError {
public:
    ParseError(qsizetype position, QString message) : position(position), message(std::move(message)) {}
    qsizetype position;
    QString message;
};

// Recursive descent over a token list that the constructor fills completely. A bad character or
// unclosed quote near the end is therefore reported ahead of a grammar error nearer the start. The
// list ends with an End token, which current() and peek() rely on.
class Parser {
public:
    explicit Parser(const QString &format) : m_format(format) { tokenize(); }

    ExpressionPtr parse()
    {
        ExpressionPtr root = parseOr(0);
        // The grammar stops at the first token it cannot use, so leftovers must be refused here.
        // Without this check "isFile )" would be accepted as plain "isFile".
        if (current().kind != Token::Kind::End)
            fail(current().position, QStringLiteral("unexpected \"%1\"").arg(current().text));
        return root;
    }

private:
    // Tokens.
    void tokenize()
    {
        qsizetype i = 0;
        const qsizetype n = m_format.size();
        while (i < n) {
            const QChar c = m_format.at(i);
            if (c.isSpace()) {
                ++i;
                continue;
            }
            Token token;
            token.position = i;
            // A dot is not part of an identifier: name.length becomes three tokens, which
            // parseOperand joins into a path.
            if (c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$')) {
                qsizetype j = i;
                while (j < n && (m_format.at(j).isLetterOrNumber() || m_format.at(j) == QLatin1Char('_')
                                 || m_format.at(j) == QLatin1Char('$')))
                    ++j;
                token.kind = Token::Kind::Identifier;
                token.text = m_format.mid(i, j - i);
                i = j;
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                token.kind = Token::Kind::Text;
                qsizetype j = i + 1;
                bool closed = false;
                while (j < n) {
                    const QChar d = m_format.at(j);
                    // Only the quote character that opened the text closes it, so "it's" needs no
                    // escape inside double quotes.
                    if (d == c) {
                        closed = true;
                        ++j;
                        break;
                    }
                    // After a backslash, n and t give newline and tab, and any other character
                    // stands for itself. The backslash is dropped, so '\*' reaches "like" as a
                    // working wildcard. A backslash that ends the whole text is taken literally
                    // and then fails as an unterminated quote.
                    if (d == QLatin1Char('\\') && j + 1 < n) {
                        const QChar e = m_format.at(j + 1);
                        token.text += e == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                                    : e == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                                                            : e;
                        j += 2;
                        continue;
                    }
                    token.text += d;
                    ++j;
                }
                if (!closed)
                    fail(i, QStringLiteral("unterminated quoted text"));
                // Nothing was appended for a pair of quotes with no content, so the text is still
                // null and is made empty instead.
                if (token.text.isNull())
                    token.text = QLatin1String("");
                i = j;
            } else if (c.isDigit() || (c == QLatin1Char('-') && i + 1 < n && m_format.at(i + 1).isDigit())
                       || (c == QLatin1Char('.') && i + 1 < n && m_format.at(i + 1).isDigit())) {
                // A leading dot gets here only when a digit follows: .5 is a number, while the dot
                // in name.length goes to the Dot branch.
                qsizetype j = i;
                if (m_format.at(j) == QLatin1Char('-'))
                    ++j;
                bool ok = false;
                // The sign is set aside while the hex digits are read and applied afterwards:
                // -0x1F reads "1F" as 31 and gives -31. A bare 0x, or a value beyond 64 bits,
                // leaves ok false and is refused below.
                if (m_format.mid(j, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
                    qsizetype k = j + 2;
                    while (k < n && isxdigit(m_format.at(k).toLatin1()))
                        ++k;
                    token.number = static_cast<double>(m_format.mid(j + 2, k - j - 2).toULongLong(&ok, 16));
                    if (m_format.at(i) == QLatin1Char('-'))
                        token.number = -token.number;
                    j = k;
                } else {
                    while (j < n && (m_format.at(j).isDigit() || m_format.at(j) == QLatin1Char('.')))
                        ++j;
                    if (j < n && (m_format.at(j) == QLatin1Char('e') || m_format.at(j) == QLatin1Char('E'))) {
                        qsizetype k = j + 1;
                        if (k < n && (m_format.at(k) == QLatin1Char('+') || m_format.at(k) == QLatin1Char('-')))
                            ++k;
                        // The exponent is taken only if it has a digit: 1e5 is read whole. For 1e
                        // or 1e+ the position stays on the "e", and the letter check below refuses
                        // the number.
                        if (k < n && m_format.at(k).isDigit()) {
                            while (k < n && m_format.at(k).isDigit())
                                ++k;
                            j = k;
                        }
                    }
                    token.number = m_format.mid(i, j - i).toDouble(&ok);
                }
                if (!ok)
                    fail(i, QStringLiteral("malformed number \"%1\"").arg(m_format.mid(i, j - i)));
                // Keeps 12abc from turning into a number followed by an identifier. The message
                // includes the first offending character, here "12a".
                if (j < n && (m_format.at(j).isLetter() || m_format.at(j) == QLatin1Char('_')))
                    fail(i, QStringLiteral("malformed number \"%1\"").arg(m_format.mid(i, j - i + 1)));
                token.kind = Token::Kind::Number;
                token.text = m_format.mid(i, j - i);
                i = j;
            } else if (c == QLatin1Char('.')) {
                token.kind = Token::Kind::Dot;
                token.text = c;
                ++i;
            } else if (c == QLatin1Char('(')) {
                token.kind = Token::Kind::Open;
                token.text = c;
                ++i;
            } else if (c == QLatin1Char(')')) {
                token.kind = Token::Kind::Close;
                token.text = c;
                ++i;
            } else if (c == QLatin1Char('[')) {
                // The content up to the bracket is stored as it stands, spaces included;
                // parseComparison decides whether it is supported.
                const qsizetype close = m_format.indexOf(QLatin1Char(']'), i);
                if (close < 0)
                    fail(i, QStringLiteral("unterminated \"[\""));
                token.kind = Token::Kind::Modifier;
                token.text = m_format.mid(i + 1, close - i - 1);
                i = close + 1;
            } else {
                // The order matters, since the first match wins: two-character symbols precede
                // their one-character beginnings, or "<=" would split into "<" and "=".
                static const char *const symbols[] = {"==", "!=", "<>", "<=", ">=", "&&", "||", "=", "<", ">", "!"};
                bool matched = false;
                for (const char *symbol : symbols) {
                    const QLatin1String s(symbol);
                    if (QStringView(m_format).mid(i).startsWith(s)) {
                        token.kind = Token::Kind::Symbol;
                        token.text = s;
                        i += s.size();
                        matched = true;
                        break;
                    }
                }
                if (!matched)
                    fail(i, QStringLiteral("unexpected character \"%1\"").arg(c));
            }
            m_tokens.push_back(token);
        }
        // Closes the list, so there is a current token even for a blank text, and its wording
        // appears in messages as what was found.
        Token end;
        end.position = n;
        end.text = QStringLiteral("end of text");
        m_tokens.push_back(end);
    }

    const Token &current() const { return m_tokens.at(m_index); }
    const Token &peek(qsizetype ahead = 1) const
    {
        return m_tokens.at(std::min<qsizetype>(m_index + ahead, qsizetype(m_tokens.size()) - 1));
    }
    // Stays on the End token once there, which keeps m_index valid however often it is called.
    void advance()
    {
        if (m_index + 1 < qsizetype(m_tokens.size()))
            ++m_index;
    }

    // It leaves by exception, so callers go on without a return. parseOperand, for one, uses its
    // table row straight after this check.
    [[noreturn]] static void fail(qsizetype position, const QString &message) { throw ParseError(position, message); }

    // Quoted words are Text tokens and cannot match, so 'and' in quotes remains a value.
    bool isKeyword(const Token &token, const char *word) const
    {
        return token.kind == Token::Kind::Identifier && token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isSymbol(const Token &token, const char *symbol) const
    {
        return token.kind == Token::Kind::Symbol && token.text == QLatin1String(symbol);
    }

    // Limits the recursion of the parser and, because the tree is no deeper, that of evaluate()
    // too. A pair of parentheses costs three levels (or, and, not) and each "not" costs one. With
    // a limit of 200 and parseOr starting at 0, 66 nested pairs reach level 200 and the 67th is
    // refused.
    static void checkDepth(int depth, qsizetype position)
    {
        if (depth > RVQualifier::maxDepth)
            fail(position, QStringLiteral("nesting deeper than %1 levels").arg(RVQualifier::maxDepth));
    }

    ExpressionPtr parseOr(int depth)
    {
        checkDepth(depth, current().position);
        auto node = std::make_shared<Expression>();
        node->kind = Expression::Kind::Or;
        node->children.push_back(parseAnd(depth + 1));
        while (isKeyword(current(), "or") || isSymbol(current(), "||")) {
            advance();
            node->children.push_back(parseAnd(depth + 1));
        }
        // A single child is returned without a wrapper, so an Or node has at least two. A chain
        // such as x or y or z becomes one node with three children and adds no depth.
        if (node->children.size() == 1)
            return node->children.front();
        return node;
    }

    // Called from below parseOr, which makes "and" bind tighter: isFile or uid = 0 and gid = 0
    // becomes Or(isFile, And(uid = 0, gid = 0)).
    ExpressionPtr parseAnd(int depth)
    {
        checkDepth(depth, current().position);
        auto node = std::make_shared<Expression>();
        node->kind = Expression::Kind::And;
        node->children.push_back(parseNot(depth + 1));
        while (isKeyword(current(), "and") || isSymbol(current(), "&&")) {
            advance();
            node->children.push_back(parseNot(depth + 1));
        }
        if (node->children.size() == 1)
            return node->children.front();
        return node;
    }

    ExpressionPtr parseNot(int depth)
    {
        checkDepth(depth, current().position);
        // The reference stays valid across advance(), which moves the index and leaves the token
        // list as the constructor built it.
        const Token &token = current();
        if (isKeyword(token, "not") || isSymbol(token, "!")) {
            advance();
            auto node = std::make_shared<Expression>();
            node->kind = Expression::Kind::Not;
            // Recursing into parseNot, not parseOr, limits the negation to what directly follows:
            // not isFile and uid = 0 negates isFile alone, whereas not uid = 0 negates the whole
            // comparison.
            node->children.push_back(parseNot(depth + 1));
            return node;
        }
        if (token.kind == Token::Kind::Open) {
            advance();
            ExpressionPtr inner = parseOr(depth + 1);
            if (current().kind != Token::Kind::Close)
                fail(current().position, QStringLiteral("expected \")\" but found \"%1\"").arg(current().text));
            advance();
            return inner;
        }
        // Looking one token ahead separates two uses of the word: in "true and isFile" it is a
        // constant predicate, in "true = isFile" it is the left operand. The words yes and no are
        // operands only and cannot stand alone.
        if ((isKeyword(token, "true") || isKeyword(token, "truepredicate") || isKeyword(token, "false")
             || isKeyword(token, "falsepredicate"))
            && !isOperatorToken(peek())) {
            auto node = std::make_shared<Expression>();
            node->kind = Expression::Kind::Constant;
            node->constant = isKeyword(token, "true") || isKeyword(token, "truepredicate");
            advance();
            return node;
        }
        return parseComparison();
    }

    bool isOperatorToken(const Token &token) const
    {
        // Of all symbols the tokenizer yields, these three are logical and the rest compare. "!="
        // is a token of its own, so excluding "!" does not affect it.
        if (token.kind == Token::Kind::Symbol)
            return !isSymbol(token, "&&") && !isSymbol(token, "||") && !isSymbol(token, "!");
        return isKeyword(token, "like") || isKeyword(token, "caseInsensitiveLike") || isKeyword(token, "contains")
            || isKeyword(token, "beginsWith") || isKeyword(token, "endsWith");
    }

    Operand parseOperand()
    {
        const Token token = current();
        Operand operand;
        if (token.kind == Token::Kind::Text) {
            operand.type = Type::Text;
            operand.literal.type = Type::Text;
            operand.literal.text = token.text;
            advance();
            return operand;
        }
        if (token.kind == Token::Kind::Number) {
            operand.type = Type::Number;
            operand.literal.type = Type::Number;
            operand.literal.number = token.number;
            advance();
            return operand;
        }
        // The literal is left at its default, which is already Nil.
        if (isKeyword(token, "nil") || isKeyword(token, "null")) {
            operand.type = Type::Nil;
            advance();
            return operand;
        }
        if (isKeyword(token, "true") || isKeyword(token, "yes") || isKeyword(token, "false") || isKeyword(token, "no")) {
            operand.type = Type::Boolean;
            operand.literal.type = Type::Boolean;
            operand.literal.number = (isKeyword(token, "true") || isKeyword(token, "yes")) ? 1 : 0;
            advance();
            return operand;
        }
        if (token.kind != Token::Kind::Identifier)
            fail(token.position, QStringLiteral("expected an attribute, a quoted text or a number but found \"%1\"")
                                      .arg(token.text));
        operand.isPath = true;
        // Tracks the type reached so far. For name.pathExtension it goes from Item to Text to
        // Text; name.uid fails, as no Text row is called "uid", and the message says "of a text".
        Type type = Type::Item;
        for (;;) {
            const Token name = current();
            if (name.kind != Token::Kind::Identifier)
                fail(name.position, QStringLiteral("expected an attribute name but found \"%1\"").arg(name.text));
            const AttributeInfo *found = nullptr;
            for (const AttributeInfo &info : kAttributes) {
                if (info.owner == type && name.text == QLatin1String(info.name)) {
                    found = &info;
                    break;
                }
            }
            if (!found)
                fail(name.position,
                     QStringLiteral("unknown attribute \"%1\" of %2").arg(name.text, QLatin1String(typeName(type))));
            operand.path.push_back(found->attribute);
            type = found->result;
            advance();
            if (current().kind != Token::Kind::Dot)
                break;
            // Past a dot another name is required, so "name." fails at the top of the loop on the
            // End token.
            advance();
        }
        operand.type = type;
        return operand;
    }

    ExpressionPtr parseComparison()
    {
        // Kept so that a type error points at the start of the comparison and not at the token
        // after it.
        const qsizetype start = current().position;
        auto node = std::make_shared<Expression>();
        node->left = parseOperand();
        const Token op = current();
        if (!isOperatorToken(op)) {
            // An operand without an operator is a predicate only if it is a path that ends in a
            // boolean, such as isFile. A lone text, number or literal is refused.
            if (node->left.isPath && node->left.type == Type::Boolean) {
                node->kind = Expression::Kind::BooleanPath;
                return node;
            }
            fail(op.position, QStringLiteral("expected a comparison operator but found \"%1\"").arg(op.text));
        }
        node->kind = Expression::Kind::Compare;
        bool textOnly = false;
        if (isSymbol(op, "=") || isSymbol(op, "=="))
            node->op = Operator::Equal;
        else if (isSymbol(op, "!=") || isSymbol(op, "<>"))
            node->op = Operator::NotEqual;
        else if (isSymbol(op, "<"))
            node->op = Operator::Less;
        else if (isSymbol(op, "<="))
            node->op = Operator::LessEqual;
        else if (isSymbol(op, ">"))
            node->op = Operator::Greater;
        else if (isSymbol(op, ">="))
            node->op = Operator::GreaterEqual;
        else {
            textOnly = true;
            if (isKeyword(op, "like"))
                node->op = Operator::Like;
            else if (isKeyword(op, "caseInsensitiveLike")) {
                node->op = Operator::Like;
                node->ignoreCase = true;
            } else if (isKeyword(op, "contains"))
                node->op = Operator::Contains;
            else if (isKeyword(op, "beginsWith"))
                node->op = Operator::BeginsWith;
            else
                node->op = Operator::EndsWith;
        }
        advance();
        if (current().kind == Token::Kind::Modifier) {
            // Accepts [c] or [C] after a word operator; name =[c] 'a' and name like[cd] 'a' are
            // both refused. After caseInsensitiveLike it is allowed and changes nothing.
            if (!textOnly || current().text.compare(QLatin1String("c"), Qt::CaseInsensitive) != 0)
                fail(current().position, QStringLiteral("unsupported modifier \"[%1]\"").arg(current().text));
            node->ignoreCase = true;
            advance();
        }
        node->right = parseOperand();

        const Type left = node->left.type;
        const Type right = node->right.type;
        auto typeError = [&]() {
            fail(start, QStringLiteral("cannot compare %1 with %2 using \"%3\"")
                            .arg(QLatin1String(typeName(left)), QLatin1String(typeName(right)), op.text));
        };
        // Nodes are not comparable, not even with nil: node = nil is refused, while node.path =
        // nil is fine because that path ends in a text.
        if (left == Type::Item || left == Type::Node || right == Type::Item || right == Type::Node)
            typeError();
        // Nil may face any remaining type, as a path can turn out nil at run time, but it has no
        // order: name = nil parses and name < nil does not.
        if (left == Type::Nil || right == Type::Nil) {
            if (node->op != Operator::Equal && node->op != Operator::NotEqual)
                typeError();
        } else if (textOnly) {
            if (left != Type::Text || right != Type::Text)
                typeError();
        } else if (left != right) {
            // Nothing is converted: uid = '0' and isFile = 1 both end here.
            typeError();
        } else if (left == Type::Boolean && node->op != Operator::Equal && node->op != Operator::NotEqual) {
            typeError();
        }
        return node;
    }

    // A reference, so the text must outlive the parser. The tree does not depend on it, since
    // literals are copied into the nodes.
    const QString &m_format;
    std::vector<Token> m_tokens;
    qsizetype m_index = 0;
};

} // namespace

RVQualifier::RVQualifier(QString format, std::shared_ptr<const Expression> root)
    : m_format(std::move(format)), m_root(std::move(root))
{
}

RVQualifier::~RVQualifier() = default;

std::shared_ptr<const RVQualifier> RVQualifier::qualifierWithFormat(const QString &format, QString *error)
{
    auto refuse = [&](const QString &message) -> std::shared_ptr<const RVQualifier> {
        if (error)
            *error = message;
        return nullptr;
    };
    // Null is refused here with its own message; an empty text goes on to the parser and fails at
    // its End token.
    if (format.isNull())
        return refuse(QStringLiteral("Cannot parse qualifier: no text"));
    // Checked before tokenizing, so the work and memory spent on one text stay bounded.
    if (format.size() > maxFormatLength)
        return refuse(QStringLiteral("Cannot parse qualifier: the text is longer than %1 characters").arg(maxFormatLength));
    try {
        Parser parser(format);
        ExpressionPtr root = parser.parse();
        return std::make_shared<const RVQualifier>(format, root);
    } catch (const ParseError &parseError) {
        // Positions count from 0 inside the parser and from 1 in the message: an error on the
        // first character reads "at character 1".
        return refuse(QStringLiteral("Cannot parse qualifier \"%1\" at character %2: %3")
                          .arg(format)
                          .arg(parseError.position + 1)
                          .arg(parseError.message));
    }
}

std::shared_ptr<const RVQualifier> RVQualifier::qualifierWithFormatOrRaise(const QString &format)
{
    QString error;
    auto qualifier = qualifierWithFormat(format, &error);
    if (!qualifier)
        RVException::raise(QLatin1String(kRVInvalidQualifierException), error);
    return qualifier;
}

bool RVQualifier::evaluateWithObject(const RVBackupFilterItem &item) const
{
    // The constructor is public and accepts a null root; such a qualifier matches no item.
    return m_root && evaluate(*m_root, item);
}
