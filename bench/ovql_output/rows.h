// The rows every side of the output benchmark holds: six columns whose texts read the same in
// each engine (a decimal that ends in .25 has no trailing zero to lose), so results and files
// can be compared byte for byte.
#pragma once

#include <cstdio>
#include <string>

namespace ovbench {

constexpr int kOutputRows = 100000;

// The texts of row k: k, a, b, c, d, e.
inline void RowTexts(int k, std::string (&out)[6]) {
    char b[32], c[32], d[16], e[16];
    std::snprintf(b, sizeof b, "%d.25", k % 1000);
    std::snprintf(c, sizeof c, "name %06d", k);
    int day = k % 3650;
    int year = 2000 + day / 365, yday = day % 365;
    std::snprintf(d, sizeof d, "%04d-%02d-%02d", year, yday % 12 + 1, yday % 28 + 1);
    std::snprintf(e, sizeof e, "E%d", k % 97);
    out[0] = std::to_string(k);
    out[1] = std::to_string(long(k) * 7919 % 100003);
    out[2] = b;
    out[3] = c;
    out[4] = d;
    out[5] = e;
}

// An order-dependent hash of texts, fed cell by cell.
struct Check {
    unsigned long long h = 1469598103934665603ull;
    void Add(char const* s, unsigned long n) {
        for (unsigned long i = 0; i < n; ++i) h = (h ^ (unsigned char)s[i]) * 1099511628211ull;
        h = (h ^ 0x1f) * 1099511628211ull;
    }
};

// The MariaDB side, in a source of its own (its client header and the engine's share names).
void MariaUp(char const* program, std::string const& dir);
// mysql_query, mysql_store_result and the mysql_fetch_row loop of the SELECT; rows stored.
long MariaStoreFetch(std::string const& sql, Check& check);
// SELECT ... INTO OUTFILE written by the server.
void MariaOutfile(std::string const& sql);
std::string MariaSocket();
void MariaDown();

}  // namespace ovbench
