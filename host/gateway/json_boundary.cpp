/*
 * Finds where the first JSON value in a stream ends, without building it, however the stream is
 * cut into pieces. Each call of feed carries on from the state, depth and offset the last one
 * left, and hands the bytes that can matter to step, which passes those of a top-level number on
 * to stepNumber. All of them end the search through stop. When the input is over, finish must be
 * called, since a bare number has no closing byte of its own.
 */
#include "gateway/json.hpp"

namespace mirt::json {

namespace {

using Byte = unsigned char;

bool isSpace(Byte c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(Byte c) { return c >= '0' && c <= '9'; }

// Bytes that matter inside an array or object outside strings, and inside strings.
constexpr auto nestedTable = [] {
    struct Table {
        bool at[256] = {};
    } t;
    for (Byte c : {'"', '[', '{', ']', '}'}) t.at[c] = true;
    return t;
}();
constexpr auto stringTable = [] {
    struct Table {
        bool at[256] = {};
    } t;
    for (int c = 0; c < 0x20; ++c) t.at[c] = true;
    t.at['"'] = t.at['\\'] = true;
    return t;
}();

}  // namespace

bool Boundary::feed(std::string_view bytes) {
    const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = p + bytes.size();
    while (p < end && !done()) {
        // Runs of bytes that change nothing are passed over in tight loops.
        const Byte* from = p;
        if (state_ == State::nested)
            while (p < end && !nestedTable.at[*p]) ++p;
        else if (state_ == State::string)
            while (p < end && !stringTable.at[*p]) ++p;
        // Must come before step, which takes offset_ as the index of its byte. For `["ab"]` the
        // skip over ab moves it from 2 to 4, the closing quote.
        offset_ += static_cast<std::size_t>(p - from);
        if (p == end) break;
        step(*p++);
        ++offset_;
    }
    return done();
}

// After "12" feed still returns false, as more digits could follow; finish then completes it with
// end 2. "1." or an open array becomes malformed.
bool Boundary::finish() {
    if (done()) return true;
    switch (state_) {
    case State::zero:
    case State::integer:
    case State::fraction:
    case State::power:
        stop(State::complete, offset_);
        break;
    default:
        stop(State::malformed, offset_);  // nothing, or a value cut off
        break;
    }
    return true;
}

// `end` counts from the first byte ever fed, leading white space included, and lies one past the
// last byte taken.
void Boundary::stop(State state, std::size_t end) {
    state_ = state;
    end_ = end;
}

// Takes the byte at offset_.
void Boundary::step(Byte c) {
    switch (state_) {
    case State::before:
        if (isSpace(c)) return;
        if (c == '[' || c == '{') {
            depth_ = 1;
            state_ = State::nested;
        } else if (c == '"') {
            state_ = State::string;
        } else if (c == 't' || c == 'f' || c == 'n') {
            // Holds the letters still expected, so a word split between two feeds resumes where it
            // stopped.
            literal_ = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
            state_ = State::literal;
        } else if (c == '-') {
            state_ = State::minus;
        } else if (c == '0') {
            state_ = State::zero;
        } else if (isDigit(c)) {
            state_ = State::integer;
        } else {
            stop(State::malformed, offset_ + 1);
        }
        return;
    // feed lets only bytes of nestedTable through, so what is neither a quote nor an opening
    // bracket must close one. A byte added to that table needs its own branch here.
    case State::nested:
        if (c == '"') {
            state_ = State::string;
        } else if (c == '[' || c == '{') {
            if (++depth_ > maxDepth) stop(State::malformed, offset_ + 1);
        } else if (--depth_ == 0) {  // a closing bracket
            stop(State::complete, offset_ + 1);
        }
        return;
    case State::string:
        if (c == '\\') {
            state_ = State::escape;
        } else if (c == '"') {
            // Depth 0 means that the string is itself the whole value, not part of a container.
            if (depth_ == 0)
                stop(State::complete, offset_ + 1);
            else
                state_ = State::nested;
        } else {
            stop(State::malformed, offset_ + 1);  // a raw control character
        }
        return;
    case State::escape:
        state_ = State::string;
        return;
    case State::literal:
        if (c != static_cast<Byte>(literal_.front())) {
            stop(State::malformed, offset_ + 1);
            return;
        }
        literal_.remove_prefix(1);
        if (literal_.empty()) stop(State::complete, offset_ + 1);
        return;
    default:
        stepNumber(c);
        return;
    }
}

// A number at the top: it ends before the first byte that cannot continue it, or is malformed
// when it stops where it cannot end (after "-", ".", "e" or the exponent's sign).
void Boundary::stepNumber(Byte c) {
    State next = State::malformed;
    switch (state_) {
    case State::minus:
        next = c == '0' ? State::zero : isDigit(c) ? State::integer : State::malformed;
        break;
    case State::zero:
    case State::integer:
        // Only `integer` takes more digits: "01" completes after the 0, with end 1.
        if (state_ == State::integer && isDigit(c)) next = State::integer;
        else if (c == '.') next = State::point;
        else if (c == 'e' || c == 'E') next = State::exponent;
        else next = State::complete;
        break;
    case State::point:
    case State::fraction:
        if (isDigit(c)) next = State::fraction;
        else if (state_ == State::point) next = State::malformed;
        else if (c == 'e' || c == 'E') next = State::exponent;
        else next = State::complete;
        break;
    case State::exponent:
        next = c == '+' || c == '-' ? State::sign : isDigit(c) ? State::power : State::malformed;
        break;
    case State::sign:
    case State::power:
        next = isDigit(c) ? State::power : state_ == State::power ? State::complete : State::malformed;
        break;
    default:
        break;
    }
    // For "-5," the states run minus, integer, complete, and the end is 2, before the comma.
    if (next == State::complete)
        stop(State::complete, offset_);  // this byte is not part of the number
    else if (next == State::malformed)
        stop(State::malformed, offset_ + 1);
    else
        state_ = next;
}

}  // namespace mirt::json
