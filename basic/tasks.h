// Child tasks: ACTIVATE forks a child that runs another program in a session slot reserved for
// it; KILL and ISCHILD act on a child by that slot number.
#pragma once

namespace ovrin {

// The child's process id in the parent; -1 when no slot is free (and, for an empty command, in
// the child, which runs on after the statement); 0 when fork fails, or in the child when the
// command cannot be run.
int Activate(const char* command, int, int);
// Ends the child of slot n with SIGTERM; nothing for a slot without a child.
void Kill(int n);
// -1 while the child of slot n runs, else 0.
int Ischild(int n);

}  // namespace ovrin
