// The support library's probe of a file name, for callers above the channel layer: whether a
// Gemlo name exists and, when it does, its organisation with its record and key lengths.
#pragma once

#include <cstdint>

extern "C" {

struct OvLocation {
    int16_t org;      // t_FileOrg: 2 keyed, 8 direct, 64 folder, 128 library, ...
    uint16_t reclen;  // bytes of a record; 0 for organisations without records
    uint16_t keylen;  // bytes of a key; 0 for organisations without keys
};

// Fills work and returns it when path names an existing file, else returns null. status, when
// given, receives the probe's code: 0 found, 2 not found, else the error that stopped it.
OvLocation* _locate(char const* path, OvLocation* work, int16_t* status);
}
