#pragma once
// Decoder of unpack version 29: LZ blocks with four prefix codes over a window
// of up to 4 MiB, PPMd blocks writing into the same window, and the standard
// filters applied to the output on its way out. The window holds unfiltered
// bytes; filters change only what is written to the member's block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_input.h"
#include "huffman.h"
#include "packed_stream.h"
#include "ppmd.h"
#include "rar_status.h"

namespace rar {

class Unpack29 {
public:
    static constexpr uint32_t kMaxWindow = 4u << 20;

    Unpack29() = default;
    ~Unpack29();
    Unpack29(const Unpack29&) = delete;
    Unpack29& operator=(const Unpack29&) = delete;

    // Allocates a window of `size` bytes, a power of two no larger than
    // kMaxWindow; false when the heap cannot serve it.
    [[nodiscard]] bool init(uint32_t size);

    // Decodes one member up to its end marker; exactly `size` bytes must come
    // out. They go to `out` unless it is null (a member decoded only for the
    // state it leaves to the next one of a solid group).
    [[nodiscard]] Status unpack(PackedStream& data, uint32_t size, bool solid, uint8_t* out);

    // How much a PPMd model of this stream may ask for.
    void setModelLimit(uint32_t bytes) { modelLimit_ = bytes; }

private:
    enum class FilterKind : uint8_t { E8, E8E9, Itanium, Delta, Rgb, Audio };
    struct Program {
        FilterKind kind;
        uint32_t lastLength;
        uint32_t runCount;
    };
    struct Request {
        FilterKind kind;
        uint32_t start;  // offset in the member
        uint32_t length;
        uint32_t r[7];
    };
    // Reads the bytes of a filter record, from the LZ bits or from PPMd.
    class ByteFeed {
    public:
        virtual ~ByteFeed() = default;
        virtual bool next(uint8_t& b) = 0;
    };
    class LzFeed;
    class PpmdFeed;

    void reset();
    [[nodiscard]] Status readBlockHeader(BitInput& in);
    [[nodiscard]] Status readTables(BitInput& in);
    [[nodiscard]] Status readFilter(ByteFeed& feed);
    [[nodiscard]] Status decodeLz(BitInput& in, bool& endOfMember);
    [[nodiscard]] Status decodePpmd(BitInput& in, bool& endOfMember);
    [[nodiscard]] bool readDistExtra(BitInput& in, unsigned slot, uint32_t& dist);

    // Window stores go through a byte type of their own: unlike uint8_t it
    // cannot alias the decoder's and the bit reader's fields, which the
    // compiler then keeps in registers across a run of literals.
    enum class WindowByte : uint8_t {};
    void putByte(uint8_t b) {
        reinterpret_cast<WindowByte*>(window_)[winPos_] = WindowByte(b);
        winPos_ = (winPos_ + 1) & winMask_;
        ++memberPos_;
    }
    [[nodiscard]] bool copyMatch(uint32_t dist, uint32_t length);
    void pushDist(uint32_t d) {
        dist_[3] = dist_[2];
        dist_[2] = dist_[1];
        dist_[1] = dist_[0];
        dist_[0] = d;
    }
    // Copies decoded bytes to the output and runs every filter whose block is
    // complete; false for a filter that cannot be run.
    [[nodiscard]] bool flush();
    [[nodiscard]] bool runFilter(const Request& req, uint8_t* block);

    uint8_t* window_ = nullptr;
    uint32_t winSize_ = 0, winMask_ = 0;
    uint32_t modelLimit_ = PpmdModel::kMaxMemory;

    // State kept across the members of a solid group.
    uint64_t groupProduced_ = 0;
    uint32_t winPos_ = 0;
    uint32_t dist_[4] = {};
    uint32_t lastLen_ = 0;
    uint32_t lowDist_ = 0, lowRep_ = 0;
    uint8_t oldLengths_[404] = {};
    HuffmanCode mainCode_, distCode_, lowCode_, lenCode_;
    bool needHeader_ = true;
    bool ppmBlock_ = false;
    PpmdModel ppm_;
    RangeDecoder rc_;
    uint8_t ppmEsc_ = 2;
    std::vector<Program> programs_;
    size_t lastProgram_ = 0;

    // Current member.
    uint8_t* out_ = nullptr;
    uint32_t memberSize_ = 0;
    uint32_t memberPos_ = 0;
    uint32_t flushPos_ = 0;
    uint32_t written_ = 0;  // filters never reach before this
    std::vector<Request> requests_;
    size_t nextRequest_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace rar
