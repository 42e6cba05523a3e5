/*
 * Reads settings.json with a hand-written JSON reader. One Reader walks the bytes with a single
 * forward position. The record functions above it (read_record, then read_resume, read_window,
 * read_shortcuts and read_settings) pull each known member straight into a Settings value, and
 * skip_value passes over unknown members using one byte per open container. Each step returns
 * false or an empty optional on its first error, and every caller passes that up. So
 * parse_settings gives nothing on any fault, including bytes left after the top-level value.
 */
#include "settings_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace tolvanex {

namespace fs = std::filesystem;

namespace {

// JSON (RFC 8259) over the bytes, read from the front. Every method returns false on the first
// violation; the document as a whole is then refused.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    // Only the four white-space characters JSON allows are skipped; any other byte, a byte-order
    // mark included, is left for the value readers to refuse.
    void skip_space() {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool at_end() const { return pos_ == in_.size(); }
    // Gives NUL past the end, which matches none of the characters the callers look for, so they
    // need no separate bounds test.
    char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }
    // Skips white space first, so callers never skip it themselves before a structural character;
    // on a mismatch pos_ stays just after the skipped space.
    bool take(char c) {
        skip_space();
        if (pos_ < in_.size() && in_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The next value's first character, after white space.
    char next_value() {
        skip_space();
        return peek();
    }

    // Compares exact bytes only; substr shortens at the end, so a truncated word fails. The byte
    // after the word is not checked, so "truex" takes "true" and the caller then fails at the 'x'.
    bool literal(std::string_view word) {
        skip_space();
        if (in_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    std::optional<bool> boolean() {
        if (literal("true")) return true;
        if (literal("false")) return false;
        return std::nullopt;
    }

    // A string's value into `out` (when given).
    bool string(std::string* out) {
        // With out null the text is only checked, which is how scalar and skip_value pass over
        // strings without keeping them.
        if (!take('"')) return false;
        for (;;) {
            if (pos_ >= in_.size()) return false;
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw control characters must be escaped in JSON, so one here refuses the document.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c < 0x80) {
                if (out) out->push_back(static_cast<char>(c));
                ++pos_;
            } else {
                // Multi-byte UTF-8 is checked and copied unchanged; a malformed sequence refuses
                // the string rather than being replaced.
                const std::size_t length = utf8_sequence(in_.substr(pos_));
                if (length == 0) return false;
                if (out) out->append(in_.substr(pos_, length));
                pos_ += length;
            }
        }
    }

    // The number's text as written, a view into the input for from_chars; negative and integer let
    // read_index refuse forms without reading the text again.
    struct Number {
        std::string_view text;
        bool negative = false;
        bool integer = true;  // no fraction, no exponent
    };
    // Follows the JSON grammar: no leading '+', at least one digit after '.' and after the
    // exponent sign. For "01" only "0" is taken, and the caller then fails at the '1'.
    std::optional<Number> number() {
        skip_space();
        const std::size_t start = pos_;
        Number n;
        if (peek() == '-') {
            n.negative = true;
            ++pos_;
        }
        // A leading zero ends the integer part, so "-0.5" takes '-', then '0', then the fraction.
        if (peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            return std::nullopt;
        }
        if (peek() == '.') {
            ++pos_;
            n.integer = false;
            if (!digits()) return std::nullopt;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            n.integer = false;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digits()) return std::nullopt;
        }
        n.text = in_.substr(start, pos_ - start);
        return n;
    }

    // Any well-formed value, however deep, kept nowhere. The open containers are a stack of their
    // closing characters: one byte per level, never a call per level.
    bool skip_value() {
        std::vector<char> open;
        for (;;) {
            const char c = next_value();
            // An empty container closes at once and counts as a finished value. Otherwise its
            // closer is pushed and, for an object, the first name and colon are read before its
            // value.
            if (c == '{' || c == '[') {
                ++pos_;
                const char closer = c == '{' ? '}' : ']';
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
                // A comma keeps the innermost container open. In an object a name must follow, so
                // a trailing comma before '}' is refused; in an array the next pass fails on ']'
                // as a number.
                if (take(',')) {
                    if (open.back() == '}' && !member_name(nullptr)) return false;
                    break;
                }
                // For {"a":[1]} the stack is '}' then ']' after the 1. No comma follows, so ']'
                // and then '}' are taken and popped, and the empty stack ends the value.
                if (!take(open.back())) return false;
                open.pop_back();
            }
        }
    }

    // A member's name and its colon.
    bool member_name(std::string* name) { return string(name) && take(':'); }

private:
    // At least one ASCII digit, with no limit on the count; range is judged later by from_chars.
    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    // Chosen by the first character; anything else is tried as a number, which also fails on the
    // NUL peek gives at the end.
    bool scalar() {
        switch (next_value()) {
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number().has_value();
        }
    }

    // Exactly four hex digits in either case. The size check keeps from_chars inside the input,
    // and the end check refuses a short run such as "12G4".
    std::optional<std::uint32_t> hex4() {
        if (in_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(in_.data() + pos_, in_.data() + pos_ + 4, value, 16);
        if (error != std::errc{} || end != in_.data() + pos_ + 4) return std::nullopt;
        pos_ += 4;
        return value;
    }

    bool escape(std::string* out) {
        ++pos_;  // the backslash
        if (pos_ >= in_.size()) return false;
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
            default: return false;
        }
        if (c != 'u') {
            if (out) out->push_back(plain);
            return true;
        }
        // Values of hex4 fit in 16 bits, so the sums below stay small.
        auto unit = hex4();
        if (!unit) return false;
        std::uint32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (in_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (out) append_utf8(*out, code);
        return true;
    }

    // Encodes one code point as one to four bytes. For example, 0xE9 becomes 0xC3 (0xC0 | 3) then
    // 0xA9 (0x80 | 0x29). escape passes no lone surrogate and nothing above 0x10FFFF.
    static void append_utf8(std::string& out, std::uint32_t code) {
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
    static std::size_t utf8_sequence(std::string_view s) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
        const unsigned char lead = byte(0);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        // Leads C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would
            // encode a surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After F0 a second byte below 90 is overlong; after F4 one above 8F is past U+10FFFF;
            // leads from F5 up fall to the refusal below.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        // The size test runs first, so byte(i) never reads past the view.
        if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
        for (std::size_t i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
        }
        return length;
    }

    // A view into the caller's bytes, which must outlive the Reader; pos_ only ever moves forward.
    std::string_view in_;
    std::size_t pos_ = 0;
};

// A record's members, in object form (matched by exact name, others skipped, a known name twice
// refused) or array form (in declared order, no more than the record has). `member` reads the
// value of the member at its declared position. The positions seen are set in `seen`.
template <class ReadMember>
bool read_record(Reader& in, std::span<const std::string_view> names, std::uint32_t& seen, ReadMember member) {
    // seen is reset here, so callers need not clear it; one bit per name allows at most 32 names.
    seen = 0;
    // In array form the i-th element is the i-th declared member. More elements than names refuse
    // the record; fewer leave the later bits clear.
    if (in.take('[')) {
        if (in.take(']')) return true;
        for (std::size_t i = 0;; ++i) {
            if (i >= names.size() || !member(i)) return false;
            seen |= 1u << i;
            if (in.take(']')) return true;
            if (!in.take(',')) return false;
        }
    }
    if (!in.take('{')) return false;
    if (in.take('}')) return true;
    std::string name;
    for (;;) {
        name.clear();
        if (!in.member_name(&name)) return false;
        // Names are compared after unescaping, since member_name decodes into name.
        const auto known = std::find(names.begin(), names.end(), name);
        if (known == names.end()) {
            // Only known positions are tracked, so an unknown name may repeat.
            if (!in.skip_value()) return false;
        } else {
            const auto i = static_cast<std::size_t>(known - names.begin());
            // A known name met a second time refuses the record.
            if ((seen & (1u << i)) != 0 || !member(i)) return false;
            seen |= 1u << i;
        }
        if (in.take('}')) return true;
        if (!in.take(',')) return false;
    }
}

// For count 4 the mask is 0b1111; any clear bit means a member is absent, and an empty record
// never passes.
bool all_seen(std::uint32_t seen, std::size_t count) { return seen == (1u << count) - 1; }

// The decimal exponent of a number's first significant digit (saturated on absurd exponents):
// enough to tell a number too large for a float from one too small.
long long magnitude(std::string_view text) {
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
    // first is the power of ten of the leading nonzero digit: "123.4" gives 2, "0.005" gives -3,
    // and an all-zero number gives 0.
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
        // Clamped at 10^9 so a very long exponent cannot overflow; the sum with first stays far
        // inside long long.
        for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    return first + exponent;
}

// Any number as the nearest float, rounded once from the digits as written; beyond the float
// range it is infinite, below it zero (with the number's sign).
std::optional<float> read_float(Reader& in) {
    const auto n = in.number();
    if (!n) return std::nullopt;
    float value = 0;
    const auto [end, error] = std::from_chars(n->text.data(), n->text.data() + n->text.size(), value);
    // from_chars reports out-of-range for overflow and underflow alike, and magnitude tells them
    // apart. "1e39" has magnitude 39 and becomes infinity; "1e-50" has -50 and becomes zero; each
    // keeps the sign of the text.
    if (error == std::errc::result_out_of_range) {
        const float size = magnitude(n->text) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return n->negative ? -size : size;
    }
    if (error != std::errc{} || end != n->text.data() + n->text.size()) return std::nullopt;
    return value;
}

// A non-negative integer without fraction or exponent that fits in 64 bits; "-0" is 0.
std::optional<std::uint64_t> read_index(Reader& in) {
    const auto n = in.number();
    // A fraction or exponent refuses the value even when it is whole, as in "1.0" or "1e3".
    if (!n || !n->integer) return std::nullopt;
    std::string_view digits = n->text;
    if (n->negative) {
        if (digits != "-0") return std::nullopt;
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // More than 64 bits makes from_chars report out-of-range, which refuses the value.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::array<float, 2>> read_pair(Reader& in) {
    // Exactly two numbers in brackets; an empty array or a third element fails at read_float or at
    // take(']').
    if (!in.take('[')) return std::nullopt;
    const auto first = read_float(in);
    if (!first || !in.take(',')) return std::nullopt;
    const auto second = read_float(in);
    if (!second || !in.take(']')) return std::nullopt;
    return std::array<float, 2>{*first, *second};
}

// A path names no file when it holds a NUL.
bool names_a_file(const std::string& text) { return text.find('\0') == std::string::npos; }

// The order in each table is the index the member lambdas switch on and, in array form, the
// position in the array; reordering a table changes both.
constexpr std::string_view resume_names[] = {"folder", "photo", "index", "fraction"};
constexpr std::string_view window_names[] = {"position_pixels", "size", "maximized"};
constexpr std::string_view shortcut_names[] = {"key", "ctrl", "shift", "alt"};
constexpr std::string_view settings_names[] = {"last_folder", "resume",       "window",   "thumbnail_size",
                                               "inverted",    "newest_first", "shortcuts"};

// The resume point; a present but empty optional when one of its paths names no file.
std::optional<std::optional<Resume>> read_resume(Reader& in) {
    std::string folder, photo;
    Resume resume;
    std::uint32_t seen = 0;
    // All four members are required, checked after the record is read.
    const bool read = read_record(in, resume_names, seen, [&](std::size_t i) {
        switch (i) {
            case 0: return in.string(&folder);
            case 1: return in.string(&photo);
            case 2: {
                const auto index = read_index(in);
                if (index) resume.index = *index;
                return index.has_value();
            }
            default: {
                const auto fraction = read_float(in);
                if (fraction) resume.fraction = *fraction;
                return fraction.has_value();
            }
        }
    });
    // A missing or malformed member here refuses the whole document, not just the resume point,
    // because read_settings passes the failure up.
    if (!read || !all_seen(seen, std::size(resume_names))) return std::nullopt;
    // A NUL in either path drops only the resume point: the outer optional is present and the
    // inner one empty, and read_settings stores that empty value.
    if (!names_a_file(folder) || !names_a_file(photo)) return std::optional<Resume>{};
    resume.folder = fs::path(std::move(folder));
    resume.photo = fs::path(std::move(photo));
    return std::optional<Resume>{std::move(resume)};
}

std::optional<Window> read_window(Reader& in) {
    Window window;
    std::uint32_t seen = 0;
    // All three members are required.
    const bool read = read_record(in, window_names, seen, [&](std::size_t i) {
        if (i == 2) {
            const auto maximized = in.boolean();
            if (maximized) window.maximized = *maximized;
            return maximized.has_value();
        }
        const auto pair = read_pair(in);
        // Index 0 is position_pixels and 1 is size, following window_names.
        if (pair) (i == 0 ? window.position_pixels : window.size) = *pair;
        return pair.has_value();
    });
    if (!read || !all_seen(seen, std::size(window_names))) return std::nullopt;
    return window;
}

std::optional<Shortcut> read_shortcut(Reader& in) {
    Shortcut shortcut;
    std::uint32_t seen = 0;
    const bool read = read_record(in, shortcut_names, seen, [&](std::size_t i) {
        if (i == 0) return in.string(&shortcut.key);
        const auto held = in.boolean();
        if (held) (i == 1 ? shortcut.ctrl : i == 2 ? shortcut.shift : shortcut.alt) = *held;
        return held.has_value();
    });
    // Unlike the other records, seen is not checked here, so absent members keep Shortcut's
    // defaults.
    if (!read) return std::nullopt;
    return shortcut;
}

bool names_an_action(std::string_view key) {
    // A linear search over every action's settings_key.
    return std::ranges::any_of(actions, [&](const Action& action) { return action.settings_key == key; });
}

// The map of shortcuts: an object only, each member an action key and its shortcut; a key given
// twice keeps its later entry.
bool read_shortcuts(Reader& in, ShortcutMap& shortcuts) {
    if (!in.take('{')) return false;
    if (in.take('}')) return true;
    // Counts only entries kept under keys that name no action and are not yet in the map.
    std::size_t unknown = 0;
    for (;;) {
        // Declared inside the loop because it is moved into the map.
        std::string key;
        if (!in.member_name(&key)) return false;
        auto shortcut = read_shortcut(in);
        if (!shortcut) return false;
        // Looking the key up first lets a repeated key replace its entry without being counted
        // again, whether or not it names an action.
        const auto found = shortcuts.find(key);
        if (found != shortcuts.end()) {
            found->second = std::move(*shortcut);
        } else if (names_an_action(key) || unknown++ < max_unknown_shortcuts) {
            shortcuts.emplace(std::move(key), std::move(*shortcut));
        }
        if (in.take('}')) return true;
        if (!in.take(',')) return false;
    }
}

// A member that may be null: true with `present` false for null.
bool null_or(Reader& in, bool& present) {
    // Only the first character is checked; for a non-null value the caller reads it, so present
    // being true says nothing of whether it is well formed.
    present = in.next_value() != 'n';
    return present || in.literal("null");
}

std::optional<Settings> read_settings(Reader& in) {
    // No member is required: seen is not checked, so absent members keep Settings' defaults.
    Settings settings;
    std::uint32_t seen = 0;
    const bool read = read_record(in, settings_names, seen, [&](std::size_t i) {
        bool present = true;
        switch (i) {
            case 0: {
                if (!null_or(in, present)) return false;
                if (!present) return true;
                std::string folder;
                if (!in.string(&folder)) return false;
                // A last folder holding NUL is dropped, yet the member counts as read and the
                // document is kept.
                if (names_a_file(folder)) settings.last_folder = fs::path(std::move(folder));
                return true;
            }
            case 1: {
                if (!null_or(in, present)) return false;
                if (!present) return true;
                auto resume = read_resume(in);
                if (!resume) return false;
                settings.resume = std::move(*resume);
                return true;
            }
            case 2: {
                if (!null_or(in, present)) return false;
                if (!present) return true;
                settings.window = read_window(in);
                return settings.window.has_value();
            }
            case 3: {
                // Thumbnail size, inverted and newest_first cannot be null; null is refused by
                // read_float or boolean.
                const auto size = read_float(in);
                if (size) settings.thumbnail_size = *size;
                return size.has_value();
            }
            case 4:
            case 5: {
                const auto flag = in.boolean();
                if (flag) (i == 4 ? settings.inverted : settings.newest_first) = *flag;
                return flag.has_value();
            }
            default: return read_shortcuts(in, settings.shortcuts);
        }
    });
    if (!read) return std::nullopt;
    return settings;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view bytes) {
    // A byte-order mark is no white space: the document must start with its value.
    Reader in(bytes);
    // The top level must be an object or an array, the only forms read_record accepts.
    auto settings = read_settings(in);
    // Trailing white space is allowed; any other byte after the top-level value refuses the whole
    // document.
    in.skip_space();
    if (!settings || !in.at_end()) return std::nullopt;
    return settings;
}

}  // namespace tolvanex
