// Blocks and flow control. The script is never held in memory: a block statement reads the
// lines of its own body, recognises its own closing words by the first word of each line,
// skips unwanted parts by reading past them, and restarts a loop by moving the file back to
// the loop's head line.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "exec/exec.h"
#include "platform/ovc/ovc.h"

namespace ovexec {

namespace {

const char* const szModule = "blocks.cpp";

std::vector<CBlock> aBlocks;

// The run of characters from the start of a trimmed line up to the first white space.
CBString firstWord(const char* line) {
    const char* e = line;
    while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
    return CBString(line, int(e - line));
}

bool is(const CBString& word, const char* statement) { return strcasecmp(word.c_str(), statement) == 0; }
bool isIfEnd(const CBString& w) { return is(w, "&IFEND") || is(w, "&ENDIF"); }
bool isElse(const CBString& w) { return is(w, "&ELSE") || is(w, "&ELSEIF"); }

void dropRest(Parser* p) { p->pPos = strend(p->pPos); }

// A label line's first word is the label's name followed by ':'.
bool isLabel(const CBString& word, const CBString& label) {
    return word.length() == label.length() + 1 && word[word.length() - 1] == ':' &&
           strncasecmp(word.c_str(), label.c_str(), size_t(label.length())) == 0;
}

// Reads the first token of a condition, which must be there, and tells whether it holds.
bool truth(Parser* p, const Const& c) {
    switch (c.type) {
        case ConstInteger:
            return c.iValue != 0;
        case ConstDouble:
            return c.dValue != 0.0 || std::isnan(c.dValue);
        case ConstString:
            return !c.sValue.empty();
        default:
            SYNTAX_ERROR(p, szModule, __LINE__);
    }
}

bool condition(Parser* p) {
    Const c;
    Evaluate(p, &c, true);
    return truth(p, c);
}

void requireCondition(Parser* p) {
    GetNextToken(p);
    if (p->ttToken == TokenEol) SYNTAX_ERROR(p, szModule, __LINE__);
}

// A block statement whose body is being run. Block statements do not read their bodies on the C
// stack: each leaves a reader here, and the script's one line loop hands every line it reads to
// the top reader first. Blocks nest, and a &GOTO out of a block leaves it open, as deep as a
// script takes them; this stack grows on the heap.
struct Reader {
    enum Kind : uint8_t { Branch, Else, While, Until, For } kind;
    int16_t limit = 0;  // &FOR
    Var* var = nullptr;  // &FOR
};

std::vector<Reader> aReaders;

void endReader() { aReaders.pop_back(); }

// &WHILE runs its body while the condition holds, &UNTIL while it does not. The condition's
// first token has been read. False when the loop is over.
bool loopPasses(Parser* p, const char* end, bool runWhile) {
    if (condition(p) == runWhile) return true;
    _DiscardBlock(p, end);
    PopBlock();
    return false;
}

void loop(Parser* p, BlockType type, const char* end, bool runWhile) {
    PushBlock(type, 0, p->uiLine, p->lLinePos);
    GetNextToken(p);
    if (loopPasses(p, end, runWhile)) aReaders.push_back(Reader{type == BLOCK_WHILE ? Reader::While : Reader::Until});
    dropRest(p);
}

// One body line for the top reader: its own words act on the block, any other line runs.
void readerLine(Parser* p, char* line) {
    Reader& r = aReaders.back();
    const CBString w = firstWord(line);
    switch (r.kind) {
        case Reader::Branch:
            // The body of a taken &IF or &ELSEIF branch runs up to &IFEND or &ENDIF, and skips
            // the other branches when an &ELSE or &ELSEIF comes first.
            if (isIfEnd(w)) {
                PopBlock();
                endReader();
                return;
            }
            if (isElse(w)) {
                _DiscardElseBlock(p);
                PopBlock();
                endReader();
                return;
            }
            break;
        case Reader::Else:
            if (isIfEnd(w)) {
                PopBlock();
                endReader();
                return;
            }
            break;
        case Reader::While:
        case Reader::Until: {
            const bool runWhile = r.kind == Reader::While;
            const char* end = runWhile ? "&WEND" : "&LOOP";
            if (is(w, end) || is(w, "&CONTINUE")) {
                _Restart_Loop(p, szLine, sizeof szLine);
                GetNextToken(p);  // the statement word
                GetNextToken(p);  // the condition's first token
                if (!loopPasses(p, end, runWhile)) endReader();
                dropRest(p);
                return;
            }
            if (is(w, "&BREAK")) {
                _DiscardBlock(p, end);
                PopBlock();
                endReader();
                return;
            }
            break;
        }
        case Reader::For: {
            const bool next = is(w, "&NEXT");
            if (next || is(w, "&CONTINUE")) {
                Var* v = r.var;
                // Read back from the variable, so that assignments in the body count.
                ToInteger(&v->value);
                const int16_t was = v->value.iValue;
                v->value.iValue = int16_t(was + 1);
                // At a limit of 32767 the counter cannot pass it: the pass with 32767 is the last.
                if (v->value.iValue > r.limit || (r.limit == INT16_MAX && was == INT16_MAX)) {
                    // The last pass may end at &CONTINUE: the rest of the body is not run.
                    if (!next) _DiscardBlock(p, "&NEXT");
                    PopBlock();
                    endReader();
                    dropRest(p);
                    return;
                }
                _Restart_Loop(p, szLine, sizeof szLine);
                return;
            }
            if (is(w, "&BREAK")) {
                _DiscardBlock(p, "&NEXT");
                PopBlock();
                endReader();
                dropRest(p);
                return;
            }
            break;
        }
    }
    _Parse_Line(p, line);
}

}  // namespace

CBlock& PushBlock(BlockType type, XVarType varType, unsigned line, long offset) {
    aBlocks.push_back(CBlock{type, varType, line, offset});
    return aBlocks.back();
}

XVarType PopBlock() {
    if (aBlocks.empty()) return 0;
    XVarType t = aBlocks.back().varType;
    aBlocks.pop_back();
    return t;
}

CBlock* GetBlock() { return aBlocks.empty() ? nullptr : &aBlocks.back(); }
BlockType GetBlockType() { return aBlocks.empty() ? BLOCK_NONE : aBlocks.back().type; }
unsigned GetBlockLinePos() { return aBlocks.empty() ? 0 : aBlocks.back().uiLine; }
long GetBlockCharPos() { return aBlocks.empty() ? 0 : aBlocks.back().lOffset; }
size_t BlockCount() { return aBlocks.size(); }
bool IsLoop(BlockType type) { return type == BLOCK_FOR || type == BLOCK_UNTIL || type == BLOCK_WHILE; }

void RunLines(Parser* p) {
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        if (aReaders.empty()) _Parse_Line(p, line);
        else readerLine(p, line);
    }
    // The end of the file ends every statement still reading its body; the script ends with
    // them.
    while (!aReaders.empty()) {
        if (aReaders.back().kind != Reader::Branch && aReaders.back().kind != Reader::Else) PopBlock();
        endReader();
    }
}

void _Restart_Loop(Parser* p, char* buffer, size_t size) {
    // A script read from a pipe cannot go back further than what its stream still holds: going
    // on from where it is would skip the rest of the loop's passes as if they had run.
    if (ScriptSeek(p, GetBlockCharPos()) != 0) SEEK_ERROR(p, szModule, __LINE__);
    char* line = GetLine(p, buffer, size);
    p->sLine = line ? line : "";
    p->pPos = p->sLine.data();
    p->uiLine = GetBlockLinePos();
}

void _DiscardBlock(Parser* p, char const* end) {
    while (char* line = GetLine(p, szLine, sizeof szLine))
        if (is(firstWord(line), end)) break;
    dropRest(p);
}

void _DiscardFullIfBlock(Parser* p) {
    // Nested &IF blocks are counted, not followed on the C stack: a skipped part may nest deep.
    size_t depth = 1;
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        const CBString w = firstWord(line);
        if (is(w, "&IF")) ++depth;
        else if (isIfEnd(w) && --depth == 0) break;
    }
    dropRest(p);
}

char* _DiscardIfBlock(Parser* p) {
    char* stop = nullptr;
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        const CBString w = firstWord(line);
        if (is(w, "&IF")) {
            _DiscardFullIfBlock(p);
        } else if (isIfEnd(w) || isElse(w)) {
            stop = line;
            break;
        }
    }
    dropRest(p);
    return stop;
}

void _DiscardElseBlock(Parser* p) {
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        const CBString w = firstWord(line);
        if (is(w, "&IF")) _DiscardFullIfBlock(p);
        else if (isIfEnd(w)) break;
    }
    dropRest(p);
}

CBString _DiscardElseIfBlock(Parser* p) {
    char* line = _DiscardIfBlock(p);
    return line ? firstWord(line) : CBString();
}

void ParseIf(Parser* p) {
    PushBlock(BLOCK_IF, 0, p->uiLine, 0);
    const size_t mine = BlockCount() - 1;
    requireCondition(p);
    const bool holds = condition(p);
    if (p->ttToken == TokenStatement || p->ttToken == TokenVar) {
        if (holds) {
            std::snprintf(szLine, sizeof szLine, "%s%s", p->sToken.c_str(), p->pPos);
            _Parse_Line(p, szLine);
        }
        // The one-line form's own entry goes, whatever the statement pushed above it (a
        // &CALL's entry must stay for its &RETURN).
        if (mine < aBlocks.size() && aBlocks[mine].type == BLOCK_IF) aBlocks.erase(aBlocks.begin() + long(mine));
        dropRest(p);
        return;
    }
    if (p->ttToken != TokenEol) SYNTAX_ERROR(p, szModule, __LINE__);
    if (holds) {
        aReaders.push_back(Reader{Reader::Branch});
    } else if (char* line = _DiscardIfBlock(p)) {
        if (isElse(firstWord(line))) _Parse_Line(p, line);
        else PopBlock();
    }
    dropRest(p);
}

namespace {

// &ELSEIF and &ELSE take over the open &IF or &ELSEIF entry.
void replaceIfBlock(Parser* p, BlockType type) {
    const BlockType top = GetBlockType();
    if (top != BLOCK_IF && top != BLOCK_ELSEIF) NO_PENDING(p, szModule, __LINE__, "&IF or &ELSEIF");
    PopBlock();
    PushBlock(type, 0, p->uiLine, 0);
}

}  // namespace

void ParseElseif(Parser* p) {
    replaceIfBlock(p, BLOCK_ELSEIF);
    requireCondition(p);
    const bool holds = condition(p);
    if (p->ttToken != TokenEol) SYNTAX_ERROR(p, szModule, __LINE__);
    if (holds) {
        aReaders.push_back(Reader{Reader::Branch});
    } else {
        const CBString w = _DiscardElseIfBlock(p);
        if (isElse(w)) _Parse_Line(p, szLine);
        else if (isIfEnd(w)) PopBlock();
    }
    dropRest(p);
}

void ParseElse(Parser* p) {
    replaceIfBlock(p, BLOCK_ELSE);
    aReaders.push_back(Reader{Reader::Else});
    dropRest(p);
}

void ParseIfend(Parser* p) {
    const BlockType top = GetBlockType();
    if (top != BLOCK_IF && top != BLOCK_ELSEIF && top != BLOCK_ELSE)
        NO_PENDING(p, szModule, __LINE__, "&IF, &ELSEIF or &ELSE");
}

void ParseWhile(Parser* p) { loop(p, BLOCK_WHILE, "&WEND", true); }
void ParseUntil(Parser* p) { loop(p, BLOCK_UNTIL, "&LOOP", false); }

void ParseFor(Parser* p) {
    GetNextToken(p);
    if (p->ttToken != TokenVar) SYNTAX_ERROR(p, szModule, __LINE__);
    Var* v = GetVar(p, p->sToken);
    GetNextToken(p);
    if (p->ttToken != TokenEqual) SYNTAX_ERROR(p, szModule, __LINE__);
    GetNextToken(p);
    Evaluate(p, &v->value, false);
    ToInteger(&v->value);
    if (p->ttToken != TokenComma) SYNTAX_ERROR(p, szModule, __LINE__);
    GetNextToken(p);
    Const limit;
    Evaluate(p, &limit, false);
    ToInteger(&limit);
    PushBlock(BLOCK_FOR, v->value.type, p->uiLine, p->lLinePos);
    // The body always runs at least once.
    aReaders.push_back(Reader{Reader::For, limit.iValue, v});
    dropRest(p);
}

void ParseBreak(Parser* p) { NO_PENDING(p, szModule, __LINE__, "&FOR, &UNTIL or &WHILE"); }
void ParseContinue(Parser* p) { NO_PENDING(p, szModule, __LINE__, "&FOR, &UNTIL or &WHILE"); }
void ParseWend(Parser* p) { NO_PENDING(p, szModule, __LINE__, "&WHILE"); }

void ParseLoop(Parser* p) {
    if (GetBlockType() != BLOCK_UNTIL) NO_PENDING(p, szModule, __LINE__, "&UNTIL");
}

void ParseNext(Parser* p) {
    if (GetBlockType() != BLOCK_FOR) NO_PENDING(p, szModule, __LINE__, "&FOR");
}

void ParseGoto(Parser* p) {
    GetNextToken(p);
    const CBString label = Expand(p->sToken.c_str());
    dropRest(p);
    const uint32_t line = p->uiLine;
    if (ScriptSeek(p, 0) != 0) SEEK_ERROR(p, szModule, __LINE__);
    p->uiLine = 0;
    while (char* text = GetLine(p, szLine, sizeof szLine))
        if (isLabel(firstWord(text), label)) return;
    p->uiLine = line;
    NO_LABEL(p, szModule, __LINE__, label.c_str());
}

void ParseCall(Parser* p) {
    const uint32_t line = p->uiLine;
    const long next = ScriptTell(p);
    GetNextToken(p);
    const CBString label = Expand(p->sToken.c_str());
    dropRest(p);
    while (char* text = GetLine(p, szLine, sizeof szLine)) {
        if (isLabel(firstWord(text), label)) {
            PushBlock(BLOCK_CALL, 0, line, next);
            return;
        }
    }
    p->uiLine = line;
    NO_LABEL(p, szModule, __LINE__, label.c_str());
}

void ParseReturn(Parser* p) {
    if (GetBlockType() != BLOCK_CALL) NO_PENDING(p, szModule, __LINE__, "&CALL");
    if (ScriptSeek(p, GetBlockCharPos()) != 0) SEEK_ERROR(p, szModule, __LINE__);
    p->uiLine = GetBlockLinePos();
    PopBlock();
    dropRest(p);
}

}  // namespace ovexec
