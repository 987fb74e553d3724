// The built-in functions of expressions, apart from &SYSTEM. Each handler starts on its own name,
// reads its arguments one expression after the other and leaves exactly one value on the stack;
// the evaluator then moves past the token its last argument stopped at.
#include <sys/stat.h>

#include <cstdlib>

#include "core/channel.h"
#include "core/sysquery.h"
#include "exec/exec.h"

namespace ovexec {

using namespace ovrin;

namespace {

CBString stringArg(Parser* p) {
    Const c;
    Eval(p, &c, false);
    ToString(&c);
    return c.sValue;
}

int integerArg(Parser* p) {
    Const c;
    Eval(p, &c, false);
    ToInteger(&c);
    return c.iValue;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsNumberText(CBString const& text) {
    const char* s = text.c_str();
    if (*s == '+' || *s == '-') ++s;
    if (!isDigit(*s)) return false;
    bool dot = false;
    for (; *s; ++s) {
        if (isDigit(*s)) continue;
        if (*s != '.' || dot) return false;
        dot = true;
        if (s[1] && !isDigit(s[1])) return false;
    }
    return true;
}

CBString SubText(CBString const& text, int start, int end) {
    const int n = text.length();
    // A start before the text would read before it: nothing is taken from there.
    if (start <= 0 || start > n) return CBString();
    if (end == 0) return text.midstr(start, n - start);
    if (end > n) end = n;
    if (end < start) return CBString();
    return text.midstr(start - 1, end - start + 1);
}

int ExistFlags(int org, int ownerUid, int sessionUid) {
    int flag;
    switch (org) {
        case ORG_KEYED:
            flag = 4;
            break;
        case ORG_DIRECT:
            flag = 8;
            break;
        case ORG_STREAM:
            flag = 16;
            break;
        case ORG_FOLDER:
            flag = 64;
            break;
        case ORG_LIBRARY:
            flag = 128;
            break;
        case ORG_RANDOM:
            flag = 512;
            break;
        default:
            return 0;
    }
    return (ownerUid == 0 && sessionUid != 0 ? 256 : 0) + flag;
}

void ParseCat(Parser* p, Const*) {
    GetNextToken(p);
    CBString text = stringArg(p);
    text += stringArg(p);
    PushString(p, text);
}

void ParseEnv(Parser* p, Const*) {
    GetNextToken(p);
    CBString name = stringArg(p);
    for (int i = 0; i < name.length(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = char(name[i] - 32);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    PushString(p, CBString(value));
}

void ParseExist(Parser* p, Const*) {
    GetNextToken(p);
    const CBString name = stringArg(p);
    int value = 0;
    switch (t_Device(name.c_str())) {
        case DEV_PRINTER:
        case DEV_SERIAL:
        case DEV_TAPE:
            value = 16;
            break;
        case DEV_DISK: {
            // One probe: whether a file is there is no reason to wait for whoever holds it, and a
            // script's lock time-out of 0 would make that wait endless. A file found locked is
            // there.
            CFileInfo info;
            CBString trimmed = name;
            trimmed.trim();
            if (!trimmed.empty() && _FileLocate(info, trimmed) != 2)
                value = ExistFlags(info.iOrg, info.iOwner, c_getuid());
            break;
        }
        default:
            break;
    }
    PushInteger(p, value);
}

void ParseFilesize(Parser* p, Const*) {
    GetNextToken(p);
    const CBString path = stringArg(p);
    struct stat st;
    PushInteger(p, ::stat(path.c_str(), &st) == 0 ? int(st.st_size & 0xFFFF) : 0);
}

void ParseIndex(Parser* p, Const*) {
    GetNextToken(p);
    PushInteger(p, iArgs);
}

void ParseLen(Parser* p, Const*) {
    GetNextToken(p);
    PushInteger(p, stringArg(p).length());
}

void ParseLit(Parser* p, Const*) {
    GetNextToken(p);
    PushString(p, p->sToken);
}

void ParseSub(Parser* p, Const*) {
    GetNextToken(p);
    const CBString text = stringArg(p);
    const int start = integerArg(p);
    const int end = p->ttToken != TokenEol ? integerArg(p) : 0;
    PushString(p, SubText(text, start, end));
}

void ParseTyp(Parser* p, Const*) {
    GetNextToken(p);
    Const c;
    Eval(p, &c, false);
    bool number = c.type == ConstInteger || c.type == ConstDouble;
    if (c.type == ConstString) number = IsNumberText(c.sValue);
    PushString(p, number ? "N" : "A");
}

}  // namespace ovexec
