// Key descriptions and the comparable form of keys.
#include <cstring>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

// The unit a part's length is counted in: a part may hold several numbers in a row, and MakeKey
// encodes them one element at a time.
uint32_t ElementSize(int type) {
    switch (type) {
    case INTTYPE:
    case MINTTYPE:
        return 2;
    case LONGTYPE:
    case MLONGTYPE:
    case FLOATTYPE:
        return 4;
    case DOUBLETYPE:
        return 8;
    default:
        return 1;
    }
}

// A length must be a whole number of elements, or MakeKey's loops would run past the part: 6 bytes
// of INTTYPE make three elements, 5 are refused.
bool PartShapeOk(uint32_t len, int type) {
    return len != 0 && (type & ~(ISDESC | 7)) == 0 && len % ElementSize(type & 7) == 0;
}

// Flags, id and root are left out, so two keys that differ only in whether they allow duplicates
// count as the same.
bool Key::SameParts(const Key& o) const {
    if (nparts != o.nparts) return false;
    for (int i = 0; i < nparts; ++i)
        if (parts[i].start != o.parts[i].start || parts[i].len != o.parts[i].len || parts[i].type != o.parts[i].type)
            return false;
    return true;
}

// Turns a caller's description into a Key or throws EBADKEY; id and root are left for the caller
// to set.
Key CheckKey(const keydesc& kd, uint32_t reclen, bool allowEmpty) {
    if (kd.k_nparts < 0 || kd.k_nparts > NPARTS || (kd.k_nparts == 0 && !allowEmpty)) throw int(EBADKEY);
    Key k;
    k.flags = uint16_t(kd.k_flags);
    k.nparts = uint16_t(kd.k_nparts);
    uint32_t klen = 0;
    for (int i = 0; i < kd.k_nparts; ++i) {
        // Offsets and lengths are taken as unsigned, so that records up to 65535 bytes can be keyed.
        uint32_t start = uint16_t(kd.k_part[i].kp_start);
        uint32_t len = uint16_t(kd.k_part[i].kp_leng);
        int type = kd.k_part[i].kp_type;
        // The sum cannot wrap: both terms are at most 65535 and are added in 32 bits.
        if (!PartShapeOk(len, type) || start + len > reclen) throw int(EBADKEY);
        k.parts[i] = Part{start, uint16_t(len), uint16_t(type)};
        klen += len;
    }
    // Tested on the 32-bit sum, before the narrowing below could hide an excess.
    if (klen > MAXKEYLEN) throw int(EBADKEY);
    k.klen = uint16_t(klen);
    return k;
}

void ToKeydesc(const Key& k, keydesc& kd) {
    std::memset(&kd, 0, sizeof kd);
    kd.k_flags = short(k.flags);
    kd.k_nparts = short(k.nparts);
    for (int i = 0; i < k.nparts; ++i) {
        // A start of 40000 comes out as -25536 in a 16-bit short; CheckKey's uint16_t cast turns
        // it back.
        kd.k_part[i].kp_start = short(k.parts[i].start);
        kd.k_part[i].kp_leng = short(k.parts[i].len);
        kd.k_part[i].kp_type = short(k.parts[i].type);
    }
    kd.k_len = short(k.klen);
    kd.k_rootnode = long(k.root);
}

// Writes exactly klen bytes that memcmp puts in key order; callers append the record number after
// them.
void MakeKey(const Key& k, const uint8_t* rec, uint8_t* out) {
    for (int i = 0; i < k.nparts; ++i) {
        const Part& p = k.parts[i];
        const uint8_t* src = rec + p.start;
        uint32_t len = p.len;
        switch (p.type & 7) {
        case CHARTYPE:
            std::memcpy(out, src, len);
            break;
        case STRINGTYPE: {
            // Characters after the first NUL do not count.
            const void* nul = std::memchr(src, 0, len);
            uint32_t used = nul ? uint32_t(static_cast<const uint8_t*>(nul) - src) : len;
            std::memcpy(out, src, used);
            std::memset(out + used, 0, len - used);
            break;
        }
        case INTTYPE:
        case LONGTYPE: {
            uint32_t es = ElementSize(p.type & 7);
            for (uint32_t e = 0; e < len; e += es) {
                std::memcpy(out + e, src + e, es);
                // Flipping the sign bit puts negatives first: -1 (FF FF) becomes 7F FF, below 0 at
                // 80 00.
                out[e] ^= 0x80;
            }
            break;
        }
        case MINTTYPE:
        case MLONGTYPE: {
            uint32_t es = ElementSize(p.type & 7);
            for (uint32_t e = 0; e < len; e += es) {
                // Stored least significant byte first, so the bytes are reversed: 1 (01 00)
                // becomes 00 01, then 80 01.
                for (uint32_t b = 0; b < es; ++b) out[e + b] = src[e + es - 1 - b];
                out[e] ^= 0x80;
            }
            break;
        }
        case FLOATTYPE:
            for (uint32_t e = 0; e < len; e += 4) {
                uint32_t v;
                std::memcpy(&v, src + e, 4);
                if (v == 0x80000000u) v = 0;  // -0 is 0
                // Negatives are inverted whole, so larger magnitudes sort lower: -2.0 gives
                // 3FFFFFFF, -1.0 gives 407FFFFF, 1.0 gives BF800000.
                v = (v & 0x80000000u) ? ~v : v | 0x80000000u;
                PutBE32(out + e, v);
            }
            break;
        case DOUBLETYPE:
            for (uint32_t e = 0; e < len; e += 8) {
                uint64_t v;
                std::memcpy(&v, src + e, 8);
                if (v == 0x8000000000000000ull) v = 0;
                v = (v & 0x8000000000000000ull) ? ~v : v | 0x8000000000000000ull;
                PutBE32(out + e, uint32_t(v >> 32));
                PutBE32(out + e + 4, uint32_t(v));
            }
            break;
        }
        // Inverting the finished bytes reverses this part's order alone, leaving the other parts
        // as they are.
        if (p.type & ISDESC)
            for (uint32_t b = 0; b < len; ++b) out[b] = uint8_t(~out[b]);
        out += len;
    }
}

}  // namespace ovrin::isam
