// The keyboard stack: typed-ahead input read before the keyboard, handed from a parent program
// to its child through a per-session shared-memory object.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// 1: terminal output shows while stacked input is pending; 0: it is dropped.
extern bool t_bStackShow;

void t_StackWrite(CBString& text);
void t_StackWrite(const char* text);
void t_StackClear();
bool t_StackReady(bool resetShow);
char t_StackGet();
char t_StackPeek();
void t_StackUnget(char c);
CBString t_StackRead(int max, bool* eol, bool skipRest);
int t_StackSave();
int t_StackLoad();
void t_StackDump();

// Output is hidden while stacked input is pending and the show flag is off.
bool t_StackHidesOutput();

}  // namespace ovrin
