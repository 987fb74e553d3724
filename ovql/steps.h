// The steps of rows under way. A row's record and its index entries lie in files of their own,
// written one after the other: a writer killed between two of those writes would leave an index
// that disagrees with its rows. So before the first write of a row the writer notes, in its slot
// of the table's step file, which table keys and which index keys the row's writes touch. The
// note is never cleared: the writer's next note takes its place. A note left by a process that
// is gone names a row whose writes may be half done: the next writing statement on the table
// brings that row's entries in line with its record (_ovql_FinishLeftSteps, with the index
// maintenance); for a row whose writes were all made that changes nothing.
//
// The step file lies beside the table's data file (its Linux name and ".stp"): a header of one
// byte per slot (1 while a process keeps the slot or its note is left), then the slots. A
// process keeps its slot by an open-file-description lock on the slot's header byte, which goes
// when the process does, so a slot whose byte is 1 and whose lock is free is one its process
// left.
#pragma once

#include <functional>
#include <string>

#include "ovql/engine.h"

struct _ovql_StepSlot;

// This process's slot in the step file of the table's data file, taken (and the file made) on
// first use; null when the table has no file of its own or no slot is free (its rows are then
// written without notes, as they were before).
_ovql_StepSlot* _ovql_StepSlotOf(Table* table);
// Notes a row's step: the bytes given; false when the note could not be written (the row is
// then written all the same). A process writes one row at a time: its next note takes the place
// of the last, which is never cleared. Finishing the row of a note whose writes were all made
// changes nothing, so the last note of a process that ends is finished once, to no effect.
bool _ovql_NoteStep(_ovql_StepSlot* slot, std::string const& note);
// For every note left by a process that is gone: finish(note), and the note goes when finish gives
// true. Each such slot is held while it is finished, so two statements never finish one note.
void _ovql_LeftSteps(_ovql_StepSlot* slot, std::function<bool(std::string const&)> const& finish);
