// The console: channel 0, which every program has from start-up, and further channels opened on
// "con" or "console". Input joins four sources in this order: characters the program pushed back,
// the keyboard stack, the terminal's keys, and standard input when it is no terminal. Output goes
// to the terminal layer, or to standard output when that is no terminal.
#pragma once

#include <vector>

#include "core/storage.h"

namespace ovrin {

class CConsole : public CStorage {
public:
    // Opens the console on channel 0's record, which the driver keeps for its life.
    explicit CConsole(OVFILE* channel0);
    ~CConsole() override;

    CBString File(CBString const& name) override;
    int Info(CFileInfo& info, CBString const& name) override;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Get(OVFILE* f) override;
    int Put(int c, OVFILE* f) override;
    int Unget(unsigned int c, OVFILE* f) override;
    int Input(OVFILE* f) override;
    size_t Read(void* buf, size_t size, size_t count, OVFILE* f) override;
    size_t Write(void const* buf, size_t size, size_t count, OVFILE* f) override;
    int Close(OVFILE* f) override;

    // Characters pushed back and not read yet.
    int ConQueueReady() const { return int(vQueue.size()); }
    // The character pushed back last, or -1 when none is left.
    int ConGetFromQueue();
    // A key can be read without waiting.
    bool ConKbdReady() const;
    // The keyboard stack holds characters or a key is ready.
    bool ConStkKbdReady() const;
    bool ConReady() const { return ConStkKbdReady(); }
    // One character of standard input, or -1 at its end.
    int ConGetFromStdin();
    // Pushes a code point back unchanged.
    void ConUngetW(unsigned int c) { vQueue.push_back(c); }
    // Pushes a character of the program's set back into console input; returns c.
    int ConUnget(int c);

private:
    OVFILE* pChannel0;
    std::vector<unsigned int> vQueue;
};

// Waits up to ms milliseconds for input on standard input. False once the terminal has hung up or
// the input has ended: waiting longer would never end.
bool t_ConWait(int ms);

}  // namespace ovrin
