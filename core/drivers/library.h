// Member libraries: a directory of member files, opened as a file and read one entry per
// record.
#pragma once

#include "core/storage.h"

namespace ovrin {

class CLibrary : public CStorage {
public:
    CLibrary() = default;
    ~CLibrary() override;

    int Info(CFileInfo& info, CBString const& path) override;
    int Create(CBString const& name, int org, int recLen, int keyLen) override;
    int Rename(CBString const& from, CBString const& to) override;
    int Erase(CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Error(OVFILE* f) override;
    void Clearerr(OVFILE* f) override;
    size_t Read(void* buf, size_t size, size_t count, OVFILE* f) override;
    int Close(OVFILE* f) override;
    int AllocBuffers(OVFILE* f) override;
};

}  // namespace ovrin
