// PPMd variant H. Records live in one byte heap and refer to each other by
// 32-bit offsets; 12-byte units are handed out by a size-class allocator
// whose exact behaviour decides when the model restarts, so it follows the
// encoder's step for step.
#include "ppmd.h"

#include <cstdlib>
#include <cstring>

namespace rar {
namespace {

constexpr uint32_t kUnitSize = 12;
constexpr unsigned kNumClasses = 38;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// The value 1 in 14-bit fixed point: the probabilities in binSumm_ are parts of 16384.
constexpr uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr uint16_t kFreeStamp = 0xFFFF;
// The heap starts at this offset so that no record has offset 0.
constexpr uint32_t kHeapStart = kUnitSize;
// Past the heap: the glue list's head and a stop mark.
constexpr uint32_t kHeapMargin = 3 * kUnitSize;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Computed at compile time, so that they are ready even for a call made
// while other translation units are still being initialised.
struct Tables {
    uint8_t indexToUnits[kNumClasses] = {};
    uint8_t unitsToIndex[128] = {};
    uint8_t ns2bs[256] = {};
    uint8_t ns2i[256] = {};
    uint8_t hb2flag[256] = {};
    constexpr Tables() {
        // Class sizes grow in steps of 1, 2, 3 and then 4 units: 1 to 4, 6 to 12, 15 to 24, 28 to
        // 128.
        unsigned k = 0;
        for (unsigned i = 0; i < kNumClasses; ++i) {
            unsigned step = i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
            k += step;
            indexToUnits[i] = uint8_t(k);
        }
        // Finds the smallest class that holds n units: 5 units map to class 4, which holds 6.
        for (unsigned n = 1, i = 0; n <= 128; ++n) {
            if (indexToUnits[i] < n) ++i;
            unitsToIndex[n - 1] = uint8_t(i);
        }
        ns2bs[0] = 0;
        ns2bs[1] = 2;
        for (unsigned n = 2; n < 11; ++n) ns2bs[n] = 4;
        for (unsigned n = 11; n < 256; ++n) ns2bs[n] = 6;
        for (unsigned n = 0; n < 3; ++n) ns2i[n] = uint8_t(n);
        // From 3 on, values share an index in runs of 1, 2, 3 and so on. The last run, 22 long,
        // ends at 255 with index 24, which fits the 25 rows of see_.
        for (unsigned n = 3, m = 3, left = 1; n < 256; ++n) {
            ns2i[n] = uint8_t(m);
            if (--left == 0) left = ++m - 2;
        }
        for (unsigned c = 0; c < 256; ++c) hb2flag[c] = c < 0x40 ? 0 : 8;
    }
};
constexpr Tables kT;

unsigned i2u(unsigned i) { return kT.indexToUnits[i]; }
unsigned u2i(unsigned nu) { return kT.unitsToIndex[nu - 1]; }

}  // namespace

static_assert(sizeof(PpmdModel::State) == 6, "state record is 6 bytes");
static_assert(sizeof(PpmdModel::Context) == kUnitSize, "context record is one unit");

namespace {

// A free block while the allocator glues neighbours together.
struct Node {
    uint16_t stamp;
    uint16_t nu;
    uint32_t next;
    uint32_t prev;
};
static_assert(sizeof(Node) == kUnitSize, "node is one unit");

}  // namespace

// Loads four bytes, high byte first. Only the address of the input is kept, so it must outlive the
// decoding.
void RangeDecoder::init(BitInput& in) {
    in_ = &in;
    low_ = code_ = 0;
    range_ = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code_ = code_ << 8 | in.read(8);
}

void RangeDecoder::normalize() {
    // The caller found the range too small or about to lose its top byte.
    for (;;) {
        if ((low_ ^ (low_ + range_)) >= kTop) {
            if (range_ >= kBot) return;
            // The interval crosses a top-byte boundary but is too narrow to go on with. It is cut
            // to end at the next multiple of kBot, after which bytes can be shifted out again.
            range_ = (0u - low_) & (kBot - 1);
        }
        code_ = code_ << 8 | in_->read(8);
        range_ <<= 8;
        low_ <<= 8;
    }
}

PpmdModel::~PpmdModel() { release(); }

void PpmdModel::release() {
    std::free(heap_);
    heap_ = nullptr;
    allocated_ = 0;
}

// Checks the limits, reuses the heap if its size fits and begins with a fresh model. The order
// limit of 64 matches the path array in createSuccessors.
bool PpmdModel::start(uint32_t memory, unsigned maxOrder) {
    if (memory < (1u << 11) || memory > kMaxMemory || maxOrder < 2 || maxOrder > 64) return false;
    const uint32_t need = kHeapStart + memory + kHeapMargin;
    if (!heap_ || allocated_ != need) {
        release();
        heap_ = static_cast<uint8_t*>(std::malloc(need));
        if (!heap_) return false;
        allocated_ = need;
    }
    size_ = memory;
    maxOrder_ = maxOrder;
    restart();
    return true;
}

// --- allocator ---

void PpmdModel::insertNode(uint32_t block, unsigned cls) {
    // The link to the next free block is kept in the block's own first four bytes; 0 ends a list.
    std::memcpy(heap_ + block, &freeList_[cls], 4);
    freeList_[cls] = block;
}

uint32_t PpmdModel::removeNode(unsigned cls) {
    // The list must not be empty; callers test freeList_ first.
    uint32_t block = freeList_[cls];
    std::memcpy(&freeList_[cls], heap_ + block, 4);
    return block;
}

// Keeps the first i2u(toClass) units and frees the rest. If no class has exactly that many units,
// the next smaller class takes the front, and the tail of 1 to 3 units goes to the class numbered
// one less than its size. Cutting 15 units down to 1 leaves 14, freed as 12 and 2.
void PpmdModel::splitBlock(uint32_t block, unsigned fromClass, unsigned toClass) {
    unsigned nu = i2u(fromClass) - i2u(toClass);
    uint32_t rest = block + i2u(toClass) * kUnitSize;
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        unsigned k = i2u(--i);
        insertNode(rest + k * kUnitSize, nu - k - 1);
    }
    insertNode(rest, i);
}

void PpmdModel::initAllocator() {
    std::memset(freeList_, 0, sizeof freeList_);
    heapStart_ = kHeapStart;
    text_ = heapStart_;
    hiUnit_ = heapStart_ + size_;
    // About an eighth at the bottom is for text, the rest for units: with 2048 bytes, 2048 / 8 /
    // 12 = 21, so units get 21 * 84 = 1764 bytes and text 284.
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    // Zero makes the first call of allocUnitsRare glue at once.
    glueCount_ = 0;
}

// Gathers the free lists into one doubly linked list, joins blocks that touch and hands the
// results back to the lists. The order of the walk decides which block is given out next, so
// changing it would change when the model restarts.
void PpmdModel::glueFreeBlocks() {
    auto node = [this](uint32_t r) { return reinterpret_cast<Node*>(heap_ + r); };
    const uint32_t head = heapStart_ + size_;
    uint32_t n = head;
    glueCount_ = 255;

    // Every free block into one list, each taken block in front.
    for (unsigned i = 0; i < kNumClasses; ++i) {
        const uint16_t nu = uint16_t(i2u(i));
        uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            Node* nd = node(next);
            uint32_t after = 0;
            // The old link must be read before stamp and nu overwrite its bytes.
            std::memcpy(&after, nd, 4);
            nd->next = n;
            node(n)->prev = next;
            n = next;
            nd->stamp = kFreeStamp;
            nd->nu = nu;
            next = after;
        }
    }
    // The head lies just past the heap, so its zero stamp also stops a merge at the heap's end.
    node(head)->stamp = 0;
    node(head)->next = n;
    node(n)->prev = head;
    // The unallocated gap between the unit pointers is no free block.
    if (loUnit_ != hiUnit_) node(loUnit_)->stamp = 0;

    // Merge each block with the free blocks that follow it in memory.
    while (n != head) {
        Node* nd = node(n);
        uint32_t nu = nd->nu;
        for (;;) {
            Node* nd2 = node(n + nu * kUnitSize);
            nu += nd2->nu;
            // Node::nu has 16 bits, so a merge that would reach 65536 units is given up before
            // nd->nu is changed.
            if (nd2->stamp != kFreeStamp || nu >= 0x10000) break;
            // The absorbed block must leave the list, or its units would be handed out twice.
            node(nd2->prev)->next = nd2->next;
            node(nd2->next)->prev = nd2->prev;
            nd->nu = uint16_t(nu);
        }
        n = nd->next;
    }

    // Back onto the lists, in pieces no larger than the largest class.
    for (n = node(head)->next; n != head;) {
        Node* nd = node(n);
        const uint32_t next = nd->next;
        uint32_t block = n;
        unsigned nu = nd->nu;
        // A run of 300 units becomes two pieces of 128 and one of 44.
        for (; nu > 128; nu -= 128, block += 128 * kUnitSize) insertNode(block, kNumClasses - 1);
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            unsigned k = i2u(--i);
            insertNode(block + k * kUnitSize, nu - k - 1);
        }
        insertNode(block, i);
        n = next;
    }
}

// Tries the last resorts in order: glue if the count is 0, split a larger free block, then take
// units from the text side. A result of 0 means the heap is full, and updateModel then restarts
// the model.
uint32_t PpmdModel::allocUnitsRare(unsigned cls) {
    if (glueCount_ == 0) {
        glueFreeBlocks();
        if (freeList_[cls] != 0) return removeNode(cls);
    }
    unsigned i = cls;
    do {
        if (++i == kNumClasses) {
            const uint32_t bytes = i2u(cls) * kUnitSize;
            // Only a search that finds no larger block counts down, so 255 of them pass between
            // two glues.
            --glueCount_;
            // Here the unit area grows down towards the text; the strict test leaves at least one
            // byte between them.
            if (unitsStart_ - text_ > bytes) {
                unitsStart_ -= bytes;
                return unitsStart_;
            }
            return 0;
        }
    } while (freeList_[i] == 0);
    uint32_t block = removeNode(i);
    splitBlock(block, i, cls);
    return block;
}

uint32_t PpmdModel::allocUnits(unsigned cls) {
    if (freeList_[cls] != 0) return removeNode(cls);
    const uint32_t bytes = i2u(cls) * kUnitSize;
    // Fresh units come from the low end of the gap, and only when the exact class has no free
    // block.
    if (bytes <= hiUnit_ - loUnit_) {
        uint32_t block = loUnit_;
        loUnit_ += bytes;
        return block;
    }
    return allocUnitsRare(cls);
}

uint32_t PpmdModel::allocContext() {
    // Contexts are taken from the top of the gap while allocUnits works up from the bottom, so the
    // gap is used up when the two pointers meet.
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
    if (freeList_[0] != 0) return removeNode(0);
    return allocUnitsRare(0);
}

// Makes room for one more unit. A block of 5 units stays where it is, since its class holds 6; one
// of 4 units moves. If 0 is returned the old block is untouched.
uint32_t PpmdModel::expandUnits(uint32_t oldRef, unsigned oldUnits) {
    const unsigned i0 = u2i(oldUnits), i1 = u2i(oldUnits + 1);
    if (i0 == i1) return oldRef;
    uint32_t block = allocUnits(i1);
    if (block) {
        std::memmove(heap_ + block, heap_ + oldRef, oldUnits * kUnitSize);
        insertNode(oldRef, i0);
    }
    return block;
}

uint32_t PpmdModel::shrinkUnits(uint32_t oldRef, unsigned oldUnits, unsigned newUnits) {
    const unsigned i0 = u2i(oldUnits), i1 = u2i(newUnits);
    if (i0 == i1) return oldRef;
    // A free block of the right class is preferred to cutting the old one, which then goes back
    // whole.
    if (freeList_[i1] != 0) {
        uint32_t block = removeNode(i1);
        std::memmove(heap_ + block, heap_ + oldRef, newUnits * kUnitSize);
        insertNode(oldRef, i0);
        return block;
    }
    splitBlock(oldRef, i0, i1);
    return oldRef;
}

// --- model ---

void PpmdModel::restart() {
    initAllocator();
    std::memset(charMask_, 0, sizeof charMask_);
    escCount_ = 1;
    orderFall_ = int(maxOrder_);
    // Order 6 gives -7; orders from 12 up give -13.
    runLength_ = initRL_ = -int(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;
    initEsc_ = 0;
    hiBitsFlag_ = 0;

    hiUnit_ -= kUnitSize;
    minContext_ = maxContext_ = hiUnit_;
    Context* root = ctx(minContext_);
    root->suffix = 0;
    root->numStats = 256;
    // The 256 symbols count 1 each, and 1 more is left for the escape.
    root->summFreq = 257;
    foundState_ = loUnit_;
    root->stats = loUnit_;
    State* s = state(loUnit_);
    // Two 6-byte states fit in a unit, so the root's 256 states take 128 units.
    loUnit_ += (256 / 2) * kUnitSize;
    for (unsigned i = 0; i < 256; ++i) {
        s[i].symbol = uint8_t(i);
        s[i].freq = 1;
        s[i].setSuccessor(0);
    }
    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned m = 0; m < 64; m += 8)
                binSumm_[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    for (unsigned i = 0; i < 25; ++i)
        for (unsigned k = 0; k < 16; ++k) {
            See& see = see_[i][k];
            see.shift = kPeriodBits - 4;
            // Row 0 starts at 10 << 3 = 80, which makeEscFreq reads back as an escape frequency of
            // 10.
            see.summ = uint16_t((5 * i + 10) << see.shift);
            see.count = 4;
        }
    // With this shift updateSee leaves the record alone. It stands in for contexts that hold all
    // 256 symbols.
    dummySee_.shift = kPeriodBits;
    dummySee_.summ = 0;
    dummySee_.count = 64;
}

// Replaces a successor that points into the text by real contexts. It climbs the suffixes while
// their state for the symbol has the same text pointer, then builds a one-symbol context for each
// state collected, shortest first, each being the suffix of the next. Returns the longest, or 0
// when memory runs out or an expected state is absent. With skip, the caller sets the found
// state's successor itself.
uint32_t PpmdModel::createSuccessors(bool skip) {
    uint32_t c = minContext_;
    const State* found = state(foundState_);
    const uint32_t upBranch = found->successor();
    const uint8_t symbol = found->symbol;
    uint32_t ps[64];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = foundState_;
    while (ctx(c)->suffix) {
        c = ctx(c)->suffix;
        Context* cc = ctx(c);
        uint32_t s = 0;
        if (cc->numStats != 1) {
            State* st = state(cc->stats);
            unsigned k = 0;
            while (k < cc->numStats && st[k].symbol != symbol) ++k;
            if (k == cc->numStats) return 0;
            s = cc->stats + k * uint32_t(sizeof(State));
        } else {
            s = ref(cc->oneState());
        }
        const uint32_t successor = state(s)->successor();
        if (successor != upBranch) {
            c = successor;
            break;
        }
        if (numPs >= 64) return 0;
        ps[numPs++] = s;
    }
    if (numPs == 0) return c;
    if (upBranch == 0 || upBranch >= heapStart_ + size_) return 0;

    State up{};
    // The text byte there is the symbol that followed earlier, and the new state's successor is
    // the text position after it.
    up.symbol = heap_[upBranch];
    up.setSuccessor(upBranch + 1);
    Context* cc = ctx(c);
    if (cc->numStats == 1) {
        up.freq = cc->oneState()->freq;
    } else {
        State* st = state(cc->stats);
        unsigned k = 0;
        while (k < cc->numStats && st[k].symbol != up.symbol) ++k;
        if (k == cc->numStats) return 0;
        // Estimates the new frequency from the symbol's share in the shorter context: cf = 3 and
        // s0 = 10 give 1 + 1 = 2, while cf = 10 and s0 = 4 give 1 + 31 / 8 = 4.
        const uint32_t cf = st[k].freq - 1u;
        const uint32_t s0 = cc->summFreq - cc->numStats - cf;
        up.freq = uint8_t(1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (2 * cf + 3 * s0 - 1) / (2 * s0)));
    }
    do {
        const uint32_t c1 = allocContext();
        if (!c1) return 0;
        Context* n = ctx(c1);
        n->numStats = 1;
        *n->oneState() = up;
        n->suffix = c;
        state(ps[--numPs])->setSuccessor(c1);
        c = c1;
    } while (numPs != 0);
    return c;
}

// False when the model had to restart (out of memory); decoding goes on.
bool PpmdModel::updateModel() {
    State* fs = state(foundState_);
    const uint8_t fSymbol = fs->symbol;
    const unsigned fFreq = fs->freq;
    // Read now, because createSuccessors may replace the successor in the found state.
    uint32_t fSuccessor = fs->successor();
    Context* mc = ctx(minContext_);

    if (fFreq < kMaxFreq / 4 && mc->suffix != 0) {
        Context* c = ctx(mc->suffix);
        if (c->numStats == 1) {
            State* s = c->oneState();
            if (s->freq < 32) ++s->freq;
        } else {
            State* st = state(c->stats);
            unsigned k = 0;
            while (k < c->numStats && st[k].symbol != fSymbol) ++k;
            if (k == c->numStats) {
                restart();
                return false;
            }
            State* s = st + k;
            // The state moves up by one place at most, and s must follow it so that the increase
            // below reaches the right symbol.
            if (k > 0 && s[0].freq >= s[-1].freq) {
                State tmp = s[0];
                s[0] = s[-1];
                s[-1] = tmp;
                --s;
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq = uint8_t(s->freq + 2);
                c->summFreq = uint16_t(c->summFreq + 2);
            }
        }
    }

    // Without an escape maxContext_ equals minContext_, so no longer context has to learn the
    // symbol and only the successor is built.
    if (orderFall_ == 0) {
        minContext_ = maxContext_ = createSuccessors(true);
        if (minContext_ == 0) {
            restart();
            return false;
        }
        state(foundState_)->setSuccessor(minContext_);
        return true;
    }

    heap_[text_++] = fSymbol;
    // Text position after the byte just stored; the next symbol appended will land there.
    uint32_t successor = text_;
    if (text_ >= unitsStart_) {
        restart();
        return false;
    }
    if (fSuccessor) {
        // A successor not above the text's end is a text pointer and has to be turned into a
        // context first.
        if (fSuccessor <= successor) {
            const uint32_t cs = createSuccessors(false);
            if (cs == 0) {
                restart();
                return false;
            }
            fSuccessor = cs;
        }
        if (--orderFall_ == 0) {
            // Full order is reached again. States added below point to this context and not to the
            // text byte just stored, so that byte can be dropped.
            successor = fSuccessor;
            if (maxContext_ != minContext_) --text_;
        }
    } else {
        // The state had no successor yet: it gets the text pointer, and decoding goes on from
        // minContext_.
        state(foundState_)->setSuccessor(successor);
        fSuccessor = minContext_;
    }

    mc = ctx(minContext_);
    const unsigned ns = mc->numStats;
    const uint32_t s0 = mc->summFreq - ns - (fFreq - 1u);
    // Adds the symbol to the longer contexts that escaped, from maxContext_ down to the one that
    // knew it.
    for (uint32_t cref = maxContext_; cref != minContext_; cref = ctx(cref)->suffix) {
        Context* c = ctx(cref);
        const unsigned ns1 = c->numStats;
        if (ns1 != 1) {
            // An even count fills its units: 4 states occupy 2 units, so the fifth needs a third.
            if ((ns1 & 1) == 0) {
                const uint32_t moved = expandUnits(c->stats, ns1 >> 1);
                if (!moved) {
                    restart();
                    return false;
                }
                c->stats = moved;
            }
            c->summFreq = uint16_t(c->summFreq + (2 * ns1 < ns) +
                                   2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
        } else {
            const uint32_t sref = allocUnits(0);
            if (!sref) {
                restart();
                return false;
            }
            // oneState lies over summFreq and stats in the 12-byte record, so it must be copied
            // out before those are written.
            State* s = state(sref);
            *s = *c->oneState();
            c->stats = sref;
            s->freq = uint8_t(s->freq < kMaxFreq / 4 - 1 ? s->freq * 2 : kMaxFreq - 4);
            c->summFreq = uint16_t(s->freq + initEsc_ + (ns > 3));
        }
        // Chooses the symbol's first frequency in this context. With fFreq = 4, summFreq = 10 and
        // s0 = 20, cf is 128 and sf is 30; 128 is below 180, above 30 and at least 120, so the
        // state starts with 1 + 1 + 1 = 3.
        uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
        const uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq = uint16_t(c->summFreq + 3);
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            c->summFreq = uint16_t(c->summFreq + cf);
        }
        State* s = state(c->stats) + ns1;
        s->setSuccessor(successor);
        s->symbol = fSymbol;
        s->freq = uint8_t(cf);
        c->numStats = uint16_t(ns1 + 1);
    }
    maxContext_ = minContext_ = fSuccessor;
    __builtin_prefetch(heap_ + fSuccessor);
    return true;
}

// Halves the frequencies of minContext_ once one has passed kMaxFreq. The found state goes to the
// front, the others are sorted again as they are halved, and states that fall to 0 are removed.
// States move and foundState_ is set anew, so state pointers held by the caller are stale
// afterwards.
void PpmdModel::rescale() {
    Context* mc = ctx(minContext_);
    State* stats = state(mc->stats);
    State* s = state(foundState_);
    {
        State tmp = *s;
        for (; s != stats; --s) s[0] = s[-1];
        *s = tmp;
    }
    // After the loop below has taken off the other states too, what remains is the escape's share
    // of summFreq.
    unsigned escFreq = mc->summFreq - s->freq;
    s->freq = uint8_t(s->freq + 4);
    // After an escape the halving rounds up, so a frequency of 1 survives; at full order it
    // becomes 0 and the symbol is dropped.
    const unsigned adder = orderFall_ != 0;
    s->freq = uint8_t((s->freq + adder) >> 1);
    unsigned sumFreq = s->freq;
    unsigned i = mc->numStats - 1u;
    do {
        escFreq -= (++s)->freq;
        s->freq = uint8_t((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            State tmp = *s1;
            do s1[0] = s1[-1];
            while (--s1 != stats && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);
    if (s->freq == 0) {
        const unsigned numStats = mc->numStats;
        do {
            ++i;
        } while ((--s)->freq == 0);
        escFreq += i;
        mc->numStats = uint16_t(mc->numStats - i);
        if (mc->numStats == 1) {
            // The survivor is copied before its block is freed and the context record is
            // overwritten. Its frequency is halved, rounding up, along with the escape share.
            State tmp = *stats;
            do {
                tmp.freq = uint8_t(tmp.freq - (tmp.freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            insertNode(mc->stats, u2i((numStats + 1) >> 1));
            *mc->oneState() = tmp;
            foundState_ = ref(mc->oneState());
            return;
        }
        // 7 states cut to 4 need 2 units instead of 4.
        const unsigned n0 = (numStats + 1) >> 1, n1 = (mc->numStats + 1u) >> 1;
        if (n0 != n1) mc->stats = shrinkUnits(mc->stats, n0, n1);
    }
    mc->summFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
    // The found state is still first: at 125 or more it is halved to at least 64, while the
    // others, at most 124, end no higher than 62.
    foundState_ = mc->stats;
}

bool PpmdModel::nextContext() {
    const uint32_t c = state(foundState_)->successor();
    // A successor above text_ is a finished context. At full order nothing else needs learning, so
    // the model update can be skipped.
    if (orderFall_ == 0 && c > text_) {
        minContext_ = maxContext_ = c;
        // The next symbol starts with this context: start loading it now.
        __builtin_prefetch(heap_ + c);
        return true;
    }
    return updateModel();
}

// Picks an adaptive escape estimate by the number of unmasked symbols and by how this context
// compares with its suffix. The current mean is taken out of the record's sum; decodeSymbol adds
// the whole frequency total back if another escape follows.
PpmdModel::See* PpmdModel::makeEscFreq(unsigned numMasked, uint32_t& escFreq) {
    Context* mc = ctx(minContext_);
    const unsigned n = mc->numStats;
    if (n == 256) {
        escFreq = 1;
        return &dummySee_;
    }
    const unsigned nonMasked = n - numMasked;
    See* see = &see_[kT.ns2i[nonMasked - 1]][0];
    see += (nonMasked < unsigned(ctx(mc->suffix)->numStats) - n) + 2 * (mc->summFreq < 11 * n) +
           4 * (numMasked > nonMasked) + hiBitsFlag_;
    const unsigned r = see->summ >> see->shift;
    see->summ = uint16_t(see->summ - r);
    // At least 1, so that an escape can still be decoded.
    escFreq = r + (r == 0);
    return see;
}

// A record starts with count 4 and shift 3. The fourth call doubles summ and sets shift 4 and
// count 24: the mean stays the same but adapts more slowly, until the shift reaches kPeriodBits.
void PpmdModel::updateSee(See* see) {
    if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = uint16_t(see->summ << 1);
        see->count = uint8_t(3 << see->shift++);
    }
}

// Returns a byte value, or -1 if no model was started or the data matches no symbol. The current
// context is tried first; each escape masks its symbols and moves on to a shorter context. The
// model is updated before the symbol is returned, so the next call can start at once.
int PpmdModel::decodeSymbol(RangeDecoder& rc) {
    if (!heap_) return -1;
    // A new mask generation per symbol: charMask_[c] == escCount_ is masked.
    if (++escCount_ == 0) {
        std::memset(charMask_, 0, sizeof charMask_);
        escCount_ = 1;
    }
    Context* mc = ctx(minContext_);
    if (mc->numStats != 1) {
        State* s = state(mc->stats);
        const uint32_t summ = mc->summFreq;
        const uint32_t pos = rc.scale(summ);
        if (!rc.below(pos, summ)) return -1;
        uint32_t hiCnt = s->freq;
        if (rc.below(pos, hiCnt)) {
            rc.decode(0, s->freq);
            foundState_ = ref(s);
            // Saved first, since rescale and nextContext can move or overwrite the state.
            const uint8_t symbol = s->symbol;
            prevSuccess_ = 2u * s->freq > summ;
            runLength_ += int(prevSuccess_);
            mc->summFreq = uint16_t(mc->summFreq + 4);
            s->freq = uint8_t(s->freq + 4);
            if (s->freq > kMaxFreq) rescale();
            nextContext();
            return symbol;
        }
        prevSuccess_ = 0;
        unsigned i = mc->numStats - 1u;
        do {
            if (rc.below(pos, hiCnt += (++s)->freq)) {
                rc.decode(hiCnt - s->freq, s->freq);
                const uint8_t symbol = s->symbol;
                s->freq = uint8_t(s->freq + 4);
                mc->summFreq = uint16_t(mc->summFreq + 4);
                foundState_ = ref(s);
                // Only a state that moves up can pass kMaxFreq; one that stays is no larger than
                // its neighbour.
                if (s[0].freq > s[-1].freq) {
                    State tmp = s[0];
                    s[0] = s[-1];
                    s[-1] = tmp;
                    foundState_ = ref(s - 1);
                    if (s[-1].freq > kMaxFreq) rescale();
                }
                nextContext();
                return symbol;
            }
        } while (--i);
        hiBitsFlag_ = kT.hb2flag[state(foundState_)->symbol];
        rc.decode(hiCnt, summ - hiCnt);
        for (unsigned k = 0; k < mc->numStats; ++k) charMask_[state(mc->stats)[k].symbol] = escCount_;
    } else {
        State* s = mc->oneState();
        hiBitsFlag_ = kT.hb2flag[state(foundState_)->symbol];
        // The frequency, 1 to 128, picks the row; the column is at most 1 + 6 + 8 + 16 + 32 = 63.
        uint16_t& prob =
            binSumm_[s->freq - 1][prevSuccess_ + kT.ns2bs[ctx(mc->suffix)->numStats - 1] + hiBitsFlag_ +
                                  2 * kT.hb2flag[s->symbol] + (runLength_ < 0 ? 32 : 0)];
        const uint32_t p = prob;
        if (rc.below(rc.scaleBinary(), p)) {
            rc.decode(0, p);
            // The estimate moves by about 1/128 of its distance: 8192 becomes 8256 after a hit and
            // 8128 after an escape.
            prob = uint16_t(p + (1u << kIntBits) - ((p + 32) >> 7));
            foundState_ = ref(s);
            const uint8_t symbol = s->symbol;
            if (s->freq < 128) ++s->freq;
            prevSuccess_ = 1;
            ++runLength_;
            nextContext();
            return symbol;
        }
        rc.decode(p, kBinScale - p);
        prob = uint16_t(p - ((p + 32) >> 7));
        // updateModel adds this to summFreq when a one-symbol context gains its second symbol. A
        // prob of 8128 gives index 7 and the value 4.
        initEsc_ = kExpEscape[prob >> 10];
        charMask_[s->symbol] = escCount_;
        prevSuccess_ = 0;
    }

    State* ps[256];
    for (;;) {
        const unsigned numMasked = ctx(minContext_)->numStats;
        // A suffix context holds the symbols of the longer one, so an equal count means they are
        // all masked and the context is passed over. orderFall_ counts those too.
        do {
            ++orderFall_;
            const uint32_t suffix = ctx(minContext_)->suffix;
            if (suffix == 0) return -1;
            minContext_ = suffix;
        } while (ctx(minContext_)->numStats == numMasked);
        mc = ctx(minContext_);
        if (mc->numStats < numMasked) return -1;
        const unsigned num = mc->numStats - numMasked;
        uint32_t hiCnt = 0;
        unsigned got = 0;
        State* s = state(mc->stats);
        for (unsigned k = 0; k < mc->numStats && got < num; ++k) {
            if (charMask_[s[k].symbol] == escCount_) continue;
            hiCnt += s[k].freq;
            ps[got++] = s + k;
        }
        if (got != num) return -1;
        uint32_t freqSum = 0;
        See* see = makeEscFreq(numMasked, freqSum);
        freqSum += hiCnt;
        const uint32_t pos = rc.scale(freqSum);
        if (rc.below(pos, hiCnt)) {
            State** pps = ps;
            uint32_t acc = 0;
            while (!rc.below(pos, acc += (*pps)->freq)) ++pps;
            s = *pps;
            rc.decode(acc - s->freq, s->freq);
            updateSee(see);
            foundState_ = ref(s);
            const uint8_t symbol = s->symbol;
            mc->summFreq = uint16_t(mc->summFreq + 4);
            s->freq = uint8_t(s->freq + 4);
            if (s->freq > kMaxFreq) rescale();
            runLength_ = initRL_;
            // The escape has raised orderFall_ above 0, so the short cut in nextContext could not
            // apply.
            updateModel();
            return symbol;
        }
        if (!rc.below(pos, freqSum)) return -1;
        rc.decode(hiCnt, freqSum - hiCnt);
        // Another escape raises the record's sum, so the next estimate for similar contexts is
        // higher.
        see->summ = uint16_t(see->summ + freqSum);
        for (unsigned k = 0; k < got; ++k) charMask_[ps[k]->symbol] = escCount_;
    }
}

}  // namespace rar
