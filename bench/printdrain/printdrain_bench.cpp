// The CPU time of one idle cycle of printdrain (a printer serving queue A, every report of the
// queue printed already and kept, so the cycle examines them all and prints none) beside GNU
// find -printf '%s %p\n' over as many report files in one folder, the listing a spooler that
// keeps a file per report makes at each poll.
//
// printdrain runs once, in the background; its cycles are told apart by its sleep between them:
// the CPU time it has used (from /proc/PID/schedstat) is read each time it enters the sleep
// again, and the difference of two readings is one cycle. find runs once while printdrain
// sleeps, between two cycles, so the two take turns; its CPU time comes from wait4. find's
// listing is counted and summed against the files made; afterwards printdrain must have written
// nothing and every record of the queue must be as written.
// Usage: printdrain_bench [reports] [cycles]   (inside scripts/sandbox)
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/scr.h"
#include "bench/rounds.h"
#include "bench/spawn.h"
#include "core/channel.h"
#include "core/drivers/tisam.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"

namespace {

const char* const kQueue = "system\\ovrin/spooler/system.spooler.queue:s";
const std::string kSystemDisk = "/home/system/disks/s/";
const std::string kFiles = "/tmp/printdrain_bench/spool/";
constexpr int kData = 512;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "printdrain_bench: %s failed (errno %d)\n", what, errno);
    std::exit(1);
}

std::string programDir() {
    char self[PATH_MAX] = {};
    check(::readlink("/proc/self/exe", self, sizeof self - 1) > 0, "readlink");
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1);
}

void makeDirs(const std::string& path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) ::mkdir(path.substr(0, at).c_str(), 0775);
    ::mkdir(path.c_str(), 0775);
}

void put(ovrin::OVFILE* f, const char* key, const std::function<bool(ovrin::CTagWriter&)>& fill) {
    std::vector<unsigned char> data(size_t(f->iDataLen));
    ovrin::CTagWriter w(data.data(), data.size());
    check(fill(w), "building a record");
    w.End();
    check(ovrin::writek(f, key, data.data()) == f->iDataLen, "writek");
}

// Every record of the queue, key and data, in key order.
std::vector<std::string> records() {
    std::vector<std::string> all;
    check(ovrin::t_Open(60, kQueue, ovrin::DEV_DISK, ovrin::ORG_KEYED, ovrin::ACC_READ, 0) == 1, "opening the queue");
    ovrin::OVFILE* f = ovrin::t_GetFile(60);
    std::vector<char> key(size_t(f->iKeyLen) + 1), data(size_t(f->iRecLen) + 1);
    while (ovrin::readn(f, key.data(), data.data()) > 0)
        all.push_back(std::string(key.data(), size_t(f->iKeyLen)) + std::string(data.data(), size_t(f->iDataLen)));
    ovrin::t_Close(60);
    return all;
}

// The program's CPU time in nanoseconds.
long long cpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

// Whether the program is blocked in its sleep (ppoll, or nanosleep or clock_nanosleep).
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string nr;
    in >> nr;
    return nr == "35" || nr == "230" || nr == "271";
}

}  // namespace

int main(int argc, char** argv) {
    int reports = argc > 1 ? std::atoi(argv[1]) : 10000;
    int cycles = argc > 2 ? std::atoi(argv[2]) : 5;
    if (reports < 1) reports = 10000;
    if (cycles < 1) cycles = 5;

    makeDirs(kSystemDisk + "ovrin/config");
    makeDirs(kSystemDisk + "ovrin/spooler");
    {
        std::ofstream ini(kSystemDisk + "ovrin/config/account.ini");
        ini << "[system]\nb_uid = 1\n";
    }
    ovrin::t_ScrInit();
    ovrin::FileMngr = new ovrin::CFileManager(false);
    check(ovrin::FileMngr->pTIsam->Create(kQueue, ovrin::ORG_KEYED, kData, 7) == 0, "creating the queue");
    check(ovrin::t_Open(60, kQueue, ovrin::DEV_DISK, ovrin::ORG_KEYED, ovrin::ACC_READWRITE, 0) == 1, "opening the queue");
    ovrin::OVFILE* q = ovrin::t_GetFile(60);
    put(q, "      0", [&](ovrin::CTagWriter& w) {
        for (int i = 0; i < 67; ++i)
            if (!w.Int32(i == 2 ? reports : 0)) return false;
        return true;
    });
    put(q, "      1", [](ovrin::CTagWriter& w) {
        return w.Int16(1) && w.Int16(0) && w.String("A", 1) && w.Int16(0) && w.Int16(0) && w.Int32(0) && w.Int32(0);
    });
    makeDirs(kFiles);
    long long bytes = 0;
    const std::string page = "REPORT LINE OF A SPOOLED LISTING\r\n\f";
    for (int n = 1; n <= reports; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "%07d", n);
        put(q, key, [](ovrin::CTagWriter& w) {
            return w.String("system", 6) && w.String("", 0) && w.String("MONTHLY", 7) &&
                   w.Dfp(decimal64(1700000000)) && w.String("A", 1) && w.Int16(1) && w.Int16(1) &&
                   w.Int16(132) && w.Int16(1) && w.Int16(0) && w.String("", 0) && w.String("", 0);
        });
        std::ofstream file(kFiles + "system.spooler.f" + key);
        for (int i = 0; i <= n % 7; ++i) file << page;
        bytes += (n % 7 + 1) * long(page.size());
    }
    ovrin::t_Close(60);
    const std::vector<std::string> before = records();
    check(before.size() == size_t(reports) + 2, "the records written");

    const std::string out = "/tmp/printdrain_bench/printdrain.out";
    pid_t pd = ::fork();
    if (pd == 0) {
        ::setenv("b_account", "system", 1);
        ::setenv("PATH", "/nonexistent", 1);  // nothing is due; were anything printed, it would show
        ::unsetenv("b_prt1");
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::string path = programDir() + "printdrain";
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    check(pd > 0, "fork");

    std::vector<double> ours, peer;
    bool was = false;
    long long last = -1;
    auto deadline = ovbench::Clock::now() + std::chrono::seconds(60 + cycles * 30);
    while (int(ours.size()) < cycles) {
        check(ovbench::Clock::now() < deadline, "waiting for printdrain's cycles");
        check(::waitpid(pd, nullptr, WNOHANG) == 0, "printdrain running");
        bool now = sleeping(pd);
        if (now && !was) {
            long long cpu = cpuNs(pd);
            if (last >= 0) {
                ours.push_back(double(cpu - last) / 1e9);
                // The peer's turn, while printdrain sleeps.
                std::string listing;
                struct rusage ru = {};
                check(ovbench::Spawn({"find", kFiles, "-printf", "%s %p\n"}, &listing, &ru) == 0, "find");
                peer.push_back(double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6);
                // The folder itself, then every report file with its size.
                std::istringstream lines(listing);
                std::string line;
                long long sum = 0;
                int count = 0;
                while (std::getline(lines, line)) {
                    ++count;
                    if (line.find("system.spooler.f") != std::string::npos) sum += std::atoll(line.c_str());
                }
                check(count == reports + 1 && sum == bytes, "find's listing");
            }
            last = cpu;
        }
        was = now;
        ::usleep(500);
    }
    ::kill(pd, SIGTERM);
    int status = 0;
    check(::waitpid(pd, &status, 0) == pd && WIFEXITED(status) && WEXITSTATUS(status) == 254, "printdrain's end");
    std::ifstream said(out);
    std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    check(text.empty(), "printdrain printing nothing");
    check(records() == before, "the queue left as it was");

    std::printf("%d held reports, %d cycles\n", reports, cycles);
    std::printf("ours (printdrain cycle, CPU)    min %8.3f ms  median %8.3f ms\n", ovbench::Min(ours) * 1e3,
                ovbench::Median(ours) * 1e3);
    std::printf("peer (find -printf, CPU)        min %8.3f ms  median %8.3f ms\n", ovbench::Min(peer) * 1e3,
                ovbench::Median(peer) * 1e3);
    std::printf("ratio = peer time / our time: min %.3f  median %.3f (goal: at least 0.5)\n",
                ovbench::Min(peer) / ovbench::Min(ours), ovbench::Median(peer) / ovbench::Median(ours));
    delete ovrin::FileMngr;
    ovrin::FileMngr = nullptr;
    return 0;
}
