// Serial ports. A port is named like com1 and configured by the environment variable b_ plus
// that name: the Linux device path, then the line options ("/dev/ttyS1,B19200,W8,PE").
#pragma once

#include <termios.h>

#include <vector>

#include "core/drivers/stream.h"

namespace ovrin {

// The line settings of one channel: what the device had when the channel opened (put back at
// close) and what the channel applied.
struct CComFile {
    struct termios stSaved {};
    struct termios stApplied {};
};

static_assert(sizeof(struct termios) == 60 && sizeof(CComFile) == 120,
              "a channel's settings travel to the next program as two 60-byte records");

class CCom : public CStream {
public:
    explicit CCom(unsigned int channels);
    ~CCom() override;

    int Info(CFileInfo& info, CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    int Close(OVFILE* f) override;
    int Put(int c, OVFILE* f) override;
    int Unget(unsigned int c, OVFILE* f) override;
    size_t Write(void const* buf, size_t size, size_t count, OVFILE* f) override;
    // The channel's two settings records, 120 bytes; SetData takes back exactly such a block.
    CBString GetData(int ch) override;
    int SetData(int ch, void const* data, int size) override;

    // The value of the device's variable (at most 255 characters), or null with errno 1005.
    char const* linuxdev(char const* name);

    // The settings records of a channel, or null for a channel outside the table.
    CComFile const* Settings(int ch) const;

private:
    std::vector<CComFile> vFiles;
    char acValue[256] = {};

    CComFile& Entry(OVFILE* f);
};

// Error code of a device without its variable ("Device not attached").
constexpr int E_NOTATTACHED = 1005;

}  // namespace ovrin
