// The queue file's keys as printdrain walks them (WALK_FROM, WALK% and HELD%, called from
// printdrain.b). Every spooling member may write the queue: a record he damages (its closing
// byte, say) cannot be read, and a read of it fails again each time it is tried, so a walk of
// READ NEXT statements would end there for every printer behind it. A record he holds locked
// would make a read for update wait for the lock time-out, once for every such record. These
// walk over a damaged record, naming it, and ask whether a record is held without waiting.
#pragma once

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// WALK_FROM(CH%, KEY$): the next WALK% on channel ch gives the first record whose key lies
// after key (as READ KEY then READ NEXT would).
void vWALK_FROM(CInt16 ch, const CBString& key);

// WALK%(CH%, KEY$, BAD$, N%): one step of the walk on channel ch, a keyed channel. 1: a record was
// read, key holds its key. 2: the next record cannot be read; bad holds its key as it may be
// shown (characters other than printable ones, "|" and "=" as "?"), n the error's number (89
// for a damaged record), and the next step goes on after it. 0: the walk is at its end.
CInt16 iWALK(CInt16 ch, CBString& key, CBString& bad, CInt16& n);

// HELD%(CH%, KEY$): 48 (the number of a record held past the lock time-out) when another program
// holds the record under key, so that a read of it for update on channel ch (which may write)
// would wait; the error's number when the record cannot be read (89 for a damaged one, which
// would end the program); 0 otherwise. It does not wait, and takes no lock: the read for update
// that follows takes it.
CInt16 iHELD(CInt16 ch, const CBString& key);

// SHOWN$(KEY$): key as a message may show it: characters other than printable ones, "|" and
// "=" as "?".
CBString sSHOWN(const CBString& key);

}  // namespace ovrin
