/*
 * Produces RAR 2.9 compressed streams and a small archive to hold one. The LZ path finds matches
 * through hash chains, gathers a block of tokens, counts their symbols, sends the Huffman code
 * lengths and then writes the tokens bit by bit. The PPMd path codes one byte at a time against an
 * adaptive model, which is updated after each symbol in step with what a decoder does. A further
 * helper makes filter code bytes with a chosen CRC-32. No state is shared between the functions: a
 * caller packs the data first, then passes the result to the archive builder.
 */
#include "rar29_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <queue>

#include "ppmd.h"

namespace rar29writer {
namespace {

// Sizes of the four Huffman alphabets, 404 lengths in all. The tables are sent back to back in
// this order and cut apart again by these sizes, so a change to one moves those after it.
constexpr unsigned kMain = 299, kDist = 60, kLow = 17, kLen = 28;
constexpr uint32_t kWindow = 4u << 20;
// A length value is a slot's base plus its extra bits. The value 30 falls in slot 15, with base 28
// and 2 in its two extra bits. The last slot ends at 255, which is the longest match, 258, less 3.
constexpr unsigned kLenBase[kLen] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr unsigned kLenBits[kLen] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Extra bits per distance slot. With these widths the 60 slots cover 0 to 4 MiB - 1 without a gap,
// which matches kWindow.
unsigned distBits(unsigned s) { return s < 4 ? 0 : s < 34 ? (s - 2) / 2 : s < 48 ? 16 : 18; }
// A slot starts where the ones before it end, so the base is the sum of their sizes: slot 10
// starts at 32, slot 26 at 8192.
uint32_t distBase(unsigned s) {
    uint32_t b = 0;
    for (unsigned i = 0; i < s; ++i) b += 1u << distBits(i);
    return b;
}

class Bits {
public:
    // Writes the low n bits of v, highest first; bits of v above n are ignored and n = 0 writes
    // nothing. A byte reaches out_ only once it is full, so a partial one waits in acc_.
    void put(uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            acc_ = acc_ << 1 | ((v >> i) & 1);
            if (++count_ == 8) {
                out_.push_back(uint8_t(acc_));
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    void align() {
        if (count_) put(0, 8 - count_);
    }
    Bytes finish() {
        align();
        return out_;
    }

private:
    Bytes out_;
    uint32_t acc_ = 0;
    unsigned count_ = 0;
};

// Code lengths of at most 15 bits; the frequencies are halved until the
// tree is shallow enough.
std::vector<uint8_t> huffmanLengths(std::vector<uint64_t> freq) {
    // An unused symbol keeps length 0, and an input with no used symbol gives a table of zeros. A
    // lone symbol gets one bit, as a tree of one leaf would give it depth 0 and it could not be
    // sent.
    const size_t n = freq.size();
    std::vector<uint8_t> len(n, 0);
    for (;;) {
        std::vector<size_t> used;
        for (size_t i = 0; i < n; ++i)
            if (freq[i]) used.push_back(i);
        if (used.empty()) return len;
        if (used.size() == 1) {
            len[used[0]] = 1;
            return len;
        }
        // A leaf has left = -1 and holds its symbol in right; an inner node holds two indices into
        // nodes. Indices are used because the vector may move its elements as it grows.
        struct Node {
            uint64_t w;
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        // Smallest weight first, ties broken by node index, so equal input gives equal lengths.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (size_t s : used) {
            nodes.push_back({freq[s], -1, int(s)});
            q.push({freq[s], int(nodes.size() - 1)});
        }
        while (q.size() > 1) {
            Item a = q.top();
            q.pop();
            Item b = q.top();
            q.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            q.push({a.first + b.first, int(nodes.size() - 1)});
        }
        unsigned deepest = 0;
        std::fill(len.begin(), len.end(), 0);
        std::vector<std::pair<int, unsigned>> stack{{q.top().second, 0u}};
        while (!stack.empty()) {
            auto [i, depth] = stack.back();
            stack.pop_back();
            if (nodes[size_t(i)].left < 0) {
                len[size_t(nodes[size_t(i)].right)] = uint8_t(depth);
                deepest = std::max(deepest, depth);
            } else {
                stack.push_back({nodes[size_t(i)].left, depth + 1});
                stack.push_back({nodes[size_t(i)].right, depth + 1});
            }
        }
        if (deepest <= 15) return len;
        // Rounding up keeps a used symbol at 1 or more, so none loses its code. Repeated halving
        // evens out the weights and so flattens the tree, which ends the loop.
        for (uint64_t& f : freq)
            if (f) f = (f + 1) / 2;
    }
}

// Canonical codes: shorter lengths first, and by symbol number within one length. Lengths {2, 1,
// 2} give the codes 10, 0 and 11. A reader rebuilds them from the lengths alone, so this order
// must not change.
std::vector<uint32_t> codesOf(const std::vector<uint8_t>& len) {
    std::vector<uint32_t> codes(len.size(), 0);
    uint32_t code = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        for (size_t s = 0; s < len.size(); ++s)
            if (len[s] == l) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// A symbol of length 0 writes nothing at all, so whatever is sent must have been counted when the
// lengths were made.
struct Code {
    std::vector<uint8_t> len;
    std::vector<uint32_t> code;
    void put(Bits& w, unsigned s) const { w.put(code[s], len[s]); }
};

struct Token {
    uint32_t length;  // 0: literal
    uint32_t value;   // literal byte or distance
};

void writeTables(Bits& w, const std::vector<uint8_t>& lengths, Code& main, Code& dist, Code& low,
                 Code& len) {
    // The 404 lengths as precode symbols: values directly, zero runs as 18/19.
    std::vector<std::pair<unsigned, unsigned>> syms;  // symbol, extra value
    // A run of 11 to 138 zeros becomes symbol 19, one of 3 to 10 symbol 18, and shorter ones go
    // out as plain zeros. 150 zeros become 19 with 127, then 19 with 1. Runs may cross from one
    // table into the next, since the 404 lengths are coded as one list.
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i] == 0) {
            size_t run = 1;
            while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
            if (run >= 11) {
                syms.push_back({19, unsigned(run - 11)});
                i += run;
                continue;
            }
            if (run >= 3) {
                syms.push_back({18, unsigned(run - 3)});
                i += run;
                continue;
            }
        }
        syms.push_back({lengths[i], 0});
        ++i;
    }
    std::vector<uint64_t> freq(20, 0);
    for (auto& s : syms) ++freq[s.first];
    Code pre;
    pre.len = huffmanLengths(freq);
    pre.code = codesOf(pre.len);
    w.put(0, 1);  // LZ block
    w.put(0, 1);  // tables from zero
    for (unsigned i = 0; i < 20; ++i) {
        w.put(pre.len[i], 4);
        // In the precode's own lengths 15 also announces a zero run; a following count of 0 says
        // that a real 15 is meant.
        if (pre.len[i] == 15) w.put(0, 4);
    }
    for (auto& s : syms) {
        pre.put(w, s.first);
        if (s.first == 18) w.put(s.second, 3);
        if (s.first == 19) w.put(s.second, 7);
    }
    // The codes are built from the very lengths just sent, so writer and reader agree on them.
    auto slice = [&](Code& c, size_t from, size_t count) {
        c.len.assign(lengths.begin() + std::ptrdiff_t(from),
                     lengths.begin() + std::ptrdiff_t(from + count));
        c.code = codesOf(c.len);
    };
    slice(main, 0, kMain);
    slice(dist, kMain, kDist);
    slice(low, kMain + kDist, kLow);
    slice(len, kMain + kDist + kLow, kLen);
}

// A two-bit selector, then 4, 8, 16 or 32 bits, with the smallest fitting form taken: 200 goes out
// as selector 1 and eight bits. Values below 16 must use the first form, because the format reads
// an 8-bit value that small differently.
void putVm(Bits& w, uint32_t v) {
    if (v < 16) {
        w.put(0, 2);
        w.put(v, 4);
    } else if (v < 256) {
        w.put(1, 2);
        w.put(v, 8);
    } else if (v < 65536) {
        w.put(2, 2);
        w.put(v, 16);
    } else {
        w.put(3, 2);
        w.put(v, 32);
    }
}

Bytes filterRecord(const FilterRecord& f, size_t index) {
    Bits body;
    putVm(body, uint32_t(index + 1));  // index + 1 > list size only for a new one
    putVm(body, f.start);
    putVm(body, f.length);
    // Only nonzero registers are sent. The mask tells the reader which ones follow, in rising
    // order.
    unsigned mask = 0;
    for (unsigned i = 0; i < 7; ++i)
        if (f.r[i]) mask |= 1u << i;
    body.put(mask, 7);
    for (unsigned i = 0; i < 7; ++i)
        if (f.r[i]) putVm(body, f.r[i]);
    putVm(body, uint32_t(f.code.size()));
    for (uint8_t c : f.code) body.put(c, 8);
    // The body is padded to whole bytes before its size is taken, and has to stay below 65536
    // bytes to fit the two size bytes.
    Bytes b = body.finish();
    // FIRST: number, length and registers present; size as a 16-bit field.
    Bytes rec{uint8_t(0x80 | 0x20 | 0x10 | 7), uint8_t(b.size() >> 8), uint8_t(b.size())};
    rec.insert(rec.end(), b.begin(), b.end());
    return rec;
}

}  // namespace

// Greedy LZ coder. blockBytes must be at least 1, or pos would not advance. It bounds where a
// block's last token starts, not where it ends: a match may run past the block's end.
Bytes compressLz(const Bytes& data, size_t blockBytes, const std::vector<FilterRecord>& filters) {
    Bits w;
    const size_t n = data.size();
    constexpr unsigned kHashBits = 17;
    // head holds the latest position for a hash, and prev links a position to the one before it
    // with the same hash. prev is a ring of kWindow entries, so a link is valid only while its
    // position is within the window.
    std::vector<int64_t> head(size_t(1) << kHashBits, -1);
    std::vector<int64_t> prev(kWindow, -1);
    auto hash = [&](size_t i) {
        uint32_t v = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
        return (v * 2654435761u) >> (32 - kHashBits);
    };
    auto insert = [&](size_t i) {
        // The hash reads three bytes, so the last two positions are never entered.
        if (i + 3 > n) return;
        uint32_t h = hash(i);
        prev[i % kWindow] = head[h];
        head[h] = int64_t(i);
    };

    size_t pos = 0;
    bool first = true;
    // The first pass runs even for empty input, which still needs tables and an end symbol.
    while (first || pos < n) {
        // Tokens of one block.
        std::vector<Token> tokens;
        const size_t end = std::min(n, pos + blockBytes);
        while (pos < end) {
            uint32_t bestLen = 0, bestDist = 0;
            if (pos + 3 <= n) {
                int64_t cand = head[hash(pos)];
                for (int depth = 0; depth < 16 && cand >= 0; ++depth) {
                    const size_t c = size_t(cand);
                    const uint32_t d = uint32_t(pos - c);
                    // Older candidates are only farther away, so the walk can stop here. The limit
                    // also keeps prev[c % kWindow] from having been overwritten by a newer
                    // position.
                    if (d > kWindow - 1) break;
                    // The length is bounded by the data and not by the distance, so a match may
                    // overlap itself: a run of one byte is coded with distance 1.
                    const uint32_t limit = uint32_t(std::min<size_t>(n - pos, 255 + 3));
                    uint32_t l = 0;
                    while (l < limit && data[c + l] == data[pos + l]) ++l;
                    // Far distances cost length: the shortest sendable grows.
                    const uint32_t minLen = 3 + (d >= 0x2000) + (d >= 0x40000);
                    // Candidates come nearest first, so a later one must be longer. If it is over
                    // 64 times as far it must win by two bytes: with a best distance of 10, one at
                    // 700 needs bestLen + 2.
                    if (l >= minLen && l > bestLen + (d > bestDist * 64 ? 1 : 0)) {
                        bestLen = l;
                        bestDist = d;
                    }
                    cand = prev[c % kWindow];
                    if (cand >= int64_t(c)) break;
                }
            }
            if (bestLen) {
                // The sent length is at most 258, the reader adds the bonus.
                const uint32_t bonus = (bestDist >= 0x2000) + (bestDist >= 0x40000);
                if (bestLen > 258 + bonus) bestLen = 258 + bonus;
                tokens.push_back({bestLen, bestDist});
                // Positions inside the match are entered too, so that later matches can start
                // there.
                for (uint32_t k = 0; k < bestLen; ++k) insert(pos + k);
                pos += bestLen;
            } else {
                tokens.push_back({0, data[pos]});
                insert(pos);
                ++pos;
            }
        }
        // Frequencies, then the tables and the tokens.
        std::vector<uint64_t> fMain(kMain, 0), fDist(kDist, 0), fLow(kLow, 0), fLen(kLen, 0);
        // The end symbol is sent once per block, so it needs a code even when there are no tokens.
        fMain[256] = 1;
        if (first && !filters.empty()) fMain[257] = filters.size();
        auto lenSlot = [](uint32_t v) {
            unsigned j = kLen - 1;
            while (kLenBase[j] > v) --j;
            return j;
        };
        auto distSlot = [](uint32_t d) {
            unsigned s = kDist - 1;
            while (distBase(s) > d) --s;
            return s;
        };
        for (const Token& t : tokens) {
            if (!t.length) {
                ++fMain[t.value];
                continue;
            }
            const uint32_t bonus = (t.value >= 0x2000) + (t.value >= 0x40000);
            // minLen above guarantees a length of at least 3 + bonus, so the subtraction cannot
            // wrap.
            ++fMain[271 + lenSlot(t.length - bonus - 3)];
            const unsigned s = distSlot(t.value - 1);
            ++fDist[s];
            if (s > 9) ++fLow[(t.value - 1 - distBase(s)) & 15];
        }
        std::vector<uint8_t> lengths;
        for (auto* f : {&fMain, &fDist, &fLow, &fLen}) {
            std::vector<uint8_t> l = huffmanLengths(*f);
            lengths.insert(lengths.end(), l.begin(), l.end());
        }
        // The reader looks for tables at a byte boundary, hence the padding after the flag.
        if (!first) {
            w.put(1, 1);  // after symbol 256: a new block follows
            w.align();
        }
        Code main, dist, low, len;
        writeTables(w, lengths, main, dist, low, len);
        if (first) {
            // Filters are announced before the first token, with nothing unpacked yet. Their bytes
            // follow symbol 257 without alignment.
            for (size_t i = 0; i < filters.size(); ++i) {
                main.put(w, 257);
                for (uint8_t b : filterRecord(filters[i], i)) w.put(b, 8);
            }
        }
        for (const Token& t : tokens) {
            if (!t.length) {
                main.put(w, t.value);
                continue;
            }
            const uint32_t bonus = (t.value >= 0x2000) + (t.value >= 0x40000);
            const uint32_t sent = t.length - bonus - 3;
            const unsigned j = lenSlot(sent);
            main.put(w, 271 + j);
            w.put(sent - kLenBase[j], kLenBits[j]);
            // Distances are sent less one. Distance 0x3000 gives d = 12287, slot 26 with base 8192
            // and extra 4095: 255 goes out in 8 plain bits, then 15 as a symbol of the low table.
            const uint32_t d = t.value - 1;
            const unsigned s = distSlot(d);
            dist.put(w, s);
            const uint32_t extra = d - distBase(s);
            const unsigned bits = distBits(s);
            if (s <= 9) {
                w.put(extra, bits);
            } else {
                // Slots 10 and 11 have exactly four extra bits, all of them carried by the low
                // symbol.
                if (bits > 4) w.put(extra >> 4, bits - 4);
                low.put(w, extra & 15);
            }
        }
        main.put(w, 256);
        first = false;
    }
    w.put(0, 1);  // end of member
    w.put(1, 1);  // the next member starts with tables
    return w.finish();
}

// size must be at least 4, as the last four bytes are the unknowns. They start as zeros, and flips
// are applied to them at the end.
Bytes programWithCrc(size_t size, uint32_t crc) {
    // CRC-32 is affine in its input: the last four bytes are solved for
    // bit by bit, each of the 32 bits flipping a known set of CRC bits.
    Bytes code(size, 0);
    for (size_t i = 0; i + 4 < size; ++i) code[i] = uint8_t(i * 37 + 11);
    auto crcOf = [&](const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); };
    const uint32_t base = crcOf(code);
    uint32_t effect[32];
    for (unsigned bit = 0; bit < 32; ++bit) {
        Bytes t = code;
        t[size - 4 + bit / 8] ^= uint8_t(1u << (bit % 8));
        // Because of the affinity, this difference is the same whatever the other bits are, so the
        // effects of several flips simply combine by XOR.
        effect[bit] = crcOf(t) ^ base;
    }
    // Gaussian elimination over GF(2): which input bits give base ^ crc.
    uint32_t rows[32], picks[32];
    for (unsigned i = 0; i < 32; ++i) {
        rows[i] = effect[i];
        picks[i] = 1u << i;
    }
    const uint32_t want = base ^ crc;
    unsigned pivotOf[32];
    unsigned rank = 0;
    for (unsigned col = 0; col < 32; ++col) {
        unsigned p = rank;
        while (p < 32 && !((rows[p] >> col) & 1)) ++p;
        // The last four bytes map one to one onto the CRC, so each column finds a pivot and a
        // solution exists for any crc.
        if (p == 32) continue;
        std::swap(rows[p], rows[rank]);
        std::swap(picks[p], picks[rank]);
        for (unsigned i = 0; i < 32; ++i)
            if (i != rank && ((rows[i] >> col) & 1)) {
                // Rows and picks change together, so picks[i] still names the flips whose combined
                // effect is rows[i].
                rows[i] ^= rows[rank];
                picks[i] ^= picks[rank];
            }
        pivotOf[rank++] = col;
    }
    // Each reduced row is now one CRC bit alone, made by the inputs in picks.
    uint32_t chosen = 0;
    // XOR and not OR: an input bit picked by two rows is flipped twice and cancels out.
    for (unsigned r = 0; r < rank; ++r)
        if ((want >> pivotOf[r]) & 1) chosen ^= picks[r];
    for (unsigned bit = 0; bit < 32; ++bit)
        if ((chosen >> bit) & 1) code[size - 4 + bit / 8] ^= uint8_t(1u << (bit % 8));
    return code;
}

Bytes singleMemberArchive(const std::string& name, const Bytes& packed, uint32_t unpackedSize,
                          uint32_t crc) {
    Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    auto push16 = [&](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto push32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // Fills in the two bytes left as 0 at start with the low half of the CRC-32 of what follows
    // them. It runs to the end of b, so it must be called once the header is complete and before
    // packed data is appended.
    auto seal = [&](size_t start) {
        const uint32_t c = uint32_t(crc32(0, b.data() + start + 2, uInt(b.size() - start - 2)));
        b[start] = uint8_t(c);
        b[start + 1] = uint8_t(c >> 8);
    };
    size_t start = b.size();
    push16(0);
    b.push_back(0x73);
    push16(0);
    // Header sizes include the checksum field: 2 + 1 + 2 + 2 + 2 + 4 = 13 here. A field added to a
    // header must be added to its size as well.
    push16(13);
    push16(0);
    push32(0);
    seal(start);

    start = b.size();
    push16(0);
    b.push_back(0x74);
    push16(0x8000 | 0x00C0);  // 4 MiB dictionary
    push16(uint32_t(32 + name.size()));
    // The packed size follows the common header fields, where a reader finds how many bytes to
    // skip to reach the next header.
    push32(uint32_t(packed.size()));
    push32(unpackedSize);
    b.push_back(2);  // Windows
    push32(crc);
    push32(0x5A8E3C21);
    b.push_back(29);
    b.push_back(0x33);
    push16(uint32_t(name.size()));
    push32(0x20);
    b.insert(b.end(), name.begin(), name.end());
    seal(start);
    b.insert(b.end(), packed.begin(), packed.end());

    start = b.size();
    push16(0);
    b.push_back(0x7B);
    push16(0x4000);
    push16(7);
    seal(start);
    return b;
}

}  // namespace rar29writer

// The encoder's half of PPMd variant H over the library's model: the same
// walk through the contexts as the decoder, with the symbol known. The
// carry-less range coder's normalisation mirrors the decoder's.
namespace rar {

// Codes bytes with a range coder while changing the borrowed model in place. The model must be
// started beforehand, outlive the encoder and serve this one stream only, as its state depends on
// each symbol coded so far.
class PpmdEncoder {
    using Bytes = std::vector<uint8_t>;

public:
    explicit PpmdEncoder(PpmdModel& m) : m_(m) {}

    void encode(uint8_t symbol) {
        PpmdModel& p = m_;
        using State = PpmdModel::State;
        using Context = PpmdModel::Context;
        // A symbol counts as masked when its charMask_ entry equals escCount_, so raising the
        // counter unmasks them all at once. When it wraps to 0, old marks could match again and
        // the table is cleared.
        if (++p.escCount_ == 0) {
            std::memset(p.charMask_, 0, sizeof p.charMask_);
            p.escCount_ = 1;
        }
        Context* mc = p.ctx(p.minContext_);
        if (mc->numStats != 1) {
            State* s = p.state(mc->stats);
            const uint32_t summ = mc->summFreq;
            if (s->symbol == symbol) {
                // The interval is coded from the counts before they are raised, since a decoder
                // knows only those at this point.
                code(0, s->freq, summ);
                p.foundState_ = p.ref(s);
                p.prevSuccess_ = 2u * s->freq > summ;
                p.runLength_ += int(p.prevSuccess_);
                mc->summFreq = uint16_t(mc->summFreq + 4);
                s->freq = uint8_t(s->freq + 4);
                if (s->freq > 124) p.rescale();
                p.nextContext();
                return;
            }
            p.prevSuccess_ = 0;
            uint32_t hiCnt = s->freq;
            for (unsigned i = 1; i < mc->numStats; ++i) {
                ++s;
                if (s->symbol == symbol) {
                    code(hiCnt, s->freq, summ);
                    s->freq = uint8_t(s->freq + 4);
                    mc->summFreq = uint16_t(mc->summFreq + 4);
                    p.foundState_ = p.ref(s);
                    if (s[0].freq > s[-1].freq) {
                        State tmp = s[0];
                        s[0] = s[-1];
                        s[-1] = tmp;
                        p.foundState_ = p.ref(s - 1);
                        // Only a state that has moved up is checked: one left in place is no
                        // larger than its left neighbour. After rescale the local pointers are not
                        // used again, only foundState_.
                        if (s[-1].freq > 124) p.rescale();
                    }
                    p.nextContext();
                    return;
                }
                hiCnt += s->freq;
            }
            // foundState_ still points at the previous symbol here, which is the one the flag
            // describes.
            p.hiBitsFlag_ = hb2flag(p.state(p.foundState_)->symbol);
            // The escape takes what summFreq holds beyond the sum of the symbol counts.
            code(hiCnt, summ - hiCnt, summ);
            for (unsigned k = 0; k < mc->numStats; ++k)
                p.charMask_[p.state(mc->stats)[k].symbol] = p.escCount_;
        } else {
            State* s = mc->oneState();
            p.hiBitsFlag_ = hb2flag(p.state(p.foundState_)->symbol);
            // The parts of the second index are 0 or 1, an even number up to 6, then 0 or 8, 0 or
            // 16 and 0 or 32. They never overlap, which gives 64 distinct cases.
            uint16_t& prob =
                p.binSumm_[s->freq - 1][p.prevSuccess_ + ns2bs(p.ctx(mc->suffix)->numStats - 1) +
                                        p.hiBitsFlag_ + 2 * hb2flag(s->symbol) +
                                        (p.runLength_ < 0 ? 32 : 0)];
            const uint32_t pr = prob;
            // The total is fixed at 1 << 14, so a shift replaces the division and codeScaled is
            // called directly.
            range_ >>= 14;
            if (s->symbol == symbol) {
                codeScaled(0, pr);
                // Moves the estimate by about 1/128 of its distance: 8192 becomes 8256 on a hit
                // and 8128 on a miss. Rises stop at 16352 and falls at 95, so both outcomes keep a
                // share of the range.
                prob = uint16_t(pr + 128 - ((pr + 32) >> 7));
                p.foundState_ = p.ref(s);
                if (s->freq < 128) ++s->freq;
                p.prevSuccess_ = 1;
                ++p.runLength_;
                p.nextContext();
                return;
            }
            codeScaled(pr, (1u << 14) - pr);
            prob = uint16_t(pr - ((pr + 32) >> 7));
            static const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
            p.initEsc_ = kExpEscape[prob >> 10];
            p.charMask_[s->symbol] = p.escCount_;
            p.prevSuccess_ = 0;
        }
        for (;;) {
            const unsigned numMasked = p.ctx(p.minContext_)->numStats;
            do {
                // A shorter context with as many symbols as are masked offers nothing new, so it
                // is passed over without coding anything.
                ++p.orderFall_;
                p.minContext_ = p.ctx(p.minContext_)->suffix;
            } while (p.ctx(p.minContext_)->numStats == numMasked);
            mc = p.ctx(p.minContext_);
            State* ps[256];
            unsigned got = 0;
            uint32_t hiCnt = 0, below = 0;
            int at = -1;
            State* st = p.state(mc->stats);
            for (unsigned k = 0; k < mc->numStats; ++k) {
                if (p.charMask_[st[k].symbol] == p.escCount_) continue;
                if (st[k].symbol == symbol) {
                    at = int(got);
                    below = hiCnt;
                }
                hiCnt += st[k].freq;
                ps[got++] = st + k;
            }
            uint32_t freqSum = 0;
            PpmdModel::See* see = p.makeEscFreq(numMasked, freqSum);
            // freqSum comes back as the escape estimate and becomes the total here. With unmasked
            // counts 3 and 5 and an estimate of 2, the second symbol is coded as (3, 5, 10) and an
            // escape as (8, 2, 10).
            freqSum += hiCnt;
            if (at >= 0) {
                State* s = ps[at];
                code(below, s->freq, freqSum);
                p.updateSee(see);
                p.foundState_ = p.ref(s);
                mc->summFreq = uint16_t(mc->summFreq + 4);
                s->freq = uint8_t(s->freq + 4);
                if (s->freq > 124) p.rescale();
                p.runLength_ = p.initRL_;
                // A symbol reached through an escape goes through updateModel, while direct hits
                // above only need nextContext.
                p.updateModel();
                return;
            }
            code(hiCnt, freqSum - hiCnt, freqSum);
            see->summ = uint16_t(see->summ + freqSum);
            // These symbols are now ruled out as well, so the next shorter context leaves them out
            // of its counts.
            for (unsigned k = 0; k < got; ++k) p.charMask_[ps[k]->symbol] = p.escCount_;
        }
    }

    // Sends the 32 bits of low_, enough for a decoder to settle the last interval. low_ is used
    // up, so nothing may be encoded afterwards.
    Bytes finish() {
        for (int i = 0; i < 4; ++i) {
            out_.push_back(uint8_t(low_ >> 24));
            low_ <<= 8;
        }
        return out_;
    }

private:
    static unsigned hb2flag(unsigned c) { return c < 0x40 ? 0 : 8; }
    static unsigned ns2bs(unsigned n) { return n == 0 ? 0 : n == 1 ? 2 : n < 11 ? 4 : 6; }

    void code(uint32_t start, uint32_t size, uint32_t total) {
        range_ /= total;
        codeScaled(start, size);
    }
    void codeScaled(uint32_t start, uint32_t size) {
        low_ += start * range_;
        range_ *= size;
        // A byte is sent once low_ and low_ + range_ agree in their top byte. If they differ while
        // the range is small, it is cut at the next 1 << 15 boundary: low 0x12FFF000 with range
        // 0x2000 is cut to 0x1000, and 0x12 can go out. No carry can then reach a sent byte, and
        // the range is at least 1 << 15 on return.
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
                if (range_ >= (1u << 15)) return;
                range_ = (0u - low_) & ((1u << 15) - 1);
            }
            out_.push_back(uint8_t(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    PpmdModel& m_;
    uint32_t low_ = 0, range_ = 0xFFFFFFFFu;
    Bytes out_;
};

}  // namespace rar

namespace rar29writer {

// Returns nothing if the model cannot be started. The byte esc introduces commands, so in the data
// it is sent as esc, 1; the pair esc, 2 ends the stream.
Bytes compressPpmd(const Bytes& data, unsigned order, unsigned memoryMiB, uint8_t esc) {
    rar::PpmdModel model;
    if (!model.start(memoryMiB << 20, order)) return {};
    rar::PpmdEncoder enc(model);
    for (uint8_t b : data) {
        enc.encode(b);
        if (b == esc) enc.encode(1);
    }
    enc.encode(esc);
    enc.encode(2);
    Bytes body = enc.finish();
    // Order and memory are stored less one: order 6 with 25 MiB gives 0xE5 and 24. They must be
    // the values the model was started with, or a decoder's model would differ.
    Bytes out{uint8_t(0x80 | 0x40 | 0x20 | (order - 1)), uint8_t(memoryMiB - 1), esc};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace rar29writer
