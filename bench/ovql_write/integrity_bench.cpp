// Foreign keys and triggers through ovql_query beside SQLite (a file database with foreign_keys
// ON, journal and synchronous off) and MariaDB (InnoDB on a private server of its own, the log
// not flushed at each commit), in one run, interleaved round by round:
//   INSERT of 100 000 children in statements of 1 000 rows, each checked against its parent;
//   DELETE of 1 000 parents with 10 CASCADE children each (11 000 records a round);
//   10 000 single-row INSERTs each firing an AFTER INSERT trigger that writes an audit row.
// After each line every side's tables are counted and the figures must agree. The INSERT and the
// DELETE also run beside their floor (floor.h): per record its lock (a process lock on the
// record's bytes, as direct files take it), the positioned write of the record, the unlock, and
// the write of its index entry (a new entry of the ISAM library takes no lock; a deleted one is
// its closing byte), on files of the sizes of ours. It makes an
// account of its own under /home and a server under /tmp; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_integrity [rounds] [ours]
// ours: our side and the floor alone (no peer), to run under a profiler.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "bench/ovql_write/floor.h"
#include "bench/sqlite_peer.h"
#include "ovql/engine.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace {

constexpr int kParents = 1000;
constexpr int kChildren = 100000;   // 100 per parent
constexpr int kBatch = 1000;
constexpr int kDeleted = 1000;      // parents deleted, each with ten children
constexpr int kAudited = 10000;

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_integrity: %s\n", what.c_str());
    std::exit(1);
}

// Parents 1 .. 2 000; children 1 .. 100 000 under parents 1 001 .. 2 000 (100 each); the
// parents 1 .. 1 000 get ten children each (ids from 200 001) for the DELETE.
std::vector<std::string> ParentRows(char const* end) {
    std::vector<std::string> out;
    for (int from = 1; from <= 2 * kParents; from += kBatch) {
        std::string s = "INSERT INTO p (id, name) VALUES ";
        for (int i = from; i < from + kBatch; ++i) s += (i > from ? ", (" : "(") + std::to_string(i) + ", 'parent')";
        out.push_back(s + end);
    }
    return out;
}

std::vector<std::string> ChildRows(int first, int count, int per, int parent0, char const* end) {
    std::vector<std::string> out;
    for (int from = 0; from < count; from += kBatch) {
        std::string s = "INSERT INTO c (cid, pid, v) VALUES ";
        for (int i = from; i < from + kBatch && i < count; ++i)
            s += (i > from ? ", (" : "(") + std::to_string(first + i) + ", " + std::to_string(parent0 + i / per) +
                 ", " + std::to_string(i % 7) + ")";
        out.push_back(s + end);
    }
    return out;
}

struct Figures {
    long parents = -1, children = -1, audit = -1;
    bool operator==(Figures const& o) const {
        return parents == o.parents && children == o.children && audit == o.audit;
    }
    std::string Text() const {
        return std::to_string(parents) + " parents, " + std::to_string(children) + " children, " +
               std::to_string(audit) + " audit rows";
    }
};

// ---------------------------------------------------------------- ours

OVQL* g_ovql = nullptr;

void Ours(std::string const& sql) {
    if (ovql_query(g_ovql, sql.c_str()) != 0) Fail("ours: " + sql.substr(0, 80) + ": " + ovql_error(g_ovql));
}

long OurNumber(std::string const& sql) {
    Ours(sql);
    PhysValue* row = ovql_fetch_phys_row(g_ovql);
    if (!row) return 0;
    OVQL_QUERY* q = g_ovql->query;
    Constant const& c = row[q->fields.count + q->aggregates.count];
    if (c.type == CONST_INT || c.type == CONST_LONG) return long(c.l);
    if (c.type == CONST_DOUBLE) return long(ovql_number(c.d) + ovql_number(0.5));
    return 0;
}

Figures OurFigures() {
    return {OurNumber("SELECT COUNT(*) FROM p;"), OurNumber("SELECT COUNT(*) FROM c;"),
            OurNumber("SELECT COUNT(*) FROM audit;")};
}

// ---------------------------------------------------------------- the floor

constexpr char kDrive[] = "/home/ovbench/disks/s/";
constexpr off_t kHeader = 16;  // a direct file's header

// Record lengths of our direct files and the slot of our index file (entry and closing byte),
// learnt once the children are in.
off_t g_crec = 0, g_prec = 0, g_xslot = 0;

off_t DirectLength(std::string const& name) {
    unsigned char head[8] = {};
    int fd = ::open((kDrive + name).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    if (fd >= 0) ::close(fd);
    if (!ok) Fail("cannot read the header of " + name);
    return off_t(head[4] | head[5] << 8 | head[6] << 16 | head[7] << 24);
}

void LearnSizes() {
    g_crec = DirectLength("c.data.dir");
    g_prec = DirectLength("p.data.dir");
    g_xslot = ovfloor::Size(std::string(kDrive) + "fk_c.index.dat") / kChildren;
    if (g_crec < 1 || g_prec < 1 || g_xslot < 8) Fail("our files are not as expected");
}

struct FloorFiles {
    int parent = -1, child = -1, index = -1;
    FloorFiles() {
        parent = ovfloor::Make(std::string(kDrive) + "floor_p.dir", ovfloor::Size(std::string(kDrive) + "p.data.dir"));
        child = ovfloor::Make(std::string(kDrive) + "floor_c.dir", ovfloor::Size(std::string(kDrive) + "c.data.dir"));
        index = ovfloor::Make(std::string(kDrive) + "floor_x.dat", ovfloor::Size(std::string(kDrive) + "fk_c.index.dat"));
    }
    ~FloorFiles() {
        for (int fd : {parent, child, index}) ::close(fd);
    }
};

std::string Filled(off_t size, int i, char tag) {
    std::string s(size_t(size), tag);
    std::string n = std::to_string(i);
    s.replace(0, std::min(n.size(), s.size()), n.substr(0, s.size()));
    return s;
}

// The INSERT's floor: each child written under its lock, then its index entry.
double FloorInsert() {
    FloorFiles f;
    std::string records, entries;
    for (int i = 1; i <= kChildren; ++i) {
        records += Filled(g_crec, i, 'c');
        entries += Filled(g_xslot, i, 'x');
    }
    double t = ovbench::Seconds([&] {
        for (int i = 1; i <= kChildren; ++i) {
            off_t at = kHeader + off_t(i - 1) * g_crec;
            ovfloor::DirectLock(f.child, at, g_crec, F_WRLCK);
            ovfloor::Put(f.child, records.data() + size_t(i - 1) * size_t(g_crec), size_t(g_crec), at);
            ovfloor::DirectLock(f.child, at, g_crec, F_UNLCK);
            ovfloor::Put(f.index, entries.data() + size_t(i - 1) * size_t(g_xslot), size_t(g_xslot),
                         off_t(i - 1) * g_xslot);
        }
    });
    ovfloor::Check(f.child, kHeader, records, "child file");
    ovfloor::Check(f.index, 0, entries, "index file");
    return t;
}

// The DELETE's floor: each parent's ten children, every one cleared under its lock with the
// closing byte of its index entry, then the parent cleared under its lock.
double FloorDelete() {
    FloorFiles f;
    std::string parents(size_t(g_prec) * kDeleted, 'p'), children(size_t(g_crec) * 10 * kDeleted, 'c');
    ovfloor::Put(f.parent, parents.data(), parents.size(), kHeader);
    ovfloor::Put(f.child, children.data(), children.size(), kHeader + off_t(kChildren) * g_crec);
    std::string closing(1, '\n');
    for (int k = 0; k < 10 * kDeleted; ++k) ovfloor::Put(f.index, closing.data(), 1, off_t(k + 1) * g_xslot - 1);
    std::string zero(size_t(std::max(g_prec, g_crec)), '\0');
    double t = ovbench::Seconds([&] {
        for (int p = 0; p < kDeleted; ++p) {
            for (int j = 0; j < 10; ++j) {
                int k = p * 10 + j;
                off_t at = kHeader + off_t(kChildren + k) * g_crec;
                ovfloor::DirectLock(f.child, at, g_crec, F_WRLCK);
                ovfloor::Put(f.child, zero.data(), size_t(g_crec), at);
                ovfloor::Put(f.index, zero.data(), 1, off_t(k + 1) * g_xslot - 1);
                ovfloor::DirectLock(f.child, at, g_crec, F_UNLCK);
            }
            off_t at = kHeader + off_t(p) * g_prec;
            ovfloor::DirectLock(f.parent, at, g_prec, F_WRLCK);
            ovfloor::Put(f.parent, zero.data(), size_t(g_prec), at);
            ovfloor::DirectLock(f.parent, at, g_prec, F_UNLCK);
        }
    });
    ovfloor::Check(f.parent, kHeader, std::string(parents.size(), '\0'), "parent file");
    ovfloor::Check(f.child, kHeader + off_t(kChildren) * g_crec, std::string(children.size(), '\0'), "child file");
    for (int k = 0; k < 10 * kDeleted; ++k) ovfloor::Check(f.index, off_t(k + 1) * g_xslot - 1, std::string(1, '\0'), "index file");
    return t;
}

// ---------------------------------------------------------------- SQLite

sqlite3* g_lite = nullptr;

void Lite(std::string const& sql) { ovbench::LiteRun(g_lite, sql, "bench_ovql_integrity"); }

long LiteNumber(std::string const& sql) { return ovbench::LiteNumber(g_lite, sql, "bench_ovql_integrity"); }

Figures LiteFigures() {
    return {LiteNumber("SELECT COUNT(*) FROM p;"), LiteNumber("SELECT COUNT(*) FROM c;"),
            LiteNumber("SELECT COUNT(*) FROM audit;")};
}

#ifdef OV_BENCH_MARIADB
using ovbench::MariaNumber;

Figures MariaFigures() {
    return {MariaNumber("SELECT COUNT(*) FROM p"), MariaNumber("SELECT COUNT(*) FROM c"),
            MariaNumber("SELECT COUNT(*) FROM audit")};
}
#endif

struct Side {
    char const* name;
    std::function<void(std::string const&)> run;
    std::function<Figures()> figures;
    std::vector<std::string> empty = {}, parents = {}, children = {}, doomed = {}, audited = {};
    std::string remove = {};
};

struct Line {
    char const* what;
    double amount;
    char const* unit;
    std::vector<std::vector<double>> times;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) rounds = 1;
    ovbench::StartWithDatabase("bench_ovql_integrity", "ibench", "base ibench\n\n");
    if (chdir("/home/ovbench/disks/s") != 0) Fail("no drive s");
    setenv("PWD", "/home/ovbench/disks/s", 1);
    g_ovql = ovql_init(nullptr);
    if (!g_ovql || ovql_select_db(g_ovql, "ibench") != 0) Fail("no database");
    Ours("CREATE TABLE p (id INT NOT NULL, name CHAR(10), PRIMARY KEY (id));");
    Ours("CREATE TABLE c (cid INT NOT NULL, pid INT, v INT, PRIMARY KEY (cid),"
         " CONSTRAINT fk_c FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE ON UPDATE CASCADE);");
    Ours("CREATE TABLE audit (id INT NOT NULL AUTO_INCREMENT, what CHAR(8), who INT, PRIMARY KEY (id));");
    Ours("CREATE TRIGGER c_audit AFTER INSERT ON c FOR EACH ROW INSERT INTO audit (what, who) VALUES ('c', new.cid);");

    std::string lite = "/tmp/ovbenchintegrity.sqlite";
    ::unlink(lite.c_str());
    if (sqlite3_open(lite.c_str(), &g_lite) != SQLITE_OK) Fail("SQLite cannot open its file");
    Lite("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA foreign_keys = ON;"
         "CREATE TABLE p (id INTEGER PRIMARY KEY, name CHAR(10));"
         "CREATE TABLE c (cid INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id) ON DELETE CASCADE ON UPDATE "
         "CASCADE, v INTEGER);"
         "CREATE INDEX fk_c ON c (pid);"
         "CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, what CHAR(8), who INTEGER);"
         "CREATE TABLE trig (flag INTEGER);");

    std::vector<Side> sides;
    bool alone = argc > 2 && std::strcmp(argv[2], "ours") == 0;
    sides.push_back({"ours", Ours, OurFigures});
    if (!alone) sides.push_back({"SQLite", Lite, LiteFigures});
#ifdef OV_BENCH_MARIADB
    if (!alone) {
    ovbench::MariaStart("bench_ovql_integrity", "/tmp/ovbenchintegrity", "ibench");
    ovbench::MariaRun("SET GLOBAL innodb_flush_log_at_trx_commit = 0");
    ovbench::MariaRun("CREATE TABLE p (id INT PRIMARY KEY, name CHAR(10)) ENGINE=InnoDB");
    ovbench::MariaRun("CREATE TABLE c (cid INT PRIMARY KEY, pid INT, v INT, CONSTRAINT fk_c FOREIGN KEY (pid) "
                      "REFERENCES p (id) ON DELETE CASCADE ON UPDATE CASCADE) ENGINE=InnoDB");
    ovbench::MariaRun("CREATE TABLE audit (id INT AUTO_INCREMENT PRIMARY KEY, what CHAR(8), who INT) ENGINE=InnoDB");
    sides.push_back({"MariaDB", ovbench::MariaRun, MariaFigures});
    }
#endif
    for (size_t s = 0; s < sides.size(); ++s) {
        Side& side = sides[s];
        bool maria = s == 2;
        char const* end = maria ? "" : ";";
        side.empty = {std::string("DELETE FROM audit") + end, std::string("DELETE FROM c") + end,
                      std::string("DELETE FROM p") + end};
        side.parents = ParentRows(end);
        side.children = ChildRows(1, kChildren, 100, kParents + 1, end);
        side.doomed = ChildRows(200001, 10 * kDeleted, 10, 1, end);
        side.remove = "DELETE FROM p WHERE id <= " + std::to_string(kDeleted) + end;
        for (int i = 0; i < kAudited; ++i)
            side.audited.push_back("INSERT INTO c (cid, pid, v) VALUES (" + std::to_string(300001 + i) + ", " +
                                   std::to_string(kParents + 1 + i % kParents) + ", 1)" + end);
    }

    std::vector<Line> lines = {
        {"INSERT of 100 000 children checked against their parent, 1 000 a statement", double(kChildren),
         "k rows/s", {}},
        {"DELETE of 1 000 parents with 10 CASCADE children each", double(kDeleted * 11), "k rows/s", {}},
        {"10 000 single-row INSERTs firing an AFTER INSERT audit trigger", double(kAudited), "k statements/s", {}},
    };
    for (Line& l : lines) l.times.resize(sides.size());
    std::vector<double> floors[2];

    for (int r = 0; r < rounds; ++r) {
        for (size_t s = 0; s < sides.size(); ++s) {
            Side& side = sides[s];
            bool lite_side = s == 1;
            // The trigger is ours from the start; the peers get theirs for the last line only.
            if (lite_side) Lite("DROP TRIGGER IF EXISTS c_audit;");
#ifdef OV_BENCH_MARIADB
            if (s == 2) ovbench::MariaRun("DROP TRIGGER IF EXISTS c_audit");
#endif
            if (s == 0) Ours("DROP TRIGGER IF EXISTS c_audit;");
            for (auto const& sql : side.empty) side.run(sql);
            for (auto const& sql : side.parents) side.run(sql);
            auto timed = [&](size_t line, Figures const& want, std::function<void()> const& work) {
                lines[line].times[s].push_back(ovbench::Seconds(work));
                if (s == 0 && line == 0 && g_crec == 0) LearnSizes();
                Figures got = side.figures();
                if (!(got == want))
                    Fail(std::string(side.name) + ", " + lines[line].what + ": " + got.Text() + ", expected " + want.Text());
            };
            timed(0, {2 * kParents, kChildren, 0}, [&] { for (auto const& sql : side.children) side.run(sql); });
            for (auto const& sql : side.doomed) side.run(sql);
            timed(1, {kParents, kChildren, 0}, [&] { side.run(side.remove); });
            if (s == 0)
                Ours("CREATE TRIGGER c_audit AFTER INSERT ON c FOR EACH ROW INSERT INTO audit (what, who) VALUES "
                     "('c', new.cid);");
            if (lite_side)
                Lite("CREATE TRIGGER c_audit AFTER INSERT ON c FOR EACH ROW BEGIN INSERT INTO audit (what, who) "
                     "VALUES ('c', NEW.cid); END;");
#ifdef OV_BENCH_MARIADB
            if (s == 2)
                ovbench::MariaRun("CREATE TRIGGER c_audit AFTER INSERT ON c FOR EACH ROW INSERT INTO audit (what, who) "
                                  "VALUES ('c', NEW.cid)");
#endif
            timed(2, {kParents, kChildren + kAudited, kAudited},
                  [&] { for (auto const& sql : side.audited) side.run(sql); });
        }
        floors[0].push_back(FloorInsert());
        floors[1].push_back(FloorDelete());
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("bench_ovql_integrity: %d rounds, load average %.1f %.1f %.1f\n", rounds, load[0], load[1], load[2]);
    for (size_t i = 0; i < lines.size(); ++i) {
        Line const& l = lines[i];
        double scale = std::strncmp(l.unit, "k ", 2) == 0 ? 1e3 : 1.0;
        if (alone) std::printf("%s: ours %.1f %s (min)\n", l.what, l.amount / scale / ovbench::Min(l.times[0]), l.unit);
        for (size_t s = 1; s < sides.size(); ++s) {
            char what[300];
            std::snprintf(what, sizeof what, "%s, beside %s:", l.what, sides[s].name);
            ovbench::Report(what, l.unit, l.amount / scale, l.times[0], l.times[s]);
        }
        if (i < 2) {
            char what[300];
            std::snprintf(what, sizeof what, "%s, beside its floor:", l.what);
            ovbench::ReportFloor(what, l.unit, l.amount / scale, l.times[0], floors[i]);
        }
    }
#ifdef OV_BENCH_MARIADB
    if (!alone) ovbench::MariaStop();
#else
    std::printf("MariaDB lines left out: built without libmariadb\n");
#endif
    sqlite3_close(g_lite);
    ovql_close(g_ovql);
    return 0;
}
