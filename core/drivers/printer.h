// Printers and the spooler. A printer (a device named "prt" and a number) is configured by the
// variable b_ plus its device name: the destination, then options separated by commas. A
// printer channel writes into a print file: a temporary file in /tmp handed to the print
// command ovlp when the channel closes, or, with spooling on (b_spool), a numbered report file
// registered in the spooler's queue, a keyed file, for the report printer to print later.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "core/bcd.h"
#include "core/drivers/stream.h"

namespace ovrin {

class CTagReader;

// The state of one printer channel.
struct CPrintFile {
    bool bHold = false;
    char cQueue = 0;
    int32_t iCopies = 0;
    uint32_t iPages = 0;     // form feeds written, and one at close for a last page not empty
    int32_t iPrinter = 0;
    int64_t iChars = 0;      // characters written other than form feeds
    int64_t iColumn = 0;     // characters written since the last form feed
    bool bSpooled = false;
    int32_t iReport = 0;
    CBString sOwner;         // after "@" in the report name
    CBString sSpare;         // carried across a LINK, otherwise empty
    CBString sPrintFile;     // Linux path of the file being written
    CBString sDevice;        // after the last ":" of the channel's name
    CBString sTitle;
    // The printer as the probe described it: destination, filter, tray and sides options,
    // printer number, line and page lengths, class, queue, copies and hold.
    CFileInfo Printer;
    // The process that writes the print file; a child forked from it holds a copy of the
    // channel, not the report.
    pid_t iWriter = 0;

    void Reset() { *this = CPrintFile(); }
    // Title, owner text, queue, copies and hold from a channel's name:
    // [title][@owner][.suffix]:device, the suffix a queue letter, copies and a hold letter.
    void ParseReportName(CBString name);
    // c when it is a letter A to Z, else the queue of the printer (1 gives A).
    static char ValidQueue(char c, int printer);
    // Page, character and column counts from the print file's contents, read through the
    // channel's descriptor fd; false when it cannot be read.
    bool Recount(int fd);
};

// One report of the spooler's queue.
struct ReportRecord {
    CBString sAccount;
    CBString sOwner;
    CBString sTitle;
    decimal64 dTime = decimal64(0);  // seconds since 1970: creation, then the last update
    CBString sQueue;                 // one letter
    int16_t iPages = 0;
    int16_t iCopies = 0;
    int16_t iStatus = 0;  // 128 held; bit 0 complete
    int16_t iSpare1 = 0;
    int16_t iSpare2 = 0;
    CBString sSpare1;
    CBString sSpare2;
};

// A printer known to the spooler; its items are the report printer's.
struct PrinterRecord {
    int16_t iItem1 = 0;
    int16_t iItem2 = 0;
    CBString sItem3;
    int16_t iItem4 = 0;
    int16_t iItem5 = 0;
    int32_t iItem6 = 0;
    int32_t iItem7 = 0;
};

class CSpooler {
public:
    static constexpr int kCounters = 67;
    static constexpr int kLastReport = 9999999;  // keys and file names hold seven digits

    CBString sQueueName = "system\\ovrin/spooler/system.spooler.queue:s";
    CBString sCounterKey = "      0";

    // Sets the settings' bSpool when b_spool is a non-zero number.
    CSpooler();

    // A new report for the print file: its report file's stream, or null when the printer is
    // not spooled (no queue file, no printer record). Throws 1052 when every report number is
    // in use, the errno when the report file cannot be made.
    FILE* Open(CPrintFile* file, CBString const& name);
    // The report is complete (its record updated) or, without pages, taken out of the queue.
    void Close(CPrintFile* file);

    // The channel's record buffer cleared and the key at its start; the data part is returned.
    unsigned char* Prepare(OVFILE* f, char const* key);
    // The record calls, repeated every 500 ms while another holder has the record locked.
    void WriteRecord(OVFILE* f);
    bool ReadRecord(OVFILE* f, char const* key);
    void DeleteRecord(OVFILE* f, char const* key);
    void WriteQueues(OVFILE* f, char const* key, int* counters);
    void WriteReport(OVFILE* f, CBString const& key, ReportRecord const& r);
    bool ReadQueues(OVFILE* f, char const* key, int* counters);
    bool ReadPrinter(OVFILE* f, CBString& key, PrinterRecord& r);
    bool ReadReport(OVFILE* f, CBString& key, ReportRecord& r);

    static CBString ReportKey(int n);
    static CBString PrinterKey(int printer);
    // The Linux path of report n's file; empty when the name has none.
    static CBString ReportPath(int n);
};

class CPrinter : public CStream {
public:
    static constexpr char const* kFilters = "/home/system/disks/s/ovrin/driver/filters";
    static constexpr int kDataSize = 8200;

    explicit CPrinter(unsigned int channels);
    ~CPrinter() override;

    // 0 with the printer's description; 19 (ENODEV) when it has no variable.
    int Info(CFileInfo& info, CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    int Put(int c, OVFILE* f) override;
    // Bytes written, each counted as put counts it.
    size_t Write(void const* buf, size_t size, size_t count, OVFILE* f) override;
    int Close(OVFILE* f) override;
    // Printer number, report number, print file and spare text, 8200 bytes.
    CBString GetData(int ch) override;
    int SetData(int ch, void const* data, int size) override;

    // The filter of a class number or of a name's beginning from the filters file; the class
    // becomes the matching line's. Empty when nothing matches or there is no filters file.
    CBString GetFilter(CFileInfo& info, char const* word);
    int put(int c, OVFILE* f, CPrintFile* file);
    CPrintFile* PrintFile(int ch);

private:
    CPrintFile& PrintFile(OVFILE* f);
    // Runs the print command on the print file and waits for it. True when it printed; false
    // when it could not be started or ended with a status other than 0, or when the program was
    // asked to end before it or while it ran (the command is then ended), with the reason in
    // t_iPrintError, t_iPrintStatus, t_iPrintStopped and t_sPrintMessage (core/errors.h).
    bool Print(CPrintFile const& p);

    // A channel's state is made when the channel is first printed to: most programs print on
    // none, and building one for every channel at start-up cost more than a short script's run.
    // A deque, so that growing it leaves the states already handed out where they are.
    std::deque<CPrintFile> vFiles;
    unsigned int iChannels = 0;
    CSpooler Spooler;
};

}  // namespace ovrin
