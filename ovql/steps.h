// The steps of rows under way. A row's record and its index entries lie in files of their own,
// written one after the other: a writer killed between two of those writes would leave an index
// that disagrees with its rows. So before the first write of a row the writer notes, in its slot
// of the table's step file, which table keys and which index keys the row's writes touch. The
// note itself is never cleared: the writer's next note takes its place, and the slot's mark in
// the header is cleared once the process's writing statements have ended. A marked note left
// by a process that is gone names a row whose writes may be half done: every statement that
// opens the table, a read too, first brings that row's entries in line with its record
// (_ovql_FinishLeftSteps and _ovql_HealLeftSteps, with the index maintenance); for a row whose
// writes were all made that changes nothing.
//
// The step file lies beside the table's data file (its Linux name and ".stp"): the file's own
// header (its mark and the name of the data file it was made for), one byte per slot (1 while a
// statement of the process keeping the slot writes, or while its note is left), then the slots. A
// process keeps its slot by an open-file-description lock on the slot's header byte, which goes
// when the process does, so a slot whose byte is 1 and whose lock is free is one its process
// left. A process finishing left notes holds a lock on one more byte, past the slots, so that a
// reader which meets a slot held by another process can tell a living writer's slot (read on)
// from a note being finished (wait for it).
//
// Whoever may write the table may write its step file, so nothing in it is trusted: the file is
// opened without following a link, taken only when it is a regular file of the table's owner on
// the table's file system that begins with the header of the table's step file (anything else
// under the name is neither written nor given other bits), and written only when its bits and
// group are still those its header says it was made with and show it to none but the table's
// writers (anyone an earlier mode let in may keep it open): the owner's statement puts a new file
// in the place of any other, never giving a found file other bits. A note that does not read as
// one is dropped. A step file of an earlier build, which has no header, is taken over by a statement
// of the table's owner (or root) when it is exactly what such a file can be and his: a file of
// its own, holding the notes the old one had left, is renamed over it; others are told so. Those who may only read the table may not open it at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ovql/engine.h"

struct _ovql_StepFile;

// What finishing one left note came to.
// kRefused: a note that may not be acted on, said so by the finisher, dropped as an unreadable one
// is, without a word more.
enum class StepFinish { kDone, kLater, kUnreadable, kRefused };
// A note fits its slot up to this size.
constexpr size_t kOvqlStepNoteRoom = (1 << 16) - 8;

// The step file of the table's data file as this process keeps it open for its life; writable
// opens it for writing, and makes it when it is missing and the process is the data file's owner
// (or root). Null when the table keeps no step file (no file of its own, or an organisation
// without index entries), when reading finds none yet, and when the file there may not be used:
// then *refused says why (a link, not a regular file, on another file system, another user's
// file, missing and not this user's to make, the system's reason for an open that failed); a
// reader is told that once on standard error, and goes on without it.
//
// The file belongs to the data file's owner, has the data file's group, and only those who may
// write the data file may open it (core/beside.h): a reader that may not write the table can
// neither hold a lock in it nor keep its writers waiting.
_ovql_StepFile* _ovql_StepFileOf(Table* table, bool writable, std::string* refused);
// Makes the files kept beside a table whose data file (the name in the system's form) has just
// been made (its step file, and a direct file's access-lock file), so that they are there, with
// the bits of the data file's writers, before anyone writes the table. The table's own step file
// there already is taken, an access-lock file found there only when it holds no data, and
// neither is changed but for the step file's bits; one that could not be made is left to the
// first write.
// What is there under such a name and may not be used (another user's file, a folder, a FIFO, a
// link, ...) would refuse every write of the table: the text saying so, naming the file and its
// owner, is returned, else empty.
std::string _ovql_MakeSideFiles(char const* name);
// Whether the statement may go on with a direct table whose data file it has just opened: false,
// after 1011 naming the file, when the header's record length is not the one the table's step
// file records (the data file's header is the group's to write, and a length that divides the
// file would place every record elsewhere), or when the statement writes the table and something
// that may not be used lies under its access-lock file's name (the table's owner, or root, puts
// a file of his own in the place of a link, FIFO, socket or device there first).
bool _ovql_DirectFileReady(OVQL_QUERY* q, Table* table);
// The file's path, for messages.
std::string const& _ovql_StepPath(_ovql_StepFile const* file);
// Whether a process that is gone left a note, or another process is finishing one now: the slot
// bytes read and their locks looked at, no lock taken and nothing written.
bool _ovql_StepsLeft(_ovql_StepFile* file);
// Finishes every note left by a process that is gone (finish(note); a note goes when it is done
// or cannot be read, which is said on standard error), waiting for another process that is at
// it; each such slot is held while it is finished, so two processes never finish one note. With
// own, the process then has a slot of its own for its notes: the first slot it finished, else a
// free one, else it waits for one. A note left for later (its row may still be half written, a
// change of several rows half done) ends it, with or without own: neither a reader nor a writer
// goes past it. Waits bound by seconds (none when 0); false, *why saying so, when no slot
// was free by then or the file cannot be written, and when rows may be left half written: a
// note was left for later, or another process that finishes notes held them that
// long (*why is then the lock time-out's error with that process). *unfinished tells those two.
// A pass that met a note left by a process that is gone then calls sweep (when given) with every
// note the file's slots hold, still holding the finishing byte: what a killed writer left beside
// the file that no note names may go.
bool _ovql_StepsReady(_ovql_StepFile* file, bool own, int seconds,
                      std::function<StepFinish(std::string const&)> const& finish, std::string* why,
                      bool* unfinished = nullptr,
                      std::function<void(std::vector<std::string> const&)> const& sweep = nullptr);
// Notes a row's step in the process's slot: the bytes given; false when the note could not be
// written (the row is then written all the same). A process writes one row at a time: its next
// note takes the place of the last, which is never cleared. Finishing the row of a note whose
// writes were all made changes nothing, so the last note of a process that ends is finished
// once, to no effect.
bool _ovql_NoteStep(_ovql_StepFile* file, std::string const& note);
// The notes of the marked slots but the process's own: the rows other writers have under way, and
// those left by writers that are gone. Only read: no lock is taken.
std::vector<std::string> _ovql_OthersNotes(_ovql_StepFile* file);
// Marks the process's slot as one whose note may name a row under way, before something is made
// for a note still to come (a plan file): a kill before that note leaves the slot for the next
// process to look at, finishing the last note, whose row was written whole, to no effect.
bool _ovql_StepsMark(_ovql_StepFile* file);
// Leaves the process's slot as a killed writer leaves it: marked, with its note, and no longer
// the process's, so that the next statement (of any process, this one too) finishes its note.
// For a statement that stopped with a change noted and not all written (a write error): the
// change is finished once it can be, never left half done.
void _ovql_StepsLeave(_ovql_StepFile* file);
// A statement that writes the table begins (begins) or ends. When the process's last such
// statement ends, its slot's byte is cleared: its rows are all written whole, and a process that
// ends leaves no note behind for the readers after it to finish. The next note marks it again.
void _ovql_StepsWriting(_ovql_StepFile* file, bool begins);
// Something the process made beside the file (a plan file) could not be removed: its slot stays
// marked for the process's life, so that the first pass after it ends meets the slot and sweeps
// what no note names.
void _ovql_StepsSweepLater(_ovql_StepFile* file);
// A process that may not write the table's files leaves the notes to others: said once on
// standard error (why: the reason), after which _ovql_StepsMayHeal gives false for the file.
void _ovql_StepsNotHealed(_ovql_StepFile* file, std::string const& why);
bool _ovql_StepsMayHeal(_ovql_StepFile const* file);
