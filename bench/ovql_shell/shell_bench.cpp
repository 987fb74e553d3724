// The query shell's own share of a batch: ovql reading 10^6 "COMMIT;" lines from a file
// beside the sqlite3 shell reading 10^6 ";" lines into an in-memory database. Both statements
// do nothing, so the figure is reading, splitting and handing statements on. A last line that
// answers (an error line from ovql, "1" from sqlite3) shows each ran to the end.
//
// The batch of INSERTs and point SELECTs against sqlite3 and MariaDB waits for the executors.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/rounds.h"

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

double Time(std::string const& command, std::string const& out, std::string const& expected) {
    double t = ovbench::Seconds([&] {
        if (std::system(command.c_str()) != 0) {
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

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string ours = dir + "/commit.sql", peer = dir + "/semicolons.sql", out = dir + "/shell.out";
    Write(ours, "COMMIT;", "FROB;");
    Write(peer, ";", "SELECT 1;");
    std::vector<double> tOurs, tPeer;
    for (int r = 0; r < kRounds; ++r) {
        tOurs.push_back(Time(std::string(OVQL_PROGRAM) + " -f - < " + ours + " > " + out, out,
                             "error 1000, Syntax error FROB"));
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
