// Remote files on channels: opening with the option words, closing one or all, and the
// per-channel questions the record calls ask.
#include "dclient.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// word is full, or a beginning of it at least least characters long.
bool Abbrev(std::string const& word, char const* full, size_t least) {
    return word.size() >= least && word.size() <= std::strlen(full) && std::strncmp(word.c_str(), full, word.size()) == 0;
}

}  // namespace

extern "C" {

short DCLOpen(DataClient* dc, const char* name, const char* options) {
    ClearMessage(dc);
    if (!Check(dc)) return 0;
    if (dc->openCount >= dc->maxFiles) {
        SetMessage(dc, "E59No more files can be opened.");
        return 0;
    }
    if (!name || !*name) {
        SetMessage(dc, "E64Missing parameter(s).");
        return 0;
    }
    int mode = dc->hostSystem == 'T' ? 1 : 2;
    cset set = CS_GEMLO;
    bool quote = false;
    std::string passOn;
    // Memory for the words runs out only in a program about to fail anyway; it is reported as
    // any other failed copy of an argument.
    try {
        std::string opts = options ? options : "";
        for (auto& c : opts) c = char(std::toupper(static_cast<unsigned char>(c)));
        size_t at = 0;
        while (at <= opts.size()) {
            size_t comma = opts.find(',', at);
            if (comma == std::string::npos) comma = opts.size();
            std::string word = opts.substr(at, comma - at);
            at = comma + 1;
            if (word.empty()) continue;
            if (CharSet(word.c_str(), set)) continue;
            if (Abbrev(word, "QUOTE", 3)) quote = true;
            else if (Abbrev(word, "VAR_GEMLO", 5)) mode = 1;
            else if (Abbrev(word, "VAR_CET", 6)) mode = 2;
            else if (Abbrev(word, "VAR_COMMON", 6)) mode = 0;
            else if (Abbrev(word, "VAR_BOTH", 5)) mode = 3;
            else passOn += (passOn.empty() ? "" : ",") + word;
        }
    } catch (...) {
        SetNoMemory(dc);
        return -1;
    }
    char* req = Request(dc, 'C', "%s,%s", name, passOn.c_str());
    OPENFILE* w = &dc->channels[0];
    if (!ExchangeText(dc, WaitTL(dc), req)) return 0;

    short channel = 0, keyLength = 0;
    int recordLength = 0;
    char tail;
    // A channel the client cannot hold, or one it holds already, must not be used: the answer
    // is refused and nothing is stored.
    if (std::sscanf(w->buffer + 3, "%hd,%hd,%d%c", &channel, &keyLength, &recordLength, &tail) < 3 ||
        channel < 1 || channel > dc->maxFiles || dc->channels[channel].buffer || keyLength < 0 || keyLength > 255 ||
        recordLength < 0 || recordLength > INT_MAX - 6 - keyLength) {
        SetMessage(dc, "E91Invalid answer from the host.");
        return 0;
    }
    OPENFILE* f = &dc->channels[channel];
    int capacity = keyLength + recordLength + 6;
    f->buffer = static_cast<char*>(std::calloc(size_t(capacity), 1));
    if (!f->buffer || !MakeArrays(f)) {
        ReleaseChannel(f);
        SetNoMemory(dc);
        return 0;
    }
    f->capacity = capacity;
    f->keyLength = keyLength;
    f->recordLength = recordLength;
    f->fieldCount = -1;
    f->quote = quote;
    f->charSet = set;
    f->varMode = mode;
    ++dc->openCount;
    return channel;
}

bool DCLClose(DataClient* dc, short channel) {
    ClearMessage(dc);
    if (!CheckFile(dc, channel)) return false;
    char* req = Request(dc, 'D', "%03d", channel);
    if (!ExchangeText(dc, WaitT(dc), req)) return false;
    if (channel == 0) {
        EmptyRecord(&dc->channels[0]);
    } else {
        ReleaseChannel(&dc->channels[channel]);
        --dc->openCount;
    }
    return true;
}

bool DCLCloseAll(DataClient* dc) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    char* req = Request(dc, 's', "%s", "");
    if (!ExchangeText(dc, WaitT(dc), req)) return false;
    for (int i = 1; i <= dc->maxFiles; ++i) ReleaseChannel(&dc->channels[i]);
    EmptyRecord(&dc->channels[0]);
    dc->openCount = 0;
    return true;
}

bool DCLIsSequential(DataClient* dc, short channel) {
    if (!CheckFile(dc, channel)) return false;
    if (channel == 0) return true;
    if (dc->channels[channel].keyLength > 0) {
        SetMessage(dc, "E00");
        return false;
    }
    return true;
}

}  // extern "C"
