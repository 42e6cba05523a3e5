/*
 * A JSON reader that walks a text held in `in_` with one cursor, `pos_`. Each method first skips
 * whitespace, then consumes a single token or value, returning false or an empty optional when the
 * text does not fit. The first failure's reason and position are kept by `fail`, and `failure`
 * later turns them into a line and column. Strings are checked as UTF-8 and their escapes decoded,
 * surrogate pairs included. Numbers are checked against the JSON grammar before conversion, and
 * `skip_value` steps over whole nested values without recursion.
 */
#include "settings/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "common/text_format.hpp"

namespace tolvanex {

namespace {

// Encodes one code point as one to four bytes; for example 0xE9 is below 0x800, so it becomes 0xC3
// (0xC0 | 0xE9 >> 6) and 0xA9 (0x80 | 0xE9 & 0x3F). Its only caller, `escape`, never passes a
// surrogate, and its largest value is 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence of two to four bytes at the front; 0 when there
// is none (a stray or missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Callers pass only a non-empty view whose first byte is 0x80 or above, so reading byte 0
    // needs no size check.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // A narrower second-byte range is what rules out the rest: at least 0xA0 after 0xE0 and 0x90
    // after 0xF0 exclude overlong forms, at most 0x9F after 0xED excludes surrogates, and at most
    // 0x8F after 0xF4 stops at U+10FFFF. Leads 0xC0, 0xC1 and 0xF5 or above fail outright.
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is checked before any byte past the lead is read, so a sequence cut off by the end
    // of the text fails instead of reading beyond it.
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// The decimal exponent of a number's first significant digit (saturated on absurd exponents):
// enough to tell a number too large for a float from one too small.
long long magnitude(std::string_view text) {
    // Only text that `number` accepted arrives here, so whatever follows the digits can only be an
    // exponent. For example, "123.4" gives 2, and "0.00012e3" gives -4 from the fraction plus 3,
    // which is -1. All-zero digits count as 0.
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t whole_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::string_view whole = text.substr(whole_start, i - whole_start);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        fraction = text.substr(start, i - start);
    }
    long long first = 0;
    if (const auto k = whole.find_first_not_of('0'); k != std::string_view::npos) {
        first = static_cast<long long>(whole.size() - 1 - k);
    } else if (const auto j = fraction.find_first_not_of('0'); j != std::string_view::npos) {
        first = -static_cast<long long>(j + 1);
    }
    long long exponent = 0;
    if (i < text.size()) {
        ++i;  // the 'e'
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        // Capping at one billion keeps the next multiplication by ten far inside the range of long
        // long, however many exponent digits are written.
        for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return first + exponent;
}

}  // namespace

// Only JSON's four whitespace characters are skipped; a form feed or a non-breaking space stops
// here.
void JsonReader::skip_space() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
        ++pos_;
    }
}

bool JsonReader::take(char c) {
    skip_space();
    if (pos_ < in_.size() && in_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

char JsonReader::next_value() {
    skip_space();
    // Returning '\0' at the end lets callers treat the end of the text like any character that
    // cannot start a value.
    return pos_ < in_.size() ? in_[pos_] : '\0';
}

bool JsonReader::literal(std::string_view word) {
    skip_space();
    // `substr` is clamped at the end of the input, so a word cut short by the end of the text just
    // fails to match.
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

std::optional<bool> JsonReader::boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    fail("expected true or false");
    return std::nullopt;
}

// A null `out` means the string is only checked, as `skip_value` does. Non-ASCII bytes are copied
// unchanged once the whole sequence is valid.
bool JsonReader::string(std::string* out) {
    if (!take('"')) return fail("expected a string");
    for (;;) {
        if (pos_ >= in_.size()) return fail("a string without its closing quotation mark");
        const auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) return fail("a control character in a string");
        if (c == '\\') {
            if (!escape(out)) return false;
        } else if (c < 0x80) {
            if (out) out->push_back(static_cast<char>(c));
            ++pos_;
        } else {
            const std::size_t length = utf8_sequence(in_.substr(pos_));
            if (length == 0) return fail("a string that is not valid UTF-8");
            if (out) out->append(in_.substr(pos_, length));
            pos_ += length;
        }
    }
}

bool JsonReader::member_name(std::string* name) {
    // Peeking first makes the message name a member name rather than a string in general.
    if (next_value() != '"') return fail("expected a member name");
    return string(name) && (take(':') || fail("expected ':' after a member name"));
}

// A leading zero is taken alone, so in "01" the '1' is left for the caller to trip over. A decimal
// point or an exponent must be followed by at least one digit, and either one makes the number not
// an integer. The text kept includes the sign.
std::optional<JsonReader::Number> JsonReader::number() {
    skip_space();
    const std::size_t start = pos_;
    const auto peek = [&] { return pos_ < in_.size() ? in_[pos_] : '\0'; };
    Number n;
    if (peek() == '-') {
        n.negative = true;
        ++pos_;
    }
    if (peek() == '0') {
        ++pos_;
    } else if (!digits()) {
        fail(n.negative ? "a number without digits" : "expected a number");
        return std::nullopt;
    }
    if (peek() == '.') {
        ++pos_;
        n.integer = false;
        if (!digits()) {
            fail("a number without digits after its decimal point");
            return std::nullopt;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        n.integer = false;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (!digits()) {
            fail("a number without digits in its exponent");
            return std::nullopt;
        }
    }
    n.text = in_.substr(start, pos_ - start);
    return n;
}

std::optional<float> JsonReader::float_number() {
    const auto n = number();
    if (!n) return std::nullopt;
    float value = 0;
    const auto [end, error] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // `from_chars` reports overflow and underflow alike, so the number's own size decides:
        // "1e39" has magnitude 39 and gives infinity, while "1e-50" gives zero. Either way the
        // written sign is kept.
        const float size = magnitude(n->text) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return n->negative ? -size : size;
    }
    if (error != std::errc{} || end != n->text.data() + n->text.size()) {
        fail("a number that cannot be read");
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> JsonReader::unsigned_integer() {
    skip_space();
    const std::size_t start = pos_;
    const auto n = number();
    if (!n) return std::nullopt;
    // Going back to `start` makes the failure point at the beginning of the number, not past it.
    const auto refuse = [&](std::string_view reason) -> std::optional<std::uint64_t> {
        pos_ = start;
        fail(reason);
        return std::nullopt;
    };
    const std::string_view digits = n->text;
    // "-0" is the only negative text allowed, and it reads as 0; "1.0" and "1e2" are refused
    // because they are not integers.
    if (!n->integer || (n->negative && digits != "-0")) return refuse("expected a whole number of 0 or more");
    if (n->negative) return 0;
    std::uint64_t value = 0;
    // Values above 18446744073709551615 overflow here and are refused as well.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return refuse("a whole number beyond 64 bits");
    return value;
}

// The open containers are a stack of their closing characters: one byte per level, never a call
// per level.
bool JsonReader::skip_value() {
    std::vector<char> open;
    for (;;) {
        const char c = next_value();
        if (c == '{' || c == '[') {
            ++pos_;
            const char closer = c == '{' ? '}' : ']';
            // An empty "{}" or "[]" closes at once and falls through to the step after a value.
            // Otherwise the closer is stacked, and an object must start with a member name before
            // its first value.
            if (!take(closer)) {
                open.push_back(closer);
                if (closer == '}' && !member_name(nullptr)) return false;
                continue;
            }
        } else if (!scalar()) {
            return false;
        }
        // After a value: close what ends here, then the next element or member.
        for (;;) {
            if (open.empty()) return true;
            if (take(',')) {
                if (open.back() == '}' && !member_name(nullptr)) return false;
                break;
            }
            if (!take(open.back())) return fail(open.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
            open.pop_back();
        }
    }
}

bool JsonReader::digits() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    // True only if at least one digit was consumed.
    return pos_ > start;
}

bool JsonReader::scalar() {
    const char c = next_value();
    switch (c) {
        case '"': return string(nullptr);
        case 't': return literal("true") || fail("expected a value");
        case 'f': return literal("false") || fail("expected a value");
        case 'n': return literal("null") || fail("expected a value");
        default:
            if (c != '-' && (c < '0' || c > '9')) return fail("expected a value");
            return number().has_value();
    }
}

// The remaining length is checked before reading. The read must then use exactly four characters,
// so "12G4" fails because it stops after "12".
std::optional<std::uint32_t> JsonReader::hex4() {
    if (in_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(in_.data() + pos_, in_.data() + pos_ + 4, value, 16);
    if (error != std::errc{} || end != in_.data() + pos_ + 4) return std::nullopt;
    pos_ += 4;
    return value;
}

bool JsonReader::escape(std::string* out) {
    const std::size_t start = pos_;
    // Refusing moves the cursor back to the backslash, so the failure points at the start of the
    // escape.
    const auto refuse = [&](std::string_view reason) {
        pos_ = start;
        return fail(reason);
    };
    ++pos_;  // the backslash
    // A backslash as the last byte fails at the end of the input, without going back.
    if (pos_ >= in_.size()) return fail("a string without its closing quotation mark");
    const char c = in_[pos_++];
    char plain = 0;
    switch (c) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return refuse("an unknown escape in a string");
    }
    if (c != 'u') {
        if (out) out->push_back(plain);
        return true;
    }
    // Values of hex4 fit in 16 bits, so the sums below stay small.
    auto unit = hex4();
    if (!unit) return refuse("an escape without four hexadecimal digits");
    std::uint32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return refuse("an escape of an unpaired surrogate");  // a low one alone
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (in_.substr(pos_, 2) != "\\u") return refuse("an escape of an unpaired surrogate");
        pos_ += 2;
        const auto low = hex4();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return refuse("an escape of an unpaired surrogate");
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8(*out, code);
    return true;
}

bool JsonReader::fail(std::string_view reason) {
    // Only the first reason is kept, so later failures further up the call chain cannot hide the
    // real one. It always returns false, so callers can write `return fail(...)`.
    if (reason_.empty()) {
        reason_ = reason;
        failed_at_ = std::min(pos_, in_.size());
    }
    return false;
}

std::string JsonReader::failure() const {
    // An empty result means no failure was recorded.
    if (reason_.empty()) return {};
    const std::string_view before = in_.substr(0, failed_at_);
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    // Characters, not bytes: continuation bytes of UTF-8 do not count.
    const auto column = 1 + std::count_if(before.begin() + static_cast<std::ptrdiff_t>(line_start), before.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return format_text("line {}, column {}: {}", static_cast<long long>(line), static_cast<long long>(column), reason_);
}

}  // namespace tolvanex
