#pragma once
// Reads one line of an FTP folder listing (LIST). Four formats are known: EPLF, the UNIX long
// listing (and the servers that imitate it), MultiNet/VMS and MS-DOS; every other line (totals,
// headings, blank lines) is rejected.
//
// The line comes from the server and is untrusted: nothing past `len` bytes is read, nothing is
// written into it and nothing is allocated. Sizes are 64-bit and taken only from a token made of
// digits alone that fits; times are seconds since 1970-01-01 00:00 UTC, server times taken as UTC.

#include <cstdint>

struct ftpparse {
    const char *name;     // first byte of the name, inside the line; not terminated
    int namelength;
    int mayenter;         // 1: may be entered as a folder
    int mayretrieve;      // 1: may be retrieved as a file
    int sizekind;         // 0: no size known; 1: `size` is the size in bytes
    int64_t size;
    int timekind;         // 0: none; 1: exact (EPLF); 2: server time to the minute; 3: server date
    int64_t time;
    int idkind;           // 0: none; 1: a unique identifier of the item (EPLF)
    const char *id;       // inside the line; not terminated
    int idlength;
};

// 1 when the line describes an item (the record is filled), 0 when not. The record is cleared
// at every call.
int ftpparse(struct ftpparse *fp, const char *line, int len);

// The same with the current time given (seconds since 1970 UTC): listings that give a month and
// a day but no year are placed in the year that puts them less than 350 days back.
int ftpparse_at(struct ftpparse *fp, const char *line, int len, int64_t now);
