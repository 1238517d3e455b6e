// Window, match copy and output shared by both methods.
#include <cstdlib>
#include <cstring>

#include "unpack.h"

namespace rar {

Unpacker::~Unpacker() { std::free(window_); }

bool Unpacker::init() {
    if (!window_) window_ = static_cast<uint8_t*>(std::malloc(kWindowSize));
    reset();
    return window_ != nullptr;
}

void Unpacker::reset() {
    state_ = State{};
    init15();
}

void Unpacker::startMember(uint32_t size, uint8_t* out) {
    out_ = out;
    memberSize_ = size;
    memberPos_ = 0;
    flushPos_ = 0;
}

Status Unpacker::finishMember(const BitInput& in) {
    flush();
    state_.groupProduced += memberPos_;
    if (in.overrun() || in.failed()) return Status::BadData;
    return memberPos_ == memberSize_ ? Status::Ok : Status::BadData;
}

// A match may overlap its own output (distance < length repeats a pattern). It
// may not reach before the first byte of the solid group, and it is cut at the
// member's size so that no more than that is ever produced.
bool Unpacker::copyMatch(uint32_t dist, uint32_t length) {
    if (dist == 0 || dist > kWindowSize || dist > state_.groupProduced + memberPos_) return false;
    uint32_t room = memberSize_ - memberPos_;
    if (length > room) length = room;
    uint32_t dst = state_.winPos;
    uint32_t src = (dst - dist) & kWindowMask;
    if (dist >= length && src + length <= kWindowSize && dst + length <= kWindowSize) {
        std::memcpy(window_ + dst, window_ + src, length);
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            window_[dst] = window_[src];
            dst = (dst + 1) & kWindowMask;
            src = (src + 1) & kWindowMask;
        }
    }
    state_.winPos = (state_.winPos + length) & kWindowMask;
    memberPos_ += length;
    return true;
}

// Copies the bytes produced since the last flush from the window to the output.
void Unpacker::flush() {
    uint32_t pending = memberPos_ - flushPos_;
    if (out_ && pending) {
        uint32_t start = (state_.winPos - pending) & kWindowMask;
        uint32_t first = kWindowSize - start;
        if (first > pending) first = pending;
        std::memcpy(out_ + flushPos_, window_ + start, first);
        if (pending > first) std::memcpy(out_ + flushPos_ + first, window_, pending - first);
    }
    flushPos_ = memberPos_;
}

}  // namespace rar
