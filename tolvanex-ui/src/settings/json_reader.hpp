#pragma once
// A JSON (RFC 8259) reader over bytes in memory, read from the front, keeping nothing of its own:
// the caller takes each value as it expects it. Every method returns false (or none) on the first
// violation and notes why and where; the caller then refuses the document as a whole. `take`,
// `literal` and `next_value` only look: they note nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex {

class JsonReader {
public:
    explicit JsonReader(std::string_view in) : in_(in) {}

    // Space, tab, line feed and carriage return; a byte-order mark is none of them.
    void skip_space();
    bool at_end() const { return pos_ == in_.size(); }
    // Takes `c` after white space, when it is there.
    bool take(char c);
    // The next value's first character, after white space; NUL at the end.
    char next_value();

    bool literal(std::string_view word);
    std::optional<bool> boolean();
    // A string's value, UTF-8, into `out` (when given). Raw control characters, bad UTF-8 and
    // escapes of an unpaired surrogate are refused.
    bool string(std::string* out);
    // A member's name and its colon.
    bool member_name(std::string* name);

    // Any number as the nearest float, rounded once from the digits as written; beyond the float
    // range it is infinite, below it zero (with the number's sign).
    std::optional<float> float_number();
    // A non-negative integer without fraction or exponent that fits in 64 bits; "-0" is 0.
    std::optional<std::uint64_t> unsigned_integer();

    // Any well-formed value, however deep, kept nowhere; its memory is one byte per open level.
    bool skip_value();

    // Notes `reason` at the current place unless a violation was noted already; false.
    bool fail(std::string_view reason);
    // The first violation noted: "line {l}, column {c}: {reason}", counting characters from 1;
    // empty while there was none.
    std::string failure() const;

private:
    struct Number {
        std::string_view text;
        bool negative = false;
        bool integer = true;  // no fraction, no exponent
    };
    std::optional<Number> number();
    bool digits();
    bool scalar();
    std::optional<std::uint32_t> hex4();
    bool escape(std::string* out);

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string reason_;
    std::size_t failed_at_ = 0;
};

}  // namespace tolvanex
