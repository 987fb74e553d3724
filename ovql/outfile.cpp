// INTO OUTFILE and INTO BINFILE: the result rows, rendered as a stored result renders them, go
// into one large buffer that goes to the stream whole; a write per row cost more than the row's
// bytes, and a cell without a byte to escape is copied at once.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ovql/engine.h"
#include "ovql/rendered.h"
#include "ovql/select.h"

namespace {

constexpr size_t kFlushAt = size_t(1) << 16;

class Writer {
public:
    Writer(OVQL_QUERY* q, FILE* out) : q_(q), out_(out) {
        binary_ = q->out_kind == OUTPUT_BINFILE;
        eol_ = q->out_eol ? q->out_eol : "";
        eol_length_ = std::strlen(eol_);
        separator_ = q->out_separator ? q->out_separator : '\t';
        // The bytes that take the escape: the separator as the statement set it (none by
        // default), the escape itself, the encloser and the first byte of the line end.
        if (q->out_escape) {
            escaped_[uint8_t(q->out_separator)] = true;
            escaped_[uint8_t(q->out_escape)] = true;
            if (q->out_encloser) escaped_[uint8_t(q->out_encloser)] = true;
            if (eol_length_) escaped_[uint8_t(eol_[0])] = true;
        }
        buffer_.resize(kFlushAt * 2);
    }

    void Cell(uint32_t i, char const* text, uint64_t n) {
        if (binary_) {
            char* p = Room(n + 5);
            if (n < 256) {
                *p++ = char(4);
                *p++ = char(n);
            } else {
                // Long cells carry the 4-byte length of the system's tagged items, so a
                // BINFILE reads back as tagged records.
                uint32_t length = uint32_t(n);
                *p++ = char(5);
                std::memcpy(p, &length, sizeof length);
                p += sizeof length;
            }
            std::memcpy(p, text, n);
            used_ = size_t(p + n - buffer_.data());
            return;
        }
        // At worst every byte is escaped.
        char* p = Room(2 * n + 3);
        if (i) *p++ = separator_;
        if (q_->out_encloser) *p++ = q_->out_encloser;
        // Most cells hold no byte to escape: the bytes before the first one go in one copy.
        uint64_t plain = 0;
        while (plain < n && !escaped_[uint8_t(text[plain])]) ++plain;
        std::memcpy(p, text, plain);
        p += plain;
        for (uint64_t k = plain; k < n; ++k) {
            char c = text[k];
            if (escaped_[uint8_t(c)]) *p++ = q_->out_escape;
            *p++ = c;
        }
        if (q_->out_encloser) *p++ = q_->out_encloser;
        used_ = size_t(p - buffer_.data());
    }

    bool EndRow() {
        if (binary_) {
            *Room(1) = char(0);
            used_ += 1;
        } else {
            std::memcpy(Room(eol_length_), eol_, eol_length_);
            used_ += eol_length_;
        }
        return used_ < kFlushAt || Flush();
    }

    bool Flush() {
        if (used_ == 0) return true;
        errno = 0;
        size_t n = used_;
        used_ = 0;
        if (std::fwrite(buffer_.data(), 1, n, out_) != n || std::ferror(out_)) {
            OVQL_ERROR(1011, q_->ovql, std::strerror(errno ? errno : EIO));
            return false;
        }
        return true;
    }

private:
    char* Room(size_t n) {
        if (buffer_.size() - used_ < n) buffer_.resize(used_ + n + kFlushAt);
        return buffer_.data() + used_;
    }

    OVQL_QUERY* q_;
    FILE* out_;
    bool binary_;
    char const* eol_;
    size_t eol_length_;
    char separator_;
    bool escaped_[256] = {};
    std::vector<char> buffer_;
    size_t used_ = 0;
};

}  // namespace

bool _ovql_WriteOutput(OVQL_QUERY* q, FILE* out) {
    // The rows are rendered as a stored result renders them, each into one buffer reused from
    // row to row, and go to the file from there: nothing of the result is kept.
    OVQL* ovql = q->ovql;
    q->fetch = 0;
    q->out_taken = 1;
    Writer w(q, out);
    OvqlRowTexts texts(q);
    while (texts.Next()) {
        if (!texts.Render()) {
            OVQL_ERROR(1001, ovql);
            return false;
        }
        for (uint32_t i = 0; i < texts.Count(); ++i) w.Cell(i, texts.Start(i), texts.Length(i));
        if (!w.EndRow()) return false;
    }
    return w.Flush();
}
