/*
 * Turns a sequence of calls into indented JSON text. Each value call, and key, first goes through
 * before_value, which writes the comma, line feed and indentation from counts_ and after_key_. The
 * caller must pair each begin with its end and give each member a key before its value.
 */
#include "settings/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace tolvanex {

void append_json_string(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += hex[static_cast<unsigned char>(c) >> 4];
                    out += hex[static_cast<unsigned char>(c) & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_json_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is written by hand and the rest works on the magnitude, so negative zero comes out
    // as "-0.0".
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0.0f) {
        out += "0.0";
        return;
    }
    // The shortest round-trip digits come from to_chars in scientific form ("1.5e+13");
    // the layout around them is ours.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars accepts a leading minus but no plus, so "+13" is trimmed; "-04" reads as -4.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // Plain decimals for exponents -6 to 12. For 190: digits "19", exponent 2, point 3, giving
    // "190.0". For 0.00025: digits "25", exponent -4, point -3, giving "0.00025".
    if (point > -6 && point <= 13) {
        if (point >= length) {
            out += digits;
            out.append(static_cast<std::size_t>(point - length), '0');
            out += ".0";
        } else if (point > 0) {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        }
        return;
    }
    // 1.5e13 has digits "15" and exponent 13, giving "1.5e13"; 1e-7 has a single digit and no
    // point, giving "1e-7".
    out += digits[0];
    if (length > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    // The count goes up after the test, so only later entries get a comma. Indentation is two
    // spaces per open container, counting this one.
    if (counts_.back()++ > 0) text_ += ',';
    text_ += '\n';
    text_.append(2 * counts_.size(), ' ');
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(text_, name);
    text_ += ": ";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    text_ += '{';
    counts_.push_back(0);
}

void JsonWriter::begin_array() {
    before_value();
    text_ += '[';
    counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
    // The level is popped first so the bracket lines up with its opener's line; an empty container
    // gets no line break and closes as "{}" or "[]".
    const bool had_entries = counts_.back() > 0;
    counts_.pop_back();
    if (had_entries) {
        text_ += '\n';
        text_.append(2 * counts_.size(), ' ');
    }
    text_ += bracket;
}

void JsonWriter::end_object() { close('}'); }

void JsonWriter::end_array() { close(']'); }

void JsonWriter::null() {
    before_value();
    text_ += "null";
}

void JsonWriter::boolean(bool value) {
    before_value();
    text_ += value ? "true" : "false";
}

void JsonWriter::string(std::string_view value) {
    before_value();
    append_json_string(text_, value);
}

void JsonWriter::number(std::uint64_t value) {
    before_value();
    text_ += std::to_string(value);
}

void JsonWriter::number(float value) {
    before_value();
    append_json_float(text_, value);
}

}  // namespace tolvanex
