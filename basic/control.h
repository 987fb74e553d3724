// Control names, settings and system values of translated programs: the screen and printer
// control names turned into their code bytes, the b_ settings of the environment with their short
// keywords, the numbered system values, the text conversions between the program's character set
// and outside code pages, file names both ways, amounts in words, and the one-key questions.
//
// None of these raises a BASIC error of its own: a name, code or setting they do not know gives an
// empty result or changes nothing. Only memory that cannot be had throws (the code 12).
#pragma once

#include "basic/number.h"
#include "core/ctlname.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// The version text of the run time.
extern const char* const b_szVersion;

// ---- Control names. The line-drawing names are looked up first, then the screen (Crt) or the
// printer (Prt) controls; the name is taken in upper case. One byte, or empty for a null, empty or
// unknown name.
extern const crt aCrt[];
extern const crt aPrt[];
extern const crt aLine[];
CBString Crt(char const* name);
CBString Prt(char const* name);

// ---- Settings. A keyword stands for its b_ variable; only the settable ones may be changed
// through their keyword.
struct EnvKeyword {
    const char* szKeyword;  // null ends the table
    const char* szVariable;
    bool bSettable;
};
extern const EnvKeyword _env[];

CBString GetEnv(char const* name);
// Returns value.
CBString SetEnv(char const* name, char const* value);
// The system value of code; argument may be null. An unknown code gives the empty string.
CBString SysEnv(int code, char const* argument = nullptr);
// "channel" or "channel,mode": the channel's line-end mode before (0 none, 1 LF, 2 CR LF, else
// CR) as text, and with a mode the new one (1 LF, 2 CR LF, any other CR); without a mode the
// channel writes no line end. Empty, and nothing changed, for a channel that is no open stream.
CBString _SetOpenNl(char const* text);

// ---- Text conversions between the program's character set and outside code pages.
CBString ToCp850(char const* text);
CBString ToIso8859(char const* text);
CBString ToWin1252(char const* text);
// Four-byte units of wide characters, ending where a unit 0 would stand.
CBString ToUnicode(char const* text);
CBString ToUtf8(char const* text);
CBString FromCp850(char const* text);
CBString FromIso8859(char const* text);
CBString FromWin1252(char const* text);
// text holds four-byte wide characters up to a unit 0; a string is also read no further than its
// length.
CBString FromUnicode(char const* text);
CBString FromUnicode(CBString const& text);
CBString FromUtf8(char const* text);
CBString ToGemlo(char const* text);
CBString FromGemlo(char const* text);
CBString ToOvrin(char const* text);
CBString FromOvrin(char const* text);

// A Linux path in the system's name form, and back.
CBString VirtualFile(char const* path);
CBString LinuxFile(char const* name);

// The integer part of |x| in words: English, or French for language 2. English words each end
// with a blank.
CBString Num2words(b_real x);

// ---- One-key questions on the terminal. Both give one upper-case byte.
// Shows "(Y/N)" with the answer letters of b_yes and b_no and waits for one of them; at the end
// of the input, the no letter.
CBString Yesno();
// The message on the last line of the active window with a bell; the key typed (typed-ahead and
// stacked keys count), empty at the end of the input. The line is cleared again.
CBString Errmsg(char const* message);
CBString Errmsg(CBString const& message);

}  // namespace ovrin
