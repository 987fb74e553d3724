#include <mysql.h>
#include <sqlite3.h>

#include <cstring>

namespace peers {

unsigned long MariaDbEscape(char* to, char const* from, unsigned long length) {
    // Without a connection the handle has no character set; latin1 is a one-byte set, as the
    // engine's text is.
    static MYSQL* mysql = [] {
        MYSQL* m = mysql_init(nullptr);
        m->charset = mariadb_get_charset_by_name("latin1");
        return m;
    }();
    return mysql_real_escape_string(mysql, to, from, length);
}

unsigned long SqliteEscape(char* to, int room, char const* from) {
    static int ready = sqlite3_initialize();
    (void)ready;
    sqlite3_snprintf(room, to, "%q", from);
    return std::strlen(to);
}

}  // namespace peers
