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

// The body of a taken &IF or &ELSEIF branch: runs up to &IFEND or &ENDIF, and skips the other
// branches when an &ELSE or &ELSEIF comes first.
void takenBranch(Parser* p) {
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        const CBString w = firstWord(line);
        if (isIfEnd(w)) {
            PopBlock();
            return;
        }
        if (isElse(w)) {
            _DiscardElseBlock(p);
            PopBlock();
            return;
        }
        _Parse_Line(p, line);
    }
}

// &WHILE runs its body while the condition holds, &UNTIL while it does not.
void loop(Parser* p, BlockType type, const char* end, bool runWhile) {
    PushBlock(type, 0, p->uiLine, p->lLinePos);
    GetNextToken(p);
    for (;;) {
        if (condition(p) != runWhile) {
            _DiscardBlock(p, end);
            PopBlock();
            return;
        }
        for (;;) {
            char* line = GetLine(p, szLine, sizeof szLine);
            if (!line) {
                PopBlock();
                dropRest(p);
                return;
            }
            const CBString w = firstWord(line);
            if (is(w, end) || is(w, "&CONTINUE")) {
                _Restart_Loop(p, szLine, sizeof szLine);
                GetNextToken(p);  // the statement word
                GetNextToken(p);  // the condition's first token
                break;
            }
            if (is(w, "&BREAK")) {
                _DiscardBlock(p, end);
                PopBlock();
                return;
            }
            _Parse_Line(p, line);
        }
    }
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

void _Restart_Loop(Parser* p, char* buffer, size_t size) {
    ScriptSeek(p, GetBlockCharPos());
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
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        const CBString w = firstWord(line);
        if (is(w, "&IF")) _DiscardFullIfBlock(p);
        else if (isIfEnd(w)) break;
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
        takenBranch(p);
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
        takenBranch(p);
    } else {
        const CBString w = _DiscardElseIfBlock(p);
        if (isElse(w)) _Parse_Line(p, szLine);
        else if (isIfEnd(w)) PopBlock();
    }
    dropRest(p);
}

void ParseElse(Parser* p) {
    replaceIfBlock(p, BLOCK_ELSE);
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        if (isIfEnd(firstWord(line))) {
            PopBlock();
            break;
        }
        _Parse_Line(p, line);
    }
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
    dropRest(p);
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        const CBString w = firstWord(line);
        const bool next = is(w, "&NEXT");
        if (next || is(w, "&CONTINUE")) {
            // Read back from the variable, so that assignments in the body count.
            ToInteger(&v->value);
            const int16_t was = v->value.iValue;
            v->value.iValue = int16_t(was + 1);
            // At a limit of 32767 the counter cannot pass it: the pass with 32767 is the last.
            if (v->value.iValue > limit.iValue || (limit.iValue == INT16_MAX && was == INT16_MAX)) {
                // The last pass may end at &CONTINUE: the rest of the body is not run.
                if (!next) _DiscardBlock(p, "&NEXT");
                break;
            }
            _Restart_Loop(p, szLine, sizeof szLine);
            continue;
        }
        if (is(w, "&BREAK")) {
            _DiscardBlock(p, "&NEXT");
            break;
        }
        _Parse_Line(p, line);
    }
    PopBlock();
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
    ScriptSeek(p, 0);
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
    ScriptSeek(p, GetBlockCharPos());
    p->uiLine = GetBlockLinePos();
    PopBlock();
    dropRest(p);
}

}  // namespace ovexec
