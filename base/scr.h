// The process-wide settings record. One instance, `scr`, lives in libovbase from load to unload;
// every library reaches it through the pointer `Ovrin`.
#pragma once

#include <cstdint>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Character-set codes, shared by the settings, channel flags and conversions.
enum : int {
    CS_GEMLO = 0x100,
    CS_OVRIN = 0x200,
    CS_UTF8 = 0x400,
    CS_WIN = 0x800,
    CS_LT9 = 0x1000,
    CS_CP850 = 0x2000,
};

struct scr {
    CBString sAccount;
    CBString sMaster;
    CBString sKernel;
    CBString sSpare1;
    CBString sSpare2;
    bool bQuit;
    char cCurrency;
    char cDateForm;
    bool bStrtime;
    int32_t iDateIn;
    int32_t iDateOut;
    CBString sPrompt;
    char cCase;
    char cDecimal;
    int32_t iLang;
    bool bSpool;
    int32_t iCharSet;
    int32_t iRedirCharSet;
    int32_t iUid;
    int32_t iPrivLev;
    int32_t iLockPid;
};

extern struct scr scr;
extern struct scr* Ovrin;

// Sets the defaults; leaves the account, master, spare texts, prompt, user id, level and lock pid.
struct scr* t_ScrInit();
// Overrides the defaults from the b_ variables of the environment.
void t_ScrGetEnv();
void t_ScrExit();

}  // namespace ovrin
