#include "core/drivers/sql.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "core/names.h"

namespace ovrin {

namespace {

constexpr int kCorrupt = 1034;
constexpr int kRefused = 1045;
constexpr size_t kKeyChars = 64;
constexpr size_t kLineMax = 4095;

int b64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

CBString CSql::Quote(char const* text, int length) {
    std::string out;
    if (!text || length <= 0) return CBString();
    out.reserve(size_t(length) + 8);
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        switch (c) {
        case 0: out += "\\0"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 13: out += "\\r"; break;
        case 26: out += "\\Z"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return CBString(std::move(out));
}

unsigned char* b64_decode_ex(char const* text, size_t length, size_t* decoded) {
    if (decoded) *decoded = 0;
    auto* out = static_cast<unsigned char*>(std::malloc(length / 4 * 3 + 4));
    if (!out) return nullptr;
    size_t n = 0;
    uint32_t bits = 0;
    int have = 0;
    for (size_t i = 0; text && i < length; ++i) {
        int v = b64Value(static_cast<unsigned char>(text[i]));
        if (v < 0) break;  // '=' or a character outside the alphabet ends the text
        bits = (bits << 6) | uint32_t(v);
        if (++have == 4) {
            out[n++] = static_cast<unsigned char>(bits >> 16);
            out[n++] = static_cast<unsigned char>(bits >> 8);
            out[n++] = static_cast<unsigned char>(bits);
            bits = 0;
            have = 0;
        }
    }
    // An incomplete last group: two characters hold one byte, three hold two.
    if (have == 2) {
        out[n++] = static_cast<unsigned char>(bits >> 4);
    } else if (have == 3) {
        out[n++] = static_cast<unsigned char>(bits >> 10);
        out[n++] = static_cast<unsigned char>(bits >> 2);
    }
    out[n] = 0;
    if (decoded) *decoded = n;
    return out;
}

unsigned char* b64_decode(char const* text, size_t length) { return b64_decode_ex(text, length, nullptr); }

int aes_decrypt(EVP_CIPHER_CTX* ctx, unsigned char const* data, int length, unsigned char const* key,
                EVP_CIPHER const* cipher, unsigned char const* iv, unsigned char* out) {
    if (!ctx || !data || length <= 0 || !key || !cipher || !out) return 0;
    int n = 0, last = 0;
    if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) != 1) return 0;
    if (EVP_DecryptUpdate(ctx, out, &n, data, length) != 1) return 0;
    if (EVP_DecryptFinal_ex(ctx, out + n, &last) != 1) return 0;
    return n + last;
}

CBString CSql::aes_decode(unsigned char const* data, int length, unsigned char const* key) {
    if (!data || length <= 0 || !key) return CBString();
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return CBString();
    std::vector<unsigned char> out(size_t(length) + EVP_MAX_BLOCK_LENGTH);
    static unsigned char const iv[16] = {};
    int n = aes_decrypt(ctx.get(), data, length, key, EVP_aes_256_cbc(), iv, out.data());
    CBString plain = n > 0 ? CBString(out.data(), n) : CBString();
    OPENSSL_cleanse(out.data(), out.size());
    return plain;
}

int CSql::SqlKey(CBString& key, CBString& message) {
    key = CBString();
    char const* name = std::getenv("b_sqlkeyfile");
    if (!name || !*name) name = kSqlKeyFile;
    FILE* fp = std::fopen(name, "re");
    if (!fp) {
        int e = errno;
        message.format("The SQL password key file %s cannot be read: %s", name, std::strerror(e));
        errno = kRefused;
        return kRefused;
    }
    char line[kKeyChars + 2] = {};
    bool got = std::fgets(line, sizeof line, fp) != nullptr;
    std::fclose(fp);
    size_t n = got ? std::strcspn(line, "\r\n") : 0;
    if (n < kKeyChars) {
        OPENSSL_cleanse(line, sizeof line);
        message.format("The SQL password key file %s does not hold a key of %zu characters", name, kKeyChars);
        errno = kRefused;
        return kRefused;
    }
    key = CBString(line, int(kKeyChars));
    OPENSSL_cleanse(line, sizeof line);
    return 0;
}

int CCaddie::Open(CBString const& path, char const* mode) {
    errno = 0;
    CBString name = t_linux_fn_2_ovrin_fn(path.c_str(), 1);
    if (name.empty()) {
        if (errno == 0) errno = ENOENT;
        return errno;
    }
    int bs = name.find('\\');
    if (bs >= 0) {
        sSchema = CBString(name.data(), bs);
        sTable = CBString(name.data() + bs + 1, int(name.length()) - bs - 1);
    } else {
        sSchema = Ovrin->sMaster;
        sTable = name;
    }
    sPath = t_strovrin2utf8(path.udata(), path.size());
    if (!mode || *mode != 'r') return 0;

    std::string line;
    if (FILE* fp = std::fopen((std::string(sPath.c_str()) + ".cad").c_str(), "re")) {
        int c;
        while (line.size() < kLineMax && (c = std::getc(fp)) != EOF && c != '\n') line += char(c);
        std::fclose(fp);
    }
    // Fields are cut at commas and line feeds; a run of separators counts as one.
    std::vector<std::string> fields;
    for (size_t p = 0; p < line.size();) {
        p = line.find_first_not_of(",\n", p);
        if (p == std::string::npos) break;
        size_t q = line.find_first_of(",\n", p);
        fields.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q == std::string::npos ? line.size() : q;
    }
    char letter = fields.empty() ? 0 : fields[0][0];
    if (letter != 'I' && letter != 'i' && letter != 'D' && letter != 'd') {
        errno = ENOENT;
        return 2;
    }
    if (fields.size() < 5) {
        errno = kCorrupt;
        return kCorrupt;
    }
    cOrg = letter;
    iKeyLen = uint32_t(std::strtoul(fields[1].c_str(), nullptr, 10));
    iRecLen = uint32_t(std::strtoul(fields[2].c_str(), nullptr, 10));
    sKeyColumn = fields[3].c_str();
    sFormat = fields[4].c_str();
    return 0;
}

}  // namespace ovrin
