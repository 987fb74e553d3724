// The class table and the input state machine of printshim.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/orn2win_values.h"
#include "printshim/printshim.h"

ATTRIBUTE aAttributes[kMaxAttributes];
int iAttributes = 0;
std::string szPrinterType;
bool cCharSet = false;
// A copy of libovbase's table: both are compiled from the same list.
const unsigned char b_orn2win[128] = {OV_ORN2WIN_VALUES};

const char* const kDriverDir = "/home/system/disks/s/ovrin/driver/";

// ---- Output

void OutBytes(const void* p, size_t n) { std::fwrite(p, 1, n, stdout); }
void OutByte(int c) { putc_unlocked(c, stdout); }
void OutString(const char* s) { std::fputs(s, stdout); }

// ---- Class table

char* strlwr(char* s) {
    for (char* p = s; *p; ++p)
        if (std::isupper(static_cast<unsigned char>(*p))) *p = char(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

std::string LoadValues(char* text) {
    std::string bytes;
    auto add = [&bytes](char c) {
        if (bytes.size() < size_t(kMaxValues)) bytes.push_back(c);
    };
    char* p = text;
    for (;;) {
        // Items are cut first, so a quoted literal ends at a comma as well.
        const size_t len = std::strcspn(p, ",\r\n");
        const bool last = p[len] == '\0';
        p[len] = '\0';
        char* item = p;
        while (*item == ' ' || *item == '\t') ++item;
        if (*item == '#') break;  // the rest of the line is a comment
        if (*item == '\'' || *item == '"') {
            const char quote = *item++;
            for (; *item && *item != quote; ++item) add(*item);
        } else if (*item) {
            add(char(std::strtol(item, nullptr, 0) & 0xFF));
        }
        if (last) break;
        p += len + 1;
    }
    return bytes;
}

bool LoadAttribute(char* line) {
    char* eq = std::strchr(line, '=');
    if (!eq) return true;
    *eq = '\0';
    char* value = eq + 1;
    if (iAttributes >= kMaxAttributes) {
        std::fputs("printshim: Too many translations\n", stderr);
        return false;
    }
    if (std::strcmp(line, "graphics") == 0) {
        // A line without a word names no type rather than leaving one undefined.
        const char* const sep = " \r\n";
        value += std::strspn(value, sep);
        szPrinterType.assign(value, std::strcspn(value, sep));
        return true;
    }
    ATTRIBUTE& a = aAttributes[iAttributes];
    a.szName = line;
    const std::string bytes = LoadValues(value);
    a.iLen = int(bytes.size());
    a.szValues.reset();
    if (a.iLen > 0) {
        a.szValues = std::make_unique<unsigned char[]>(bytes.size());
        std::memcpy(a.szValues.get(), bytes.data(), bytes.size());
    }
    ++iAttributes;
    return true;
}

static bool CompareAttribute(const ATTRIBUTE& a, const ATTRIBUTE& b) {
    return std::strcmp(a.szName.c_str(), b.szName.c_str()) < 0;
}

void FreeTable() {
    for (int i = 0; i < iAttributes; ++i) {
        aAttributes[i].szName.clear();
        aAttributes[i].szValues.reset();
        aAttributes[i].iLen = 0;
    }
    iAttributes = 0;
    szPrinterType.clear();
}

[[noreturn]] static void Fail(const char* what) {
    const int err = errno;
    std::perror(what);
    std::exit(err);
}

void LoadTable(char* cls) {
    const char* env = std::getenv("b_charset");
    std::string charset = env ? env : "OVRIN";
    // Only the first letter tells the system's two 8-bit sets apart, and only in upper case.
    cCharSet = !charset.empty() && (charset[0] == 'G' || charset[0] == 'O');
    strlwr(charset.data());

    std::string path;
    if (std::strchr(cls, '/')) path = cls;
    else path = std::string(kDriverDir) + charset + "/" + cls;

    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) Fail(path.c_str());
    // Lines are read whole, so the tail of a long line is never taken for an entry of its own.
    char* line = nullptr;
    size_t cap = 0;
    int err = 0;
    for (;;) {
        errno = 0;
        if (getline(&line, &cap, f) < 0) {
            err = errno;
            break;
        }
        if (line[0] == '#' || !std::strchr(line, '=')) continue;
        if (!LoadAttribute(line)) break;
    }
    const bool bad = std::ferror(f) || err == ENOMEM;
    std::free(line);
    std::fclose(f);
    if (bad) {
        // A folder, or a file that fails while being read, gives no filter with half a table.
        errno = err;
        if (err == ENOMEM) Fail("printshim");
        Fail(path.c_str());
    }
    // Stable, so of several lines with one name the first is the one found.
    std::stable_sort(aAttributes, aAttributes + iAttributes, CompareAttribute);
}

bool Translate(char const* name) {
    const ATTRIBUTE* const begin = aAttributes;
    const ATTRIBUTE* const end = aAttributes + iAttributes;
    const ATTRIBUTE* a = std::lower_bound(begin, end, name, [](const ATTRIBUTE& e, char const* n) {
        return std::strcmp(e.szName.c_str(), n) < 0;
    });
    if (a == end || std::strcmp(a->szName.c_str(), name) != 0) return false;
    if (a->iLen > 0) OutBytes(a->szValues.get(), size_t(a->iLen));
    return true;
}

void PrintCommands(char* text) {
    char* save = nullptr;
    for (char* item = strtok_r(text, ",", &save); item; item = strtok_r(nullptr, ",", &save)) Translate(item);
}

// ---- Input state machine

namespace {

// The printer control codes.
enum {
    PRT_OVERLAY = 1,
    PRT_COMPRESS_ON = 2,
    PRT_COMPRESS_OFF = 3,
    PRT_SHADE_ON = 4,
    PRT_SHADE_OFF = 5,
    PRT_BARCODE_ON = 6,
    PRT_LF = 10,
    PRT_UNDERLINE_ON = 11,
    PRT_CR = 13,
    PRT_BOLD_ON = 14,
    PRT_BOLD_OFF = 15,
    PRT_CPI10 = 16,
    PRT_CPI12 = 17,
    PRT_LPI6 = 18,
    PRT_LPI8 = 19,
    PRT_BARCODE_OFF = 20,
    PRT_TALL_ON = 21,
    PRT_UNDERLINE_OFF = 22,
    PRT_WIDE_ON = 23,
    PRT_WIDE_OFF = 24,
    PRT_TALL_OFF = 25,
    PRT_PORTRAIT = 26,
    PRT_LANDSCAPE = 28,
    PRT_ITALICS_ON = 29,
    PRT_ITALICS_OFF = 30,
    PRT_OVERPRINT = 31,
    PRT_CMD_ON = 128,
    PRT_CMD_OFF = 129,
    PRT_LPIGR = 130,
    PRT_PASSTHRU = 254,
    PRT_LEADIN = 255,
};

// The entry each code sends; null for the codes handled otherwise or written as they are.
const char* const kEntryOf[32] = {
    nullptr,  "overlay", "cdon",  "cdoff", "shon",  "shoff",    nullptr, nullptr,      // 0
    nullptr,  nullptr,   nullptr, "ulon",  nullptr, nullptr,    "bdon",  "bdoff",      // 8
    "cpi10",  "cpi12",   "lpi6",  "lpi8",  nullptr, "dhon",     "uloff", "dwon",       // 16
    "dwoff",  "dhoff",   "portrait", nullptr, "landscape", "iton", "itoff", nullptr,   // 24
};

// The line-drawing characters from 160 on.
const char* const kLineDrawing[26] = {
    "ulc",  "urc",  "lrc",  "llc",  "fwi",  "li",   "ri",  "ui",  "di",  "hor",  "vert", "lsbk",  "msbk",
    "dsbk", "sdbk", "dulc", "durc", "dlrc", "dllc", "dfwi", "dli", "dri", "dui", "ddi",  "dhor", "dvert",
};

}  // namespace

void CFilter::Standard(int c) {
    if (c < 32 && kEntryOf[c]) {
        Translate(kEntryOf[c]);
        return;
    }
    switch (c) {
    case PRT_BARCODE_ON:
        iText = 0;
        iState = IN_BARCODE;
        return;
    case PRT_CMD_ON:
        iText = 0;
        iState = IN_COMMANDS;
        return;
    case PRT_LF:
    case PRT_CR:
        OutByte(13);
        OutByte(10);
        return;
    case PRT_OVERPRINT:
        OutByte(13);
        return;
    case PRT_LPIGR:
        Translate("lpigr");
        return;
    case PRT_PASSTHRU:
        iState = IN_PASSTHRU;
        return;
    case PRT_LEADIN:
        iState = IN_LEADIN;
        return;
    default:
        break;
    }
    if (c >= 160 && c <= 185) {
        Translate(kLineDrawing[c - 160]);
        return;
    }
    if (c >= 134) {
        char name[16];
        std::snprintf(name, sizeof name, "0x%02x", c);
        if (Translate(name)) return;
        if (cCharSet) {
            OutByte(b_orn2win[c - 128]);
            return;
        }
    }
    OutByte(c);
}

void CFilter::Collect(int c) {
    const bool barcode = iState == IN_BARCODE;
    if (c != (barcode ? PRT_BARCODE_OFF : PRT_CMD_OFF)) {
        if (iText < sizeof szText - 1) szText[iText++] = char(c);
        return;
    }
    iState = IN_STANDARD;
    szText[iText] = '\0';
    if (szPrinterType.empty()) OutBytes(szText, iText);
    else if (barcode) PrintBarcode(szText, iText);
    else PrintCommands(szText);
}

void CFilter::Put(int c) {
    switch (iState) {
    case IN_STANDARD:
        Standard(c);
        break;
    case IN_LEADIN:
        OutByte(c);
        iState = IN_STANDARD;
        break;
    case IN_PASSTHRU:
        if (c == PRT_PASSTHRU) iState = IN_STANDARD;
        else OutByte(c);
        break;
    default:
        Collect(c);
        break;
    }
}
