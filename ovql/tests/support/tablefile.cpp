/*
 * Makes small table files with known contents and reads them back. MakeDirect numbers its records,
 * while MakeKeyed derives its records from the keys and leaves the writing to MakeIndex. Records
 * returns the raw bytes, and Dump shortens them to text. Each function closes the file it opened
 * before it returns.
 */
#include "ovql/tests/support/tablefile.h"

#include <unistd.h>

#include <cstring>

#include "core/keyed.h"
#include "core/stdio.h"

namespace ovqltest {

namespace {

// A file made again starts empty, whichever files the earlier one left.
void Remove(char const* name) {
    // The result of unlink is ignored, as usually only some of these names exist.
    for (char const* ext : {"", ".dat", ".idx", ".dir"}) ::unlink((std::string(name) + ext).c_str());
}

}  // namespace

bool MakeDirect(char const* name, int reclen, int count) {
    Remove(name);
    ovrin::OVFILE* f = ovrin::fcreate(name, "d+", reclen, 0, 0);
    if (!f) return false;
    std::string rec(size_t(reclen), '\0');
    bool ok = true;
    for (int r = 1; r <= count && ok; ++r) {
        std::fill(rec.begin(), rec.end(), '\0');
        std::string text = "r" + std::to_string(r);
        // Text longer than the record is cut: with reclen 2, record 100 holds "r1". Shorter text
        // leaves the zero bytes behind it.
        std::memcpy(rec.data(), text.data(), std::min(text.size(), rec.size()));
        // The call takes the record number by address, so it gets a copy and the loop counter
        // stays out of its reach.
        int n = r;
        ok = ovrin::lwritek(f, &n, rec.data()) > 0;
    }
    ovrin::fclose(f);
    return ok;
}

bool MakeKeyed(char const* name, int keylen, int reclen, std::vector<std::string> const& keys) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto const& k : keys) entries.emplace_back(k, "v" + k);
    return MakeIndex(name, keylen, reclen, entries);
}

bool MakeIndex(char const* name, int keylen, int reclen,
               std::vector<std::pair<std::string, std::string>> const& entries) {
    Remove(name);
    ovrin::OVFILE* f = ovrin::fcreate(name, "i+", reclen, keylen, 0);
    if (!f) return false;
    bool ok = true;
    for (auto const& [key, bytes] : entries) {
        std::string rec(size_t(reclen), '\0');
        std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), rec.size()));
        // After one failed write the && skips the remaining ones, but the loop still runs out and
        // the file is closed.
        ok = ok && ovrin::writek(f, key.c_str(), rec.data()) > 0;
    }
    ovrin::fclose(f);
    return ok;
}

std::vector<std::pair<std::string, std::string>> Records(char const* name, bool direct) {
    std::vector<std::pair<std::string, std::string>> out;
    ovrin::OVFILE* f = ovrin::c_fopen(name, direct ? "dr" : "ir");
    // A file that cannot be opened gives the same empty list as a file without records.
    if (!f) return out;
    std::string rec(size_t(ovrin::fcntl(f, 19, 0)) + 1, '\0');
    std::string key(size_t(ovrin::fcntl(f, 27, 0)) + 1, '\0');
    for (;;) {
        int recnum = 0;
        int n = direct ? ovrin::lreadn(f, &recnum, rec.data()) : ovrin::readn(f, key.data(), rec.data());
        // Ends the loop at the end of the file and on a read error alike, so an error shows only
        // as a shorter list.
        if (n <= 0) break;
        out.emplace_back(direct ? std::to_string(recnum) : std::string(key.c_str()), rec.substr(0, size_t(n)));
    }
    ovrin::fclose(f);
    return out;
}

std::vector<std::string> Dump(char const* name, bool direct) {
    std::vector<std::string> out;
    // Going through c_str() drops the zero padding: record 2 with the bytes "r2" and two NULs
    // becomes "2=r2".
    for (auto const& [key, rec] : Records(name, direct)) out.push_back(key + "=" + std::string(rec.c_str()));
    return out;
}

}  // namespace ovqltest
