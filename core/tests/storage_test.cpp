#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/drivers/folder.h"
#include "core/drivers/library.h"
#include "core/drivers/stream.h"
#include "core/storage.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The virtual-table slot of a virtual member function under the Itanium C++ ABI, where a
// pointer to a virtual member holds 1 + the slot's byte offset.
template <typename F>
long slotOf(F fn) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } raw;
    static_assert(sizeof raw == sizeof fn);
    std::memcpy(&raw, &fn, sizeof raw);
    return (raw.ptr & 1) ? long((raw.ptr - 1) / sizeof(void*)) : -1;
}

}  // namespace

// Drivers of every program are called through these slots, so their order is the interface.
TEST(StorageInterface, SlotOrder) {
    using C = CStorage;
    const long slots[] = {
        slotOf(&C::File),
        slotOf(&C::Info),
        slotOf(static_cast<int (C::*)(CBString const&, int, int, int)>(&C::Create)),
        slotOf(&C::Copy),
        slotOf(&C::Rename),
        slotOf(&C::Truncate),
        slotOf(&C::Erase),
        slotOf(&C::SetLock),
        slotOf(&C::SetUid),
        slotOf(&C::Open),
        slotOf(&C::Eof),
        slotOf(&C::Error),
        slotOf(&C::Clearerr),
        slotOf(&C::Get),
        slotOf(&C::Put),
        slotOf(&C::Unget),
        slotOf(&C::Input),
        slotOf(&C::Read),
        slotOf(&C::Write),
        slotOf(&C::ReadKey),
        slotOf(&C::ReadNext),
        slotOf(&C::ReadPrev),
        slotOf(&C::ReadTop),
        slotOf(&C::ReadEnd),
        slotOf(&C::WriteKey),
        slotOf(&C::Delete),
        slotOf(&C::Lock),
        slotOf(&C::Unlock),
        slotOf(&C::UnlockKey),
        slotOf(&C::Close),
        slotOf(&C::AllocBuffers),
        slotOf(&C::IncreaseBufferSize),
        slotOf(&C::GetData),
        slotOf(&C::SetData),
        slotOf(&C::Query),
        slotOf(static_cast<int (C::*)(CBString const&, int, CBString const&)>(&C::Create)),
        slotOf(&C::Connect),
        slotOf(&C::Begin),
        slotOf(&C::Commit),
        slotOf(&C::Rollback),
        slotOf(&C::Access),
        slotOf(&C::ChMod),
        slotOf(&C::ChOwn),
        slotOf(&C::Stat),
        slotOf(&C::Utime),
    };
    for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], long(i) + 2) << "operation " << i;
    // Drivers fill the same slots; they add none before them.
    EXPECT_EQ(slotOf(&CStream::Input), 18);
    EXPECT_EQ(slotOf(&CFolder::Read), 19);
    EXPECT_EQ(slotOf(&CLibrary::AllocBuffers), 32);
}

TEST(StorageBase, CopyOntoItselfLeavesTheFile) {
    CStorage s;
    ovtest::WriteFile("/tmp/self.txt", "precious");
    ASSERT_EQ(::link("/tmp/self.txt", "/tmp/alias.txt"), 0);
    for (const char* target : {"/tmp/self.txt", "/tmp/alias.txt"}) {
        errno = 0;
        EXPECT_EQ(s.Copy("/tmp/self.txt", target, "", ""), -1) << target;
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ovtest::ReadFile("/tmp/self.txt"), "precious");
    }
}
