// dcheck: check, structure report, rebuild and repair of the files of our ISAM library.
// Shared pieces of the tool's sources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/isam/isam_int.h"

namespace ovrin::dcheck {

namespace isam = ovrin::isam;

// A failure that ends the work on a file, with its reason for the report.
struct Failure {
    std::string text;
};

// The names of a file's two companions.
struct Paths {
    std::string shown;  // the name as the caller gave it
    std::string base;   // the path without extension
    std::string dat, idx;
};
Paths MakePaths(const std::string& shown, const std::string& base);

// The record length and the key descriptions of a file, read from its header page or, when that
// is damaged, from the copy the library keeps of it.
struct Layout {
    uint32_t reclen = 0;
    std::vector<isam::Key> keys;
    bool fromCopy = false;
    std::string headerFault;  // why the header page itself was not used
};
// Reads the layout without the library's help; throws Failure when neither page serves.
Layout ReadLayout(const std::string& idx);
// Parses one header-shaped page; returns the reason when it does not hold a sound layout.
std::string ParseLayout(const uint8_t* pg, uint32_t pageno, uint16_t tag, Layout& out);
// The lines of the structure report after its first line.
std::vector<std::string> StructureLines(const Layout& l);

// Faults found in one part of a file.
struct Faults {
    std::vector<std::string> texts;  // the first ones
    size_t count = 0;
    void Add(std::string text);
    bool Ok() const { return count == 0; }
    std::string Summary() const;
};

// The data file, mapped for reading.
class DataFile {
public:
    DataFile() = default;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    ~DataFile();
    // Maps the file; returns the reason when it cannot.
    std::string Open(const std::string& path);
    size_t Size() const { return size_; }
    const uint8_t* Slot(uint32_t n, uint32_t slot) const { return map_ + size_t(n - 1) * slot; }

private:
    uint8_t* map_ = nullptr;
    size_t size_ = 0;
};

// Sorts entries of esz bytes into the order of the index trees.
void SortEntries(std::vector<uint8_t>& all, uint32_t esz);

// What is known of a data slot.
enum SlotState : uint8_t { S_DELETED = 0, S_ACTIVE = 1, S_BAD = 2 };

// The file opened through the library, when it accepts it.
struct Opened {
    std::unique_ptr<isam::Table> table;
    int err = 0;  // why the library refused it (iserrno value), when table is null
};
// Opens with the library; a refusal is returned, not thrown.
Opened OpenTable(const std::string& base, int mode);
// The reason for an iserrno value, in words.
std::string ErrorText(int err);

// The outcome of a check.
struct CheckResult {
    Layout layout;
    std::string fatal;          // set when the check could not finish
    bool library = false;       // the library opened the file and the indexes were walked
    uint32_t nslots = 0;        // slots examined
    std::vector<uint8_t> state; // per slot, from index 1 (SlotState)
    std::vector<bool> named;    // per slot: an index names it with the key it holds
    std::vector<bool> listed;   // per slot: the free slot list names it
    Faults data;
    std::vector<Faults> index;  // per index; faults of the index file as a whole go to index 1
    bool Sound() const;
};
// Checks a file. given, when there, is the caller's attempt to open it through the library
// (the caller then holds what access it needs); otherwise the library is asked here. When the
// library refuses the file, the layout is read from the raw header and the data file alone is
// checked. Throws nothing.
CheckResult Check(const Paths& p, const Opened* given = nullptr);
// The verdict lines of a check, ordered so that the most severe comes last.
std::vector<std::string> VerdictLines(const CheckResult& r);

// Rebuilds everything in the index file that derives from the data file (-b), or, with
// onlyIfNeeded, only when the check finds something to mend (-f). Prints its report; returns
// the exit status.
int Repair(const Paths& p, bool onlyIfNeeded);

// Writes report lines to standard output.
void Print(const std::string& line);
void Print(const std::vector<std::string>& lines);

constexpr int EXIT_SOUND = 0;
constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FATAL = 3;

}  // namespace ovrin::dcheck
