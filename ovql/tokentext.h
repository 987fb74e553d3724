// The current token as a parser's handlers read it: a NUL-terminated copy in room kept from token
// to token, on the stack for the usual short ones. The query's token points here only while the
// parser runs; the holder takes it back when it goes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ovql/engine.h"

class OvqlTokenText {
public:
    explicit OvqlTokenText(OVQL_QUERY* q) : q_(q) {}
    OvqlTokenText(OvqlTokenText const&) = delete;
    OvqlTokenText& operator=(OvqlTokenText const&) = delete;
    ~OvqlTokenText() {
        if (Holds(q_->token)) q_->token = nullptr;
        std::free(big_);
    }
    // Whether text is this holder's copy, which must not be freed.
    bool Holds(char const* text) const { return text && (text == small_ || text == big_); }
    // The copy of n bytes at start; null when memory runs out.
    char* Hold(char const* start, uint64_t n) {
        char* room = small_;
        if (n >= sizeof small_) {
            if (n >= big_room_) {
                char* grown = static_cast<char*>(OvqlMalloc(n + 1));
                if (!grown) return nullptr;
                std::free(big_);
                big_ = grown;
                big_room_ = n + 1;
            }
            room = big_;
        }
        std::memcpy(room, start, n);
        room[n] = '\0';
        return room;
    }

private:
    OVQL_QUERY* q_;
    char small_[256];
    char* big_ = nullptr;
    uint64_t big_room_ = 0;
};
