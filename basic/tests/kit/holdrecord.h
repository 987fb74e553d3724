// A forked holder of one record of a keyed file (4-byte keys), for kit programs that show how a
// statement meets a record another process has locked.
#pragma once

#include <unistd.h>

#include <string>

#include "core/channel.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/tests/holder.h"

namespace kit {

inline Holder* HoldRecord(const char* name, const char* key, int holdMs) {
    std::string k(key);
    k.resize(4, '\0');
    return new Holder(
        [name, k] {
            try {
                if (t_Open(20, name, DEV_DISK, ORG_KEYED, ACC_READWRITE, 0) != 1) ::_exit(3);
            } catch (int) {
                ::_exit(3);
            }
            char buf[80];
            if (readk(t_GetFile(20), k.data(), buf) <= 0) ::_exit(3);
        },
        holdMs);
}

}  // namespace kit
