// The report file as printdrain hands it to the print command (REPORT_OPEN$ and REPORT_CLOSE,
// called from printdrain.b). The spooler's folder is written by every spooling member, who may put
// a symbolic link, a FIFO, a second name of another file or a file of his own under a report's
// name; printdrain runs as the spooler's owner, who may read more than the member. So the report
// is opened here, without following a link or blocking, checked on the descriptor opened, and the
// print command gets that open file, never the name.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// REPORT_OPEN$(PATH$, LOGIN$, WHY$): the report file at path opened for the print command, as
// the name under which the command reads that open file ("/dev/fd/" and its number). It is
// opened as a name of its folder, relative to a descriptor of that folder, following no link.
// Only a regular file with one name, of the user whose account login names (or of root), that
// nobody else may write and every user may read (as the spooling close leaves a report), is
// opened.
// Otherwise the result is empty and why says what the file is, for a report and reason not told
// before (empty when the same refusal was told already: the report stays in the queue and is met
// again every cycle).
CBString sREPORT_OPEN(const CBString& path, const CBString& login, CBString& why);

// REPORT_CLOSE(IN$): closes what REPORT_OPEN$ opened, once the print command has ended.
void vREPORT_CLOSE(const CBString& handed);

// REPORT_ERASE%(IN$): erases the finished report REPORT_OPEN$ opened, while its file is still
// open: the name in the folder it was opened in, relative to that folder's descriptor, only
// when the name still leads to that very file: 0, or the errno (EEXIST when another file has
// taken the name meanwhile, which stays).
int iREPORT_ERASE(const CBString& handed);

// REPORT_FOLDER$(QUEUE$): what to say about the folder of the queue file at the Linux path
// queue when every member who may write it may remove any file in it (no sticky bit); empty
// when nothing is to be said.
CBString sREPORT_FOLDER(const CBString& queue);

}  // namespace ovrin
