// printshim: a print filter that replaces the system's printer-independent control codes by the
// byte sequences of one printer class, read from a class table file, and draws barcodes that the
// stream carries as text. It stands alone: only the C and C++ standard libraries.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// ---- Class table

constexpr int kMaxAttributes = 500;
// The bytes of one entry beyond this many are dropped.
constexpr int kMaxValues = 256;

typedef struct attribute {
    std::string szName;                         // left of '=', exactly as written
    int iLen = 0;                               // number of bytes to send
    std::unique_ptr<unsigned char[]> szValues;  // absent when iLen is 0
} ATTRIBUTE;

extern ATTRIBUTE aAttributes[kMaxAttributes];
extern int iAttributes;
// The graphics type of the class ("hpdj", "epson24pin", ...); empty when the class names none.
extern std::string szPrinterType;
// On when upper-half bytes without an entry of their own go out through b_orn2win.
extern bool cCharSet;
extern const unsigned char b_orn2win[128];

// Where class tables live; the character-set folder and the class name follow.
extern const char* const kDriverDir;

// Loads the class table of a class (already in lower case). A file that cannot be opened or
// read ends the program with perror and the error number.
void LoadTable(char* cls);
// Adds one table line "name=values"; false when the table is full and reading must stop.
bool LoadAttribute(char* line);
// Turns a value list into the bytes of an entry.
std::string LoadValues(char* text);
// Releases the table (and forgets the graphics type), as before LoadTable.
void FreeTable();
// Writes the bytes of the named entry; false when the table has none.
bool Translate(char const* name);
// Translates each comma-separated item of a command text.
void PrintCommands(char* text);
char* strlwr(char* s);

// ---- Output

// All printer output goes to standard output through these.
void OutBytes(const void* p, size_t n);
void OutByte(int c);
void OutString(const char* s);

// Draws the barcode of a text "name[:f]=data" on the printer type of the class; a text that
// names no symbology, or lacks the '=', is written as it is. len is the length of text, which
// may hold NUL bytes when it goes out as plain text.
void PrintBarcode(char* text, size_t len);

// ---- Input state machine

enum { IN_STANDARD, IN_LEADIN, IN_PASSTHRU, IN_BARCODE, IN_COMMANDS };

// Feeds the input through the state machine one byte at a time. The object keeps the state and
// the text being collected; a text not ended when the input ends is dropped.
class CFilter {
public:
    void Put(int c);
    int State() const { return iState; }

private:
    void Standard(int c);
    void Collect(int c);
    int iState = IN_STANDARD;
    char szText[256] = {};
    size_t iText = 0;
};

