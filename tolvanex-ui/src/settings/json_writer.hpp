#pragma once
// A JSON writer with one fixed layout: two spaces of indentation per level, every member and
// element on its own line, line feeds only, no line break after the last bracket, "{}" and "[]"
// for empty containers. The caller chooses the member order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanex {

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The next member's name; the member's value follows with one of the value calls.
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void string(std::string_view value);
    void number(std::uint64_t value);
    void number(float value);

    const std::string& text() const { return text_; }

private:
    void before_value();
    void close(char bracket);

    std::string text_;
    std::vector<std::size_t> counts_;  // entries written so far, per open container
    bool after_key_ = false;
};

// `value` as a JSON string: quotation mark and backslash escaped, \b \t \n \f \r, other control
// characters as \u00xx; every other byte as it is.
void append_json_string(std::string& out, std::string_view value);

// The fewest significant digits that read back as the same float: plain decimals from 1e-6 up
// to 1e13 (a whole number keeps ".0"), else "1e-7", "1.5e13". Not finite: null.
void append_json_float(std::string& out, float value);

}  // namespace tolvanex
