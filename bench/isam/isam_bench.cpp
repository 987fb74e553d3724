// The ISAM library and Berkeley DB on one workload, in one run:
//   200,000 records of 100 bytes with two indexes (a unique 10-byte key, a 8-byte key with
//   duplicates), inserted one call each; 200,000 random lookups on index 1 and 20,000 on
//   index 2; a full scan on each index; opening and closing the table.
// Berkeley DB runs twice: as the concurrent data store (DB_INIT_CDB) and with transactions
// without sync (DB_TXN_NOSYNC, each put its own transaction), its crash-safe configuration.
//
//   isam_bench [directory] [records]
#include <db.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/isam/isam.h"

namespace {

constexpr int RECLEN = 100;
constexpr int K1 = 10, K2OFF = 10, K2 = 8;

struct Workload {
    std::vector<std::string> recs;     // insertion order
    std::vector<size_t> lookups1;      // indexes into recs
    std::vector<size_t> lookups2;
};

Workload Make(size_t n) {
    Workload w;
    std::mt19937_64 rng(20260521);
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = uint32_t(i);
    std::shuffle(ids.begin(), ids.end(), rng);
    w.recs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string r(RECLEN, ' ');
        char buf[32];
        std::snprintf(buf, sizeof buf, "%010u", ids[i] * 7u + 13u);
        std::memcpy(r.data(), buf, K1);
        std::snprintf(buf, sizeof buf, "g%07u", uint32_t(rng() % (n / 40 + 1)));
        std::memcpy(r.data() + K2OFF, buf, K2);
        for (int j = K2OFF + K2; j < RECLEN; ++j) r[size_t(j)] = char('a' + rng() % 26);
        w.recs.push_back(r);
    }
    for (size_t i = 0; i < n; ++i) w.lookups1.push_back(size_t(rng() % n));
    for (size_t i = 0; i < n / 10; ++i) w.lookups2.push_back(size_t(rng() % n));
    return w;
}

double Seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] void Die(const char* what, int code) {
    std::fprintf(stderr, "%s failed: %d\n", what, code);
    std::exit(1);
}

struct Times {
    double insert = 0, look1 = 0, look2 = 0, scan1 = 0, scan2 = 0, openclose = 0;
};

constexpr int OPENS = 200;

Times RunIsam(const Workload& w, const std::string& dir) {
    Times t;
    std::string path = dir + "/isam";
    keydesc k1{}, k2{};
    k1.k_nparts = 1;
    k1.k_part[0] = {0, K1, CHARTYPE};
    k2.k_flags = ISDUPS;
    k2.k_nparts = 1;
    k2.k_part[0] = {K2OFF, K2, CHARTYPE};
    int fd = isbuild(path.c_str(), RECLEN, &k1, ISINOUT + ISMANULOCK);
    if (fd < 0) Die("isbuild", iserrno);
    if (isaddindex(fd, &k2) != 0) Die("isaddindex", iserrno);
    t.insert = Seconds([&] {
        for (const std::string& r : w.recs)
            if (iswrite(fd, const_cast<char*>(r.data())) != 0) Die("iswrite", iserrno);
    });
    char buf[RECLEN];
    t.look1 = Seconds([&] {
        for (size_t i : w.lookups1) {
            std::memcpy(buf, w.recs[i].data(), K1);
            if (isread(fd, buf, ISEQUAL) != 0) Die("isread 1", iserrno);
        }
    });
    if (isstart(fd, &k2, 0, buf, ISFIRST) != 0) Die("isstart", iserrno);
    t.look2 = Seconds([&] {
        for (size_t i : w.lookups2) {
            std::memcpy(buf + K2OFF, w.recs[i].data() + K2OFF, K2);
            if (isread(fd, buf, ISEQUAL) != 0) Die("isread 2", iserrno);
        }
    });
    size_t count = 0;
    t.scan1 = Seconds([&] {
        isstart(fd, &k1, 0, buf, ISFIRST);
        while (isread(fd, buf, ISNEXT) == 0) count++;
    });
    t.scan2 = Seconds([&] {
        isstart(fd, &k2, 0, buf, ISFIRST);
        while (isread(fd, buf, ISNEXT) == 0) count++;
    });
    if (count != 2 * w.recs.size()) Die("scan count", int(count));
    isclose(fd);
    t.openclose = Seconds([&] {
        for (int i = 0; i < OPENS; ++i) {
            int f = isopen(path.c_str(), ISINOUT + ISMANULOCK);
            if (f < 0) Die("isopen", iserrno);
            isclose(f);
        }
    });
    return t;
}

int Secondary(DB*, const DBT*, const DBT* data, DBT* skey) {
    std::memset(skey, 0, sizeof *skey);
    skey->data = static_cast<char*>(data->data) + K2OFF;
    skey->size = K2;
    return 0;
}

struct Bdb {
    DB_ENV* env = nullptr;
    DB* pdb = nullptr;
    DB* sdb = nullptr;
};

Bdb OpenBdb(const std::string& home, bool txn, bool create) {
    Bdb b;
    int rc;
    if ((rc = db_env_create(&b.env, 0)) != 0) Die("db_env_create", rc);
    b.env->set_cachesize(b.env, 0, 256 * 1024 * 1024, 1);
    u_int32_t flags = DB_CREATE | DB_INIT_MPOOL | (txn ? DB_INIT_TXN | DB_INIT_LOCK | DB_INIT_LOG : DB_INIT_CDB);
    if (txn) b.env->set_flags(b.env, DB_TXN_NOSYNC, 1);
    if ((rc = b.env->open(b.env, home.c_str(), flags, 0644)) != 0) Die("env open", rc);
    u_int32_t dbflags = (create ? DB_CREATE : 0) | (txn ? DB_AUTO_COMMIT : 0);
    db_create(&b.pdb, b.env, 0);
    if ((rc = b.pdb->open(b.pdb, nullptr, "primary.db", nullptr, DB_BTREE, dbflags, 0644)) != 0) Die("db open", rc);
    db_create(&b.sdb, b.env, 0);
    b.sdb->set_flags(b.sdb, DB_DUPSORT);
    if ((rc = b.sdb->open(b.sdb, nullptr, "second.db", nullptr, DB_BTREE, dbflags, 0644)) != 0) Die("db open 2", rc);
    if ((rc = b.pdb->associate(b.pdb, nullptr, b.sdb, Secondary, 0)) != 0) Die("associate", rc);
    return b;
}

void CloseBdb(Bdb& b) {
    b.sdb->close(b.sdb, 0);
    b.pdb->close(b.pdb, 0);
    b.env->close(b.env, 0);
}

Times RunBdb(const Workload& w, const std::string& home, bool txn) {
    Times t;
    std::filesystem::create_directories(home);
    Bdb b = OpenBdb(home, txn, true);
    u_int32_t putFlags = txn ? 0 : 0;
    t.insert = Seconds([&] {
        for (const std::string& r : w.recs) {
            DBT key{}, data{};
            key.data = const_cast<char*>(r.data());
            key.size = K1;
            data.data = const_cast<char*>(r.data());
            data.size = RECLEN;
            int rc = b.pdb->put(b.pdb, nullptr, &key, &data, putFlags | DB_NOOVERWRITE);
            if (rc != 0) Die("put", rc);
        }
    });
    char buf[RECLEN];
    t.look1 = Seconds([&] {
        for (size_t i : w.lookups1) {
            DBT key{}, data{};
            key.data = const_cast<char*>(w.recs[i].data());
            key.size = K1;
            data.data = buf;
            data.ulen = RECLEN;
            data.flags = DB_DBT_USERMEM;
            if (int rc = b.pdb->get(b.pdb, nullptr, &key, &data, 0)) Die("get", rc);
        }
    });
    t.look2 = Seconds([&] {
        for (size_t i : w.lookups2) {
            DBT key{}, data{};
            key.data = const_cast<char*>(w.recs[i].data() + K2OFF);
            key.size = K2;
            data.data = buf;
            data.ulen = RECLEN;
            data.flags = DB_DBT_USERMEM;
            if (int rc = b.sdb->get(b.sdb, nullptr, &key, &data, 0)) Die("get 2", rc);
        }
    });
    size_t count = 0;
    auto scan = [&](DB* db) {
        DBC* c;
        db->cursor(db, nullptr, &c, 0);
        DBT key{}, data{};
        data.data = buf;
        data.ulen = RECLEN;
        data.flags = DB_DBT_USERMEM;
        while (c->get(c, &key, &data, DB_NEXT) == 0) count++;
        c->close(c);
    };
    t.scan1 = Seconds([&] { scan(b.pdb); });
    t.scan2 = Seconds([&] { scan(b.sdb); });
    if (count != 2 * w.recs.size()) Die("bdb scan count", int(count));
    CloseBdb(b);
    t.openclose = Seconds([&] {
        for (int i = 0; i < OPENS; ++i) {
            Bdb o = OpenBdb(home, txn, false);
            CloseBdb(o);
        }
    });
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    if (argc > 1) dir = argv[1];
    else {
        char tmpl[] = "/tmp/isam_bench.XXXXXX";
        if (!::mkdtemp(tmpl)) Die("mkdtemp", errno);
        dir = tmpl;
    }
    size_t n = argc > 2 ? size_t(std::strtoul(argv[2], nullptr, 10)) : 200000;
    std::filesystem::create_directories(dir);
    Workload w = Make(n);
    Times ov = RunIsam(w, dir);
    Times cds = RunBdb(w, dir + "/cds", false);
    Times tx = RunBdb(w, dir + "/txn", true);
    std::filesystem::remove_all(dir);

    auto us = [](double s, size_t ops) { return s * 1e6 / double(ops); };
    std::printf("%zu records of %d bytes, two indexes; microseconds per operation\n", n, RECLEN);
    std::printf("%-26s %10s %12s %12s %16s\n", "operation", "ovisam", "BDB CDS", "BDB TXN", "peer / ovisam");
    struct Row {
        const char* name;
        double a, b, c;
        size_t ops;
        bool versusTxn;
    };
    const Row rows[] = {
        {"insert", ov.insert, cds.insert, tx.insert, n, true},
        {"lookup index 1", ov.look1, cds.look1, tx.look1, w.lookups1.size(), false},
        {"lookup index 2", ov.look2, cds.look2, tx.look2, w.lookups2.size(), false},
        {"scan index 1 (per rec)", ov.scan1, cds.scan1, tx.scan1, n, false},
        {"scan index 2 (per rec)", ov.scan2, cds.scan2, tx.scan2, n, false},
        {"open + close", ov.openclose, cds.openclose, tx.openclose, OPENS, false},
    };
    for (const Row& r : rows) {
        double peer = r.versusTxn ? r.c : r.b;
        std::printf("%-26s %10.3f %12.3f %12.3f %10.2f (%s)\n", r.name, us(r.a, r.ops), us(r.b, r.ops), us(r.c, r.ops),
                    peer / r.a, r.versusTxn ? "TXN" : "CDS");
    }
    return 0;
}
