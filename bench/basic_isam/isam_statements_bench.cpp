// The ISAM statements beside the ISAM library called directly and Berkeley DB, on one workload of
// N records of five fields (code char 10 with a unique index, n int32, name char 20, amount
// decimal 8, qty int16): N IsamInsert, N IsamFind each with IsamRead in a random order, and an
// IsamReadNext walk over the whole file. The library side lays out and decodes the same fields
// with its own codecs (stchar, stlong, stdecimal, stint; ldlong, lddecimal, ldint), one call per
// record; Berkeley DB stores the same bytes under the code (transactions, the log written at
// commit without sync, as bench/isam runs it) and decodes them the same way. Ours and the library
// open for reading without locks where they read, for writing with manual locks where they write.
// Rounds run ours, the library, Berkeley DB, ours, ... each on fresh files; every value read is
// compared with what was written, the walks must come in code order with every record once; a
// wrong result ends the program with status 1.
//
// It writes an account file and files under /home: run it inside scripts/sandbox only, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_isam_bench_bcd [records] [rounds]
#include <db.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "basic/files/channel.h"
#include "basic/files/isam.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"
#include "core/fileops.h"
#include "platform/isam/isam.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

constexpr int kCode = 10, kN = 10, kName = 14, kNameLen = 20, kAmount = 34, kAmountLen = 8, kQty = 42;
constexpr int kRecLen = 44;

struct Workload {
    std::vector<CBString> codes, names;
    std::vector<std::string> amountTexts;  // as the library reads them back
    std::vector<CDfp> amounts;
    std::vector<int> ns, qtys;
    std::vector<size_t> lookups;
    std::vector<size_t> order;  // the records by code
};

[[noreturn]] void Die(const char* who, const char* what, long n) {
    std::fprintf(stderr, "wrong result: %s: %s at %ld\n", who, what, n);
    std::exit(1);
}

void Report(const char* what, const char* peer, const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::printf("%-22s ours %7.3f s  %-12s %7.3f s  ratio = peer time / our time  min %.2f  median %.2f\n", what,
                ovbench::Min(ours), peer, ovbench::Min(theirs), ovbench::Min(theirs) / ovbench::Min(ours),
                ovbench::Median(theirs) / ovbench::Median(ours));
}

// The amount field's text as the library gives it back.
std::string PackedText(char const* field) {
    dec_t v;
    char text[32] = "";
    if (lddecimal(field, kAmountLen, &v) != 0 || dectoasc(&v, text, 24, -1) != 0) return "?";
    text[24] = '\0';
    std::string s(text);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string CharField(char const* p, int len) {
    std::string s(p, size_t(len));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The record of record i in the library's layout.
void Encode(const Workload& w, size_t i, char* buf) {
    std::memset(buf, 0, kRecLen);
    stchar(w.codes[i].c_str(), buf + 0, kCode);
    stlong(w.ns[i], buf + kN);
    stchar(w.names[i].c_str(), buf + kName, kNameLen);
    dec_t v;
    deccvasc(w.amountTexts[i].c_str(), int(w.amountTexts[i].size()), &v);
    stdecimal(&v, buf + kAmount, kAmountLen);
    stint(w.qtys[i], buf + kQty);
}

// The fields of a record read by a peer, checked against record i.
void Decode(const char* who, const Workload& w, size_t i, const char* buf) {
    if (CharField(buf, kCode) != w.codes[i].c_str() || ldlong(buf + kN) != w.ns[i] ||
        CharField(buf + kName, kNameLen) != w.names[i].c_str() || PackedText(buf + kAmount) != w.amountTexts[i] ||
        ldint(buf + kQty) != w.qtys[i])
        Die(who, "a record read is not the one written", long(i));
}

Workload Make(size_t n) {
    Workload w;
    std::mt19937_64 rng(20261216);
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = uint32_t(i);
    std::shuffle(ids.begin(), ids.end(), rng);
    char buf[64];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%010u", ids[i] * 7u + 13u);
        w.codes.emplace_back(buf);
        std::snprintf(buf, sizeof buf, "name of %u", ids[i]);
        w.names.emplace_back(buf);
        std::snprintf(buf, sizeof buf, "%u.%02u", unsigned(rng() % 100000), unsigned(rng() % 100));
        w.amounts.emplace_back(b_TextToReal(buf));
        w.ns.push_back(int(i));
        w.qtys.push_back(int(rng() % 30000));
        char rec[kRecLen];
        w.amountTexts.emplace_back(buf);
        Encode(w, i, rec);
        w.amountTexts.back() = PackedText(rec + kAmount);
    }
    for (size_t i = 0; i < n; ++i) w.lookups.push_back(size_t(rng() % n));
    w.order.resize(n);
    for (size_t i = 0; i < n; ++i) w.order[i] = i;
    std::sort(w.order.begin(), w.order.end(), [&](size_t a, size_t b) { return w.codes[a] < w.codes[b]; });
    return w;
}

// ---------------------------------------------------------------- ours

struct Times {
    std::vector<double> insert, find, next;
};

void Ours(const Workload& w, int round, Times& t) {
    const std::string name = "bs" + std::to_string(round);
    t_Remove(name.c_str());
    IsamCreate(name.c_str(), "code char 10, n int32, name char 20, amount decimal 8, qty int16", "unique code");
    const size_t n = w.codes.size();
    Open(1, name.c_str(), ORG_ISAM, ACC_READWRITE, 0);
    t.insert.push_back(ovbench::Seconds([&] {
        for (size_t i = 0; i < n; ++i) IsamInsert(1, "slsdi", &w.codes[i], w.ns[i], &w.names[i], w.amounts[i], w.qtys[i]);
    }));
    Close(1);

    Open(1, name.c_str(), ORG_ISAM, ACC_READ, 0);
    IsamIndexUse(1, 1);
    CBString code, nm;
    CInt32 num;
    CDfp amount;
    CInt16 qty;
    auto check = [&](size_t i) {
        if (code != w.codes[i] || num.v != w.ns[i] || nm != w.names[i] || amount.v != w.amounts[i].v ||
            qty.v != w.qtys[i])
            Die("ours", "a record read is not the one written", long(i));
    };
    t.find.push_back(ovbench::Seconds([&] {
        for (size_t i : w.lookups) {
            IsamFind(1, "s", &w.codes[i]);
            IsamRead(1, "slsdi", &code, &num, &nm, &amount, &qty);
            check(i);
        }
    }));
    IsamIndexUse(1, 1);
    size_t seen = 0;
    t.next.push_back(ovbench::Seconds([&] {
        for (;;) {
            IsamReadNext(1, "slsdi", &code, &num, &nm, &amount, &qty);
            if (Eof(1)) break;
            if (seen >= n) Die("ours", "more records than written", long(seen));
            check(w.order[seen++]);
        }
    }));
    if (seen != n) Die("ours", "the walk missed records", long(seen));
    Close(1);
    t_Remove(name.c_str());
}

// ---------------------------------------------------------------- the library itself

struct keydesc CodeKey() {
    struct keydesc k;
    std::memset(&k, 0, sizeof k);
    k.k_flags = ISNODUPS;
    k.k_nparts = 1;
    k.k_part[0].kp_start = 0;
    k.k_part[0].kp_leng = kCode;
    k.k_part[0].kp_type = CHARTYPE;
    return k;
}

void Library(const Workload& w, const std::string& dir, Times& t) {
    const std::string path = dir + "/lib";
    iserase(path.c_str());
    struct keydesc k = CodeKey();
    int fd = isbuild(path.c_str(), kRecLen, &k, ISINOUT + ISMANULOCK);
    if (fd < 0) Die("library", "isbuild", iserrno);
    const size_t n = w.codes.size();
    char buf[kRecLen];
    t.insert.push_back(ovbench::Seconds([&] {
        for (size_t i = 0; i < n; ++i) {
            Encode(w, i, buf);
            if (iswrite(fd, buf) != 0) Die("library", "iswrite", long(i));
        }
    }));
    isclose(fd);
    fd = isopen(path.c_str(), ISINPUT);
    if (fd < 0) Die("library", "isopen", iserrno);
    t.find.push_back(ovbench::Seconds([&] {
        for (size_t i : w.lookups) {
            std::memset(buf, 0, sizeof buf);
            stchar(w.codes[i].c_str(), buf, kCode);
            if (isread(fd, buf, ISEQUAL) != 0) Die("library", "isread", long(i));
            Decode("library", w, i, buf);
        }
    }));
    isstart(fd, &k, 0, buf, ISFIRST);
    size_t seen = 0;
    t.next.push_back(ovbench::Seconds([&] {
        while (isread(fd, buf, ISNEXT) == 0) {
            if (seen >= n) Die("library", "more records than written", long(seen));
            Decode("library", w, w.order[seen++], buf);
        }
    }));
    if (seen != n) Die("library", "the walk missed records", long(seen));
    isclose(fd);
    iserase(path.c_str());
}

// ---------------------------------------------------------------- Berkeley DB

void Bdb(const Workload& w, const std::string& dir, int round, Times& t) {
    const std::string home = dir + "/bdb" + std::to_string(round);
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    DB_ENV* env = nullptr;
    DB* db = nullptr;
    int rc;
    if ((rc = db_env_create(&env, 0)) != 0) Die("Berkeley DB", "db_env_create", rc);
    env->set_cachesize(env, 0, 64 * 1024 * 1024, 1);
    env->set_flags(env, DB_TXN_WRITE_NOSYNC, 1);
    if ((rc = env->open(env, home.c_str(), DB_CREATE | DB_INIT_MPOOL | DB_INIT_TXN | DB_INIT_LOCK | DB_INIT_LOG, 0644)) !=
        0)
        Die("Berkeley DB", "env open", rc);
    db_create(&db, env, 0);
    if ((rc = db->open(db, nullptr, "codes.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644)) != 0)
        Die("Berkeley DB", "db open", rc);
    const size_t n = w.codes.size();
    char buf[kRecLen];
    t.insert.push_back(ovbench::Seconds([&] {
        for (size_t i = 0; i < n; ++i) {
            Encode(w, i, buf);
            DBT key{}, data{};
            key.data = buf;
            key.size = kCode;
            data.data = buf;
            data.size = kRecLen;
            if ((rc = db->put(db, nullptr, &key, &data, DB_NOOVERWRITE)) != 0) Die("Berkeley DB", "put", rc);
        }
    }));
    t.find.push_back(ovbench::Seconds([&] {
        for (size_t i : w.lookups) {
            char k[kCode];
            stchar(w.codes[i].c_str(), k, kCode);
            DBT key{}, data{};
            key.data = k;
            key.size = kCode;
            data.data = buf;
            data.ulen = kRecLen;
            data.flags = DB_DBT_USERMEM;
            if ((rc = db->get(db, nullptr, &key, &data, 0)) != 0) Die("Berkeley DB", "get", rc);
            Decode("Berkeley DB", w, i, buf);
        }
    }));
    size_t seen = 0;
    t.next.push_back(ovbench::Seconds([&] {
        DBC* c;
        db->cursor(db, nullptr, &c, 0);
        DBT key{}, data{};
        data.data = buf;
        data.ulen = kRecLen;
        data.flags = DB_DBT_USERMEM;
        while ((rc = c->get(c, &key, &data, DB_NEXT)) == 0) {
            if (seen >= n) Die("Berkeley DB", "more records than written", long(seen));
            Decode("Berkeley DB", w, w.order[seen++], buf);
        }
        c->close(c);
    }));
    if (seen != n) Die("Berkeley DB", "the walk missed records", long(seen));
    db->close(db, 0);
    env->close(env, 0);
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t records = argc > 1 ? size_t(std::max(1, std::atoi(argv[1]))) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!ovbench::BasicStart(argc, argv, "isam_statements_bench")) return 2;
    const Workload w = Make(records);
    const std::string dir = ovbench::kBasicDisk;
    Times ours, lib, bdb;
    for (int r = 0; r < rounds; ++r) {
        Ours(w, r, ours);
        Library(w, dir, lib);
        Bdb(w, dir, r, bdb);
    }
    std::printf("%s build, %zu records of five fields, %d rounds\n", b_BuildName(), records, rounds);
    Report("IsamInsert", "library", ours.insert, lib.insert);
    Report("IsamInsert", "Berkeley DB", ours.insert, bdb.insert);
    Report("IsamFind + IsamRead", "library", ours.find, lib.find);
    Report("IsamFind + IsamRead", "Berkeley DB", ours.find, bdb.find);
    Report("IsamReadNext", "library", ours.next, lib.next);
    Report("IsamReadNext", "Berkeley DB", ours.next, bdb.next);
    return 0;
}
