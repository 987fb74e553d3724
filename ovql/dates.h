// Dates and times of the engine. The SQL types DATE, TIME, DATETIME and TIMESTAMP are kept as
// numbers (DATE as year * 512 + month * 32 + day, TIME as signed seconds, DATETIME and TIMESTAMP
// as seconds since 1970 of the local time); the date forms DATE4 to DATEDAYS are kept as texts in
// the layout of the older system. Nothing here records an error: the storing functions say
// "invalid" through their result and the display functions give an empty text. Every output is
// bounded by the buffer size given and ends with a NUL when size is not 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovql/engine.h"

// Text to stored number. DATE and TIME give 0 for a value they refuse; a DATETIME or TIMESTAMP
// text is taken as local time and normalised the way mktime does.
ovql_number _ovql_dbl_storage_sdate(char const* text);
ovql_number _ovql_dbl_storage_time(char const* text);
ovql_number _ovql_dbl_storage_timestamp(char const* text);

// The stored text of the column's date form for a value (a day number, or a text read by its
// shape) and true; for a value that names no date the column can hold, the value as text (for
// the 1016 message) and false.
bool _ovql_str_storage_date(char* buffer, size_t size, Constant const* value, PhysField const* column);

// Stored value to display text; each returns the length written.
size_t _ovql_str_display_sdate(char* buffer, size_t size, ovql_number value);
size_t _ovql_str_display_time(char* buffer, size_t size, ovql_number value, unsigned decimals);
size_t _ovql_str_display_timestamp(char* buffer, size_t size, ovql_number value, unsigned decimals);
size_t _ovql_str_display_date(char* buffer, size_t size, char const* stored, enum_field_types type);

// Day numbers of the date forms: 1900-01-01 is day 1. The date of a day number that lies before
// it has a day of 0 or below, which no validity test passes.
int64_t _ovql_DayNumber(int year, int month, int day);
void _ovql_DayDate(int64_t number, int* year, int* month, int* day);
// A valid date of the date forms (years 1900 to 9999); DATE values take years from 1000.
bool _ovql_ValidDate(int year, int month, int day, int first_year = 1900);
// A number truncated toward zero, clamped to the 64-bit range (a not-a-number gives 0), so that
// no stored value reaches an undefined conversion.
int64_t _ovql_WholeNumber(ovql_number v);
// DATE, TIME, DATETIME and TIMESTAMP: the kinds whose numbers show as dates and times.
inline bool _ovql_DateOrTime(enum_field_types type) {
    return type == OVQL_TYPE_DATE || type == OVQL_TYPE_TIME || type == OVQL_TYPE_DATETIME || type == OVQL_TYPE_TIMESTAMP;
}
