// The index trees. A leaf holds entries of the comparable key followed by the record number
// (most significant byte first), so that every entry is unique and memcmp orders them. An inner
// page holds entries of a key and a child page; the key of entry i is not above any entry of
// child i and not below any entry of child i - 1, and the key of entry 0 is never looked at.
#include <algorithm>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

namespace {

[[noreturn]] void Damaged() { throw int(EBADFILE); }

const PageHead* Head(const uint8_t* pg) { return reinterpret_cast<const PageHead*>(pg); }
PageHead* Head(uint8_t* pg) { return reinterpret_cast<PageHead*>(pg); }

uint32_t LeafCap(const Key& k) { return (PAGE - PHEAD) / k.Esz(); }
uint32_t NodeCap(const Key& k) { return (PAGE - PHEAD) / (k.Esz() + 4); }
uint32_t NodeEsz(const Key& k) { return k.Esz() + 4; }

uint32_t Child(const Key& k, const uint8_t* pg, uint32_t i) {
    uint32_t c;
    std::memcpy(&c, pg + PHEAD + i * NodeEsz(k) + k.Esz(), 4);
    return c;
}

// A tree page as it must be: right tag, owner and level, count within bounds.
const uint8_t* TreePage(Table& t, const Key& k, uint32_t p, int level) {
    const uint8_t* pg = t.Page(p);
    const PageHead* h = Head(pg);
    if (h->owner != k.id) Damaged();
    if (level >= 0 && h->level != level) Damaged();
    if (h->tag == TAG_LEAF) {
        if (h->level != 0 || h->count > LeafCap(k)) Damaged();
    } else if (h->tag == TAG_NODE) {
        if (h->level == 0 || h->count == 0 || h->count > NodeCap(k)) Damaged();
    } else {
        Damaged();
    }
    return pg;
}

}  // namespace

const uint8_t* Table::Entry(const Key& k, const Cursor& c) {
    return imap + size_t(c.page[c.depth - 1]) * PAGE + PHEAD + size_t(c.idx[c.depth - 1]) * k.Esz();
}

// Goes down from level d of the cursor to a leaf, taking the first (or last) child each time.
static void DescendEdge(Table& t, const Key& k, Cursor& c, bool last) {
    for (;;) {
        int d = c.depth - 1;
        const uint8_t* pg = t.imap + size_t(c.page[d]) * PAGE;
        const PageHead* h = Head(pg);
        if (h->tag == TAG_LEAF) return;
        if (c.depth >= MAXDEPTH) Damaged();
        uint32_t child = Child(k, pg, c.idx[d]);
        const uint8_t* cp = TreePage(t, k, child, h->level - 1);
        c.page[c.depth] = child;
        c.idx[c.depth] = last ? uint16_t(Head(cp)->count ? Head(cp)->count - 1 : 0) : 0;
        c.depth++;
    }
}

// Moves the cursor onto an entry, out of an empty leaf or past the end of a leaf.
static bool Settle(Table& t, const Key& k, Cursor& c) {
    for (;;) {
        int d = c.depth - 1;
        const uint8_t* leaf = t.imap + size_t(c.page[d]) * PAGE;
        if (c.idx[d] < Head(leaf)->count) return true;
        // Climb to the first level with a next child, then down its left edge.
        int up = d - 1;
        while (up >= 0) {
            const uint8_t* pg = t.imap + size_t(c.page[up]) * PAGE;
            if (c.idx[up] + 1 < Head(pg)->count) break;
            --up;
        }
        if (up < 0) return false;
        c.idx[up]++;
        c.depth = up + 1;
        DescendEdge(t, k, c, false);
    }
}

// Goes down to the leaf where target (its first len bytes) belongs: in each inner page the last
// child i >= 1 whose key is < target (<= when upper), else child 0; in the leaf the first entry
// >= target (> when upper), possibly past its last entry.
static void Descend(Table& t, const Key& k, const uint8_t* target, uint32_t len, bool upper, Cursor& c) {
    c.depth = 0;
    uint32_t p = k.root;
    int level = -1;
    for (;;) {
        if (c.depth >= MAXDEPTH) Damaged();
        const uint8_t* pg = TreePage(t, k, p, level);
        const PageHead* h = Head(pg);
        bool leaf = h->tag == TAG_LEAF;
        uint32_t esz = leaf ? k.Esz() : NodeEsz(k), lo = leaf ? 0 : 1, hi = h->count;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            int r = KeyCompare(pg + PHEAD + mid * esz, target, len);
            if (r < 0 || (upper && r == 0)) lo = mid + 1;
            else hi = mid;
        }
        c.page[c.depth] = p;
        c.idx[c.depth] = uint16_t(leaf ? lo : lo - 1);
        c.depth++;
        if (leaf) return;
        level = h->level - 1;
        p = Child(k, pg, lo - 1);
    }
}

bool Table::Seek(const Key& k, const uint8_t* target, uint32_t len, bool upper, Cursor& c) {
    Descend(*this, k, target, len, upper, c);
    return Settle(*this, k, c);
}

bool Table::First(const Key& k, Cursor& c) {
    c.depth = 1;
    TreePage(*this, k, k.root, -1);
    c.page[0] = k.root;
    c.idx[0] = 0;
    DescendEdge(*this, k, c, false);
    return Settle(*this, k, c);
}

bool Table::Last(const Key& k, Cursor& c) {
    const uint8_t* pg = TreePage(*this, k, k.root, -1);
    c.depth = 1;
    c.page[0] = k.root;
    c.idx[0] = uint16_t(Head(pg)->count ? Head(pg)->count - 1 : 0);
    DescendEdge(*this, k, c, true);
    const uint8_t* leaf = imap + size_t(c.page[c.depth - 1]) * PAGE;
    if (Head(leaf)->count > 0) return true;
    return Prev(k, c);
}

bool Table::Next(const Key& k, Cursor& c) {
    c.idx[c.depth - 1]++;
    return Settle(*this, k, c);
}

bool Table::Prev(const Key& k, Cursor& c) {
    for (;;) {
        int d = c.depth - 1;
        if (c.idx[d] > 0) {
            const uint8_t* leaf = imap + size_t(c.page[d]) * PAGE;
            if (c.idx[d] > Head(leaf)->count) c.idx[d] = Head(leaf)->count;
            c.idx[d]--;
            return true;
        }
        int up = d - 1;
        while (up >= 0 && c.idx[up] == 0) --up;
        if (up < 0) return false;
        c.idx[up]--;
        c.depth = up + 1;
        DescendEdge(*this, k, c, true);
        // Land past the last entry of the new leaf; the loop steps back onto it.
        int leafd = c.depth - 1;
        c.idx[leafd] = Head(imap + size_t(c.page[leafd]) * PAGE)->count;
    }
}

// A key that is not there: place, when given, is left where an entry of that key goes, or
// with depth 0 when the insert must look for itself. The key alone and the key with a record
// number take the same path down unless an inner page holds a separator of that very key (one
// a delete left behind), which the key alone passes on its left and the entry may pass on its
// right; without such a separator they part nowhere.
uint32_t Table::FindKey(const Key& k, const uint8_t* key, Cursor* place) {
    Cursor c;
    Descend(*this, k, key, k.klen, false, c);
    if (place) {
        *place = c;
        uint32_t nesz = NodeEsz(k);
        for (int d = 0; d + 1 < c.depth; ++d) {
            const uint8_t* pg = imap + size_t(c.page[d]) * PAGE;
            uint32_t next = uint32_t(c.idx[d]) + 1;
            if (next < Head(pg)->count && KeyCompare(pg + PHEAD + next * nesz, key, k.klen) == 0) {
                place->depth = 0;
                break;
            }
        }
    }
    if (!Settle(*this, k, c)) return 0;
    const uint8_t* e = Entry(k, c);
    if (std::memcmp(e, key, k.klen) != 0) return 0;
    if (place) place->depth = 0;
    return GetBE32(e + k.klen);
}

namespace {

// Splits the (count + 1) entries of a full page, the new one at position i, between the page
// and a new right sibling; returns the sibling. Appends at the right edge leave the left page full.
uint32_t Split(Table& t, const Key& k, uint32_t p, uint32_t i, const uint8_t* entry, uint32_t esz, bool rightEdge) {
    uint8_t* pg = t.W(p);
    PageHead* h = Head(pg);
    uint32_t cnt = h->count;
    std::vector<uint8_t> all(size_t(cnt + 1) * esz);
    std::memcpy(all.data(), pg + PHEAD, size_t(i) * esz);
    std::memcpy(all.data() + size_t(i) * esz, entry, esz);
    std::memcpy(all.data() + size_t(i + 1) * esz, pg + PHEAD + size_t(i) * esz, size_t(cnt - i) * esz);
    uint32_t left = rightEdge && i == cnt ? cnt : (cnt + 1) / 2;
    uint32_t r = t.AllocPage(h->tag, k.id, h->level);
    pg = t.imap + size_t(p) * PAGE;  // the mapping holds still; the header pointer is refreshed all the same
    h = Head(pg);
    uint8_t* rp = t.imap + size_t(r) * PAGE;
    std::memcpy(pg + PHEAD, all.data(), size_t(left) * esz);
    std::memset(pg + PHEAD + size_t(left) * esz, 0, PAGE - PHEAD - size_t(left) * esz);
    h->count = uint16_t(left);
    std::memcpy(rp + PHEAD, all.data() + size_t(left) * esz, size_t(cnt + 1 - left) * esz);
    Head(rp)->count = uint16_t(cnt + 1 - left);
    return r;
}

// A place found before: each of its positions still inside its page. Only a file whose keys
// share pages could move them meanwhile; such a place is looked for again, as before.
bool StillFits(Table& t, const Cursor& c) {
    for (int d = 0; d < c.depth; ++d) {
        uint32_t count = Head(t.imap + size_t(c.page[d]) * PAGE)->count;
        if (d + 1 < c.depth ? c.idx[d] >= count : c.idx[d] > count) return false;
    }
    return true;
}

bool OnRightEdge(const Cursor& c, Table& t, int upTo) {
    for (int d = 0; d < upTo; ++d)
        if (c.idx[d] + 1 != Head(t.imap + size_t(c.page[d]) * PAGE)->count) return false;
    return true;
}

}  // namespace

void Table::Insert(Key& k, const uint8_t* entry, const Cursor* place) {
    uint32_t esz = k.Esz();
    // The leaf the entry belongs in (without moving on to a next leaf).
    Cursor c;
    if (place && place->depth > 0 && StillFits(*this, *place)) c = *place;
    else Descend(*this, k, entry, esz, false, c);
    {
        const uint8_t* lp = imap + size_t(c.page[c.depth - 1]) * PAGE;
        uint32_t at = c.idx[c.depth - 1];
        if (at < Head(lp)->count && std::memcmp(lp + PHEAD + at * esz, entry, esz) == 0) throw Fatal{EBADFILE};
    }

    int d = c.depth - 1;
    uint32_t leaf = c.page[d], i = c.idx[d];
    uint8_t* pg = W(leaf);
    uint32_t cnt = Head(pg)->count;
    if (cnt < LeafCap(k)) {
        std::memmove(pg + PHEAD + (i + 1) * esz, pg + PHEAD + i * esz, size_t(cnt - i) * esz);
        std::memcpy(pg + PHEAD + i * esz, entry, esz);
        Head(pg)->count = uint16_t(cnt + 1);
        return;
    }
    bool edge = OnRightEdge(c, *this, d);
    uint32_t right = Split(*this, k, leaf, i, entry, esz, edge);
    // Carry the separator (the first entry of the new page) up the path.
    std::vector<uint8_t> sep(NodeEsz(k));
    std::memcpy(sep.data(), imap + size_t(right) * PAGE + PHEAD, esz);
    std::memcpy(sep.data() + esz, &right, 4);
    uint32_t childLevel = 0;
    for (--d; d >= 0; --d) {
        uint32_t node = c.page[d], at = c.idx[d] + 1;
        uint8_t* np = W(node);
        uint32_t n = Head(np)->count, nesz = NodeEsz(k);
        if (n < NodeCap(k)) {
            std::memmove(np + PHEAD + (at + 1) * nesz, np + PHEAD + at * nesz, size_t(n - at) * nesz);
            std::memcpy(np + PHEAD + at * nesz, sep.data(), nesz);
            Head(np)->count = uint16_t(n + 1);
            return;
        }
        uint32_t r = Split(*this, k, node, at, sep.data(), nesz, OnRightEdge(c, *this, d));
        std::memcpy(sep.data(), imap + size_t(r) * PAGE + PHEAD, esz);
        std::memcpy(sep.data() + esz, &r, 4);
        childLevel = Head(imap + size_t(node) * PAGE)->level;
    }
    if (c.depth == 1) childLevel = 0;
    // The root split: a new root above the two halves.
    uint32_t oldRoot = k.root;
    uint32_t root = AllocPage(TAG_NODE, k.id, uint8_t(childLevel + 1));
    uint8_t* rp = imap + size_t(root) * PAGE;
    uint32_t nesz = NodeEsz(k);
    std::memcpy(rp + PHEAD + esz, &oldRoot, 4);
    std::memcpy(rp + PHEAD + nesz, sep.data(), nesz);
    Head(rp)->count = 2;
    k.root = root;
}

void Table::Remove(Key& k, const uint8_t* entry) {
    uint32_t esz = k.Esz();
    Cursor c;
    if (!Seek(k, entry, esz, false, c) || std::memcmp(Entry(k, c), entry, esz) != 0) throw Fatal{EBADFILE};
    int d = c.depth - 1;
    uint32_t leaf = c.page[d], i = c.idx[d];
    uint8_t* pg = W(leaf);
    uint32_t cnt = Head(pg)->count;
    std::memmove(pg + PHEAD + i * esz, pg + PHEAD + (i + 1) * esz, size_t(cnt - i - 1) * esz);
    std::memset(pg + PHEAD + (cnt - 1) * esz, 0, esz);
    Head(pg)->count = uint16_t(cnt - 1);
    if (cnt - 1 > 0 || d == 0) return;
    // The leaf is empty: take it out of its parent, and so on up while pages empty out.
    FreePage(leaf);
    uint32_t nesz = NodeEsz(k);
    for (--d; d >= 0; --d) {
        uint32_t node = c.page[d], at = c.idx[d];
        uint8_t* np = W(node);
        uint32_t n = Head(np)->count;
        if (d == 0 && n == 1) {
            // A root whose only child emptied: the tree starts again from an empty leaf.
            FreePage(node);
            k.root = AllocPage(TAG_LEAF, k.id, 0);
            return;
        }
        std::memmove(np + PHEAD + at * nesz, np + PHEAD + (at + 1) * nesz, size_t(n - at - 1) * nesz);
        std::memset(np + PHEAD + (n - 1) * nesz, 0, nesz);
        Head(np)->count = uint16_t(n - 1);
        if (n - 1 > 0) break;
        FreePage(node);
    }
    // A root left with a single child gives way to it.
    for (;;) {
        const uint8_t* rp = TreePage(*this, k, k.root, -1);
        if (Head(rp)->tag != TAG_NODE || Head(rp)->count != 1) break;
        uint32_t child = Child(k, rp, 0);
        FreePage(k.root);
        k.root = child;
    }
}

// Builds a tree bottom-up from sorted entries (esz bytes each); returns its root.
uint32_t Table::BuildTree(Key& k, const std::vector<uint8_t>& sorted, size_t n) {
    uint32_t esz = k.Esz(), nesz = NodeEsz(k);
    uint32_t leafFill = std::max<uint32_t>(1, LeafCap(k) * 85 / 100);
    uint32_t nodeFill = std::max<uint32_t>(2, NodeCap(k) * 85 / 100);
    std::vector<uint8_t> level;  // entries of the level above: key, child
    size_t count = 0;
    if (n == 0) return AllocPage(TAG_LEAF, k.id, 0);
    for (size_t at = 0; at < n; at += leafFill) {
        uint32_t take = uint32_t(std::min<size_t>(leafFill, n - at));
        uint32_t p = AllocPage(TAG_LEAF, k.id, 0);
        uint8_t* pg = imap + size_t(p) * PAGE;
        std::memcpy(pg + PHEAD, sorted.data() + at * esz, size_t(take) * esz);
        Head(pg)->count = uint16_t(take);
        level.insert(level.end(), sorted.data() + at * esz, sorted.data() + (at + 1) * esz);
        level.insert(level.end(), reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + 4);
        count++;
    }
    uint8_t lv = 1;
    while (count > 1) {
        std::vector<uint8_t> up;
        size_t upCount = 0;
        for (size_t at = 0; at < count;) {
            uint32_t take = uint32_t(std::min<size_t>(nodeFill, count - at));
            if (count - at - take == 1) take++;  // never leave a node with a single child
            uint32_t p = AllocPage(TAG_NODE, k.id, lv);
            uint8_t* pg = imap + size_t(p) * PAGE;
            std::memcpy(pg + PHEAD, level.data() + at * nesz, size_t(take) * nesz);
            Head(pg)->count = uint16_t(take);
            up.insert(up.end(), level.data() + at * nesz, level.data() + at * nesz + esz);
            up.insert(up.end(), reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + 4);
            upCount++;
            at += take;
        }
        level.swap(up);
        count = upCount;
        lv++;
    }
    uint32_t root;
    std::memcpy(&root, level.data() + esz, 4);
    return root;
}

void Table::DropTree(const Key& k) {
    // Post-order, so that a page is read before it may become a free-list page.
    struct Frame {
        uint32_t page;
        std::vector<uint32_t> children;
        size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back({k.root, {}, 0});
    {
        const uint8_t* pg = TreePage(*this, k, k.root, -1);
        if (Head(pg)->tag == TAG_NODE)
            for (uint32_t i = 0; i < Head(pg)->count; ++i) stack.back().children.push_back(Child(k, pg, i));
    }
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.children.size()) {
            uint32_t child = f.children[f.next++];
            int level = Head(imap + size_t(f.page) * PAGE)->level - 1;
            if (stack.size() >= MAXDEPTH) Damaged();
            const uint8_t* cp = TreePage(*this, k, child, level);
            Frame nf{child, {}, 0};
            if (Head(cp)->tag == TAG_NODE)
                for (uint32_t i = 0; i < Head(cp)->count; ++i) nf.children.push_back(Child(k, cp, i));
            stack.push_back(std::move(nf));
            continue;
        }
        uint32_t p = f.page;
        stack.pop_back();
        FreePage(p);
    }
}

}  // namespace ovrin::isam
