/*
 * Checks the engine's handle calls from the outside: making and closing a handle, the counters and
 * texts read off its current query, and starting and ending the library. The counter tests run no
 * SQL; they hang a hand-built query on the handle with NewQuery, fill in its counters or rows, and
 * then ask the public calls what they make of it. Memory failures are provoked by arming
 * _ovql_FailAllocAfter with the number of the allocation that is to fail, and disarmed with 0
 * before the results are checked. The library's state outlives a single handle, so tests that
 * depend on it start or end it themselves.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;

TEST(Handle, AnOwnedHandleIsFreedByClose) {
    OVQL* h = ovql_init(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->owned, 1);
    EXPECT_STREQ(h->delimiter, ";");
    EXPECT_EQ(h->error, 0u);
    EXPECT_STREQ(h->message, "");
    EXPECT_EQ(h->catalog, nullptr);
    NewQuery(h, QUERY_SELECT);
    ovql_close(h);  // the leak check sees the handle, its delimiter and its query go
}

TEST(Handle, ACallersHandleIsZeroedAndLeftToIt) {
    OVQL h;
    // Filling the handle with 0x5A first means that the zero and null checks below pass only if
    // ovql_init really cleared it.
    std::memset(&h, 0x5A, sizeof h);
    ASSERT_EQ(ovql_init(&h), &h);
    EXPECT_EQ(h.owned, 0);
    EXPECT_EQ(h.query, nullptr);
    EXPECT_EQ(h.pause, 0);
    EXPECT_STREQ(h.delimiter, ";");
    ovql_close(&h);
    EXPECT_EQ(h.delimiter, nullptr);  // the memory stays the caller's, readable after close
    ovql_close(&h);                   // and closing again frees nothing twice
}

TEST(Handle, OutOfMemoryInInit) {
    // Starting the library beforehand keeps its allocations out of the count. For an owned handle
    // allocation 1 is then the handle and 2 its delimiter; a caller's handle needs no allocation
    // itself, so its delimiter is number 1.
    ASSERT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    struct Case {
        char const* what;
        long failing;
        bool callers;
    };
    const Case cases[] = {
        {"the handle", 1, false},
        {"the delimiter of an owned handle", 2, false},
        {"the delimiter of a caller's handle", 1, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        OVQL mine;
        errno = 0;
        _ovql_FailAllocAfter(c.failing);
        OVQL* h = ovql_init(c.callers ? &mine : nullptr);
        _ovql_FailAllocAfter(0);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(errno, ENOMEM);
        // Only a caller's handle outlives the failure and can carry the error code and text; for
        // an owned one the null result and errno are all there is.
        if (c.callers) {
            EXPECT_EQ(mine.error, 1001u);
            EXPECT_EQ(Head(mine.message), "Out of memory");
        }
    }
}

TEST(Handle, SelectCountersFollowTheLimit) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    AddFieldRef(q, "a");
    q->visible = 1;
    AddRows(q, 10);
    // Ten rows under a limit of 4: both counters must say 4, and the fetches must stop after rows
    // 0 to 3 although six more are stored.
    q->limit = 4;
    EXPECT_EQ(ovql_affected_rows(h.get()), 4u);
    EXPECT_EQ(ovql_row_count(h.get()), 4u);
    EXPECT_EQ(ovql_field_count(h.get()), 1u);
    for (int i = 0; i < 4; ++i) {
        PhysValue* row = ovql_fetch_phys_row(h.get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row[0].l, i);
    }
    EXPECT_EQ(ovql_fetch_phys_row(h.get()), nullptr);

    // The second query takes the first one's place on the same handle; it is given no limit here,
    // so all three rows count.
    q = NewQuery(h.get(), QUERY_SHOW);
    AddFieldRef(q, "a");
    AddRows(q, 3);
    EXPECT_EQ(ovql_affected_rows(h.get()), 3u);
    EXPECT_EQ(ovql_row_count(h.get()), 3u);
    int rows = 0;
    while (ovql_fetch_phys_row(h.get())) ++rows;
    EXPECT_EQ(rows, 3);
}

TEST(Handle, InfoTextsAndCounters) {
    struct Case {
        QueryType type;
        uint64_t matched, affected, duplicates, warnings;
        char const* info;  // null: no text
        uint64_t affected_rows;
    };
    const Case cases[] = {
        {QUERY_INSERT, 0, 3, 0, 0, "Records: 3 Duplicates: 0 Warnings: 0", 3},
        {QUERY_INSERT, 0, 7, 2, 1, "Records: 7 Duplicates: 2 Warnings: 1", 7},
        {QUERY_UPDATE, 5, 2, 0, 1, "Rows matched: 5 Changed: 2 Warnings: 1", 2},
        {QUERY_REPLACE, 0, 4, 0, 0, nullptr, 4},
        {QUERY_DELETE, 0, 6, 0, 0, nullptr, 6},
        {QUERY_SELECT, 0, 0, 0, 0, nullptr, 0},
        {QUERY_TRUNCATE, 0, 0, 0, 0, nullptr, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Handle h;
        OVQL_QUERY* q = NewQuery(h.get(), c.type);
        q->matched = c.matched;
        q->affected = c.affected;
        q->duplicates = c.duplicates;
        q->warnings = c.warnings;
        // Set for every type, because ovql_insert_id hands back the query's value even for a
        // SELECT or a DELETE.
        q->insert_id = 41;
        char const* info = ovql_info(h.get());
        if (c.info) {
            ASSERT_NE(info, nullptr);
            EXPECT_STREQ(info, c.info);
        } else {
            EXPECT_EQ(info, nullptr);
        }
        EXPECT_EQ(ovql_affected_rows(h.get()), c.affected_rows);
        EXPECT_EQ(ovql_insert_id(h.get()), 41u);
        EXPECT_EQ(ovql_fetch_phys_row(h.get()), nullptr);
        EXPECT_EQ(ovql_field_count(h.get()), 0u);
        EXPECT_EQ(ovql_row_count(h.get()), 0u);
    }
}

TEST(Handle, WarningsAreCapped) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_INSERT);
    for (uint64_t w : {0ull, 32767ull, 40000ull, 1ull << 40}) {
        q->warnings = w;
        // The cap has to come before the narrowing to 32 bits: 1 << 40 cut to 32 bits is 0, which
        // would report no warnings at all.
        EXPECT_EQ(ovql_warning_count(h.get()), w > 32767 ? 32767u : uint32_t(w));
    }
}

TEST(Handle, NoHandleOrNoQueryGivesTheEmptyResults) {
    Handle h;
    // The first round passes no handle, the second a handle that has no query yet; both must give
    // the same results.
    for (OVQL* ovql : {static_cast<OVQL*>(nullptr), h.get()}) {
        EXPECT_EQ(ovql_field_count(ovql), 0u);
        EXPECT_EQ(ovql_affected_rows(ovql), 0u);
        EXPECT_EQ(ovql_row_count(ovql), 0u);
        EXPECT_EQ(ovql_insert_id(ovql), 0u);
        EXPECT_EQ(ovql_warning_count(ovql), 0u);
        EXPECT_EQ(ovql_info(ovql), nullptr);
        EXPECT_EQ(ovql_fetch_phys_row(ovql), nullptr);
        EXPECT_EQ(ovql_use_result(ovql), nullptr);
    }
    ovql_close(nullptr);
}

TEST(Handle, Constants) {
    Handle h;
    EXPECT_STREQ(ovql_get_client_info(), "0.77");
    EXPECT_STREQ(ovql_get_server_info(h.get()), "0.77");
    EXPECT_STREQ(ovql_get_host_info(h.get()), "embedded");
    EXPECT_EQ(ovql_get_proto_info(h.get()), 0u);
    EXPECT_STREQ(ovql_character_set_name(h.get()), "GEMLO");
    EXPECT_STREQ(ovql_stat(h.get()), "");
    EXPECT_EQ(ovql_ping(h.get()), 0);
}

TEST(Handle, LibraryEndTwiceIsHarmless) {
    ASSERT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    ovql_library_end();
    ovql_library_end();
    EXPECT_STREQ(_ovql_GetSystemString("UNIQUE_CHECKS"), "");
    ASSERT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    EXPECT_STREQ(_ovql_GetSystemString("UNIQUE_CHECKS"), "1");
    ovql_library_end();
}

TEST(Handle, OutOfMemoryInLibraryInit) {
    // Ended first so that the start below has its allocations to make; the third of them fails.
    ovql_library_end();
    errno = 0;
    _ovql_FailAllocAfter(3);
    EXPECT_EQ(ovql_library_init(0, nullptr, nullptr), 1001);
    _ovql_FailAllocAfter(0);
    EXPECT_EQ(errno, ENOMEM);
    // A start that broke off halfway must leave nothing behind that keeps the next one from
    // succeeding.
    EXPECT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    ovql_library_end();
}
