// The query shell's own share of a batch: ovql reading 10^6 "COMMIT;" lines from a file
// beside the sqlite3 shell reading 10^6 ";" lines into an in-memory database. Both statements
// do nothing, so the figure is reading, splitting and handing statements on. A last line that
// answers (an error line from ovql, "1" from sqlite3) shows each ran to the end.
//
// A batch: 20 000 INSERTs into a keyed table with an index, then 20 000 point SELECTs, by
// `ovql -f -` beside `sqlite3 db` (a WITHOUT ROWID table, the same index, journal and synchronous
// off) and `mariadb db` (InnoDB on a private server of the benchmark's own, the log not flushed
// at each commit), each table emptied before its round; every side must print every selected row
// and reach its last, answering line. It makes an account of its own under /home and a server
// under /tmp; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_shell [dir]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "bench/rounds.h"
#include "core/byname.h"
#include "core/stdio.h"
#include "ovql/engine.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace {

constexpr long kLines = 1000000;
constexpr int kRounds = 5;

std::string Read(std::string const& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Write(std::string const& path, std::string const& line, std::string const& last) {
    std::ofstream f(path);
    for (long i = 0; i < kLines; ++i) f << line << '\n';
    f << last << '\n';
}

// The exit status of a shell command; -1 when it did not end by itself.
int Status(std::string const& command) {
    int s = std::system(command.c_str());
    return s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// status: what the command must end with; ovql's runs end with 1, their last line failing on
// purpose.
double Time(std::string const& command, std::string const& out, std::string const& expected, int status = 0) {
    double t = ovbench::Seconds([&] {
        if (Status(command) != status) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
    std::string got = Read(out);
    if (got.rfind(expected, 0) != 0) {
        std::fprintf(stderr, "%s gave:\n%s\n", command.c_str(), got.c_str());
        std::exit(1);
    }
    return t;
}

constexpr int kBatch = 20000;
constexpr int kBatchRounds = 3;

// How often text occurs in the file.
long Count(std::string const& path, std::string const& text) {
    std::string all = Read(path);
    long n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

// The batch's statements, each on a line; end follows them.
void WriteBatch(std::string const& path, std::string const& head, char const* end, std::string const& last) {
    std::ofstream f(path);
    f << head;
    char line[160];
    for (int i = 1; i <= kBatch; ++i) {
        std::snprintf(line, sizeof line, "INSERT INTO t (id, name, city) VALUES (%d, 'nm%d', 'city %d')%s\n", i, i,
                      i % 50, end);
        f << line;
    }
    for (int i = 1; i <= kBatch; ++i) {
        std::snprintf(line, sizeof line, "SELECT name FROM t WHERE id = %d%s\n", (i * 7919) % kBatch + 1, end);
        f << line;
    }
    f << last << '\n';
}

// rows: the rows the side must print, or -1 when its row printer shows none.
double TimeBatch(char const* who, std::string const& command, std::string const& out, std::string const& last,
                 long expect = kBatch, int status = 0) {
    double t = ovbench::Seconds([&] {
        if (Status(command) != status) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
    long rows = Count(out, "nm");
    if ((expect >= 0 && rows != expect) || Read(out).find(last) == std::string::npos) {
        std::string got = Read(out);
        std::fprintf(stderr, "%s printed %ld rows of %d, or not its last line:\n%s\n", who, rows, kBatch,
                     got.substr(0, 600).c_str());
        std::exit(1);
    }
    return t;
}

// The batch beside sqlite3 and MariaDB.
void Batch(std::string const& dir) {
    ovbench::StartWithDatabase("bench_ovql_shell", "sbench",
                               "base sbench\n"
                               "table\tt\tstab\n"
                               "key\tid\tINTEGER(8)\tNOT NULL\tNULL\tid\n"
                               "data\tname\tVARCHAR(30)\tNULL\tNULL\tname\n"
                               "data\tcity\tCHAR(20)\tNULL\tNULL\tcity\n"
                               "index\tt_city\tstcity\tcity\tid\n");
    std::string disk = "/home/ovbench/disks/s";
    if (chdir(disk.c_str()) != 0) std::exit(1);
    setenv("PWD", disk.c_str(), 1);
    std::string ours = dir + "/batch.ovql", lite = dir + "/batch.sqlite", maria = dir + "/batch.mariadb";
    std::string out = dir + "/batch.out", db = dir + "/batch.db";
    WriteBatch(ours, "USE sbench;\n", ";", "FROB;");
    WriteBatch(lite, "PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n", ";", "SELECT 'last';");
    WriteBatch(maria, "", ";", "SELECT 'last';");
    std::string schema = "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), city CHAR(20)";
#ifdef OV_BENCH_MARIADB
    std::string server = "/tmp/ovbenchshell";
    ovbench::MariaStart("bench_ovql_shell", server, "sbench");
    ovbench::MariaRun("SET GLOBAL innodb_flush_log_at_trx_commit = 0");
    ovbench::MariaRun(schema + ", INDEX t_city (city)) ENGINE=InnoDB");
#endif
    std::vector<double> tOurs, tLite, tMaria;
    OVQL* h = ovql_init(nullptr);
    for (int r = 0; r < kBatchRounds; ++r) {
        // Made in the first round, emptied in the others.
        if (r == 0) {
            ovrin::OVFILE* t = ovrin::fcreate("stab", "i+", 64, 8, 0);
            ovrin::OVFILE* x = ovrin::fcreate("stcity", "i+", 11, 28, 0);
            if (t) ovrin::fclose(t);
            if (x) ovrin::fclose(x);
        }
        if (ovrin::fclear("stab") != 0 || ovrin::fclear("stcity") != 0) {
            std::fprintf(stderr, "the table files cannot be made\n");
            std::exit(1);
        }
        // The shell shows no rows until it has its table printer: the table is read back instead.
        tOurs.push_back(TimeBatch("ovql", "cd " + disk + " && " + OVQL_PROGRAM + " -f - < " + ours + " > " + out, out,
                                  "error 1000, Syntax error FROB", -1, 1));
        PhysValue* count = nullptr;
        if (!h || ovql_select_db(h, "sbench") != 0 || ovql_query(h, "SELECT COUNT(*) FROM t;") != 0 ||
            !(count = ovql_fetch_phys_row(h)) || count[h->query->fields.count].type != CONST_DOUBLE ||
            count[h->query->fields.count].d != ovql_number(kBatch)) {
            std::fprintf(stderr, "ovql left the table without its %d rows\n", kBatch);
            std::exit(1);
        }
        std::remove(db.c_str());
        std::string make = std::string(SQLITE3_PROGRAM) + " " + db + " '" + schema +
                           ") WITHOUT ROWID; CREATE INDEX t_city ON t(city);'";
        if (std::system(make.c_str()) != 0) std::exit(1);
        tLite.push_back(TimeBatch("sqlite3", std::string(SQLITE3_PROGRAM) + " " + db + " < " + lite + " > " + out, out,
                                  "last"));
#ifdef OV_BENCH_MARIADB
        ovbench::MariaRun("TRUNCATE TABLE t");
        tMaria.push_back(TimeBatch("mariadb", "mariadb --socket=" + server + "/mysqld.sock -uroot sbench < " + maria +
                                                  " > " + out,
                                   out, "last"));
#endif
    }
    double statements = 2.0 * kBatch / 1e3;
    auto report = [&](char const* peer, std::vector<double> const& times) {
        std::printf("batch of %d INSERTs and %d point SELECTs, ovql -f beside %s\n", kBatch, kBatch, peer);
        std::printf("  ours %.1f k statements/s, peer %.1f k statements/s (min); ratio = peer time / our time: min "
                    "%.2f, median %.2f\n",
                    statements / ovbench::Min(tOurs), statements / ovbench::Min(times),
                    ovbench::Min(times) / ovbench::Min(tOurs), ovbench::Median(times) / ovbench::Median(tOurs));
    };
    report("sqlite3", tLite);
#ifdef OV_BENCH_MARIADB
    report("mariadb", tMaria);
    ovbench::MariaStop();
#else
    std::printf("MariaDB line left out: built without libmariadb\n");
#endif
    ovql_close(h);
    for (std::string const& f : {ours, lite, maria, out, db}) std::remove(f.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    Batch(dir);
    std::string ours = dir + "/commit.sql", peer = dir + "/semicolons.sql", out = dir + "/shell.out";
    Write(ours, "COMMIT;", "FROB;");
    Write(peer, ";", "SELECT 1;");
    std::vector<double> tOurs, tPeer;
    for (int r = 0; r < kRounds; ++r) {
        tOurs.push_back(Time(std::string(OVQL_PROGRAM) + " -f - < " + ours + " > " + out, out,
                             "error 1000, Syntax error FROB", 1));
        tPeer.push_back(Time(std::string(SQLITE3_PROGRAM) + " :memory: < " + peer + " > " + out, out, "1\n"));
    }
    double lines = double(kLines) / 1e3;
    std::printf("%ld statements from a file: ovql \"COMMIT;\" lines vs sqlite3 \";\" lines\n", kLines);
    std::printf("  ours %.0f k lines/s, peer %.0f k lines/s (min); ratio = peer time / our time: min %.2f, median %.2f\n",
                lines / ovbench::Min(tOurs), lines / ovbench::Min(tPeer), ovbench::Min(tPeer) / ovbench::Min(tOurs),
                ovbench::Median(tPeer) / ovbench::Median(tOurs));
    std::remove(ours.c_str());
    std::remove(peer.c_str());
    std::remove(out.c_str());
    return 0;
}
