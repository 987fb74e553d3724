#include "core/drivers/library.h"

#include <cerrno>

#include "core/drivers/dirdriver.h"
#include "core/library.h"

namespace ovrin {

namespace {

// A library's name must have the library form; the reason for a refusal stays in errno.
bool acceptable(CBString const& name) {
    // The account part of a name is no part of the library's own name.
    int slash = name.reversefind('\\', name.length() - 1);
    CBString own = slash < 0 ? name : name.midstr(slash + 1, name.length() - slash - 1);
    return t_IsLibraryName(own.c_str());
}

}  // namespace

CLibrary::~CLibrary() = default;

int CLibrary::Info(CFileInfo& info, CBString const& path) { return dirdriver::Info(info, path, true); }

int CLibrary::Create(CBString const& name, int, int, int) {
    if (!acceptable(name)) return 50;
    return dirdriver::Create(this, name);
}

int CLibrary::Rename(CBString const& from, CBString const& to) {
    if (!acceptable(to)) return 50;
    return dirdriver::Rename(this, from, to);
}

int CLibrary::Erase(CBString const& name) { return dirdriver::Erase(this, name); }
int CLibrary::Open(OVFILE* f, CFileInfo const& info) { return dirdriver::Open(this, f, info, DRV_LIBRARY); }
bool CLibrary::Eof(OVFILE* f) { return f->iStatus != 0; }
int CLibrary::Error(OVFILE*) { return 0; }
void CLibrary::Clearerr(OVFILE*) {}
size_t CLibrary::Read(void* buf, size_t size, size_t count, OVFILE* f) {
    return dirdriver::Read(buf, size, count, f, true);
}
int CLibrary::Close(OVFILE* f) { return dirdriver::Close(f); }
int CLibrary::AllocBuffers(OVFILE* f) { return dirdriver::AllocBuffers(f); }

}  // namespace ovrin
