// CREATE TRIGGER: the trigger line goes at the end of its table's block through the schema
// rewrite, and the catalogue is reloaded.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/reader.h"

namespace {

// The loader reads lines of up to 2047 bytes.
constexpr size_t kSchemaLine = 2047;

int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : ""); }
int Near(OVQL_QUERY* q, char const* text) { return OVQL_ERROR(1000, q->ovql, text); }
bool IsName(TokenType k) { return k == TOKEN_NAME || k == TOKEN_QUOTED_NAME; }

std::string Strip(std::string text) {
    while (!text.empty() && std::strchr(" \t\r\n\v\f", text.back())) text.pop_back();
    return text;
}

// The first field of a line, and the second.
bool Starts(std::string_view line, char const* kind, std::string const& name) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos || std::strlen(kind) != tab || strncasecmp(line.data(), kind, tab) != 0)
        return false;
    size_t start = line.find_first_not_of('\t', tab);
    if (start == std::string_view::npos) return false;
    size_t end = line.find('\t', start);
    std::string_view second = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    return second.size() == name.size() && strncasecmp(second.data(), name.data(), name.size()) == 0;
}

}  // namespace

bool _ovql_RunCreateTrigger(OVQL_QUERY* q, char const* name, char const* table, char const* timing, char const* event,
                            char const* body, bool* patched) {
    OVQL* ovql = q->ovql;
    std::string statement = Strip(body);
    if (statement.empty() || statement.back() != ';') statement += ';';
    std::string line = std::string("trigger\t") + name + "\t" + timing + "\t" + event + "\t" + statement;
    if (line.size() > kSchemaLine) {
        char text[320];
        std::snprintf(text, sizeof text, "trigger %s too long", name);
        return OVQL_ERROR(1019, ovql, text), false;
    }
    if (patched) *patched = false;
    std::string wanted = table;
    std::string const* written = nullptr;
    std::vector<std::string_view> const* tagged = nullptr;
    bool done = _ovql_RewriteSchema(ovql, ovql->catalog->name, [&](std::vector<std::string_view>& lines) {
        // The line goes at the end of the first block of the table: before the empty line that
        // ends it, or after the file's last line with an empty line after it.
        size_t at = 0;
        while (at < lines.size() && !Starts(lines[at], "table", wanted)) ++at;
        if (at == lines.size()) return true;
        while (at < lines.size() && !lines[at].empty()) ++at;
        if (at < lines.size()) {
            lines.insert(lines.begin() + std::ptrdiff_t(at), std::string_view(line));
        } else {
            lines.push_back(line);
            lines.push_back(std::string_view());
        }
        return true;
    }, &written, &tagged);
    // Only the trigger line came in: the catalogue's triggers are set again from the new text.
    if (done && patched && written && !written->empty()) *patched = _ovql_PatchTriggers(ovql, *written, tagged);
    return done;
}

int ParseCreateTrigger(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (!ovql->catalog) return OVQL_ERROR(1012, ovql, "no active database");
    OvqlReader r{q, text};
    if (!IsName(r.Next())) return Syntax(q);
    std::string name = r.Bare();
    // A back-quoted name may hold any byte: a TAB would split the trigger's schema line into
    // other fields, a line end into another line, and the file would no longer load.
    if (name.find_first_of("\t\r\n") != std::string::npos) return Syntax(q);
    if (FindTrigger(ovql->catalog, name.c_str())) {
        char message[320];
        std::snprintf(message, sizeof message, "trigger %s already exists", name.c_str());
        return OVQL_ERROR(1019, ovql, message);
    }
    r.Next();
    char const* timing = r.Is("BEFORE") ? "before" : r.Is("AFTER") ? "after" : nullptr;
    if (!timing) return Syntax(q);
    r.Next();
    char const* event = r.Is("INSERT") ? "insert" : r.Is("UPDATE") ? "update" : r.Is("DELETE") ? "delete" : nullptr;
    if (!event) return Syntax(q);
    r.Next();
    if (!r.Is("ON")) return Syntax(q);
    if (!IsName(r.Next())) return Syntax(q);
    std::string table = r.Bare();
    PhysTable* pt = _ovql_FindPhysTable(ovql, table.c_str());
    if (!pt) return OVQL_ERROR(1002, ovql, table.c_str());
    table = pt->name;
    for (char const* word : {"FOR", "EACH", "ROW"}) {
        r.Next();
        if (!r.Is(word)) return Syntax(q);
    }
    r.Next();
    while (r.Is("FOLLOWS") || r.Is("PRECEDES")) r.Next();

    std::string body;
    int blocks = 0, ifs = 0;
    for (; r.kind != TOKEN_DELIMITER; r.Next()) {
        if (r.kind == TOKEN_NONE) return Syntax(q);
        std::string token = Strip(r.Text());
        if (r.Is("BEGIN")) {
            ++blocks;
            continue;
        }
        if (r.Is("END")) {
            OvqlReader ahead = r;
            ahead.Next();
            if (ahead.Is("IF")) {
                r = ahead;
                body += "END IF ";
                --ifs;
                continue;
            }
            // The near text of a later error stays where the statement is read.
            szSyntax = r.token;
            --blocks;
            continue;
        }
        if (r.Is("IF")) ++ifs;
        // A line end would split the schema line the trigger is kept on.
        if (token.find_first_of("\r\n") != std::string::npos) return Syntax(q);
        body += token;
        body += ' ';
    }
    if (blocks > 0) return Near(q, "missing END statement");
    if (ifs > 0) return Near(q, "missing END IF statement");
    if (blocks < 0 || ifs < 0) return Syntax(q);
    if (r.Next() != TOKEN_NONE) return Syntax(q);
    if (strncasecmp(body.c_str(), "INSERT", 6) != 0 && strncasecmp(body.c_str(), "UPDATE", 6) != 0 &&
        strncasecmp(body.c_str(), "DELETE", 6) != 0)
        return OVQL_ERROR(1030, ovql, body.c_str());
    // One trigger a table, moment and event: a second would replace the first in force while
    // both stayed in the schema file.
    int slot = (timing[0] == 'a' ? TRIGGER_AFTER_INSERT : TRIGGER_BEFORE_INSERT) +
               (event[0] == 'u' ? 1 : event[0] == 'd' ? 2 : 0);
    if (pt->triggers[slot].statement && *pt->triggers[slot].statement) {
        char message[400];
        std::snprintf(message, sizeof message, "table %s already has the %s %s trigger %s", table.c_str(), timing, event,
                      pt->triggers[slot].name ? pt->triggers[slot].name : "");
        return OVQL_ERROR(1019, ovql, message);
    }
    bool patched = false;
    _ovql_RunCreateTrigger(q, name.c_str(), table.c_str(), timing, event, body.c_str(), &patched);
    if (!patched) _ovql_ReloadSchema(ovql);
    return int(ovql->error);
}
