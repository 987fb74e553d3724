/*
 * Implements the interactive debugger built into a translated program, working on the program's
 * terminal or over one TCP connection. Init stores the symbol tables, waits for a client in remote
 * mode, and opens the first prompt through Break. While the program runs, IsBreakpoint compares
 * the current place with the breakpoints, watchpoints and step counts, and Break shows the line
 * and enters Prompt, which reads commands until Execute returns true. The Push and Pop methods
 * keep a stack of frames and the current local variables. All output goes through Put, Write and
 * Printf, which pick the socket or the terminal. Once iMode is MODE_INACTIVE, the entry points
 * that could stop the program return at once.
 */
#include "basic/debugger.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/account.h"
#include "base/charset.h"
#include "base/scr.h"
#include "base/session.h"
#include "basic/console.h"
#include "basic/format.h"
#include "basic/numeric.h"
#include "wman/term.h"
#include "wman/window.h"

namespace ovrin {

// The one debugger object of the program. The exit hook set in Init names it directly, because a
// lambda without captures has no other way to reach the object.
CDebug DBG;

// Each variable is listed under two spellings, with underscores and with dots, and both rows point
// at the same storage, so a change made through one name shows under the other. The row of zeros
// and nulls ends the table.
const CTypeMap pSysVars[] = {
    {'l', 3, nullptr, "CALL_RETURN_VALUE", &CALL_RETURN_VALUE, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "CALL.RETURN.VALUE", &CALL_RETURN_VALUE, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "CSI_RETURN_CODE", &CSI_RETURN_CODE, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "CSI.RETURN.CODE", &CSI_RETURN_CODE, nullptr, nullptr, nullptr, nullptr, 0},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

namespace {

// Each text carries its own CR because the help command passes the rows to Write one by one and
// adds nothing between them.
const char* const kHelp[] = {
    "backtrace\t\t(b) show CALL, DEF FN, user function, GOSUB and ON events stack, \r",
    "break [module:]line\t(b) set a breakpoint at line position\r",
    "break [module:]name\t(b) set a breakpoint at the beginning of function or procedure\r",
    "break\t\t\t(b) set a breakpoint at current line position\r",
    "clear [module:]line\t(cl) remove the breakpoint at line position\r",
    "clear [module:]name\t(cl) remove the breakpoint at the beginning of function or procedure\r",
    "clear\t\t\t(cl) remove the breakpoint at current line position\r",
    "continue\t\t(c) run up to the next breakpoint or end of program\r",
    "delete [bp]\t\t(d) delete a breakpoint or watchpoint by number or all\r",
    "disable bp\t\t(di) disable a breakpoint or watchpoint by number or all\r",
    "enable bp\t\t(di) enable a breakpoint or watchpoinb by number or all\r",
    "finish\t\t\t(f) run up to the end of the current function or procedure\r",
    "help\t\t\t(h) display online help\r",
    "info breakpoints\t(i) display breakpoints and watchpoints list\r",
    "list [start [count]]\t(l) list program\r",
    "next\t\t\t(n) execute next line\r",
    "print [/fmt] [var]\t(p) print a variable value or last printed variable\r",
    "quit\t\t\t(q) abort program\r",
    "set var value\t\t(s) set a variable value\r",
    "step [count]\t\t(s) execute nest statement\r",
    "source x|u\t\t(s) source code character set, Ovrin or UTF8\r",
    "vars [mask]\t\t(v) print all variables value in local and global scope\r",
    "watch var[comp value]\t(w) break on a variable change or comparison\r",
};

// The client is given the session slot, from which it finds the port: the number in the hint is
// not the port of the line before it.
const char* const kSlot = "This program's session slot is %d: ovdebug is given the slot, not the port.\r";
// Takes the slot twice, once for each form of the command; Server passes the same number for both.
const char* const kHint = "Run ovdebug localhost:%d or ovdebug <IP address>:%d to debug this program.\r";
const char* const kSetId = "OvDebug not started: this program runs with rights its caller does not have.\r";
// Served beyond loopback, a client from another machine cannot be traced to its user.
const char* const kUnchecked = "Clients on other hosts cannot be checked: anyone there can debug this program.\r";

// How much of a command must be typed: PREFIX accepts one letter or more from its start, WHOLE the
// entire word, PREFIX2 at least two letters. "s" therefore passes over set (WHOLE) and source
// (PREFIX2) and reaches step, while "so" gives source. "l" passes over ln and gives list.
enum Match { PREFIX, WHOLE, PREFIX2 };
enum Command {
    C_BREAK, C_BACKTRACE, C_CONTINUE, C_CLEAR, C_DELETE, C_DISABLE, C_ENABLE, C_FINISH, C_HELP,
    C_INFO, C_LN, C_LIST, C_NEXT, C_PRINT, C_QUIT, C_SET, C_SOURCE, C_STEP, C_VARS, C_WATCH, C_HISTORY,
    C_UNKNOWN
};
// One row of the command table: the full name in lower case, the rule for shortening it, and the
// command it stands for.
struct CommandName {
    const char* szName;
    Match match;
    Command cmd;
};
// The first that matches wins, so the order decides the short forms.
const CommandName kCommands[] = {
    {"break", PREFIX, C_BREAK},       {"backtrace", PREFIX, C_BACKTRACE},
    {"continue", PREFIX, C_CONTINUE}, {"clear", PREFIX, C_CLEAR},
    {"delete", PREFIX, C_DELETE},     {"disable", PREFIX, C_DISABLE},
    {"enable", PREFIX, C_ENABLE},     {"finish", PREFIX, C_FINISH},
    {"help", PREFIX, C_HELP},         {"info breakpoints", PREFIX, C_INFO},
    {"ln", WHOLE, C_LN},              {"list", PREFIX, C_LIST},
    {"next", PREFIX, C_NEXT},         {"print", PREFIX, C_PRINT},
    {"quit", PREFIX, C_QUIT},         {"set", WHOLE, C_SET},
    {"source", PREFIX2, C_SOURCE},    {"step", PREFIX, C_STEP},
    {"vars", PREFIX, C_VARS},         {"watch", PREFIX, C_WATCH},
    {"!", WHOLE, C_HISTORY},
};

// Expects the word in lower case already, as Execute passes it, since the comparison is exact. By
// table order "b" is break and "ba" backtrace, "c" is continue and "cl" clear, "d" is delete and
// "di" disable. An empty word matches no row.
Command lookup(const std::string& word) {
    for (const CommandName& c : kCommands) {
        std::string name = c.szName;
        bool ok = false;
        switch (c.match) {
            case WHOLE: ok = word == name; break;
            case PREFIX: ok = !word.empty() && name.compare(0, word.size(), word) == 0; break;
            case PREFIX2: ok = word.size() >= 2 && name.compare(0, word.size(), word) == 0; break;
        }
        if (ok) return c.cmd;
    }
    return C_UNKNOWN;
}

// The first word of text (a run of spaces is one separator) and what follows it.
std::string firstWord(const std::string& text, std::string* rest) {
    // Leading spaces are skipped here, so a remainder that still begins with spaces can be given
    // to this function again. "break  10" with two spaces yields "break" and " 10", and the next
    // call yields "10".
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) {
        if (rest) rest->clear();
        return "";
    }
    size_t e = text.find(' ', b);
    // Just the one space that ended the word is dropped. Without a space after the word the
    // remainder is empty, which callers read as no argument.
    if (rest) *rest = e == std::string::npos ? "" : text.substr(e + 1);
    return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Changes the letters A to Z alone and leaves other bytes as they are, so the result does not
// depend on the locale or on the character set of the text.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

CDebug::CDebug() = default;

CDebug::~CDebug() { CloseSockets(); }

// Each descriptor is set to -1 after its close, so a second call does nothing. That matters
// because failed start-up steps, Exit and the destructor all end here, and a descriptor number
// closed twice could by then belong to another file.
void CDebug::CloseSockets() {
    if (iClient >= 0) ::close(iClient);
    iClient = -1;
    if (iListen >= 0) ::close(iListen);
    iListen = -1;
}

// ---- the server

namespace {

// The kernel's tables of TCP sockets: a client may connect to the IPv4 port from an IPv6 socket.
struct TcpTable {
    // One kernel table and the form of its addresses: bSix selects 32 hex digits for an address
    // instead of 8.
    const char* szPath;
    bool bSix;
};
const TcpTable kTcpTables[] = {{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}};
constexpr unsigned kEstablished = 1;

// An address as the kernel's tables write it: the four 32-bit words of an IPv6 address as they lie
// in memory; an IPv4 address is the last word of its mapped form, or alone in the IPv4 table.
bool sameAddress(const char* hex, const in_addr& a, bool six) {
    uint32_t words[4] = {0, 0, htonl(0xffff), a.s_addr};
    int n = six ? 4 : 1;
    const uint32_t* want = six ? words : words + 3;
    // Eight hex digits for each word, so 8 or 32 in all. The check also keeps the copies below
    // inside the string.
    if (std::strlen(hex) != size_t(8 * n)) return false;
    for (int i = 0; i < n; ++i) {
        char part[9];
        std::memcpy(part, hex + 8 * i, 8);
        part[8] = 0;
        char* end = nullptr;
        unsigned long w = std::strtoul(part, &end, 16);
        // A character that is no hex digit stops the conversion before the end of the part, which
        // counts as a different address.
        if (*end || uint32_t(w) != want[i]) return false;
    }
    return true;
}

// The owner of the connected socket at peer whose other end is self, from the kernel's tables
// of TCP sockets: 1 with its uid, 0 when there is none (not a socket of this machine), -1 when
// the tables cannot be read.
int peerOwner(const sockaddr_in& self, const sockaddr_in& peer, uid_t& owner) {
    // Remembers whether at least one table could be opened, which separates "no such socket here"
    // (0) from "cannot tell" (-1). A system without IPv6 may lack the second table, and one table
    // is enough for an answer.
    bool read = false;
    for (const TcpTable& t : kTcpTables) {
        FILE* fp = std::fopen(t.szPath, "re");
        if (!fp) continue;
        read = true;
        char line[512];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, fp)) {
            char local[40], remote[40];
            unsigned localPort, remotePort, state;
            unsigned long uid;
            // Reads local and remote address with their ports, the state and the uid, and skips
            // the fields between them. The heading line of the table does not fit the pattern,
            // yields fewer than 6 values and is passed over like other lines that do not fit. The
            // width 39 leaves room for the closing zero in the arrays of 40.
            if (std::sscanf(line, " %*u: %39[0-9A-Fa-f]:%x %39[0-9A-Fa-f]:%x %x %*x:%*x %*x:%*x %*x %lu", local,
                            &localPort, remote, &remotePort, &state, &uid) != 6)
                continue;
            // Only a live connection: a socket its process has let go of is listed under root.
            if (state != kEstablished || localPort != ntohs(peer.sin_port) || remotePort != ntohs(self.sin_port) ||
                !sameAddress(local, peer.sin_addr, t.bSix) || !sameAddress(remote, self.sin_addr, t.bSix))
                continue;
            // The entry searched for is the client's end of the connection, so its local side is
            // compared with peer and its remote side with self. The program's own end has the two
            // exchanged and does not match, otherwise the uid found would be the program's own.
            owner = uid_t(uid);
            found = true;
        }
        std::fclose(fp);
        if (found) return 1;
    }
    return read ? 0 : -1;
}

bool isLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

// Decides on a client that has just been accepted: 1 to serve it, 0 to turn it away, -1 when its
// owner could not be determined. Server goes on waiting after 0 but gives up after -1.
int CDebug::CheckPeer(int client, const sockaddr_in& peer) const {
    sockaddr_in self{};
    socklen_t n = sizeof self;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&self), &n) != 0) return -1;
    uid_t owner = 0;
    int found = peerOwner(self, peer, owner);
    if (found < 0) return -1;
    // A peer on another machine is in no table of this one: it is taken only where a setting
    // opened the server beyond loopback, and the start-up said that it goes unchecked.
    if (found == 0) return bRemoteHosts && !isLoopback(peer.sin_addr) ? 1 : 0;
    // The real and the effective user are both accepted, and so is root. Another local user gets
    // 0, also when the server listens beyond loopback, because a peer found in the tables is
    // judged by its owner.
    return owner == ::getuid() || owner == ::geteuid() || owner == 0 ? 1 : 0;
}

// Opens the listening socket, tells the user how to connect and blocks until an acceptable client
// arrives. On true iClient is the connection. On false the error has been written and both
// descriptors are closed again.
bool CDebug::Server() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        int e = errno;
        TermPrintf("Socket error %d on socket: %s\r", e, std::strerror(e));
        return false;
    }
    // Stored before anything else can fail, so that CloseSockets releases the socket on each later
    // error path.
    iListen = s;
    long port = 3300;
    // A services entry named ovdebug replaces the base port 3300. Its port is in network order and
    // must be swapped before the slot is added: with base 3300 and slot 5 the server listens on
    // 3305.
    if (struct servent* se = ::getservbyname("ovdebug", "tcp")) port = ntohs(uint16_t(se->s_port));
    int slot = t_GetPid();
    port += slot;
    // The client may read and set variables and end the program: only the local machine may
    // connect unless a setting names another address to listen on.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A larger sum would wrap when it is narrowed to 16 bits: 65536 would become 0, which asks the
    // system for an arbitrary port that the client could not work out from the slot.
    bool ok = port <= 65535;
    if (const char* host = std::getenv("b_dbghost"); ok && host && *host)
        ok = ::inet_pton(AF_INET, host, &addr.sin_addr) == 1;
    bRemoteHosts = !isLoopback(addr.sin_addr);
    addr.sin_port = htons(uint16_t(port));
    // A bad port or address makes no system call fail, so errno is set by hand to give the shared
    // message below a meaningful reason.
    if (!ok) errno = EINVAL;
    // The port of a debugging session that just ended lingers in TIME_WAIT; starting the program
    // again at once must still find it. A port that another socket listens on stays refused.
    int on = 1;
    if (ok) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!ok || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        TermPrintf("Socket error %d on bind: %s\r", e, std::strerror(e));
        CloseSockets();
        return false;
    }
    if (::listen(s, 1) != 0) {
        int e = errno;
        TermPrintf("Socket error %d on listen: %s\r", e, std::strerror(e));
        CloseSockets();
        return false;
    }
    TermPrintf("OvDebug server waiting for connection on port %d.\r", int(port));
    TermPrintf(kSlot, slot);
    TermPrintf(kHint, slot, slot);
    if (bRemoteHosts) TermWrite(kUnchecked);
    // Whoever holds the connection runs commands as this program's user: only a client of this
    // user (or root) is served. Any other is closed without a word and the server waits on, so
    // one that connects first and stays silent does not keep the user's own client out.
    int c;
    // Left with a served client in c, or with c negative and errno telling why. A refused client
    // does not end the loop.
    for (;;) {
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        c = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &n, SOCK_CLOEXEC);
        if (c < 0) {
            // A signal interrupted the wait. b_CheckBreak gives a pending break its chance here,
            // as this loop could otherwise wait for a client without end.
            if (errno == EINTR) {
                b_CheckBreak();
                continue;
            }
            // A connection that was given up while it waited in the queue.
            if (errno == ECONNABORTED) continue;
            break;
        }
        int allowed = CheckPeer(c, peer);
        if (allowed > 0) break;
        // Saved before the close, which may change errno, so that the message after the loop names
        // the failure of the check.
        int e = errno;
        ::close(c);
        // The descriptor is closed already. Setting c to -1 sends control to the error branch
        // after the loop and keeps the dead number from becoming iClient.
        if (allowed < 0) {
            c = -1;
            errno = e;
            break;
        }
    }
    if (c < 0) {
        int e = errno;
        TermPrintf("Socket error %d on accept: %s\r", e, std::strerror(e));
        CloseSockets();
        return false;
    }
    // A reply goes out in several writes (the CR after the command line, the command's output,
    // the prompt). Held back until the client acknowledged the first one, each later piece would
    // wait out the client's delayed acknowledgement, some 40 ms a command. The bytes stay the same.
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    iClient = c;
    return true;
}

// ---- I/O

void CDebug::SendRaw(const char* data, size_t n) {
    // One send may take just part of the data, so the loop moves on by what was accepted until
    // nothing is left.
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would by default kill the process before the orderly termination below.
        ssize_t k = ::send(iClient, data, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            // The clean-up's end of the debugger must not write to the lost client again.
            ::close(iClient);
            iClient = -1;
            b_Terminate(BX_INIT);
            return;
        }
        data += k;
        n -= size_t(k);
    }
}

void CDebug::Put(int c) {
    if (Remote()) {
        // Just the low 8 bits are sent, so a value such as 7 goes out as the single bell byte.
        char b = char(c & 0xff);
        SendRaw(&b, 1);
    } else {
        TermPut(c);
    }
}

void CDebug::Write(const char* s) {
    if (Remote())
        SendRaw(s, std::strlen(s));
    else
        TermWrite(s);
}

void CDebug::Printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    if (Remote()) {
        va_list copy;
        va_copy(copy, ap);
        // The first pass measures the text and the second writes it, so a reply has no fixed
        // length limit. The measuring call uses up its argument list, which is why it works on a
        // copy. The buffer has one byte more for the closing zero, and that byte is not sent.
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            std::string text(size_t(n) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, ap);
            SendRaw(text.data(), size_t(n));
        }
    } else {
        TermPrintf(format, ap);
    }
    va_end(ap);
}

// Reads one answer and returns the key that ended it. From a client that is always 13, because
// line editing happens on the terminal path alone, and there keep and position have no effect.
int CDebug::Read(CBString& text, bool keep, unsigned long length, int position) {
    if (Remote()) {
        char buf[kCommandLength];
        size_t want = length < sizeof buf ? size_t(length) : sizeof buf;
        // A recv of zero bytes returns 0, which the test below would take for a closed connection,
        // so at least one byte is asked for.
        if (want == 0) want = 1;
        ssize_t n;
        while ((n = ::recv(iClient, buf, want, 0)) < 0 && errno == EINTR) b_CheckBreak();
        // 0 means the client closed the connection, a negative value an error. Both end the
        // program, and the empty text with key 13 leaves the caller a well-formed answer.
        if (n <= 0) {
            ::close(iClient);
            iClient = -1;
            b_Terminate(BX_INIT);
            text = "";
            return 13;
        }
        text = CBString(buf, int(n));
        return 13;
    }
    int key = b_ConEdit(keep, text, position, int(length), false);
    TermPut(31);
    return key;
}

// ---- start, stops and the command loop

bool CDebug::LocalInputEnded() const { return !Remote() && b_ConInputEnded(); }

// The length of the command field, between 1 and kCommandLength. Prompt asks for it after writing
// the prompt, since the result depends on the cursor column at that moment.
int CDebug::FieldLength() const {
    if (Remote() || (Term.iEmulator != TERM_TERMINFO && Term.iEmulator != TERM_CURSES)) return kCommandLength;
    // The command line stays on the prompt's own screen line: a field that ran on into the next
    // line would leave the cursor there, and the next prompt would no longer overwrite the
    // edited line.
    int id = wGetWin();
    // The cast turns a negative window number into a very large one, so one comparison rejects
    // both ends of the range. Without a window the screen width and column 0 are used.
    const Window* w = unsigned(id) < unsigned(WIN_COUNT) ? &WinMngr.aWin[id] : nullptr;
    int width = w && w->iWidth > 0 ? w->iWidth : (Term.iCols > 0 ? Term.iCols : kCommandLength);
    int col = w ? w->iCurCol : 0;
    // The column kept free at the right stops the cursor from moving to the next line after the
    // last character. With width 80 and the cursor at column 10 the field gets 69 columns, or
    // kCommandLength if that is smaller.
    int room = width - col - 1;
    return room < 1 ? 1 : room < kCommandLength ? room : kCommandLength;
}

void CDebug::Init(int mode, const CTypeMap* globals, const CSymbol* symbols, const CDebugLine* lines,
                  const char*, int) {
    // A set-id program, or one given capabilities by its file, runs with rights its caller does
    // not have; the debugger, over the network or on the terminal, would let the caller use them
    // (set a variable, run a command). Such a program runs undebugged, b_dbghost and all.
    if (mode != MODE_INACTIVE && t_IsSetuid()) {
        TermPrintf(kSetId);
        iMode = MODE_INACTIVE;
        return;
    }
    // The tables are kept as pointers and not copied, so the caller must keep them alive as long
    // as the debugger can be entered.
    iMode = mode;
    pGlobals = globals;
    pSymbols = symbols;
    pLines = lines;
    b_DebuggerExit = [] { DBG.Exit(); };
    if (mode == MODE_REMOTE && !Server()) return;
    // Stops before the program goes on, so that breakpoints can be set first.
    Break();
}

namespace {

// Puts a place into a bit set, 64 numbers to a word: 130 goes to bit 2 of word 2. The set grows as
// needed. A negative n would become a huge index, so BuildPlaces passes positive numbers only.
void markPlace(std::vector<uint64_t>& set, int n) {
    size_t word = size_t(n) / 64;
    if (word >= set.size()) set.resize(word + 1, 0);
    set[word] |= uint64_t(1) << (unsigned(n) % 64);
}

// Tests a place without changing the set. Zero, negative numbers and numbers past the end of the
// set are not in it.
bool atPlace(const std::vector<uint64_t>& set, int32_t n) {
    size_t word = size_t(uint32_t(n)) / 64;
    return n > 0 && word < set.size() && (set[word] >> (unsigned(n) % 64) & 1);
}

}  // namespace

// Builds the quick test that IsBreakpoint makes at each statement, from the enabled breakpoints
// that are not deleted. It may let through too much but must not miss a place, because what it
// rejects is not examined further.
void CDebug::BuildPlaces() {
    bPlacesStale = false;
    bEveryStatement = false;
    vPlaceLines.clear();
    vPlacePositions.clear();
    for (const CBreakpoint& b : vBreakpoints) {
        if (!b.bEnabled || b.bDeleted) continue;
        // Watchpoints depend on values and labels have no number, so neither fits a bit set. One
        // such entry makes IsBreakpoint go through the whole list at every statement. A breakpoint
        // with a function entry alone sets nothing here, as IsInit looks for it.
        if (b.IsWatch() || !b.sLabel.empty()) bEveryStatement = true;
        if (b.iLine > 0) markPlace(vPlaceLines, b.iLine);
        if (b.iPosition > 0) markPlace(vPlacePositions, b.iPosition);
        // A number no set can hold (none is negative in a translated program): looked at always.
        if (b.iLine < 0 || b.iPosition < 0) bEveryStatement = true;
    }
}

// Tells whether the program must stop at the current statement and leaves the reasons in
// sBreakMessage for Break to write. It counts hits and steps as it goes, so it must be called once
// for each statement: a second call would use up a step.
bool CDebug::IsBreakpoint() {
    if (iMode == MODE_INACTIVE) return false;
    // Prompt marks the places stale, so the first statement after a prompt pays for the rebuild
    // and later ones use the bit sets.
    if (bPlacesStale) BuildPlaces();
    if (!sBreakMessage.empty()) sBreakMessage = "";
    bool stop = false;
    const bool here = bEveryStatement || atPlace(vPlaceLines, Error.iLine) ||
                      atPlace(vPlacePositions, Error.iSourceLine);
    // An empty list for the loop when the quick test says no. It is static so that no vector is
    // set up at each statement.
    static std::vector<CBreakpoint> none;
    for (CBreakpoint& b : here ? vBreakpoints : none) {
        if (!(b.IsWatch() ? b.CheckWatchpoint() : b.CheckBreakpoint())) continue;
        // The hit is counted before the comparison. With iIgnore 3 the first three hits pass and
        // the fourth stops. The loop does not end at a stop, so several breakpoints at one place
        // each count and each add their line to the message.
        if (++b.iHits <= b.iIgnore) continue;
        stop = true;
        CBString part;
        if (b.IsWatch()) {
            sBreakMessage += part.format("Break on %s", b.target.Info().c_str());
            CBString value = b.PrintValue();
            if (b.target.iCondition != 0)
                sBreakMessage += part.format("%s%s\r", szConditions[b.target.iCondition], value.c_str());
            else
                sBreakMessage += part.format(" changed to %s\r", value.c_str());
        } else {
            sBreakMessage += part.format("Break in %s:%s at line ", Error.szSource ? Error.szSource : "",
                                         Error.szProcedure ? Error.szProcedure : "");
            if (Error.szLabel)
                sBreakMessage += part.format("%s:%u\r", Error.szLabel, unsigned(Error.iSourceLine));
            else
                sBreakMessage += part.format("%u:%u\r", unsigned(Error.iLine), unsigned(Error.iSourceLine));
            // Records the source line where the breakpoint was met. BuildPlaces then marks this
            // position too, along with a line number or label the breakpoint was set by.
            b.iPosition = Error.iSourceLine;
        }
    }
    // The counts run down to the stop: "step 3" stops at the third statement from here. While a
    // step count is running the next count is left alone. A breakpoint can stop earlier, since its
    // result is already in stop.
    if (iStep != 0) {
        if (--iStep == 0) stop = true;
    } else if (iNext != 0) {
        if (--iNext == 0) stop = true;
    }
    return stop;
}

bool CDebug::Break() {
    if (iMode == MODE_INACTIVE) return true;
    Write(sBreakMessage);
    // List returns the number after the line shown, which becomes the place where a following ln
    // goes on. Its -1 for a missing source file becomes 0, meaning no position.
    int position = List(Error.iSourceLine, 1);
    Prompt(position > 0 ? position : 0);
    return true;
}

// Prints count lines of the current source file from start and marks the current line with ">".
// Returns the number after the last line printed, so List(10, 1) returns 11, or -1 when the file
// cannot be opened. At the end of the file it stops early and returns the number it had reached.
int CDebug::List(int start, int count) {
    const char* path = Error.szSourcePath;
    FILE* fp = path ? std::fopen(path, "r") : nullptr;
    if (!fp) {
        Printf("File '%s' not found\r", path ? path : "");
        return -1;
    }
    if (start < 1) start = 1;
    char buf[1024];
    int line = 1;
    while (line < start && std::fgets(buf, sizeof buf, fp)) ++line;
    int end = start + count;
    while (line < end && std::fgets(buf, sizeof buf, fp)) {
        size_t n = std::strlen(buf);
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
        CBString text(buf);
        if (iCharSet == 1024) text = t_strutf82ovrin(reinterpret_cast<unsigned char const*>(buf), n);
        Printf("%d:%c%s\r", line, line == Error.iSourceLine ? '>' : ' ', text.c_str());
        ++line;
    }
    std::fclose(fp);
    return line;
}

// Reads and runs commands until one lets the program go on, or until local input ends. position is
// the line at which a listing continues, 0 for none; Execute changes it through a reference, so it
// lasts from one command to the next within this stop.
void CDebug::Prompt(int position) {
    // Any command may add, remove, enable or disable a breakpoint.
    bPlacesStale = true;
    int cursor = vHistory.empty() ? 0 : int(vHistory.size()) - 1;
    CBString line;
    int at = 1;
    for (;;) {
        Write("(ovdebug) ");
        int length = FieldLength();
        // The line is cut or filled with spaces to exactly the field's length for editing. The
        // trim after Read takes the filling off again.
        if (line.length() > length) line.trunc(length);
        while (line.length() < length) line += ' ';
        if (at > length) at = length;
        // The input case setting belongs to the running program. It is changed for this one read
        // and put back at once, so that no command and no resumed statement sees the debugger's
        // value.
        char savedCase = scr.cCase;
        scr.cCase = 'm';
        int key = Read(line, true, (unsigned long)length, at);
        scr.cCase = savedCase;
        if (LocalInputEnded()) {
            // Nobody is left to answer: the program runs on without its debugger.
            iMode = MODE_INACTIVE;
            return;
        }
        if (Remote()) key = 13;
        line.trim(" ");
        switch (key) {
            case 0:
            case 13: {
                Write("\r");
                if (!line.empty()) {
                    // "!" becomes the last command but does not enter the history it displays. An
                    // empty line therefore repeats it, as it does any other command.
                    sLastCommand = line;
                    if (line != "!") {
                        vHistory.push_back(line);
                        cursor = int(vHistory.size()) - 1;
                        // ln typed out goes on from where the listing stands, as an empty
                        // line after list does.
                        if (lower(firstWord(line.c_str(), nullptr)) != "ln") position = 0;
                    }
                } else {
                    // An empty line repeats the last command and leaves position alone, so a
                    // repeated list shows the next piece. Before the first command this is empty
                    // too, and Execute just returns false.
                    line = sLastCommand;
                }
                if (Execute(line, position)) return;
                line = "";
                at = 1;
                continue;
            }
            case 5:
                break;
            case 16:
                // Recalls an older line and moves the cursor down, to -1 after the oldest. With
                // two entries the first press shows the second entry, the next press the first,
                // and a third rings the bell and sets the cursor to 0, so the press after it shows
                // the oldest again.
                if (vHistory.empty() || cursor < 0) {
                    Put(7);
                    cursor = 0;
                } else {
                    line = vHistory[size_t(cursor)];
                    --cursor;
                }
                break;
            case 14: {
                int last = int(vHistory.size()) - 1;
                if (vHistory.empty()) {
                    Put(7);
                } else if (cursor < last) {
                    line = vHistory[size_t(++cursor)];
                } else if (line.empty() && cursor == last) {
                    // At the newest entry this key clears the line. It rings the bell when the
                    // line is empty already.
                    Put(7);
                } else {
                    cursor = last;
                    line = "";
                }
                break;
            }
            default:
                break;
        }
        // Places the cursor behind the text, so that a recalled command can be extended at once.
        at = line.length() + 1;
    }
}

// Reads the repeat count of next and step; a missing one means 1. False means the error has been
// written and the command must not let the program run.
bool CDebug::Count(const CBString& arg, int& count) {
    std::string word = firstWord(arg.c_str(), nullptr);
    count = 1;
    if (word.empty()) return true;
    if (!Nbr(word.c_str())) {
        Write("Numeric argument expected.\r");
        return false;
    }
    // A count below 1 would never run down to a stop: it stops at the next statement instead.
    long n = std::strtol(word.c_str(), nullptr, 10);
    // Held within 1 to 0x7fffffff before it is narrowed to int: "step 0" and "step -4" both act as
    // "step 1".
    count = n < 1 ? 1 : n > 0x7fffffff ? 0x7fffffff : int(n);
    return true;
}

// Runs one command line. True tells Prompt to return and let the program run, false asks for
// another command. Commands that take no argument refuse one, so a mistyped line does not resume
// or end the program.
bool CDebug::Execute(CBString& line, int& position) {
    std::string text = line.c_str();
    std::string rest;
    // The remainder keeps its original case, because just the command word is lowered for the
    // lookup.
    std::string word = firstWord(text, &rest);
    if (word.empty()) return false;
    Command cmd = lookup(lower(word));
    bool noArgument = firstWord(rest, nullptr).empty();
    switch (cmd) {
        case C_UNKNOWN:
            Printf("Unknown command '%s'.\r", text.c_str());
            return false;
        case C_CONTINUE:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            return true;
        case C_HELP:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            for (const char* l : kHelp) Write(l);
            return false;
        case C_NEXT:
        case C_STEP: {
            int n;
            if (!Count(CBString(rest), n)) return false;
            (cmd == C_NEXT ? iNext : iStep) = n;
            return true;
        }
        case C_QUIT:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            // Asks again until the answer is y, n or empty, and empty counts as no. When local
            // input has ended nobody can answer, so the debugger is switched off and the program
            // runs on.
            for (;;) {
                Write("OK to abort or exit [N,y] ? ");
                CBString answer;
                Read(answer, false, 1, 1);
                if (LocalInputEnded()) {
                    iMode = MODE_INACTIVE;
                    return true;
                }
                answer.trim(" ");
                char c = answer.empty() ? 0 : answer.c_str()[0];
                if (c == 'y' || c == 'Y') {
                    if (Remote()) Write("quit ovdebug\r");
                    b_Terminate(BX_BREAK);
                    return false;
                }
                if (c == 0 || c == 'n' || c == 'N') return false;
            }
        case C_BREAK:
            CmdBreak(rest);
            return false;
        case C_CLEAR:
            CmdClear(rest);
            return false;
        case C_DELETE:
        case C_DISABLE:
        case C_ENABLE:
            CmdNumbered(cmd, rest);
            return false;
        case C_INFO:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            CmdInfo();
            return false;
        case C_WATCH:
            CmdWatch(rest);
            return false;
        case C_FINISH:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            // The main program has no caller to return to, so there would be no end of procedure
            // to stop at.
            if (Error.szProcedure && std::strcmp(Error.szProcedure, "main") == 0) {
                Write("\"finish\" not meaningful in the outermost frame.\r");
                return false;
            }
            // Sets a breakpoint at the end of the current procedure and resumes. IsFinish finds it
            // by the procedure's name and removes it when it stops.
            SetBreakAtProcExit(Error.szProcedure ? Error.szProcedure : "");
            return true;
        case C_HISTORY:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            for (size_t i = 0; i < vHistory.size(); ++i) Printf("%d: %s\r", int(i), vHistory[i].c_str());
            return false;
        case C_PRINT:
            CmdPrint(rest);
            return false;
        case C_SET:
            CmdSet(rest);
            return false;
        case C_VARS:
            CmdVars(rest);
            return false;
        case C_BACKTRACE:
            if (!noArgument) {
                Write("Unexpected argument.\r");
                return false;
            }
            CmdBacktrace();
            return false;
        case C_LIST:
        case C_LN:
            CmdList(rest, position, cmd == C_LN);
            return false;
        case C_SOURCE:
            CmdSource(rest);
            return false;
        default:
            return false;
    }
}

// ---- breakpoint commands

void CDebug::SplitPlace(const std::string& place, std::string& module, std::string& name) const {
    // Splits "module:name" at the first colon unless a second colon follows it directly: "lib:100"
    // gives "lib" and "100", while "a::b" stays one name in the current module. ":100" gives an
    // empty module, which the break and clear commands replace by the current one when the name is
    // a number.
    size_t colon = place.find(':');
    if (colon != std::string::npos && (colon + 1 >= place.size() || place[colon + 1] != ':')) {
        module = place.substr(0, colon);
        name = place.substr(colon + 1);
    } else {
        module = Error.szSource ? Error.szSource : "";
        name = place;
    }
}

// Looks for executable code at a source line in the table given to Init. The file name must match
// in case too. An entry without a file name ends the table, and without a table the answer is no.
bool CDebug::HasLine(const char* file, int line) const {
    for (const CDebugLine* l = pLines; l && l->szFile; ++l)
        if (l->iLine == line && std::strcmp(l->szFile, file) == 0) return true;
    return false;
}

namespace {

// A line number or source line as the place of a breakpoint; false when the text is no number.
bool placeNumber(const std::string& text, int& n) {
    if (text.empty() || !Nbr(text.c_str())) return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    // Zero is refused because it stands for "not set" in the breakpoint's number fields. The upper
    // limit keeps the value within int.
    if (v < 1 || v > 0x7fffffff) return false;
    n = int(v);
    return true;
}

}  // namespace

void CDebug::CmdBreak(const std::string& arg) {
    std::string after;
    std::string place = firstWord(arg, &after);
    const char* current = Error.szSource ? Error.szSource : "";
    if (place.empty()) {
        // Without an argument the current source line is used, and 0 means that there is none.
        if (Error.iSourceLine == 0) {
            Write("Line position of function name missing or invalid.\r");
            return;
        }
        int i = SetBreakAtLinePos(current, Error.iSourceLine, 0);
        Printf("Breakpoint %ld at file %s, line position %d\r", long(i + 1), current, Error.iSourceLine);
        return;
    }
    std::string module, name;
    SplitPlace(place, module, name);
    int count = ParseAfter(after.c_str());
    // A negative count means the text after the place was not accepted, so nothing is set. The
    // check comes before the search, which would otherwise already have added breakpoints.
    if (count < 0) return;
    int n = 0;
    bool number = placeNumber(name, n);
    if (module.empty() && number) module = current;
    bool found = false;
    for (const CSymbol* sym = pSymbols; sym && sym->cKind; ++sym) {
        if (!sym->szName || ::strcasecmp(sym->szName, name.c_str()) != 0) continue;
        found = true;
        int line = 0;
        if (sym->cKind == 'g' && placeNumber(sym->szName, line)) {
            int i = SetBreakAtLineNumber(module.c_str(), line, count);
            Printf("Breakpoint %ld at file %s, line number %d.\r", long(i + 1), module.c_str(), line);
        } else if (sym->cKind == 'g') {
            int i = SetBreakAtLineLabel(module.c_str(), sym->szName, count);
            Printf("Breakpoint %ld at file %s, line label %s.\r", long(i + 1), module.c_str(),
                   vBreakpoints[size_t(i)].sLabel.c_str());
        } else {
            int i = SetBreakAtProcInit(sym->szName, count);
            Printf("Breakpoint %ld at function %s.\r", long(i + 1), sym->szName);
        }
    }
    if (found) return;
    if (!number) {
        Write("Symbol not found.\r");
        return;
    }
    // Refused with a message, because no statement starts there and the breakpoint would not be
    // reached.
    if (!HasLine(module.c_str(), n)) {
        Printf("No executable code at line %d.\r", n);
        return;
    }
    int i = SetBreakAtLinePos(module.c_str(), n, count);
    // The set functions return an index from 0, while the user sees numbers from 1, hence the
    // added 1 in these messages.
    Printf("Breakpoint %ld at file %s, line position %d", long(i + 1), module.c_str(), n);
    if (count != 0) Printf(" after %d", count);
    Write("\r");
}

void CDebug::CmdClear(const std::string& arg) {
    std::string place = firstWord(arg, nullptr);
    const char* current = Error.szSource ? Error.szSource : "";
    if (place.empty()) {
        if (Error.iSourceLine == 0) {
            Write("Line position of function name missing or invalid.\r");
            return;
        }
        int i = ClearBreakAtLinePos(current, Error.iSourceLine);
        if (i < 0)
            Printf("No breakpoint at position %d.\r", Error.iSourceLine);
        else
            Printf("Deleted Breakpoint %ld.\r", long(i + 1));
        return;
    }
    std::string module, name;
    SplitPlace(place, module, name);
    int n = 0;
    bool number = placeNumber(name, n);
    if (module.empty() && number) module = current;
    // Follows the same reading of the name as CmdBreak but ends at the first symbol that fits, so
    // a name shared by a label and a procedure clears one breakpoint at a time, in table order.
    for (const CSymbol* sym = pSymbols; sym && sym->cKind; ++sym) {
        if (!sym->szName || ::strcasecmp(sym->szName, name.c_str()) != 0) continue;
        int line = 0;
        int i;
        if (sym->cKind == 'g' && placeNumber(sym->szName, line)) {
            i = ClearBreakAtLineNumber(module.c_str(), line);
            if (i < 0) Printf("No breakpoint at %d.\r", line);
        } else if (sym->cKind == 'g') {
            i = ClearBreakAtLineLabel(module.c_str(), sym->szName);
            if (i < 0) Printf("No breakpoint at line %s.\r", sym->szName);
        } else {
            i = ClearBreakAtProcInit(sym->szName);
            if (i < 0) Printf("No breakpoint at function %s.\r", sym->szName);
        }
        if (i >= 0) Printf("Deleted Breakpoint %ld.\r", long(i + 1));
        return;
    }
    if (!number) {
        Write("Symbol not found.\r");
        return;
    }
    int i = ClearBreakAtLinePos(module.c_str(), n);
    if (i < 0)
        Printf("No breakpoint at position %d.\r", n);
    else
        Printf("Deleted Breakpoint %ld.\r", long(i + 1));
}

// Serves delete, disable and enable. Without a number it passes 0 on, which is no breakpoint's own
// number as they are counted from 1.
void CDebug::CmdNumbered(int command, const std::string& arg) {
    std::string rest;
    std::string word = firstWord(arg, &rest);
    if (!firstWord(rest, nullptr).empty()) {
        Write("Unexpected argument.\r");
        return;
    }
    long number = 0;
    if (!word.empty()) {
        if (!Nbr(word.c_str())) {
            Write("Numeric argument expected.\r");
            return;
        }
        errno = 0;
        number = std::strtol(word.c_str(), nullptr, 10);
        // strtol returns its limit for a number too large to hold. -1 is passed instead, so an
        // overflow does not go on as if that limit had been typed.
        if (errno == ERANGE) number = -1;
    }
    bool ok = command == C_DELETE ? DeleteBreakpoint(number) : EnableBreakpoint(number, command == C_ENABLE);
    if (!ok) Printf("No breakpoint %ld.\r", number);
}

void CDebug::CmdInfo() {
    bool any = false;
    // Deleted entries stay in the list and keep their numbers, so a list that is not empty may
    // still have nothing to show.
    for (const CBreakpoint& b : vBreakpoints) any = any || !b.bDeleted;
    if (!any) {
        Write("No breakpoint.\r");
        return;
    }
    for (size_t i = 0; i < vBreakpoints.size(); ++i) {
        const CBreakpoint& b = vBreakpoints[i];
        if (b.bDeleted) continue;
        Printf("%d\t", int(i + 1));
        if (b.IsWatch()) {
            Printf("%s%s", b.target.Info().c_str(), szConditions[b.target.iCondition]);
            if (b.target.iCondition != 0) {
                // The row's type letter, in either case, selects the field that holds the
                // comparison value: d a decimal, i a 16-bit integer, s a string, and the rest a
                // 32-bit integer.
                switch (std::tolower(static_cast<unsigned char>(b.target.pRow->cType))) {
                    case 'd': Write(b_PrintDecimal("%Da", b.dValue).c_str()); break;
                    case 'i': Printf("%d", int(b.i16)); break;
                    case 's': Printf("\"%s\"", b.sValue.c_str()); break;
                    default: Printf("%d", int(b.i32)); break;
                }
            }
        } else if (b.iLine != 0) {
            Printf("%s, line number %d", b.sFile.c_str(), b.iLine);
        } else if (b.iPosition != 0) {
            Printf("%s, line position %d", b.sFile.c_str(), b.iPosition);
        } else if (!b.sLabel.empty()) {
            Printf("%s, line label %s", b.sFile.c_str(), b.sLabel.c_str());
        } else if (!b.sEntry.empty()) {
            Printf("function %s", b.sEntry.c_str());
        }
        if (b.iIgnore != 0) Printf(" after %d, currently %d", b.iIgnore, b.iHits);
        if (!b.bEnabled) Write(" (disabled)");
        Write("\r");
    }
}

void CDebug::CmdWatch(const std::string& arg) {
    CTarget target(pLocals, pGlobals);
    const char* text = arg.c_str();
    // Parse fills target and returns the text behind the variable, which SetWatchpoint then reads.
    // Null means the text was not understood, and the reason is in sMessage.
    const char* rest = target.Parse(text, true);
    if (!rest) {
        Write(target.sMessage);
        return;
    }
    if (!CheckDims(target) || !CheckSimpleType(target)) return;
    if (!CheckRowCol(target)) {
        // The subscripts are checked before the watchpoint exists, because from then on its
        // variable is looked at for every statement.
        Write("Subscript out of range.\r");
        return;
    }
    int i = SetWatchpoint(target, rest);
    if (i < 0) return;
    // The message is made from the stored watchpoint and not from the typed text, so it shows the
    // condition and value that will really be compared.
    const CBreakpoint& b = vBreakpoints[size_t(i)];
    CBString value;
    if (b.target.iCondition != 0) {
        switch (std::tolower(static_cast<unsigned char>(b.target.pRow->cType))) {
            case 'd': value = b_PrintDecimal("%Da", b.dValue); break;
            case 'i': value.format("%d", int(b.i16)); break;
            case 's': value = "\"" + b.sValue + "\""; break;
            default: value.format("%d", int(b.i32)); break;
        }
    }
    Printf("Set watchpoint %d on %s%s%s", i + 1, b.target.Info().c_str(), szConditions[b.target.iCondition],
           value.c_str());
    if (b.iIgnore != 0) Printf(" after %d", b.iIgnore);
    Write("\r");
}

// Stops at the program's own request and prints the named variables before the prompt. The
// arguments after count must be exactly count C strings, as va_arg cannot check them. It does
// nothing unless b_bStop is set and the debugger is active.
void CDebug::Stop(int count, ...) {
    if (!b_bStop || iMode == MODE_INACTIVE) return;
    Printf("Stopped in %s:%s at line ", Error.szSource ? Error.szSource : "",
           Error.szProcedure ? Error.szProcedure : "");
    if (Error.szLabel)
        Printf("%s:%u\r", Error.szLabel, unsigned(Error.iSourceLine));
    else
        Printf("%u:%u\r", unsigned(Error.iLine), unsigned(Error.iSourceLine));
    int position = List(Error.iSourceLine, 1);
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        const char* name = va_arg(ap, const char*);
        PrintVariable(name ? name : "");
    }
    va_end(ap);
    Prompt(position > 0 ? position : 0);
}

// ---- frames

void CDebug::Push(char kind, const char* name, const char* file, int line) {
    if (iMode == MODE_INACTIVE) return;
    // The frame starts without local variables. IsInit fills them in when the called procedure has
    // begun.
    vStack.push_back(CDebugStack{kind, name, file, line, nullptr});
}

// Records a call and returns the state the caller has to restore afterwards. The step count is
// left alone, so step goes into the procedure while next passes over it.
CNext CDebug::CallPush(const char* file, const char* name, int line) {
    Push('c', name, file, line);
    CNext saved{iNext, pLocals};
    iNext = 0;
    return saved;
}

CNext CDebug::FunctionPush(const char* file, const char* name, int line) {
    Push('f', name, file, line);
    // Saved before iNext is cleared. With "next" on a line that calls a function, the 1 is kept
    // here, the function's statements find 0 and do not count, and FunctionPop puts the 1 back so
    // that the caller's next statement stops.
    CNext saved{iNext, pLocals};
    iNext = 0;
    return saved;
}

// Undoes FunctionPush: it drops the frame and restores the caller's next count and local
// variables. saved must be the value that this call's own FunctionPush returned, or names would be
// looked up among another procedure's variables.
void CDebug::FunctionPop(CNext& saved) {
    Pop();
    iNext = saved.iNext;
    pLocals = saved.pLocals;
}

// A GOSUB runs within the same procedure, so the local variables stay valid and nothing is saved.
// The next count goes on through the subroutine's statements.
void CDebug::GosubPush(const char* file, const char* label, int line) { Push('g', label, file, line); }

void CDebug::Pop() {
    // Nothing is pushed while the debugger is inactive, yet Pop is not tied to the mode, so it may
    // meet an empty stack.
    if (!vStack.empty()) vStack.pop_back();
}

// Called when a procedure begins, after its frame was pushed: the variables go into the top frame,
// which would otherwise still be the caller's. They are recorded even when no breakpoint exists,
// since a later stop inside the procedure needs them. Returns true when an entry breakpoint has
// passed its ignore count.
bool CDebug::IsInit(const char* procedure, CTypeMap* variables) {
    if (iMode == MODE_INACTIVE) return false;
    pLocals = variables;
    if (!vStack.empty()) vStack.back().pLocals = variables;
    int i = FindBreakpoint(nullptr, 0, nullptr, 0, procedure, nullptr);
    if (i < 0) return false;
    CBreakpoint& b = vBreakpoints[size_t(i)];
    if (!b.bEnabled) return false;
    return ++b.iHits > b.iIgnore;
}

// Called when a procedure ends. The local variables are dropped first, because they are about to
// go out of existence and the debugger must not read them afterwards.
bool CDebug::IsFinish() {
    if (iMode == MODE_INACTIVE) return false;
    pLocals = nullptr;
    int i = FindBreakpoint(nullptr, 0, nullptr, 0, nullptr, Error.szProcedure);
    if (i < 0) return false;
    CBreakpoint& b = vBreakpoints[size_t(i)];
    if (!b.bEnabled || ++b.iHits <= b.iIgnore) return false;
    // This breakpoint serves for one finish command and is removed when it stops. The reference b
    // is invalid after the erase and must not be used below it.
    vBreakpoints.erase(vBreakpoints.begin() + i);
    return true;
}

void CDebug::OnErrorPush(const char* file, int line) { Push('e', szOnError, file, line); }
void CDebug::OnTimeoutPush(const char* file, int line) { Push('t', szOnTimeout, file, line); }
void CDebug::OnEventPush(int event, const char* file, int line) {
    // A number outside 0 to 63 gives a frame without a name instead of an access beyond the table;
    // OnKeyPush does the same with 0 to 511.
    Push('s', event >= 0 && event < 64 ? aszOnEvent[event] : nullptr, file, line);
}
void CDebug::OnKeyPush(int key, const char* file, int line) {
    Push('k', key >= 0 && key < 512 ? aszOnKey[key] : nullptr, file, line);
}
void CDebug::OnMousePush(const char* file, int line) { Push('m', szOnMouse, file, line); }
void CDebug::OnLeftClickPush(const char* file, int line) { Push('0', szOnLeftClick, file, line); }
void CDebug::OnCenterClickPush(const char* file, int line) { Push('1', szOnCenterClick, file, line); }
void CDebug::OnRightClickPush(const char* file, int line) { Push('2', szOnRightClick, file, line); }
void CDebug::OnLeftDclickPush(const char* file, int line) { Push('3', szOnLeftDclick, file, line); }
void CDebug::OnCenterDclickPush(const char* file, int line) { Push('4', szOnCenterDclick, file, line); }
void CDebug::OnRightDclickPush(const char* file, int line) { Push('5', szOnRightDclick, file, line); }
void CDebug::OnExitPush(const char* file, int line) { Push('x', szOnExit, file, line); }

// Ends the debugging session and lets the program go on or finish without it. It may be called
// more than once, as the mode set at the end makes later calls return at once. The farewell
// bypasses SendRaw, which would start another termination if the client were gone.
void CDebug::Exit() {
    if (iMode == MODE_INACTIVE) return;
    if (Remote()) {
        static const char kQuit[] = "quit ovdebug\r";
        // The client may be gone already; the end goes on regardless.
        ssize_t sent = ::send(iClient, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL);
        (void)sent;
        ::sleep(1);
    }
    CloseSockets();
    iMode = MODE_INACTIVE;
}

}  // namespace ovrin
