// File transfers of the data client through its loopback test peer (dcl_recordhub_peer, from
// the same directory as this program) against the same bytes over loopback TCP with socat:
//   plain download   DCLGetFile, every block answered, the file synced before it replaces the
//                    target; socat from the source file to a new file, then that file synced
//   plain upload     DCLPutFile, every block answered, the peer writing the file; socat from the
//                    source file to a new file
//   compressed upload DCLPutFile with COMPRESS, the peer inflating and writing the file;
//                    gzip -6 piped to socat, socat piped to gzip -d writing the file
// The source is text of business records (every byte of it printable or a line end, so every
// byte is scrambled at both ends). Rounds run ours and socat's interleaved; every file written is
// compared with the source after its round, and a difference ends the program with status 1.
//   bench_dctransfer [MB] [rounds]                  (run through transfer.sh, which installs socat)
#include <dataclient.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/rounds.h"
#include "peer.h"

namespace {

[[noreturn]] void Die(std::string const& what) {
    std::fprintf(stderr, "bench_dctransfer: %s\n", what.c_str());
    std::exit(1);
}

std::string ReadAll(std::string const& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void Same(std::string const& path, std::string const& want, char const* what) {
    if (ReadAll(path) != want) Die(std::string(what) + ": " + path + " differs from the source");
}

pid_t Spawn(std::string const& command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void Wait(pid_t pid, char const* what) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(std::string(what) + " failed");
}

void Sync(std::string const& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) Die("fsync " + path);
    close(fd);
}

// Each socat transfer gets a port of its own.
int port = 20000 + int(getpid() % 9000);

// One socat transfer: the receiver listens first, the clock runs from the sender's start until
// both have ended (and the received file is synced when sync is set).
double Socat(std::string const& send, std::string const& receive, std::string const& out, bool sync) {
    pid_t r = Spawn(receive);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = ovbench::Clock::now();
    pid_t s = Spawn(send);
    Wait(s, "socat sender");
    Wait(r, "socat receiver");
    if (sync) Sync(out);
    return ovbench::Since(t0);
}

std::string WithPort(std::string text) {
    for (size_t at; (at = text.find("%PORT%")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
    return text;
}

struct Times {
    std::vector<double> ours, peer;
};

void Report(char const* what, double mib, Times const& t) {
    std::vector<double> ratios;
    for (size_t i = 0; i < t.ours.size(); ++i) ratios.push_back(t.peer[i] / t.ours[i]);
    double ourMin = ovbench::Min(t.ours), peerMin = ovbench::Min(t.peer);
    std::printf("%-18s ours %7.3f s (%6.1f MiB/s)  socat %7.3f s (%6.1f MiB/s)  ratio min %.2f median %.2f\n", what,
                ourMin, mib / ourMin, peerMin, mib / peerMin, ovbench::Min(ratios), ovbench::Median(ratios));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mb == 0) mb = 100;
    if (rounds < 1) rounds = 1;
    if (system("command -v socat >/dev/null && command -v gzip >/dev/null") != 0) Die("socat and gzip are needed");

    std::string dir = "/tmp/dctransfer" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0) Die("mkdir " + dir);
    std::string src = dir + "/records.dat";
    std::string source;
    {
        std::mt19937 rng(5);
        source.reserve(mb << 20);
        char line[160];
        while (source.size() < (mb << 20)) {
            int n = std::snprintf(line, sizeof line, "%08u;CUSTOMER %05u;%s;%7u.%02u;%s\n", unsigned(rng() % 100000000),
                                  unsigned(rng() % 99999), rng() % 2 ? "DELIVERED" : "OPEN",
                                  unsigned(rng() % 1000000), unsigned(rng() % 100),
                                  rng() % 3 ? "north warehouse, shelf 12" : "returned by carrier");
            source.append(line, size_t(n));
        }
        source.resize(mb << 20);
        std::ofstream(src, std::ios::binary) << source;
    }

    std::string script = dir + "/script", portFile = dir + "/port";
    {
        std::ofstream s(script);
        s << "set sys 2001 2\nset upload " << dir << "/up\n";
        for (int i = 0; i < rounds; ++i) s << "download [ " << src << " 65785\n";
    }
    {
        dclbench::Peer peer(script, portFile);
        DataClient* dc = DCLNewClient(0);
        if (DCLConnect(dc, "127.0.0.1", "BENCH", "", peer.port(), "") == 0)
            Die(std::string("connect: ") + DCLErrorMessage(dc));
        std::printf("bench_dctransfer: %zu MiB of text records, %d interleaved rounds; ratio = socat time / our "
                    "time\n", mb, rounds);
        std::string out = dir + "/out", theirs = dir + "/theirs";
        // Our transfer writes ours (the peer its uploads to dir/up), socat's command lines write
        // theirs; both are compared with the source after each round.
        auto line = [&](char const* what, std::string const& ours, std::function<bool()> transfer,
                        std::string const& send, std::string const& receive, bool sync) {
            Times t;
            for (int i = 0; i < rounds; ++i) {
                t.ours.push_back(ovbench::Seconds([&] {
                    if (!transfer()) Die(std::string(what) + ": " + DCLErrorMessage(dc));
                }));
                Same(ours, source, what);
                unlink(ours.c_str());
                ++port;
                t.peer.push_back(Socat(WithPort(send), WithPort(receive), theirs, sync));
                Same(theirs, source, "socat");
                unlink(theirs.c_str());
            }
            Report(what, double(mb), t);
        };
        std::string const socatSend = "socat -u OPEN:" + src + " TCP:127.0.0.1:%PORT%,retry=50,interval=0.01";
        std::string const socatReceive = "socat -u TCP-LISTEN:%PORT%,reuseaddr OPEN:" + theirs + ",creat,trunc";
        line("plain download", out, [&] { return DCLGetFile(dc, "records.dat", out.c_str(), ""); }, socatSend,
             socatReceive, true);
        line("plain upload", dir + "/up", [&] { return DCLPutFile(dc, src.c_str(), "records.dat", ""); }, socatSend,
             socatReceive, false);
        line("compressed upload", dir + "/up",
             [&] { return DCLPutFile(dc, src.c_str(), "records.dat", "COMPRESS"); },
             "gzip -6 < " + src + " | socat -u - TCP:127.0.0.1:%PORT%,retry=50,interval=0.01",
             "socat -u TCP-LISTEN:%PORT%,reuseaddr - | gzip -d > " + theirs, false);
        DCLDisconnect(dc);
        DCLDeleteClient(dc);
    }
    unlink(src.c_str());
    unlink(script.c_str());
    rmdir(dir.c_str());
    return 0;
}
