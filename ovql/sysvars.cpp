// The system variables: one process-wide table of named texts holding the engine's switches,
// the library's start time and the user variables of SET. Names are kept without their leading
// at-signs and compared without case, so "@@unique_checks", "@UNIQUE_CHECKS" and
// "unique_checks" are one variable.
#include <strings.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovql/engine.h"

namespace {

// Keeps the variables in one growing array that is searched from the front, so they stay in the
// order they were first set. Values are held as text, and the getters convert them on each read.
// All writes, the defaults included, go through _ovql_SetSystemVar, which owns the copies it
// stores. A returned entry may move when the array grows, and its text lasts until that variable
// is set again or the table is freed.
constexpr uint32_t kGrowth = 16;

SystemVar* gVars = nullptr;
uint32_t gCount = 0;
uint32_t gCapacity = 0;
// Bumped by every change of the table, so what was read from it can be kept until then.
uint64_t gChanges = 0;

char const* Bare(char const* name) {
    if (!name) return "";
    while (*name == '@') ++name;
    return name;
}

SystemVar* Find(char const* name) {
    name = Bare(name);
    for (uint32_t i = 0; i < gCount; ++i)
        if (strcasecmp(gVars[i].name, name) == 0) return &gVars[i];
    return nullptr;
}

bool Grow() {
    // The result goes into a local first, so a failed growth leaves the table and its capacity as
    // they were.
    auto* grown = static_cast<SystemVar*>(OvqlRealloc(gVars, (gCapacity + kGrowth) * sizeof(SystemVar)));
    if (!grown) return false;
    std::memset(grown + gCapacity, 0, kGrowth * sizeof(SystemVar));
    gVars = grown;
    gCapacity += kGrowth;
    return true;
}

}  // namespace

bool _ovql_InitSystemVars() {
    if (gVars) return true;
    if (!Grow()) return false;
    timeval now{};
    gettimeofday(&now, nullptr);
    // Seconds with a fraction: 5 s and 250000 µs give 5.25.
    ovql_number start = ovql_number(now.tv_sec) + ovql_number(now.tv_usec) / ovql_number(1000000);
    char text[22];
    ovql::FormatNumber(text, sizeof text, OVQL_FMT_G14, start);
    if (!_ovql_SetSystemVar("UNIQUE_CHECKS", "1") || !_ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1") ||
        !_ovql_SetSystemVar("LARGE_STRINGS_ALLOC", "1000") || !_ovql_SetSystemVar("CURRENT_TIMESTAMP", text) ||
        !_ovql_SetSystemVar("LOCALTIME", text)) {
        _ovql_FreeSystemVars();
        return false;
    }
    return true;
}

void _ovql_FreeSystemVars() {
    for (uint32_t i = 0; i < gCount; ++i) {
        std::free(gVars[i].name);
        std::free(gVars[i].value);
    }
    std::free(gVars);
    gVars = nullptr;
    gCount = gCapacity = 0;
    ++gChanges;
}

SystemVar* _ovql_SetSystemVar(char const* name, char const* value) {
    // Counted even if the set then fails, which costs _ovql_GetChecks no more than one needless
    // reread.
    ++gChanges;
    if (SystemVar* v = Find(name)) {
        // Copied before the old text is freed, because value may be that very text, as when
        // _ovql_CopySystemVar names one variable twice.
        char* copy = OvqlStrdup(value);
        if (!copy) return nullptr;
        std::free(v->value);
        v->value = copy;
        return v;
    }
    if (gCount == gCapacity && !Grow()) return nullptr;
    char* n = OvqlStrdup(Bare(name));
    char* v = n ? OvqlStrdup(value) : nullptr;
    if (!v) {
        std::free(n);
        return nullptr;
    }
    gVars[gCount] = {n, v};
    return &gVars[gCount++];
}

SystemVar* _ovql_CopySystemVar(char const* target, char const* source) {
    // An unknown source reads as "", so the target is then created or overwritten with an empty
    // text.
    return _ovql_SetSystemVar(target, _ovql_GetSystemString(source));
}

long _ovql_GetSystemInteger(char const* name) {
    SystemVar* v = Find(name);
    // Reads leading digits only: "12abc" gives 12, while "ON" gives 0, the same as an unknown
    // name.
    return v ? std::strtol(v->value, nullptr, 10) : 0;
}

void _ovql_GetChecks(uint8_t* fk_checks, uint8_t* unique_checks) {
    // Starts at a count that gChanges does not hold at first, so the first call reads the table.
    static uint64_t read_at = ~uint64_t(0);
    static uint8_t fk = 0, unique = 0;
    if (read_at != gChanges) {
        fk = _ovql_GetSystemInteger("FOREIGN_KEY_CHECKS") != 0;
        unique = _ovql_GetSystemInteger("UNIQUE_CHECKS") != 0;
        read_at = gChanges;
    }
    *fk_checks = fk;
    *unique_checks = unique;
}

ovql_number _ovql_GetSystemDouble(char const* name) {
    SystemVar* v = Find(name);
    return v ? ovql::ReadNumber(v->value) : ovql_number(0);
}

char const* _ovql_GetSystemString(char const* name) {
    SystemVar* v = Find(name);
    return v ? v->value : "";
}

int _ovql_ShowSystemVariables() {
    for (uint32_t i = 0; i < gCount; ++i) std::printf("%s = '%s'\n", gVars[i].name, gVars[i].value);
    std::fflush(stdout);
    return kOvqlDone;
}
