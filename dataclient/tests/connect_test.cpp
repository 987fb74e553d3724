/*
 * Runs the client's connect, log-on, option and disconnect calls against a scripted peer process
 * on loopback, and checks return values, the text left in message and the requests the peer
 * logged. A connection's first seven log entries are the connect request, five system values and
 * the number type, so later requests start at index 7. The peer logs a request before answering
 * it, so the log is current when a call returns; <eof> is logged after the socket has closed and
 * has to be waited for.
 */
#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dcltest::Handshake;
using dcltest::Peer;

// Owns one client handle. Declared after the Peer in a test, it is destroyed first, so a
// disconnect it sends still finds a live peer.
struct Client {
    DataClient* dc = DCLNewClient(0);
    ~Client() { DCLDeleteClient(dc); }
};

TEST(Connect, Sequence) {
    Peer peer("set sys 3 4711\nset sys 102 T\nset sys 101 T\nset sys 2000 3\nset sys 2001 6\nset welcome E00Hello ACC\n");
    Client c;
    EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 4711);
    EXPECT_STREQ(c.dc->message, "E00Hello ACC");
    EXPECT_TRUE(DCLIsConnected(c.dc));
    // An empty password goes out as one space here, while the log-on request further down leaves
    // that field empty.
    EXPECT_EQ(peer.Requests(), Handshake("A127.0.0.1,ACC, ,\\x00"));
    EXPECT_EQ(c.dc->numType, 6);
    EXPECT_EQ(c.dc->hostSystem, 'T');
    EXPECT_EQ(c.dc->hostSet, CS_GEMLO);
    // System value 2000 is 3, whose bit of value 2 makes the peer take upload blocks without
    // answering; a client that missed it would wait for answers that do not come.
    EXPECT_TRUE(c.dc->unansweredUpload);
    EXPECT_TRUE(c.dc->compressAllowed);
    EXPECT_STREQ(DCLClientAddress(c.dc), "127.0.0.1");
    OPENFILE& w = c.dc->channels[0];
    EXPECT_EQ(w.charSet, CS_GEMLO);
    EXPECT_GE(w.capacity, 65792);
    EXPECT_NE(w.transfer, nullptr);
    EXPECT_NE(w.texts, nullptr);
    EXPECT_EQ(w.fieldCount, -1);

    EXPECT_TRUE(DCLLogOn(c.dc, "ACC", ""));
    // The wait is clamped to 0..255 before it is stored and sent: -3 becomes 0 and 300 becomes
    // 255, as X0 and X255 in the list below show.
    EXPECT_TRUE(DCLOptionLock(c.dc, -3));
    EXPECT_EQ(c.dc->lockWait, 0);
    EXPECT_TRUE(DCLOptionLock(c.dc, 300));
    EXPECT_EQ(c.dc->lockWait, 255);
    EXPECT_TRUE(DCLOptionMath(c.dc, "bcd"));
    EXPECT_EQ(c.dc->numType, 2);
    EXPECT_FALSE(DCLOptionMath(c.dc, "nonsense"));
    EXPECT_STREQ(c.dc->message, "E57BCD or IEEE parameter required.");
    EXPECT_EQ(c.dc->numType, 2);
    EXPECT_TRUE(DCLDisconnect(c.dc));
    EXPECT_FALSE(DCLIsConnected(c.dc));
    EXPECT_STREQ(DCLClientAddress(c.dc), "");
    EXPECT_EQ(c.dc->channels[0].buffer, nullptr);
    ASSERT_TRUE(peer.WaitFor("<eof>"));
    auto r = peer.Requests();
    std::vector<std::string> after(r.begin() + 7, r.end());
    EXPECT_EQ(after, (std::vector<std::string>{"pACC,\\x00", "X0\\x00", "X255\\x00", "bBCD\\x00", "B\\x00", "<eof>"}));
}

TEST(Connect, PasswordsAndExtras) {
    Peer peer("");
    Client c;
    ASSERT_NE(DCLConnect(c.dc, "localhost", "ACC", "secret", peer.port(), "more"), 0) << c.dc->message;
    EXPECT_EQ(peer.Requests()[0], "A127.0.0.1,ACC,secret,more\\x00");
    EXPECT_TRUE(DCLLogOn(c.dc, "OTHER", nullptr));
    EXPECT_TRUE(DCLLogOn(c.dc, "OTHER", "pw"));
    EXPECT_FALSE(DCLLogOn(c.dc, "", "pw"));
    EXPECT_STREQ(c.dc->message, "E60Account name missing.");
    auto r = peer.Requests();
    EXPECT_EQ(std::vector<std::string>(r.begin() + 7, r.end()),
              (std::vector<std::string>{"pOTHER,\\x00", "pOTHER,pw\\x00"}));
    EXPECT_EQ(std::string(c.dc->message).find("secret"), std::string::npos);
    // The password crossed the wire only scrambled.
    for (auto const& f : peer.Frames()) EXPECT_EQ(f.find("736563726574"), std::string::npos) << f;
}

// The comma separates the fields of a request, so one inside an account or password would shift
// the rest: A,CC would arrive as account A with password CC. Both calls refuse it before sending.
TEST(Connect, CommaInAccountOrPasswordIsRefused) {
    Peer peer("");
    Client c;
    struct Case {
        const char* account;
        const char* password;
    } cases[] = {{"A,CC", ""}, {"ACC", "se,cret"}, {",", nullptr}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.account) + " / " + (k.password ? k.password : "(null)"));
        EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", k.account, k.password, peer.port(), ""), 0);
        EXPECT_STREQ(c.dc->message, "E60Account name or password holds a comma.");
        EXPECT_FALSE(DCLIsConnected(c.dc));
    }
    EXPECT_TRUE(peer.Requests().empty()) << "nothing was sent";
    // Long enough to reach past the short requests that follow: in the body the password fills
    // bytes 15 to 214, so most of it lies beyond offset 64.
    std::string longPassword(200, 'q');
    // The extra text is the last field, so a comma in it shifts nothing and is let through.
    ASSERT_NE(DCLConnect(c.dc, "127.0.0.1", "ACC", longPassword.c_str(), peer.port(), "x,y"), 0) << c.dc->message;
    // The request buffer keeps nothing of the password once it is sent: the short requests that
    // followed left the rest of it as the wipe did.
    ASSERT_GT(c.dc->requestCapacity, 200u);
    EXPECT_EQ(std::string(c.dc->request + 64, c.dc->requestCapacity - 64).find_first_not_of('\0'), std::string::npos);
    for (const auto& k : cases) {
        EXPECT_FALSE(DCLLogOn(c.dc, k.account, k.password));
        EXPECT_STREQ(c.dc->message, "E60Account name or password holds a comma.");
    }
    EXPECT_TRUE(DCLLogOn(c.dc, "OTHER", "pw"));
    EXPECT_EQ(std::string(c.dc->request, c.dc->requestCapacity).find_first_not_of('\0'), std::string::npos);
    auto r = peer.Requests();
    EXPECT_EQ(r[0], "A127.0.0.1,ACC," + longPassword + ",x,y\\x00");
    EXPECT_EQ(std::vector<std::string>(r.begin() + 7, r.end()), (std::vector<std::string>{"pOTHER,pw\\x00"}));
}

TEST(Connect, LogOnAnswerIsTheMessage) {
    // Both steps wait for a p request and are taken in order, while the connection's own requests
    // get default answers. The first text ends in a carriage return and line feed, which message
    // must not show.
    Peer peer("answer p E00Logged on as OTHER\\r\\n\nanswer p E13Unknown account\n");
    Client c;
    ASSERT_NE(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), nullptr), 0);
    EXPECT_TRUE(DCLLogOn(c.dc, "OTHER", ""));
    EXPECT_STREQ(c.dc->message, "E00Logged on as OTHER");
    EXPECT_FALSE(DCLLogOn(c.dc, "NOBODY", ""));
    EXPECT_STREQ(c.dc->message, "E13Unknown account");
    EXPECT_TRUE(DCLIsConnected(c.dc));
}

TEST(Connect, SecondConnectAndDisconnect) {
    Peer peer("");
    Client c;
    ASSERT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 42);
    EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 0);
    EXPECT_STREQ(c.dc->message, "E56Already connected.");
    EXPECT_TRUE(DCLOptionLock(c.dc, 7)) << "the first connection still works";
    // Seven requests of the connection plus X7; the refused second connect added none.
    EXPECT_EQ(peer.Requests().size(), 8u);
    EXPECT_TRUE(DCLDisconnect(c.dc));
    EXPECT_FALSE(DCLDisconnect(c.dc));
    EXPECT_STREQ(c.dc->message, "E50Not connected.");
    EXPECT_FALSE(DCLCancel(c.dc));
    EXPECT_STREQ(c.dc->message, "E62No command in progress.");
    // And it can connect again.
    EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 42);
}

// Deleting must send a disconnect request before the socket closes. A bare handle is used because
// the deletion itself is under test; in the log the request stands just before <eof>.
TEST(Connect, DeletingAConnectedClientSaysGoodBye) {
    Peer peer("");
    DataClient* dc = DCLNewClient(5);
    ASSERT_NE(DCLConnect(dc, "127.0.0.1", "ACC", "", peer.port(), ""), 0);
    DCLDeleteClient(dc);
    EXPECT_TRUE(peer.WaitFor("<eof>"));
    auto r = peer.Requests();
    EXPECT_EQ(r[r.size() - 2], "B\\x00");
}

// DCLConnect returns 0 for failure, so a connection number of 0 cannot pass as success. The client
// stops after asking for system value 3 and closes without a disconnect request.
TEST(Connect, SystemValueZeroFails) {
    Peer peer("set sys 3 0\n");
    Client c;
    EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 0);
    EXPECT_STREQ(c.dc->message, "E50Not connected.");
    EXPECT_FALSE(DCLIsConnected(c.dc));
    EXPECT_EQ(c.dc->socket, -1);
    EXPECT_TRUE(peer.WaitFor("<eof>"));
    EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"A127.0.0.1,ACC, ,\\x00", "]3,\\x00", "<eof>"}));
}

TEST(Connect, RefusedConnectRequest) {
    Peer peer("answer A E12Too many users\n");
    Client c;
    EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 0);
    EXPECT_STREQ(c.dc->message, "E12Too many users");
    EXPECT_FALSE(DCLIsConnected(c.dc));
    EXPECT_TRUE(peer.WaitFor("<eof>"));
}

TEST(Connect, WelcomeWithoutADigitCodeIsRefused) {
    // The slash and the colon are the characters just below 0 and just above 9. Plain subtraction
    // would make them -1 and 10, and -1 * 10 + 10 is 0, the code of success. The third text has
    // the letter O in place of a digit.
    for (char const* welcome : {"E/:Welcome", "E0:Welcome", "EO0Welcome"}) {
        Peer peer(std::string("set welcome ") + welcome + "\n");
        Client c;
        EXPECT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", peer.port(), ""), 0) << welcome;
        EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.");
        EXPECT_FALSE(DCLIsConnected(c.dc));
        EXPECT_TRUE(peer.WaitFor("<eof>"));
    }
}

TEST(Connect, BadInputs) {
    Peer peer("");
    // A port nobody listens on.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    // A port above 32767 turns negative here, such as 40000 to -25536, but keeps its sixteen bits.
    short refused = short(ntohs(a.sin_port));
    struct Case {
        char const* host;
        char const* account;
        short port;
        std::string message;
    };
    // A host of digits and dots gets the address error, not the unknown-host one, and 1.2.3 is
    // refused although inet_aton accepts such short forms. A null host is reported as an empty
    // name.
    Case const cases[] = {
        {"300.1.1.1", "ACC", peer.port(), "E68Invalid address"},
        {"1.2.3", "ACC", peer.port(), "E68Invalid address"},
        {"nohost.invalid", "ACC", peer.port(), "E63Unknown host \"nohost.invalid\"."},
        {"127.0.0.1", "ACC", refused, std::string("E99connect: ") + std::strerror(ECONNREFUSED)},
        {"127.0.0.1", "", peer.port(), "E60Account name missing."},
        {"127.0.0.1", nullptr, peer.port(), "E60Account name missing."},
        {nullptr, "ACC", peer.port(), "E63Unknown host \"\"."},
    };
    Client c;
    for (auto const& k : cases) {
        EXPECT_EQ(DCLConnect(c.dc, k.host, k.account, "", k.port, ""), 0) << k.message;
        EXPECT_EQ(c.dc->message, k.message);
        EXPECT_FALSE(DCLIsConnected(c.dc));
        EXPECT_EQ(c.dc->socket, -1);
    }
    EXPECT_TRUE(peer.Requests().empty());
}

// Port 0 asks the service list; the test binds its own copy over /etc/services in a child's
// private mount namespace.
int ConnectByService(std::string const& services) {
    return ovtest::RunChild([&] {
               // Mounts are made private first, or the bind below could spread to the parent's
               // namespace. The codes 90 and 91 set a failed setup apart from 1, a failed connect.
               if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                   return 90;
               ovtest::WriteFile("/tmp/services", services);
               if (mount("/tmp/services", "/etc/services", nullptr, MS_BIND, nullptr) != 0) return 91;
               DataClient* dc = DCLNewClient(0);
               int r = DCLConnect(dc, "127.0.0.1", "ACC", "", 0, "");
               DCLDeleteClient(dc);
               return r == 42 ? 0 : 1;
           })
        .code();
}

// Without a recordhub entry the client falls back to port 3300; with one it takes the port listed.
// The nine log entries are the seven of the connection, the disconnect and <eof>.
TEST(Connect, PortFromTheServiceList) {
    {
        Peer peer("", 3300);
        ASSERT_EQ(peer.port(), 3300);
        EXPECT_EQ(ConnectByService("ftp\t\t21/tcp\n"), 0);
        EXPECT_EQ(peer.Requests().size(), 9u);
    }
    Peer listed("", 4711);
    ASSERT_EQ(listed.port(), 4711);
    EXPECT_EQ(ConnectByService("ftp\t\t21/tcp\nrecordhub\t4711/tcp\t\t# data server\n"), 0);
    EXPECT_EQ(listed.Requests().size(), 9u);
}

}  // namespace
