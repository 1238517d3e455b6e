#pragma once
// PPMd variant H as used inside version 2.9 streams: a context model of up
// to order 64 in one heap of the size the stream asks for, driven by a
// carry-less range decoder that takes its bytes from the stream's bit reader.
// When the heap fills up the model starts over, exactly as the encoder's does.
#include <cstddef>
#include <cstdint>

#include "bit_input.h"

namespace rar {

class RangeDecoder {
public:
    void init(BitInput& in);
    // Scales the range to `total` and returns the coder's position in it; a
    // symbol with cumulative frequencies [lo, hi) is the one when
    // below(pos, hi) and not below(pos, lo). Comparing products instead of
    // dividing the position saves a division per symbol.
    uint32_t scale(uint32_t total) {
        range_ /= total;
        return code_ - low_;
    }
    // The binary contexts' fixed total of 2^14.
    uint32_t scaleBinary() {
        range_ >>= 14;
        return code_ - low_;
    }
    bool below(uint32_t pos, uint32_t cumulative) const {
        return uint64_t(pos) < uint64_t(cumulative) * range_;
    }
    void decode(uint32_t start, uint32_t size) {
        low_ += start * range_;
        range_ *= size;
        if ((low_ ^ (low_ + range_)) >= kTop && range_ >= kBot) return;
        normalize();
    }

private:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBot = 1u << 15;
    void normalize();

    BitInput* in_ = nullptr;
    uint32_t low_ = 0, code_ = 0, range_ = 0;
};

class PpmdModel {
public:
    static constexpr uint32_t kMaxMemory = 256u << 20;

    PpmdModel() = default;
    ~PpmdModel();
    PpmdModel(const PpmdModel&) = delete;
    PpmdModel& operator=(const PpmdModel&) = delete;

    // (Re)starts the model with a heap of `memory` bytes; false when it
    // cannot be allocated or the parameters are out of range.
    [[nodiscard]] bool start(uint32_t memory, unsigned maxOrder);
    bool ready() const { return heap_ != nullptr; }
    void release();

    // The next byte, or -1 when the stream cannot be decoded.
    int decodeSymbol(RangeDecoder& rc);

    // Heap records: a symbol's state (6 bytes), and a context (one 12-byte
    // unit) whose single state, when it has only one, takes the place of
    // summFreq and stats.
    struct State {
        uint8_t symbol;
        uint8_t freq;
        uint16_t successorLow;
        uint16_t successorHigh;
        uint32_t successor() const { return uint32_t(successorLow) | uint32_t(successorHigh) << 16; }
        void setSuccessor(uint32_t v) {
            successorLow = uint16_t(v);
            successorHigh = uint16_t(v >> 16);
        }
    };
    struct Context {
        uint16_t numStats;
        uint16_t summFreq;
        uint32_t stats;
        uint32_t suffix;
        State* oneState() { return reinterpret_cast<State*>(&summFreq); }
    };

private:
    // The project's test writer encodes with the same model.
    friend class PpmdEncoder;

    struct See {
        uint16_t summ;
        uint8_t shift;
        uint8_t count;
    };

    // Heap references are offsets from heap_; 0 is no record.
    Context* ctx(uint32_t ref) const { return reinterpret_cast<Context*>(heap_ + ref); }
    State* state(uint32_t ref) const { return reinterpret_cast<State*>(heap_ + ref); }
    uint32_t ref(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - heap_); }

    void restart();
    void initAllocator();
    uint32_t allocContext();
    uint32_t allocUnits(unsigned cls);
    uint32_t allocUnitsRare(unsigned cls);
    uint32_t expandUnits(uint32_t oldRef, unsigned oldUnits);
    uint32_t shrinkUnits(uint32_t oldRef, unsigned oldUnits, unsigned newUnits);
    void splitBlock(uint32_t block, unsigned fromClass, unsigned toClass);
    void insertNode(uint32_t block, unsigned cls);
    uint32_t removeNode(unsigned cls);
    void glueFreeBlocks();

    void rescale();
    uint32_t createSuccessors(bool skip);
    bool updateModel();
    bool nextContext();
    See* makeEscFreq(unsigned numMasked, uint32_t& escFreq);
    void updateSee(See* see);

    uint8_t* heap_ = nullptr;
    uint32_t size_ = 0;       // heap bytes in use by the allocator
    uint32_t allocated_ = 0;  // bytes behind heap_
    unsigned maxOrder_ = 0;

    // Allocator.
    uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0, heapStart_ = 0;
    uint32_t glueCount_ = 0;
    uint32_t freeList_[38] = {};

    // Model.
    uint32_t minContext_ = 0, maxContext_ = 0, foundState_ = 0;
    int orderFall_ = 0, initRL_ = 0, runLength_ = 0;
    unsigned prevSuccess_ = 0, initEsc_ = 0, hiBitsFlag_ = 0;
    uint8_t charMask_[256] = {};
    uint8_t escCount_ = 0;
    uint16_t binSumm_[128][64] = {};
    See see_[25][16] = {};
    See dummySee_ = {};
};

}  // namespace rar
