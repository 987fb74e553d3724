// The texts of result rows as stored results and INTO OUTFILE give them: each output column's
// cells rendered by its description's type, and a row's texts one after the other, each with
// its NUL, in one buffer that is reused from row to row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/packed.h"

// Used inside the library only: hidden, so that its calls among themselves are direct.
class [[gnu::visibility("hidden")]] OvqlRowTexts {
public:
    // The columns are those of the query's descriptions, read at the first row.
    explicit OvqlRowTexts(OVQL_QUERY* query) : query_(query) {}
    ~OvqlRowTexts();
    OvqlRowTexts(OvqlRowTexts const&) = delete;
    OvqlRowTexts& operator=(OvqlRowTexts const&) = delete;

    // Moves to the statement's next result row, as ovql_fetch_phys_row moves its cursor; false
    // after the last row.
    bool Next() {
        if (!inOrder_) return Step();
        if (query_->fetch >= count_) return false;
        packed_ = ovql::PackedFields(rows_[query_->fetch++]);
        return true;
    }
    // The next row's texts go to the room given, as long as they fit; otherwise, and by
    // default, to a buffer of the renderer's own.
    void Into(char* room, size_t size) {
        p_ = room;
        cap_ = size;
    }
    // The texts of the row Next moved to; each description's max_length is raised to its
    // longest text. False when a cell cannot be rendered or memory ran out.
    bool Render() { return (planned_ || Plan()) && Render(starts_.data(), lengths_.data()); }
    // The same, each text's start and length written to starts and lengths (one per column)
    // rather than kept here: a stored row's arrays take them where they stay.
    bool Render(char** starts, uint64_t* lengths);
    uint32_t Count() const { return uint32_t(plan_.size()); }
    char const* Bytes() const { return p_; }
    size_t Used() const { return used_; }
    char const* Start(uint32_t i) const { return starts_[i]; }
    uint64_t Length(uint32_t i) const { return lengths_[i]; }

    // How a column's cells are rendered, settled once from its description's type.
    enum class Kind : uint8_t { date, stamp, time, decimal, text, number, other };
    struct Column {
        uint32_t cell;
        Kind kind;
        bool plain;      // number: its format is a plain "%[0][W]ld", or none
        bool zero;       // ... with zero fill
        uint64_t width;  // ... and this width
        char const* format;
        ovql::NumberFormat number;  // decimal: its format, read once
        uint32_t decimals;
        enum_field_types type;
    };

private:
    bool Plan();
    [[gnu::noinline]] bool Step();
    template <typename Cells>
    bool RenderRow(Cells cells, char** starts, uint64_t* lengths);
    bool Grow(size_t n);
    bool Reserve(size_t n) { return cap_ - used_ >= n || Grow(n); }
    char* End() { return p_ + used_; }
    size_t Room() const { return cap_ - used_; }
    [[gnu::noinline]] bool Slow(Constant c, Column const& col, uint64_t* length);
    bool Cell(Constant const& c, Column const& col, uint64_t* length);
    long PutInteger(Column const& col, char const* format, int64_t v);
    long PutDecimal(ovql::NumberFormat const& format, ovql_number v);

    OVQL_QUERY* query_;
    bool started_ = false;
    uint32_t const* showing_ = nullptr;  // packed rows: the field each column shows
    std::vector<PhysValue> fields_;       // ... and the cells of the row Next moved to
    bool inOrder_ = false;                // ... or column i shows field i: read from the row itself,
    PhysResult* const* rows_ = nullptr;   //     which is one of these
    uint64_t count_ = 0;
    PhysValue const* cells_ = nullptr;    // the row Next moved to: its cells, or
    uint8_t const* packed_ = nullptr;     // ... the packed fields its columns show in order
    bool planned_ = false;
    std::vector<Column> plan_;
    std::vector<char*> starts_;
    std::vector<uint64_t> lengths_;
    std::vector<size_t> offsets_;  // the starts' offsets while a cell may move the buffer
    char local_[1024];
    char* p_ = local_;
    size_t cap_ = sizeof local_;
    size_t used_ = 0;
    char* heap_ = nullptr;
};
