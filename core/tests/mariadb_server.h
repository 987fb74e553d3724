// A private MariaDB server for the SQL tests: its own data directory under the sandbox's /tmp,
// its own socket for the administrator and TCP on 127.0.0.1 at a free port for the system's
// connection. Started once per test program and stopped at its end; the machine's own server is
// never used.
#pragma once

#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace ovtest {

// What an installation stores in b_sqlpass: the openssl command's Base64 of the password
// encrypted with AES-256-CBC under the first 32 bytes of the key text and a zero IV. The
// password reaches the command through the environment, so any characters may be in it.
inline std::string StoredPassword(std::string const& password, std::string const& key) {
    std::string hex;
    char b[3];
    for (size_t i = 0; i < 32 && i < key.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(key[i]));
        hex += b;
    }
    ::setenv("OVTEST_SQLPW", password.c_str(), 1);
    std::string cmd = "printf '%s' \"$OVTEST_SQLPW\" | openssl enc -aes-256-cbc -nosalt -K " + hex +
                      " -iv 00000000000000000000000000000000 -base64 -A";
    std::string out;
    if (FILE* fp = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
        ::pclose(fp);
    }
    ::unsetenv("OVTEST_SQLPW");
    return out;
}

class MariaDbServer {
public:
    std::string sDir = "/tmp/ovmariadb";
    unsigned iPort = 0;
    pid_t iPid = -1;
    std::string sError;

    bool Start() {
        std::string data = sDir + "/data";
        std::string cmd = "rm -rf " + sDir + " && mkdir -p " + data +
                          " && mariadb-install-db --no-defaults --user=root --datadir=" + data +
                          " --auth-root-authentication-method=socket > " + sDir + "/install.log 2>&1";
        if (std::system(cmd.c_str()) != 0) return Fail("mariadb-install-db failed, see " + sDir + "/install.log");
        iPort = FreePort();
        std::vector<std::string> args = {"/usr/sbin/mariadbd", "--no-defaults", "--user=root",
                                         "--datadir=" + data, "--socket=" + Socket(),
                                         "--port=" + std::to_string(iPort), "--bind-address=127.0.0.1",
                                         "--skip-name-resolve", "--skip-log-bin",
                                         "--innodb-buffer-pool-size=16M", "--pid-file=" + sDir + "/pid",
                                         "--log-error=" + sDir + "/error.log"};
        iPid = ::fork();
        if (iPid == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 600; ++i) {
            if (MYSQL* m = Admin()) {
                mysql_close(m);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Fail("mariadbd did not start, see " + sDir + "/error.log");
    }

    void Stop() {
        if (iPid > 0) {
            ::kill(iPid, SIGTERM);
            int status;
            ::waitpid(iPid, &status, 0);
        }
        iPid = -1;
    }

    std::string Socket() const { return sDir + "/mysqld.sock"; }

    // A connection of the server's administrator over the socket; null while it does not answer.
    MYSQL* Admin() const {
        MYSQL* m = mysql_init(nullptr);
        if (!m) return nullptr;
        if (!mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, Socket().c_str(), 0)) {
            mysql_close(m);
            return nullptr;
        }
        return m;
    }

    // Runs administrator statements; the first failure's message, or empty.
    std::string Run(std::vector<std::string> const& statements) const {
        MYSQL* m = Admin();
        if (!m) return "no administrator connection";
        std::string error;
        for (auto const& s : statements) {
            if (mysql_query(m, s.c_str()) != 0) {
                error = s + ": " + mysql_error(m);
                break;
            }
            if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        }
        mysql_close(m);
        return error;
    }

private:
    bool Fail(std::string const& text) {
        sError = text;
        Stop();
        return false;
    }

    static unsigned FreePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(fd);
        return ntohs(a.sin_port);
    }
};

}  // namespace ovtest
