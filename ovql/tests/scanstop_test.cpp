// A SIGTERM during a long SELECT: the scan stops at the record after it, the statement ends with
// 1011 and the table's files are closed.
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "core/ovfile.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

constexpr char kSchema[] =
    "base stop\n"
    "\n"
    "table\tb\tbtab\n"
    "key\tk\t\t\t\tINTEGER(7)\tNOT NULL\tNULL\tk\n"
    "data\tn\t\t\t\tINTEGER(7)\tNULL\tNULL\tn\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n";

constexpr int kRows = 200000;

// The records another process of ours has read so far: the counter lies at the same address in
// a forked child.
uint64_t RecordsReadBy(pid_t pid) {
    uint64_t n = 0;
    iovec local{&n, sizeof n};
    iovec remote{&_ovql_nRecordsRead, sizeof n};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(sizeof n) ? n : 0;
}

TEST(ScanStop, SigtermEndsALongScanWith1011AndClosesItsFiles) {
    Handle h;
    WriteSchema("stop", kSchema);
    ASSERT_EQ(ovql_select_db(h.get(), "stop"), 0) << h->message;
    ASSERT_TRUE(MakeKeyed("btab", 7, 40, {}));
    std::vector<std::vector<std::string>> records;
    for (int i = 1; i <= kRows; ++i)
        records.push_back({std::to_string(i), std::to_string(i), "row " + std::to_string(i)});
    ASSERT_TRUE(FillTable(h.get(), "b", records)) << h->message;
    records.clear();
    int channels = OpenChannels();

    // No row passes the filter: the scan reads every record and keeps none.
    Stopped run = TermWhenUnderWay(
        [&] {
            _ovql_nRecordsRead = 0;
            int code = ovql_query(h.get(), "SELECT k, text FROM b WHERE n < 0;");
            bool eintr = std::strstr(h->message, std::strerror(EINTR)) != nullptr;
            if (code != 1011 || !eintr) return 1;
            if (_ovql_nRecordsRead == 0 || _ovql_nRecordsRead >= uint64_t(kRows)) return 2;
            return OpenChannels() == channels ? 0 : 3;
        },
        [](pid_t pid) { return RecordsReadBy(pid) >= 1000; });
    EXPECT_TRUE(run.under_way);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "1: not 1011 for EINTR, 2: the scan did not stop, 3: a file left open";

    // The files are whole: the same statement, not interrupted, reads every record.
    _ovql_nRecordsRead = 0;
    EXPECT_EQ(SelectRows(h.get(), "SELECT k, text FROM b WHERE n < 0;"), std::vector<std::string>{});
    EXPECT_EQ(_ovql_nRecordsRead, uint64_t(kRows));
}

}  // namespace
