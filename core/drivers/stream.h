// Stream files and programs: ordinary Linux files read and written as sequential text or bytes
// through stdio. Also the base of the printer, serial-port and pipe drivers.
#pragma once

#include "core/storage.h"

namespace ovrin {

class CStream : public CStorage {
public:
    CStream() = default;
    explicit CStream(unsigned int channels) : CStorage(channels) {}
    ~CStream() override;

    int Info(CFileInfo& info, CBString const& path) override;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) override;
    int Rename(CBString const& from, CBString const& to) override;
    int Truncate(CBString const& name) override;
    int Erase(CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Error(OVFILE* f) override;
    void Clearerr(OVFILE* f) override;
    int Get(OVFILE* f) override;
    int Put(int c, OVFILE* f) override;
    int Unget(unsigned int c, OVFILE* f) override;
    int Input(OVFILE* f) override;
    size_t Read(void* buf, size_t size, size_t count, OVFILE* f) override;
    size_t Write(void const* buf, size_t size, size_t count, OVFILE* f) override;
    bool Lock(OVFILE* f, off_t first, off_t last) override;
    int Unlock(OVFILE* f, off_t first, off_t last) override;
    int Close(OVFILE* f) override;

protected:
    // The channel's stream; throws EBADF when the channel has none.
    static FILE* OutStream(OVFILE* f);
    // Where reads go: standard input for a channel whose stream is standard output.
    static FILE* InStream(OVFILE* f);
    // Reads the next character of a text record through Get: false once the record is complete
    // (a NUL, the line end of the mode nl, or the end of the input, which sets atEnd); otherwise
    // the character is stored at the record's end, where the caller made room for it, and
    // gotAny is set. A carriage return reads the next character and pushes back through Unget
    // what is no line feed.
    // A read a signal cut short is read again; once the program was asked to stop, the record is
    // left unread (StopRead).
    bool RecordStep(OVFILE* f, unsigned nl, bool wide, bool& gotAny, bool& atEnd);
    // Room behind the record's data for bytes more and the end mark (unit bytes). The buffer
    // grows in whole steps of least bytes, and past a megabyte at least doubles.
    // A record the run time's longest string could not hold (a length is a 32-bit int) is not
    // read on: EOVERFLOW, left as the channel's last error, is thrown.
    void RecordRoom(OVFILE* f, size_t bytes, int unit, size_t least);
    // Once the program was asked to stop (g_stopLockWaits), the read ends there, however long its
    // line: EINTR, left as the channel's last error, is thrown and the program is handed nothing.
    static void StopRead(OVFILE* f);
    // A channel just opened on fp: its stream, open flag, device, organisation and names.
    static void Attach(OVFILE* f, FILE* fp, int device, CFileInfo const& info);
    // After the last character of a record: the read status (1 when nothing was read) and the
    // end mark.
    static void EndRecord(OVFILE* f, bool nothing, int unit);
    // The channel holds 32-bit wide characters (UTF-8 as its output set).
    static bool Wide(OVFILE const* f) { return (f->iFlags & 0x400u) != 0; }
};

// For a probed symbolic link: the canonical Linux path of its target and that path's
// system-form name. Used by every driver whose Info meets a link.
void t_SetRealNames(CFileInfo& info, CBString const& path);

}  // namespace ovrin
