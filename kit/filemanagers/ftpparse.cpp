/*
 * Turns one line of an FTP directory listing into a struct ftpparse: name, size, time, and whether
 * the entry may be entered or retrieved. ftpparse supplies the clock and ftpparse_at picks one
 * parser, by the line's first byte or a semicolon in it. Unix lines run through a state machine
 * over blank-separated columns, VMS and DOS lines through the Fields cursor, and dates end in
 * totai as UTC seconds. The result's name points into the caller's buffer without a terminator, so
 * that buffer must outlive it.
 */
#include "kit/filemanagers/ftpparse.h"

#include <cstring>
#include <ctime>

namespace {

// Zero means "unknown" in the kind fields, so this is both the starting state and the way to drop
// what a parser wrote before it rejected the line.
void clear(struct ftpparse *fp)
{
    std::memset(fp, 0, sizeof(*fp));
}

// Numbers other than sizes are read as the listing formats always were (each byte taken as a
// digit), but bounded so that nonsense can never overflow.
constexpr int64_t kNumberCap = 1000000000;

// An empty text gives 0. Other bytes are not refused: a blank counts as -16, so " 9" gives -151.
int64_t getlong(const char *buf, int len)
{
    int64_t u = 0;
    while (len-- > 0) {
        u = u * 10 + (int64_t(*buf++) - '0');
        if (u > kNumberCap)
            u = kNumberCap;
        else if (u < -kNumberCap)
            u = -kNumberCap;
    }
    return u;
}

// A size: digits only, and it must fit.
bool getsize(const char *buf, int len, int64_t *out)
{
    // An empty column is an unknown size, not a size of 0.
    if (len <= 0)
        return false;
    uint64_t u = 0;
    for (int i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(buf[i]);
        if (c < '0' || c > '9')
            return false;
        // Tested before multiplying: u * 10 + digit stays within INT64_MAX exactly when u is at
        // most (INT64_MAX - digit) / 10.
        if (u > (uint64_t(INT64_MAX) - (c - '0')) / 10)
            return false;
        u = u * 10 + (c - '0');
    }
    *out = int64_t(u);
    return true;
}

// Seconds from 1970-01-01 to 00:00 UTC of the day (month 0-11; days past a month's end roll on).
int64_t totai(int64_t year, int64_t month, int64_t mday)
{
    int64_t result;
    // Years are counted from March, so that a leap day falls at the very end: January and February
    // become months 10 and 11 of the year before.
    if (month >= 2)
        month -= 2;
    else {
        month += 10;
        --year;
    }
    // Works in tenths of a day, 30.6 days to a month, with 5 added for rounding. 1 April is month
    // 1: (0 + 5 + 306) / 10 = 31, the length of March.
    result = (mday - 1) * 10 + 5 + 306 * month;
    result /= 10;
    if (result == 365) {
        year -= 3;
        result = 1460;
    } else
        result += 365 * (year % 4);
    year /= 4;
    result += 1461 * (year % 25);
    year /= 25;
    if (result == 36524) {
        year -= 3;
        result = 146096;
    } else
        result += 36524 * (year % 4);
    year /= 4;
    // Whole 400-year cycles are counted from 1 March 2000 (cycle 5), which is day 11017 after 1
    // January 1970.
    result += 146097 * (year - 5);
    result += 11017;
    return result * 86400;
}

int64_t currentYear(int64_t now)
{
    const time_t t = time_t(now);
    struct tm tm {};
    if (!gmtime_r(&t, &tm))
        return 1970;
    return int64_t(tm.tm_year) + 1900;
}

// The most likely time of a month and day given without a year: less than 350 days back.
int64_t guesstai(int64_t month, int64_t mday, int64_t now)
{
    const int64_t thisYear = currentYear(now);
    // Takes the first year, from last year on, that puts the date under 350 days back. On 1 March
    // 2000, 20 March becomes 1999 (347 days ago) but 20 February becomes 2000, as 375 days is too
    // old. A date up to about two weeks ahead therefore stays in the future. A wildly negative day
    // finds no year and gives 0.
    for (int64_t year = thisYear - 1; year < thisYear + 100; ++year) {
        const int64_t t = totai(year, month, mday);
        if (now - t < 350 * int64_t(86400))
            return t;
    }
    return 0;
}

const char *const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// Gives 0 to 11, or -1 when the text is no month. parseUnix relies on the -1 to tell a size column
// from the month.
int getmonth(const char *buf, int len)
{
    if (len != 3)
        return -1;
    for (int i = 0; i < 12; ++i) {
        bool match = true;
        for (int j = 0; j < 3 && match; ++j) {
            const char c = buf[j];
            const char m = kMonths[i][j];
            match = c == m || c == char(m - 'a' + 'A');
        }
        if (match)
            return i;
    }
    return -1;
}

// Facts each end in a comma, and a TAB starts the name; i marks the start of the current fact. In
// "+r,s280,\tname" the comma at 2 ends "r", the comma at 7 ends "s280" (size 280), and the name
// starts at 9. A line without a TAB is rejected.
int parseEPLF(struct ftpparse *fp, const char *buf, int len)
{
    int i = 1;
    for (int j = 1; j < len; ++j) {
        if (buf[j] == '\t') {
            fp->name = buf + j + 1;
            fp->namelength = len - j - 1;
            return 1;
        }
        if (buf[j] == ',') {
            switch (buf[i]) {
            case '/':
                fp->mayenter = 1;
                break;
            case 'r':
                fp->mayretrieve = 1;
                break;
            case 's':
                // A malformed size only leaves the size unknown; the entry itself is kept.
                fp->sizekind = getsize(buf + i + 1, j - i - 1, &fp->size) ? 1 : 0;
                if (!fp->sizekind)
                    fp->size = 0;
                break;
            case 'm':
                fp->timekind = 1;
                fp->time = getlong(buf + i + 1, j - i - 1);
                break;
            case 'i':
                fp->idkind = 1;
                fp->id = buf + i + 1;
                fp->idlength = j - i - 1;
                break;
            default:
                break;
            }
            i = j + 1;
        }
    }
    return 0;
}

int parseUnix(struct ftpparse *fp, const char *buf, int len, int64_t now)
{
    if (*buf == 'd')
        fp->mayenter = 1;
    if (*buf == '-')
        fp->mayretrieve = 1;
    // A link may lead to a folder or a file, and the line does not tell which, so both are
    // allowed.
    if (*buf == 'l') {
        fp->mayenter = 1;
        fp->mayretrieve = 1;
    }
    // The state names the column expected next: 1 mode, 2 link count, 3 owner, 4 group or size, 5
    // size or month, 6 day, 7 time or year, 8 name reached. A column is handled at the blank that
    // ends it.
    int state = 1;
    int i = 0;
    const char *sizeToken = nullptr;
    int sizeLength = 0;
    int64_t month = 0;
    int64_t mday = 0;
    for (int j = 1; j < len; ++j) {
        if (buf[j] == ' ' && buf[j - 1] != ' ') {
            const char *token = buf + i;
            const int tokenLength = j - i;
            switch (state) {
            case 1:
                state = 2;
                break;
            case 2:
                state = 3;
                // A six-byte word beginning with "f" here means the line has one column fewer, so
                // the owner state is skipped.
                if (tokenLength == 6 && token[0] == 'f')
                    state = 4;
                break;
            case 3:
                state = 4;
                break;
            case 4:
                sizeToken = token;
                sizeLength = tokenLength;
                state = 5;
                break;
            case 5: {
                const int m = getmonth(token, tokenLength);
                if (m >= 0) {
                    month = m;
                    state = 6;
                } else {
                    // Until a month turns up, the latest column is the size candidate. In "root
                    // wheel 531 Jan", "wheel" is replaced by "531"; in "root 531 Jan", without a
                    // group, "531" is already held when the month comes.
                    sizeToken = token;
                    sizeLength = tokenLength;
                }
                break;
            }
            case 6:
                mday = getlong(token, tokenLength);
                state = 7;
                break;
            case 7:
                // A clock time ("9:40" or "09:40") comes without a year, which guesstai supplies;
                // a longer column without the colon is the year itself, giving midnight of that
                // day. The kinds 2 and 3 record this difference in precision.
                if (tokenLength == 4 && token[1] == ':') {
                    fp->time = guesstai(month, mday, now) + getlong(token, 1) * 3600 + getlong(token + 2, 2) * 60;
                    fp->timekind = 2;
                } else if (tokenLength == 5 && token[2] == ':') {
                    fp->time = guesstai(month, mday, now) + getlong(token, 2) * 3600 + getlong(token + 3, 2) * 60;
                    fp->timekind = 2;
                } else if (tokenLength >= 4) {
                    fp->time = totai(getlong(token, tokenLength), month, mday);
                    fp->timekind = 3;
                } else {
                    return 0;
                }
                // Just one blank is passed, so further blanks stay part of the name.
                fp->name = buf + j + 1;
                fp->namelength = len - j - 1;
                state = 8;
                break;
            default:
                break;
            }
            i = j + 1;
            while (i < len && buf[i] == ' ')
                ++i;
        }
    }
    if (state != 8)
        return 0;
    // The candidate is parsed only now that the month has settled which column it was. One that is
    // not all digits leaves the size unknown.
    if (sizeToken && getsize(sizeToken, sizeLength, &fp->size))
        fp->sizekind = 1;
    else
        fp->size = 0;

    if (*buf == 'l') {
        // Cuts the target off a link at the first arrow: "a -> b" is named "a".
        for (int k = 0; k + 3 < fp->namelength; ++k) {
            if (fp->name[k] == ' ' && fp->name[k + 1] == '-' && fp->name[k + 2] == '>' && fp->name[k + 3] == ' ') {
                fp->namelength = k;
                break;
            }
        }
    }
    // Servers that show a bracketed rights column put three blanks before the name.
    if (len > 1 && (buf[1] == ' ' || buf[1] == '[')) {
        if (fp->namelength > 3 && fp->name[0] == ' ' && fp->name[1] == ' ' && fp->name[2] == ' ') {
            fp->name += 3;
            fp->namelength -= 3;
        }
    }
    return 1;
}

// Walks the date and time columns of a VMS or DOS line: each field runs up to one of its stop
// bytes; a field that reaches the end of the line rejects it.
class Fields {
public:
    Fields(const char *buf, int len, int at) : m_buf(buf), m_len(len), m_at(at) {}

    bool atEnd() const { return m_at >= m_len; }
    // Reads without a bounds check, so call it only when atEnd() is false or just after field() or
    // number() succeeded.
    char next() const { return m_buf[m_at]; }
    int at() const { return m_at; }
    void pass(char c)
    {
        if (m_at < m_len && m_buf[m_at] == c)
            ++m_at;
    }
    // Passes the run of `c` here.
    void skip(char c)
    {
        while (m_at < m_len && m_buf[m_at] == c)
            ++m_at;
    }
    // Passes to the next `c` or the end of the line.
    void passTo(char c)
    {
        while (m_at < m_len && m_buf[m_at] != c)
            ++m_at;
    }
    // The field from here up to the first of `stops`, left next.
    bool field(const char *stops, const char **text, int *length)
    {
        const int start = m_at;
        const size_t stopCount = std::strlen(stops);
        while (m_at < m_len && !std::memchr(stops, m_buf[m_at], stopCount))
            ++m_at;
        *text = m_buf + start;
        *length = m_at - start;
        // The text and length are set even when this is false; parseDOS uses them and tests
        // atEnd() itself.
        return m_at < m_len;
    }
    bool number(const char *stops, int64_t *value)
    {
        const char *text;
        int length;
        if (!field(stops, &text, &length))
            return false;
        *value = getlong(text, length);
        return true;
    }
    // A number up to `separator` and the run of separators after it.
    bool numberThen(char separator, int64_t *value)
    {
        const char stops[] = {separator, '\0'};
        if (!number(stops, value))
            return false;
        skip(separator);
        return true;
    }
    bool monthThen(char separator, int64_t *month)
    {
        const char stops[] = {separator, '\0'};
        const char *text;
        int length;
        if (!field(stops, &text, &length) || (*month = getmonth(text, length)) < 0)
            return false;
        skip(separator);
        return true;
    }

private:
    const char *m_buf;
    int m_len;
    int m_at;
};

int parseVMS(struct ftpparse *fp, const char *buf, int len, int semicolon)
{
    fp->name = buf;
    fp->namelength = semicolon;
    // "FOO.DIR;1" has its semicolon at 7, so the name becomes the three bytes "FOO" and may be
    // entered. A bare ".DIR" is too short for this and counts as a file.
    if (semicolon > 4 && buf[semicolon - 4] == '.' && buf[semicolon - 3] == 'D' && buf[semicolon - 2] == 'I'
        && buf[semicolon - 1] == 'R') {
        fp->namelength -= 4;
        fp->mayenter = 1;
    } else {
        fp->mayretrieve = 1;
    }
    // The version and size columns come before the date: 27-MAY-1999 09:40
    Fields line(buf, len, semicolon);
    // Passes the rest of the name column, then the size column, whose value is not stored: the
    // size stays unknown for VMS lines.
    line.passTo(' ');
    line.skip(' ');
    line.passTo(' ');
    line.skip(' ');
    int64_t mday, month, year, hour, minute;
    // Seconds or a blank may follow the minute, but something must: a line that ends right after
    // it is rejected.
    if (!line.numberThen('-', &mday) || !line.monthThen('-', &month) || !line.numberThen(' ', &year)
        || !line.numberThen(':', &hour) || !line.number(": ", &minute))
        return 0;
    fp->timekind = 2;
    fp->time = totai(year, month, mday) + hour * 3600 + minute * 60;
    return 1;
}

int parseDOS(struct ftpparse *fp, const char *buf, int len)
{
    // 04-27-00  09:09PM       <DIR>          name
    Fields line(buf, len, 0);
    int64_t month, mday, year, hour, minute;
    if (!line.numberThen('-', &month) || !line.numberThen('-', &mday) || !line.numberThen(' ', &year)
        || !line.numberThen(':', &hour) || !line.number("AP", &minute))
        return 0;
    month -= 1;
    // Two-digit years turn at 50: 49 becomes 2049, 50 becomes 1950, and four-digit years stay as
    // they are.
    if (year < 50)
        year += 2000;
    if (year < 1000)
        year += 1900;
    // Noon and midnight need 12 to count as 0 first: 12 AM gives 0, 12 PM gives 12 and 09 PM gives
    // 21.
    if (hour == 12)
        hour = 0;
    if (line.next() == 'P')
        hour += 12;
    line.pass(line.next());
    line.pass('M');
    line.skip(' ');
    if (line.atEnd())
        return 0;
    if (line.next() == '<') {
        fp->mayenter = 1;
        line.passTo(' ');
    } else {
        const char *size;
        int sizeLength;
        // The return value can be ignored because the atEnd() test below rejects a line with no
        // name after the size.
        line.field(" ", &size, &sizeLength);
        if (getsize(size, sizeLength, &fp->size))
            fp->sizekind = 1;
        else
            fp->size = 0;
        fp->mayretrieve = 1;
    }
    if (line.atEnd())
        return 0;
    line.skip(' ');
    fp->name = buf + line.at();
    fp->namelength = len - line.at();
    fp->timekind = 2;
    fp->time = totai(year, month, mday) + hour * 3600 + minute * 60;
    return 1;
}

} // namespace

int ftpparse_at(struct ftpparse *fp, const char *buf, int len, int64_t now)
{
    clear(fp);
    // The parsers look at the second byte without asking, so shorter lines stop here.
    if (!buf || len < 2)
        return 0;
    // The first byte commits the line to a format: when that parser fails, no other is tried.
    switch (*buf) {
    case '+':
        if (!parseEPLF(fp, buf, len)) {
            clear(fp);
            return 0;
        }
        return 1;
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
    case '-':
        if (!parseUnix(fp, buf, len, now)) {
            clear(fp);
            return 0;
        }
        return 1;
    default:
        break;
    }
    // The semicolon is looked for before the digit test because a VMS name may itself begin with a
    // digit, as in "1999.LOG;1".
    for (int i = 0; i < len; ++i) {
        if (buf[i] == ';') {
            if (!parseVMS(fp, buf, len, i)) {
                clear(fp);
                return 0;
            }
            return 1;
        }
    }
    if (*buf >= '0' && *buf <= '9') {
        if (!parseDOS(fp, buf, len)) {
            clear(fp);
            return 0;
        }
        return 1;
    }
    // Lines of no known shape, such as "total 12", end here with the struct still cleared.
    return 0;
}

int ftpparse(struct ftpparse *fp, const char *buf, int len)
{
    return ftpparse_at(fp, buf, len, int64_t(::time(nullptr)));
}
