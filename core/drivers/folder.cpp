/*
 * Serves folder channels by handing the work on names, entries and buffers to the dirdriver
 * functions. The false given to Info and Read, and DRV_FOLDER at Open, tell those functions which
 * kind of directory they serve.
 */
#include "core/drivers/folder.h"

#include "core/drivers/dirdriver.h"

namespace ovrin {

CFolder::~CFolder() = default;

int CFolder::Info(CFileInfo& info, CBString const& path) { return dirdriver::Info(info, path, false); }
int CFolder::Create(CBString const& name, int, int, int) { return dirdriver::Create(this, name); }
int CFolder::Rename(CBString const& from, CBString const& to) { return dirdriver::Rename(this, from, to); }
int CFolder::Erase(CBString const& name) { return dirdriver::Erase(this, name); }
int CFolder::Open(OVFILE* f, CFileInfo const& info) { return dirdriver::Open(this, f, info, DRV_FOLDER); }
// Looks at nothing but the status an earlier call left on the channel, so asking for the end reads
// nothing ahead.
bool CFolder::Eof(OVFILE* f) { return f->iStatus != 0; }
// A folder channel has no stdio stream, so no stream error either.
int CFolder::Error(OVFILE*) { return 0; }
void CFolder::Clearerr(OVFILE*) {}
size_t CFolder::Read(void* buf, size_t size, size_t count, OVFILE* f) {
    return dirdriver::Read(buf, size, count, f, false);
}
int CFolder::Close(OVFILE* f) { return dirdriver::Close(f); }
int CFolder::AllocBuffers(OVFILE* f) { return dirdriver::AllocBuffers(f); }

}  // namespace ovrin
