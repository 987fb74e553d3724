// The steps of rows under way, as the writers note them in their tables' step files
// (ovql/steps.h), and their finishing by the next process that opens a table a killed writer left
// them in.
//
// A row's note names its table keys before and after and the index keys its writes touch; a
// moved row's note holds the record it gets. A key change or a deletion that carries records of
// other tables with it (the children its constraints rewrite or delete, at every level) is noted
// whole with its target's row before the first of them is written: its plan, every such record's
// table, old key, new key and new record. A plan that fits the step slot travels in the note; a
// larger one is kept in a plan file beside the step file, named by the note.
//
// Whoever may write the table may write its step file and its plan files, so a note is data, never
// an instruction: it is acted on only as the statement it records would act. Its plan may name
// only tables the schema ties to the note's table by constraints that carry its change, each one
// that at least everyone who may write the step file may write; a record it deletes must hold the
// old key of a record deleted with it, and a record it rewrites must become exactly its old record
// with the constraint's columns given the new key (or NULL); a key change deletes none. It must
// hold every record the change reaches as the rows stand, and the target's record under its new
// key may give no unique index a value another record holds. A plan file is read once, and only
// when it is no larger than the family could need. Every record is looked at before any is
// written: a note that fails any of that is refused, naming the step file, and nothing of it is
// done.
#pragma once

#include "ovql/engine.h"

// At the start of a statement that writes the table: the rows that processes which are gone left
// half written are brought in line (their entries made to agree with their records), and this
// process's slot in the table's step file is made ready for the statement's rows, waited for
// within the lock time-out while running writers keep every slot. False after 1011 naming the
// step file when it may not be used (a link, not a regular file, another file system) or no
// slot came free: the statement writes nothing rather than rows a kill could leave half done.
bool _ovql_FinishLeftSteps(OVQL_QUERY* query, Table* table);
// Before a statement reads the table (opened for reading only, nothing else of the process open):
// when processes that are gone left rows half written, a statement of its own opens the table
// with every index for writing and brings them in line, or waits while another process does.
// A process that may not write the table's files says so once on standard error and reads the
// table as it stands. 1 when it opened the table's files (the caller's own channels, opened
// before, may not show what it changed), 0 when it did not; the handle's error stays as it was.
// -1, after 1011 naming the table and the process, when another process has been finishing the
// rows for longer than the lock time-out: they may be half written, and are not read so.
int _ovql_HealLeftSteps(OVQL_QUERY* query, Table* table);
// The statement that wrote the table is done with it.
void _ovql_ForgetSteps(Table* table);
// A key change of a record that carries records of other tables with it (the children its
// constraints rewrite, at every level) is noted whole with its target's row before the first of
// them is written, so that a finisher of that note completes them all, whichever was written
// last. _ovql_PlanBegin before the checks of those records; each record checked then is
// recorded by _ovql_PlanRecord (its old key, with the new key and the record it gets in its
// table's buffers); _ovql_PlanNote notes them once all are checked; _ovql_PlanEnd once they are
// all written (or the statement stopped). A target that keeps its key plans nothing, and a record
// that carries none plans nothing either.
// A deletion that takes records of other tables with it (CASCADE children at every level, and
// the SET NULL children it rewrites, recorded by _ovql_PlanRecord as any rewrite) is noted whole
// the same way: _ovql_PlanDelete records its target (the index keys built from its cells) and
// each record it deletes with it; a finisher then deletes them all, the target last.
void _ovql_PlanBegin(Table* target);
void _ovql_PlanRecord(Table* table, char const* oldkey);
void _ovql_PlanDelete(Table* table, char const* key);
// A plan too large for the step slot goes to a plan file of its own beside the table's step file,
// made whole and synced before the note that names it, and removed once the plan is done. false,
// after 1011 saying why (a full disk, a file limit), when the plan could not be kept: the
// statement then writes nothing of the record.
// A plan that names a table fewer users may write than may write the target's step file (a
// child more private than its parent, by its bits or its access control list) is kept in a plan
// file only its maker may read or write, however small: a note is trusted only as far as the
// users who could have written it.
bool _ovql_PlanNote(OVQL_QUERY* query);
// whole: every record of the plan was written. A statement that stops part way (a write error, a
// lock given up) leaves the note, and the plan file it names, exactly as a kill would: the
// next statement, of this process or another, finishes the change. While a plan noted is being
// written a stop (SIGTERM, SIGINT) waits for its end (_ovql_HoldStop).
void _ovql_PlanEnd(bool whole = true);

// Notes the step of one row of the table before its first write: the table keys it had (was) and
// will have (is), and for each unique and plain index the keys of its entries before (the saved
// keys, with saved) and after (the key buffers); a row that moves (moving) carries the record in
// its table's record buffer, which it gets under its new key. A target of a key change or a
// deletion under way carries its plan; a record of the plan names the table of the target.
void _ovql_NoteRow(Table* table, char const* was, char const* is, bool saved, bool moving = false);

// Before the first write of a row that gets key in the table (an insert, a move to another key),
// its note written: false after 1011 when another writer's key change noted whole, under way or
// left by a killed writer, moves a record to that key. The key change holds its new key from
// before its first write until it is done or finished, so that no one splits its family by
// taking it in between.
bool _ovql_NewKeyFree(OVQL_QUERY* query, Table* table, char const* key);

// A trigger's statements run inside a statement and may note key changes or deletions of their
// own: the plan under way is kept aside while one lives, and comes back after it.
class _ovql_PlanAside {
public:
    _ovql_PlanAside();
    ~_ovql_PlanAside();
    _ovql_PlanAside(_ovql_PlanAside const&) = delete;
    _ovql_PlanAside& operator=(_ovql_PlanAside const&) = delete;

private:
    void* kept_;
};

// When set, called once a writing statement has its step slot ready (step 0), and between the
// steps of finishing a note a killed writer left (1 before its first row, 2 between its rows):
// the tests hold a process there.
extern void (*_ovql_FinishHook)(int step);
