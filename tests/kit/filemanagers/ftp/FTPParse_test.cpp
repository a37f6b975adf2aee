/*
 * Feeds single lines of FTP directory listings to the parser and compares each field it fills in.
 * The lines cover Unix, NetWare, VMS, DOS and EPLF styles, along with lines that must be refused.
 * Listings often leave out the year, so most tests hand the parser a fixed current time through
 * ftpparse_at, which makes its guess repeatable. The name and identifier it returns are a pointer
 * with a length, so the tests build strings from both.
 */
#include "kit/filemanagers/ftpparse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// tm counts years from 1900 and months from 0. timegm takes the fields as UTC, so expected times
// do not depend on the time zone of the machine.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return int64_t(timegm(&tm));
}

// A line and what it must parse to. When accepted is 0 the remaining fields are only placeholders
// and are not compared.
struct Line {
    const char *text;
    int accepted;
    const char *name;
    // A folder can only be entered and a plain file only retrieved. A link has both set, since the
    // line does not tell what it leads to.
    int mayenter;
    int mayretrieve;
    // 0 means that no size is known, and size is then 0; 1 means that size holds the number of
    // bytes.
    int sizekind;
    int64_t size;
    // In the rows below, 1 is an exact time in seconds, 2 a time to the minute and 3 a date
    // without a time of day, taken as midnight.
    int timekind;
    int64_t time;
};

TEST(FTPParse, ListingFormats)
{
    // With now in June 2008, "Jan 29 03:26" falls in 2008, but "Dec 29 03:26" falls in 2007,
    // because December 2008 would be half a year ahead.
    const int64_t now = utc(2008, 6, 15, 12, 0);
    // Twelve-hour times are converted: 09:09PM becomes 21:09 and 12:30AM becomes 0:30. In EPLF
    // lines a tab must come before the name, so the same line without it is refused.
    const Line lines[] = {
        {"-rw-r--r--   1 root     other        531 Jan 29  1997 README", 1, "README", 0, 1, 1, 531, 3, utc(1997, 1, 29)},
        {"-rw-r--r--   1 root     other        531 Jan 29  97 README", 0, nullptr, 0, 0, 0, 0, 0, 0},
        {"drwxr-xr-x   2 root     512 Apr  8  1994 etc", 1, "etc", 1, 0, 1, 512, 3, utc(1994, 4, 8)},
        {"lrwxrwxrwx   1 root     other          7 Jan 25  1999 bin -> usr/bin", 1, "bin", 1, 1, 1, 7, 3, utc(1999, 1, 25)},
        {"drwxrwxr-x               folder        2 May 10  1996 network", 1, "network", 1, 0, 1, 2, 3, utc(1996, 5, 10)},
        {"d [R----F--] supervisor            512       Jan 16 18:53    login", 1, "login", 1, 0, 1, 512, 2, utc(2008, 1, 16, 18, 53)},
        {"-rw-r--r--   1 u g 5 MAY 10  1996 upper", 1, "upper", 0, 1, 1, 5, 3, utc(1996, 5, 10)},
        {"-rw-r--r--   1 u g 5 June 10  1996 longmonth", 0, nullptr, 0, 0, 0, 0, 0, 0},
        {"-rw-r--r--   1 u g 7 Jan 29 03:26 past", 1, "past", 0, 1, 1, 7, 2, utc(2008, 1, 29, 3, 26)},
        {"-rw-r--r--   1 u g 7 Dec 29 03:26 lastyear", 1, "lastyear", 0, 1, 1, 7, 2, utc(2007, 12, 29, 3, 26)},
        // Names keep their blanks, past the one that ends the time.
        {"-rw-r--r--   1 u g 7 Dec 29  2001  two  blanks ", 1, " two  blanks ", 0, 1, 1, 7, 3, utc(2001, 12, 29)},
        {"CORE.DIR;1          1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", 1, "CORE", 1, 0, 0, 0, 2, utc(1996, 9, 8, 16, 9)},
        {"04-27-00  09:09PM       <DIR>          licensed", 1, "licensed", 1, 0, 0, 0, 2, utc(2000, 4, 27, 21, 9)},
        {"04-14-00  03:47PM                  589 readme.htm", 1, "readme.htm", 0, 1, 1, 589, 2, utc(2000, 4, 14, 15, 47)},
        {"04-14-00  12:30AM                  589 midnight", 1, "midnight", 0, 1, 1, 589, 2, utc(2000, 4, 14, 0, 30)},
        {"+i123.456,m825718503,r,s280,\tindex.html", 1, "index.html", 0, 1, 1, 280, 1, 825718503},
        {"+i123.456,m825718503,r,s280,index.html", 0, nullptr, 0, 0, 0, 0, 0, 0},
        {"total 14786", 0, nullptr, 0, 0, 0, 0, 0, 0},
        {"", 0, nullptr, 0, 0, 0, 0, 0, 0},
        {"-", 0, nullptr, 0, 0, 0, 0, 0, 0},
        // Sizes of 2 GiB and more are carried whole; a size that is no number is no size.
        {"-rw-r--r--   1 u g 3221225472 Jan 29  1997 big", 1, "big", 0, 1, 1, 3221225472LL, 3, utc(1997, 1, 29)},
        {"-rw-r--r--   1 u g 99999999999999999999999 Jan 29  1997 huge", 1, "huge", 0, 1, 0, 0, 3, utc(1997, 1, 29)},
        {"-rw-r--r--   1 u g 12x4 Jan 29  1997 odd", 1, "odd", 0, 1, 0, 0, 3, utc(1997, 1, 29)},
        {"04-14-00  03:47PM         4294967296 dos-big", 1, "dos-big", 0, 1, 1, 4294967296LL, 2, utc(2000, 4, 14, 15, 47)},
    };
    for (const Line &line : lines) {
        SCOPED_TRACE(line.text);
        // Zeroed for each line, so that no field can pass with the value of the line before.
        struct ftpparse fp {};
        const int accepted = ftpparse_at(&fp, line.text, int(strlen(line.text)), now);
        ASSERT_EQ(accepted, line.accepted);
        // For a refused line the null name is all that is checked; ending here also keeps the null
        // expected name out of the string comparison below.
        if (!accepted) {
            EXPECT_EQ(fp.name, nullptr);
            continue;
        }
        EXPECT_EQ(std::string(fp.name, size_t(fp.namelength)), line.name);
        EXPECT_EQ(fp.mayenter, line.mayenter);
        EXPECT_EQ(fp.mayretrieve, line.mayretrieve);
        EXPECT_EQ(fp.sizekind, line.sizekind);
        EXPECT_EQ(fp.size, line.size);
        EXPECT_EQ(fp.timekind, line.timekind);
        EXPECT_EQ(fp.time, line.time);
    }
}

TEST(FTPParse, YearGuessNearTheTurnOfTheYear)
{
    const char line[] = "-rw-r--r--   1 u g 7 Jan  1 12:00 next";
    struct ftpparse fp {};
    // A day ahead is nearer than a year back: seen from 31 December 2008, "Jan 1 12:00" is
    // tomorrow in 2009, not 365 days ago.
    ASSERT_EQ(ftpparse_at(&fp, line, int(strlen(line)), utc(2008, 12, 31, 12, 0)), 1);
    EXPECT_EQ(fp.time, utc(2009, 1, 1, 12, 0));
}

TEST(FTPParse, ReadsNothingPastTheGivenLength)
{
    // The name ends where the length says, whatever follows in memory.
    const std::string buffer = "-rw-r--r--   1 u g 7 Jan 29  1997 nameGARBAGE";
    struct ftpparse fp {};
    // Leaves out the seven letters of GARBAGE, so the given length ends right after "name".
    ASSERT_EQ(ftpparse(&fp, buffer.data(), int(buffer.size() - 7)), 1);
    EXPECT_EQ(std::string(fp.name, size_t(fp.namelength)), "name");
    EXPECT_EQ(fp.idkind, 0);
    const std::string eplf = "+i42,\tx";
    // The struct still holds the first line's result, so the parser must set the fields anew. The
    // identifier is what stands between "+i" and the comma.
    ASSERT_EQ(ftpparse(&fp, eplf.data(), int(eplf.size())), 1);
    EXPECT_EQ(std::string(fp.id, size_t(fp.idlength)), "42");
}

} // namespace
