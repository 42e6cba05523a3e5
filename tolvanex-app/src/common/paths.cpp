#include "common/paths.hpp"

#include <cstddef>

namespace tolvanex {

namespace {

// Kinds in their order: root before ".", before "..", before names.
enum class Kind { root, current, parent, name, end };

struct Component {
    Kind kind;
    std::string_view name;
};

class Components {
public:
    explicit Components(std::string_view path) : path_(path) {
        if (!path_.empty() && path_.front() == '/') {
            pending_root_ = true;
        } else if (path_ == "." || path_.starts_with("./")) {
            pending_current_ = true;  // only a leading "." of a relative path counts
        }
    }

    Component next() {
        if (pending_root_) {
            pending_root_ = false;
            return {Kind::root, {}};
        }
        if (pending_current_) {
            pending_current_ = false;
            pos_ = 1;
            return {Kind::current, {}};
        }
        while (pos_ < path_.size()) {
            std::size_t end = path_.find('/', pos_);
            if (end == std::string_view::npos) end = path_.size();
            const std::string_view name = path_.substr(pos_, end - pos_);
            pos_ = end + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") return {Kind::parent, {}};
            return {Kind::name, name};
        }
        return {Kind::end, {}};
    }

private:
    std::string_view path_;
    std::size_t pos_ = 0;
    bool pending_root_ = false;
    bool pending_current_ = false;
};

}  // namespace

std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
    Components left(a);
    Components right(b);
    for (;;) {
        const Component x = left.next();
        const Component y = right.next();
        // A path whose components lead the other's comes first.
        if (x.kind == Kind::end && y.kind == Kind::end) return std::strong_ordering::equal;
        if (x.kind == Kind::end) return std::strong_ordering::less;
        if (y.kind == Kind::end) return std::strong_ordering::greater;
        if (x.kind != y.kind) return x.kind <=> y.kind;
        if (x.kind == Kind::name) {
            // Byte order of UTF-8 is code-point order.
            if (const int c = x.name.compare(y.name); c != 0) {
                return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
            }
        }
    }
}

std::string path_order_key(std::string_view path) {
    // Each component is its kind as one byte (the kinds' order); a name is followed by its bytes
    // and a 0, which sorts below every byte of a longer name.
    std::string key;
    key.reserve(path.size() + 2);
    Components components(path);
    for (Component c = components.next(); c.kind != Kind::end; c = components.next()) {
        key += static_cast<char>(static_cast<int>(c.kind) + 1);
        if (c.kind == Kind::name) {
            key += c.name;
            key += '\0';
        }
    }
    return key;
}

NameParts split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, {}, false};
    return {name.substr(0, dot), name.substr(dot + 1), true};
}

std::string_view last_name(std::string_view path) {
    Components components(path);
    Component last{Kind::end, {}};
    for (Component c = components.next(); c.kind != Kind::end; c = components.next()) last = c;
    return last.kind == Kind::name ? last.name : std::string_view{};
}

}  // namespace tolvanex
