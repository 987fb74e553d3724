// What the folder and library drivers share: they differ only in which directories they claim
// and in how an entry's name is cut and shown.
#pragma once

#include "core/ovfile.h"
#include "core/storage.h"
#include "platform/bstring/cbstring.h"

namespace ovrin::dirdriver {

int Info(CFileInfo& info, CBString const& path, bool library);
// Opens the channel and lets the driver self allocate its buffer.
int Open(CStorage* self, OVFILE* f, CFileInfo const& info, int driver);
// The next entry record into buf, which holds size x count bytes.
size_t Read(void* buf, size_t size, size_t count, OVFILE* f, bool library);
int Close(OVFILE* f);
// mkdir, rename and rmdir of system-form names, converted by self's File: 0 or an error code.
int Create(CStorage* self, CBString const& name);
int Rename(CStorage* self, CBString const& from, CBString const& to);
int Erase(CStorage* self, CBString const& name);
int AllocBuffers(OVFILE* f);

}  // namespace ovrin::dirdriver
