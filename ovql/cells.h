// Column values and table records: how a statement's value becomes a column's cell, how the key
// of a record is written from its key columns, how the data columns become the tagged items of
// the record, and how the record is written. Each operation that fails has recorded its error in
// the handle and returns false.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ovql/engine.h"

// Converts value (null counts as NULL) into the column's current cell. type is QUERY_INSERT
// while a new record is built and QUERY_UPDATE when a stored one is changed: NULL then keeps a
// text column's value, and only inserting applies defaults.
bool _ovql_UpdField(OVQL_QUERY* query, Constant* value, PhysField* column, QueryType type);
// Stores length bytes of text (none for a null text) in the column's cell: cut to the column's
// data size (its key width for key columns; blobs are not cut). A CHAR or VARCHAR key column's
// cell holds its text without the blanks its key text is filled up with, as a data column
// holds it; other key columns' cells are padded with spaces to the key width.
bool UpdString(OVQL_QUERY* query, PhysField* column, char const* text, uint64_t length);
// length less the blanks at the end of the length bytes at text.
inline uint64_t _ovql_TrimmedLength(char const* text, uint64_t length) {
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}
// The statement's time as the default of every TIMESTAMP and DATETIME column that has one, and
// today as the default of every date-form column whose default is the current date.
void UpdDefaultTimestamps(OVQL* ovql);

// The key text of a value as column writes it, at place's offset in key and exactly place's key
// width long: numbers printed with the column's storage format, texts left-aligned, padded with
// spaces or cut; a NULL as spaces. False after 1020 (a NULL where place allows none) or 1014 (a
// number wider than the key width, which cutting would turn into another key). The caller has
// filled key up to its key length.
bool _ovql_KeyText(OVQL_QUERY* query, char* key, PhysField const* place, PhysField const* column,
                   Constant const* value);
// The same for the current cell of value.
bool CopyPhysFieldToKeyBuffer(OVQL_QUERY* query, char* key, PhysField* place, PhysField* value);

namespace ovql {

// printf's "%*ld" and "%0*ld" without printf (the decimal build's printf hooks make it slow): the
// length the text needs, written (without an end byte) when it fits in room.
size_t PrintInteger(char* out, size_t room, int64_t v, uint64_t width, bool zero);
// Whether f is such a plain integer format ("%d", "%ld", "%6ld", "%04d"), with its width and
// zero fill.
bool PlainIntegerFormat(char const* f, uint64_t* width, bool* zero);
// Whether the string of length bytes (and its NUL) already reads as its integer prints: blanks,
// then an optional '-' and up to 18 digits without a leading zero ("-0" not), and its end. Its
// printed text, without padding, is then n bytes from text. Inline, and eight bytes at a time
// where the string has them: a key column's cells, blank-padded to the key width, come this way.
inline bool PrintedInteger(char const* s, uint64_t length, char const** text, uint64_t* n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t i = 0;
    bool blanks = true;
    for (; length - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (uint64_t other = w ^ (kOnes * ' ')) {
            // The lowest byte that is not a blank is the first one.
            i += uint64_t(__builtin_ctzll(other)) >> 3;
            blanks = false;
            break;
        }
    }
    if (blanks)
        while (i < length && s[i] == ' ') ++i;
    uint64_t const from = i;
    if (i < length && s[i] == '-') ++i;
    uint64_t const digits = i;
    uint64_t const count = length - digits;
    if (count == 0 || count > 18) return false;
    if (length >= 8 && count <= 8) {
        // The last eight bytes, those before the digits read as '0': every byte 0x30 to 0x39
        // (adding 6 carries a byte's low half into its high half only from 0x3A on).
        uint64_t w;
        std::memcpy(&w, s + length - 8, 8);
        uint64_t const mine = ~uint64_t(0) << (8 * (8 - count));
        w = (w & mine) | (kOnes * '0' & ~mine);
        if ((w & kOnes * 0xF0) != kOnes * '0' || ((w + kOnes * 6) & kOnes * 0xF0) != kOnes * '0') return false;
    } else {
        for (uint64_t j = digits; j < length; ++j)
            if (s[j] < '0' || s[j] > '9') return false;
    }
    // The reader goes on to the NUL: a byte before it would be read too.
    if (s[length] != '\0' || (s[digits] == '0' && (count > 1 || digits != from))) return false;
    *text = s + from;
    *n = length - from;
    return true;
}

// The first and the last sizeof(Word) bytes of n (n at least that, at most twice that), which
// together cover all n.
template <typename Word>
inline void CopyEnds(char* to, char const* from, size_t n) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies n bytes between places that do not overlap. The texts of cells are mostly a few bytes,
// which cost less copied here than through a call.
inline void CopyBytes(char* to, char const* from, size_t n) {
    if (n > 16)
        std::memcpy(to, from, n);
    else if (n >= 8)
        CopyEnds<uint64_t>(to, from, n);
    else if (n >= 4)
        CopyEnds<uint32_t>(to, from, n);
    else
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
}
}  // namespace ovql

// The data columns' cells as tagged items in the file's record buffer, zero-filled after the
// items; the bytes used go to file->used. False after 1020 or 1014, the buffer's record not
// written anywhere.
bool MapPhysFieldsToRecord(OVQL_QUERY* query, PhysTable* table, OvqlFile* file);
// The record number a direct table's key text names: digits between blanks, at most INT_MAX.
bool _ovql_RecordNumber(char const* key, int* recnum);
// The last record number a direct file can count: the one above it is where a scan stops.
constexpr int kOvqlLastRecord = INT_MAX - 1;
// Whether a direct table can store a record under key, a whole number: record numbers run from
// 1 to kOvqlLastRecord. False after 1015 naming the rule; true for every other table and for a
// key that is no whole number (the write refuses it in its own words).
bool _ovql_DirectKeyFits(OVQL_QUERY* query, Table* table, char const* key);
// The values a table's key text holds, as a message shows them: each key column's part of the
// text without the blanks that pad it, the parts in key order joined by ", ".
std::string _ovql_KeyValues(PhysTable const* table, char const* key);
// Writes the file's record buffer under key (copied into the file's key buffer); a direct file
// takes the key as its record number, which must be a whole number in a record number's range.
// False after 1015.
// The channel's code for an adding write that meets a record under its key.
constexpr int kOvqlKeyTaken = 1058;
bool WriteRecord(OVQL_QUERY* query, Table* table, OvqlFile* file, char const* key);
// WriteRecord of a record that must be new: written only when no record holds the key, the look
// and the write one step for every other writer. False with *taken and nothing recorded when a
// record holds the key; false after 1015 when the write fails otherwise.
bool AddRecord(OVQL_QUERY* query, Table* table, OvqlFile* file, char const* key, bool* taken);
