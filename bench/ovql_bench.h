// What the query engine's benchmarks share: an account of their own with a database on its
// drive s, and the line that reports ours beside the peer.
#pragma once

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "core/init.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"

namespace ovbench {

inline void WriteText(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Starts the system as the account ovbench (made under /home, which the sandbox keeps private).
inline void StartAccount(char const* program) {
    mkdir("/home/system", 0755);
    mkdir("/home/system/disks", 0755);
    mkdir("/home/system/disks/s", 0755);
    mkdir("/home/system/disks/s/ovrin", 0755);
    mkdir("/home/system/disks/s/ovrin/config", 0755);
    WriteText("/home/system/disks/s/ovrin/config/account.ini", "[system]\nb_uid = 1\n[ovbench]\nb_uid = 101\n");
    mkdir("/home/ovbench", 0755);
    setenv("b_account", "ovbench", 1);
    static std::string name;
    name = program;
    char* argv[] = {name.data(), nullptr};
    ovrin::t_Init(1, argv, 1, false);
}

// Starts the system as the account ovbench and writes the database's schema file on its drive s.
inline void StartWithDatabase(char const* program, char const* database, std::string const& schema) {
    StartAccount(program);
    mkdir("/home/ovbench/disks/s/ovql", 0755);
    WriteText(std::string("/home/ovbench/disks/s/ovql/") + database + ".schema", schema);
}

// StartWithDatabase, then a handle on the database with drive s the working directory; null
// when the database cannot be loaded.
inline OVQL* OpenDatabase(char const* program, char const* database, std::string const& schema) {
    StartWithDatabase(program, database, schema);
    if (chdir("/home/ovbench/disks/s") != 0) return nullptr;
    setenv("PWD", "/home/ovbench/disks/s", 1);
    OVQL* h = ovql_init(nullptr);
    if (h && ovql_select_db(h, database) != 0) {
        std::fprintf(stderr, "%s: %s\n", program, ovql_error(h));
        return nullptr;
    }
    return h;
}

// Makes a table's keyed file anew and writes rows 0 .. rows - 1 through the engine's encoders;
// values gives a row's column texts in field order (the key column first). False with the
// handle's message, or the file's name, on a failure.
inline bool FillTable(OVQL* h, char const* table, char const* file, int reclen, int keylen, int rows,
                      std::function<void(int, std::vector<std::string>&)> const& values) {
    ovrin::OVFILE* f = ovrin::fcreate(file, "i+", reclen, keylen, 0);
    if (!f) return false;
    ovrin::fclose(f);
    auto* q = static_cast<OVQL_QUERY*>(OvqlCalloc(1, sizeof(OVQL_QUERY)));
    q->ovql = h;
    q->type = QUERY_INSERT;
    Table* t = q->tables.Add();
    t->name = strdup(table);
    t->ptable = _ovql_FindPhysTable(h, table);
    t->write = 1;
    bool ok = t->ptable && _ovql_OpenDatabase(q);
    std::vector<std::string> texts;
    for (int k = 0; ok && k < rows; ++k) {
        PhysTable* pt = t->ptable;
        values(k, texts);
        for (uint32_t i = 1; ok && i < pt->fields.count && i <= texts.size(); ++i) {
            Constant v{};
            v.type = CONST_STRING;
            v.s = texts[i - 1].data();
            v.length = texts[i - 1].size();
            ok = _ovql_UpdField(q, &v, &pt->fields[i], QUERY_INSERT);
        }
        std::memset(t->file->key, ' ', pt->keylen);
        t->file->key[pt->keylen] = '\0';
        ok = ok && CopyPhysFieldToKeyBuffer(q, t->file->key, &pt->fields[1], &pt->fields[1]) &&
             MapPhysFieldsToRecord(q, pt, t->file) && WriteRecord(q, t, t->file, t->file->key);
    }
    _ovql_CloseDatabase(q);
    _ovql_FreeQuery(q);
    return ok;
}

// The machine's load over the last minute, printed beside the figures.
inline double LoadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

inline void Report(char const* what, char const* unit, double amount, std::vector<double> const& ours,
                   std::vector<double> const& peer) {
    std::printf("%s\n  ours %.1f %s, peer %.1f %s (min); ratio = peer time / our time: min %.2f, median %.2f\n", what,
                amount / Min(ours), unit, amount / Min(peer), unit, Min(peer) / Min(ours),
                Median(peer) / Median(ours));
}

// Ours beside the floor of the line: floor time / our time, 0.67 or more when ours is within
// 1.5 times the floor.
inline void ReportFloor(char const* what, char const* unit, double amount, std::vector<double> const& ours,
                        std::vector<double> const& floor) {
    std::printf("%s\n  ours %.1f %s, floor %.1f %s (min); ratio = floor time / our time: min %.2f, median %.2f "
                "(within 1.5x: 0.67)\n",
                what, amount / Min(ours), unit, amount / Min(floor), unit, Min(floor) / Min(ours),
                Median(floor) / Median(ours));
}

}  // namespace ovbench
