#pragma once
// Decoders of the two compression methods of this archive family, sharing one
// 1 MiB window. All working state lives in Unpacker::State and returns to its
// initial value in reset() alone; a solid member continues the state the
// previous member left.
#include <cstddef>
#include <cstdint>

#include "bit_input.h"
#include "huffman.h"
#include "rar_status.h"

namespace rar {

constexpr uint32_t kWindowSize = 1u << 20;
constexpr uint32_t kWindowMask = kWindowSize - 1;

class Unpacker {
public:
    Unpacker() = default;
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Allocates the window; false when the heap cannot serve it.
    [[nodiscard]] bool init();
    void reset();

    // Decodes one member's packed data. `solid` continues the previous member;
    // otherwise everything starts afresh. Exactly `size` bytes are produced or
    // the call fails; they go to `out` unless it is null (a member decoded only
    // to reach a later one in a solid group).
    [[nodiscard]] Status unpack15(PackedStream& data, uint32_t size, bool solid, uint8_t* out);
    [[nodiscard]] Status unpack20(PackedStream& data, uint32_t size, bool solid, uint8_t* out);

private:
    // 2.0 multimedia predictor of one channel.
    struct AudioChannel {
        int k[5];
        int d[4];
        int lastDelta;
        uint32_t err[11];
        uint32_t count;
        int lastByte;
    };

    struct State20 {
        uint8_t lengths[1028];
        HuffmanCode mainCode, distCode, lenCode;
        HuffmanCode audioCode[4];
        uint32_t oldDist[4];
        uint32_t lastDist, lastLen;
        bool tablesRead;
        bool audioBlock;
        unsigned channels;
        unsigned curChannel;
        AudioChannel audio[4];
        int channelDelta;
    };

    struct State15 {
        uint32_t avgLit, avgLen, avgOff, avgSel;
        uint32_t below, maxDist;
        uint32_t weightLit, weightMatch;
        uint32_t numLit;
        bool stored, alt;
        uint32_t numRep;
        uint32_t flags;
        unsigned flagBits;
        uint32_t lastDist, lastLen;
        uint32_t oldDist[4];
        uint32_t oldIndex;
        // Adaptive tables: entries (value << 8) | rank, with per-rank counters.
        uint16_t flagTable[256], litTable[256], distTable[256];
        uint16_t flagCount[256], litCount[256], distCount[256];
        uint8_t shortTable[256];
    };

    struct State {
        // Bytes decoded in the current solid group, for validating distances.
        uint64_t groupProduced;
        uint32_t winPos;
        State20 v20;
        State15 v15;
    };

    void startMember(uint32_t size, uint8_t* out);
    [[nodiscard]] Status finishMember(const BitInput& in);
    void putByte(uint8_t b) {
        window_[state_.winPos] = b;
        state_.winPos = (state_.winPos + 1) & kWindowMask;
        ++memberPos_;
    }
    [[nodiscard]] bool copyMatch(uint32_t dist, uint32_t length);
    void flush();
    void flushIfFull() {
        if (memberPos_ - flushPos_ >= kFlushAt) flush();
    }

    [[nodiscard]] bool readTables20(BitInput& in);
    uint8_t decodeAudio(unsigned symbol);

    void init15();
    [[nodiscard]] bool flagBit15(BitInput& in, bool& bit);
    [[nodiscard]] bool literal15(BitInput& in);
    [[nodiscard]] bool longMatch15(BitInput& in);
    [[nodiscard]] bool shortMatch15(BitInput& in);
    [[nodiscard]] bool match15(uint32_t dist, uint32_t length, bool remember);

    // Flushing well before the window wraps keeps every unflushed byte in it:
    // one step produces at most a few hundred bytes.
    static constexpr uint32_t kFlushAt = kWindowSize / 2;

    uint8_t* window_ = nullptr;
    State state_{};
    // Current member.
    uint8_t* out_ = nullptr;
    uint32_t memberSize_ = 0;
    uint32_t memberPos_ = 0;
    uint32_t flushPos_ = 0;
};

}  // namespace rar
