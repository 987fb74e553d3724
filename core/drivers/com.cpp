#include "core/drivers/com.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/channel.h"
#include "core/drivers/utf8stream.h"

namespace ovrin {

namespace {

// The line speeds a port can be given; any other number gives 9600 baud.
struct Speed {
    long baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
                             {4800, B4800},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                             {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
// The probe record and the channels keep the platform's own codes.
static_assert(B9600 == 13 && B19200 == 14 && B57600 == 4097 && B921600 == 4103);

int32_t speedCode(char const* digits) {
    errno = 0;
    long long n = std::strtoll(digits, nullptr, 10);
    if (errno == 0)
        for (Speed const& s : kSpeeds)
            if (s.baud == n) return int32_t(s.code);
    return int32_t(B9600);
}

bool is(std::string const& opt, char const* word) { return strcasecmp(opt.c_str(), word) == 0; }

void applyOption(CFileInfo& info, std::string const& opt) {
    char first = opt.empty() ? 0 : char(opt[0] & ~0x20);
    if (first == 'E' && opt.size() > 1 && opt[1] >= '0' && opt[1] <= '9') {
        errno = 0;
        long long v = std::strtoll(opt.c_str() + 1, nullptr, 10);
        if (errno == 0 && v <= 5) info.iHandshake = int16_t(v);
    } else if (is(opt, "W7")) {
        info.iDataBits = 7;
    } else if (is(opt, "W8")) {
        info.iDataBits = 8;
    } else if (is(opt, "PN") || is(opt, "NP")) {
        info.iParity = 0;
    } else if (is(opt, "PE")) {
        info.iParity = 1;
    } else if (is(opt, "PO")) {
        info.iParity = 2;
    } else if (is(opt, "PZ")) {
        info.iParity = 3;
    } else if (is(opt, "BIDIR")) {
        // Accepted for the settings of older ports; nothing to do on Linux.
    } else if (is(opt, "XON/XOFF")) {
        info.iHandshake = 2;
    } else if (is(opt, "CTS")) {
        info.iHandshake = 4;
    } else if (first == 'B') {
        info.iSpeed = speedCode(opt.c_str() + 1);
    }
}

}  // namespace

CCom::CCom(unsigned int channels) : CStream(channels), vFiles(channels) {}
CCom::~CCom() = default;

CComFile& CCom::Entry(OVFILE* f) {
    int ch = t_GetFileNum(f);
    if (ch < 0 || size_t(ch) >= vFiles.size()) throw EBADF;
    return vFiles[size_t(ch)];
}

CComFile const* CCom::Settings(int ch) const {
    return ch >= 0 && size_t(ch) < vFiles.size() ? &vFiles[size_t(ch)] : nullptr;
}

char const* CCom::linuxdev(char const* name) {
    std::string dev = name ? name : "";
    size_t colon = dev.rfind(':');
    if (colon != std::string::npos) dev.erase(0, colon + 1);
    for (char& c : dev)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    char const* v = std::getenv(("b_" + dev).c_str());
    if (!v) {
        errno = E_NOTATTACHED;
        return nullptr;
    }
    std::strncpy(acValue, v, sizeof acValue - 1);
    acValue[sizeof acValue - 1] = 0;
    return acValue;
}

int CCom::Info(CFileInfo& info, CBString const& name) {
    char const* v = linuxdev(name.c_str());
    if (!v) return errno;
    info.iOrg = ORG_STREAM;
    info.iDevice = DEV_SERIAL;
    info.iDriver = DRV_COM;
    info.sName = name;
    info.iSpeed = int32_t(B9600);
    info.iDataBits = 7;
    info.iParity = 0;
    info.iHandshake = 0;
    info.bOutXon = 0;

    // The device path ends at the first comma or blank; the options after it are separated by
    // commas only, so a blank after a comma belongs to the option that follows.
    std::string value = v;
    size_t p = value.find_first_not_of(", ");
    if (p == std::string::npos) {
        info.sLinuxName = "";
        return 0;
    }
    size_t q = value.find_first_of(", ", p);
    info.sLinuxName = value.substr(p, q == std::string::npos ? std::string::npos : q - p).c_str();
    p = q == std::string::npos ? value.size() : q + 1;
    while (p < value.size()) {
        p = value.find_first_not_of(',', p);
        if (p == std::string::npos) break;
        q = value.find(',', p);
        applyOption(info, value.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q == std::string::npos ? value.size() : q + 1;
    }
    return 0;
}

int CCom::Open(OVFILE* f, CFileInfo const& info) {
    CComFile& e = Entry(f);
    int flags;
    char const* mode;
    switch (f->iAccess) {
    case ACC_READ:
        flags = O_RDONLY;
        mode = "r";
        break;
    case ACC_WRITE:
        flags = O_WRONLY;
        mode = "w";
        break;
    default:
        flags = O_RDWR;
        mode = "r+";
    }
    // Without O_NONBLOCK the open of a modem line waits for its carrier.
    int fd = ::open(info.sLinuxName.c_str(), flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw errno;
    FILE* fp = ::fdopen(fd, mode);
    if (!fp) {
        int err = errno;
        ::close(fd);
        throw err;
    }
    std::setvbuf(fp, nullptr, _IONBF, 0);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);

    // A device that is no terminal (a file or a FIFO standing in for a port) has no line
    // settings: it is used as it is.
    e = CComFile{};
    if (::tcgetattr(fd, &e.stSaved) == 0) {
        struct termios& t = e.stApplied;
        t = e.stSaved;
        t.c_oflag = 0;
        t.c_cflag = (info.iDataBits == 8 ? CS8 : CS7) | CREAD | HUPCL | CLOCAL;
        if (info.iParity != 0) {
            t.c_cflag |= PARENB;
            t.c_iflag = IGNBRK | INPCK;
        } else {
            t.c_iflag = IGNBRK | IGNPAR;
        }
        if (info.iHandshake == 2) {
            t.c_iflag |= IXOFF;
            if (info.bOutXon) t.c_iflag |= IXON;
        }
        // "CTS" (handshake 4) asks for the same hardware flow control as handshake 3.
        if (info.iHandshake == 3 || info.iHandshake == 4) t.c_cflag |= CRTSCTS;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, speed_t(info.iSpeed));
        ::cfsetospeed(&t, speed_t(info.iSpeed));
        if (::tcsetattr(fd, TCSANOW, &t) != 0) {
            int err = errno;
            std::fclose(fp);
            e = CComFile{};
            throw err;
        }
    }

    Attach(f, fp, DEV_SERIAL, info);
    f->iDriver = DRV_COM;
    try {
        AllocBuffers(f);
    } catch (...) {
        ::tcsetattr(fd, TCSANOW, &e.stSaved);
        std::fclose(fp);
        f->pFile = nullptr;
        f->bOpen = false;
        throw;
    }
    return 1;
}

int CCom::Close(OVFILE* f) {
    if (f->pFile) {
        int ch = t_GetFileNum(f);
        if (ch >= 0 && size_t(ch) < vFiles.size()) ::tcsetattr(::fileno(f->pFile), TCSANOW, &vFiles[size_t(ch)].stSaved);
        std::fclose(f->pFile);
        f->pFile = nullptr;
    }
    return 1;
}

int CCom::Put(int c, OVFILE* f) {
    FILE* out = OutStream(f);
    if (!Wide(f)) return std::fputc(c, out);
    if (t_WideOriented(out)) return std::fputwc(wchar_t(c), out) == WEOF ? -1 : c;
    return t_PutUtf8(out, wchar_t(c), '?');
}

int CCom::Unget(unsigned int c, OVFILE* f) {
    FILE* in = OutStream(f);
    if (!Wide(f)) return std::ungetc(int(c), in);
    if (t_WideOriented(in)) return std::ungetwc(wint_t(c), in) == WEOF ? -1 : int(c);
    return t_UngetUtf8(in, wchar_t(c));
}

size_t CCom::Write(void const* buf, size_t size, size_t count, OVFILE* f) {
    auto const* p = static_cast<unsigned char const*>(buf);
    size_t total = size * count, done = 0;
    FILE* out = OutStream(f);
    if (Wide(f) && t_WideOriented(out)) {
        while (done < total && Put(p[done], f) != -1) ++done;
        return done;
    }
    // The port's stream is unbuffered: the block goes out in one write instead of one per byte,
    // and the count is that of the whole characters that went out.
    if (!Wide(f)) return std::fwrite(p, 1, total, out);
    unsigned char seq[8192];
    while (done < total) {
        size_t k = total - done < sizeof seq / 2 ? total - done : sizeof seq / 2, n = 0;
        for (size_t i = 0; i < k; ++i) n += t_Utf8Encode(p[done + i], seq + n);
        size_t sent = std::fwrite(seq, 1, n, out);
        if (sent == n) {
            done += k;
            continue;
        }
        for (size_t used = 0; used + (p[done] < 0x80 ? 1 : 2) <= sent;) used += p[done++] < 0x80 ? 1 : 2;
        break;
    }
    return done;
}

CBString CCom::GetData(int ch) {
    CComFile const* e = Settings(ch);
    if (!e) return CBString();
    return CBString(e, int(sizeof *e));
}

int CCom::SetData(int ch, void const* data, int size) {
    // Only the whole block that GetData gave is taken: anything shorter would leave half a record.
    if (!data || size != int(sizeof(CComFile)) || ch < 0 || size_t(ch) >= vFiles.size()) return 0;
    std::memcpy(&vFiles[size_t(ch)], data, sizeof(CComFile));
    return 1;
}

}  // namespace ovrin
