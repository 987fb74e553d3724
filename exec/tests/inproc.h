// In-process access to the tokenizer, the variables and the evaluator: a fresh Parser over one
// line, and a forked child for what ends the script.
#pragma once

#include <cstdio>
#include <string>

#include "exec/exec.h"
#include "tests/support/sandbox.h"

namespace extest {

struct Line {
    ovexec::Parser p;
    explicit Line(const std::string& text = "") {
        ovexec::InitVars();
        Set(text);
    }
    void Set(const std::string& text) {
        p.sLine = text.c_str();
        p.pPos = p.sLine.data();
        p.iStack = 0;
    }
    // The line's first token, then the value of the expression that starts there.
    ovexec::Const Value(const std::string& text, bool condition = false) {
        Set(text);
        ovexec::GetNextToken(&p);
        ovexec::Const c;
        ovexec::Evaluate(&p, &c, condition);
        return c;
    }
    void Str(const char* name, const char* value) { ovexec::SetStringVar(&p, name, value); }
    void Int(const char* name, int value) { ovexec::SetIntegerVar(&p, name, value); }
};

// A value as the tests compare it: its type letter and its text.
inline std::string show(const ovexec::Const& c) {
    switch (c.type) {
        case ovexec::ConstInteger:
            return "I:" + std::to_string(c.iValue);
        case ovexec::ConstDouble: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "D:%g", c.dValue);
            return buf;
        }
        case ovexec::ConstString:
            return "S:" + std::string(c.sValue.c_str());
        default:
            return "none";
    }
}

}  // namespace extest
