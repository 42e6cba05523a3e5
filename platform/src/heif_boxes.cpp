/*
 * Finds the primary image's size and the location of its EXIF item in an ISO base media (HEIF)
 * file, without decoding anything. read_heif_boxes requires the first box to be ftyp and walks the
 * top-level boxes to the first meta. It hands each pitm, iinf, iloc and iprp child of meta to its
 * reader, and all of them fill one shared MetaContent. Each reader works through its own Cursor
 * bounded to that box's content, so an overrun stops at that box. Only after every child is read
 * are the tables joined into a HeifPrimary.
 */
#include "platform/heif_boxes.hpp"

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace tolvanex::platform {

namespace {

// A box: its type and where its content lies.
struct Box {
    // Four type characters in file order, not null-terminated; compare them with is().
    std::array<char, 4> type{};
    // Absolute offsets of the first content byte just past the header and of the first byte after
    // the box, so the content is [content, end).
    std::uint64_t content = 0;
    std::uint64_t end = 0;
};

// Reads big-endian numbers and boxes from [position, end) of the file; any failed read or
// overrun sets `failed` and yields zeros, so that parsers check once at the end.
class Cursor {
public:
    Cursor(ByteReader& reader, std::uint64_t position, std::uint64_t end) : reader_(reader), position_(position), end_(end) {}

    std::uint64_t position() const { return position_; }
    bool at_end() const { return position_ >= end_; }
    bool failed() const { return failed_; }
    void skip_to(std::uint64_t position) { position_ = position; }

    // Reads that many bytes as one big-endian value, so 01 02 gives 258. Zero bytes reads nothing
    // and yields 0 without failing, which the iloc reader relies on for fields sized 0. A read
    // past end_ or of more than 8 bytes fails and jumps to end_, so loops testing at_end or failed
    // stop.
    std::uint64_t number(unsigned bytes) {
        std::array<std::uint8_t, 8> b{};
        if (bytes == 0) return 0;
        if (bytes > 8 || position_ + bytes > end_ || !reader_.read(position_, std::span(b.data(), bytes))) {
            failed_ = true;
            position_ = end_;
            return 0;
        }
        position_ += bytes;
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v = v << 8 | b[i];
        return v;
    }

    // Reads a box header and moves past the whole box, so the next call reads its sibling. A
    // 32-bit size of 1 means a 64-bit size follows, and 0 means the box runs to end_. The size
    // must cover the header just read and stay inside [start, end_). A box at 100 with size 16 and
    // an 8-byte header gives content 108 and end 116, while size 4 is shorter than its header and
    // fails.
    std::optional<Box> box() {
        const std::uint64_t start = position_;
        std::uint64_t size = number(4);
        Box b;
        const std::uint64_t type = number(4);
        // The first type character is the top byte of the big-endian value, so shifts of 24, 16, 8
        // and 0 keep file order.
        for (int i = 0; i < 4; ++i) b.type[i] = static_cast<char>(type >> (24 - 8 * i));
        if (size == 1) size = number(8);
        if (size == 0) size = end_ - start;
        if (failed_ || size < position_ - start || size > end_ - start) {
            failed_ = true;
            return std::nullopt;
        }
        b.content = position_;
        b.end = start + size;
        position_ = b.end;
        return b;
    }

private:
    ByteReader& reader_;
    std::uint64_t position_;
    std::uint64_t end_;
    bool failed_ = false;
};

bool is(const Box& box, const char* type) { return std::memcmp(box.type.data(), type, 4) == 0; }

struct Extent {
    std::uint64_t offset;
    std::uint64_t length;
};

struct MetaContent {
    std::uint32_t primary = 0;
    std::vector<std::uint32_t> exif_items;
    std::map<std::uint32_t, std::vector<Extent>> locations;  // construction method 0 only
    std::vector<FrameSize> properties;                        // ispe per property index from 0; {0, 0} for others
    std::map<std::uint32_t, std::vector<std::uint32_t>> associations;  // item: property indices from 1
};

// Versions 0 and 1 of the full-box header.
unsigned full_box_version(Cursor& c) { return static_cast<unsigned>(c.number(4) >> 24); }

// pitm holds a 16-bit item ID in version 0 and a 32-bit one otherwise; without a pitm, primary
// stays 0.
void read_pitm(Cursor c, MetaContent& meta) { meta.primary = static_cast<std::uint32_t>(c.number(full_box_version(c) == 0 ? 2 : 4)); }

// Collects the IDs of Exif items. A child that is not a readable infe ends the whole list. An infe
// below version 2 has no item type in this layout and is skipped, and one whose own fields overrun
// is left out.
void read_iinf(ByteReader& reader, Cursor c, MetaContent& meta) {
    const unsigned version = full_box_version(c);
    const std::uint64_t count = c.number(version == 0 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && !c.at_end(); ++i) {
        const auto entry = c.box();
        if (!entry || !is(*entry, "infe")) return;
        Cursor e(reader, entry->content, entry->end);
        const unsigned entry_version = full_box_version(e);
        if (entry_version < 2) continue;
        // Version 2 entries carry a 16-bit ID, version 3 and above a 32-bit one.
        const auto id = static_cast<std::uint32_t>(e.number(entry_version == 2 ? 2 : 4));
        e.number(2);  // protection index
        const std::uint64_t type = e.number(4);
        if (!e.failed() && type == 0x45786966) meta.exif_items.push_back(id);  // "Exif"
    }
}

// The 16-bit sizes field holds four nibbles giving byte widths: offset, length, base offset and,
// from version 1, index. For example 0x4400 gives 4-byte offsets and lengths with no base and no
// index. Only construction method 0 (plain file offsets) is kept. An item whose fields overrun is
// dropped and ends the loop, and a repeated ID replaces the earlier list.
void read_iloc(Cursor c, MetaContent& meta) {
    const unsigned version = full_box_version(c);
    const std::uint64_t sizes = c.number(2);
    const unsigned offset_size = (sizes >> 12) & 15, length_size = (sizes >> 8) & 15, base_size = (sizes >> 4) & 15;
    const unsigned index_size = version >= 1 ? sizes & 15 : 0;
    const std::uint64_t count = c.number(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count && !c.failed(); ++i) {
        const auto id = static_cast<std::uint32_t>(c.number(version < 2 ? 2 : 4));
        const std::uint64_t method = version >= 1 ? c.number(2) & 15 : 0;
        c.number(2);  // data reference index
        const std::uint64_t base = c.number(base_size);
        const std::uint64_t extents = c.number(2);
        std::vector<Extent> list;
        for (std::uint64_t k = 0; k < extents && !c.failed(); ++k) {
            c.number(index_size);
            const std::uint64_t offset = c.number(offset_size);
            const std::uint64_t length = c.number(length_size);
            list.push_back({base + offset, length});
        }
        if (method == 0 && !c.failed()) meta.locations[id] = std::move(list);
    }
}

// Every ipco child appends exactly one entry, so property index n (counted from 1 in ipma) is
// properties[n - 1]. Children other than a readable ispe append {0, 0} to keep that numbering.
void read_iprp(ByteReader& reader, Cursor c, MetaContent& meta) {
    while (!c.at_end()) {
        const auto child = c.box();
        if (!child) return;
        Cursor inner(reader, child->content, child->end);
        if (is(*child, "ipco")) {
            while (!inner.at_end()) {
                const auto property = inner.box();
                if (!property) return;
                FrameSize size;
                if (is(*property, "ispe")) {
                    Cursor p(reader, property->content, property->end);
                    // Skips the ispe version and flags ahead of the 32-bit width and height.
                    p.number(4);
                    size.width = static_cast<std::uint32_t>(p.number(4));
                    size.height = static_cast<std::uint32_t>(p.number(4));
                    if (p.failed()) size = {};
                }
                meta.properties.push_back(size);
            }
        } else if (is(*child, "ipma")) {
            const std::uint64_t header = inner.number(4);
            const unsigned version = static_cast<unsigned>(header >> 24);
            // Flag bit 1 makes each association 16 bits with a 15-bit index, otherwise 8 bits with
            // a 7-bit index. The top bit marks the property essential and is masked off, so 0x83
            // gives index 3.
            const bool wide_index = (header & 1) != 0;
            const std::uint64_t entries = inner.number(4);
            for (std::uint64_t i = 0; i < entries && !inner.failed(); ++i) {
                // Item IDs are 16-bit in version 0 and 32-bit after; entries for one item from
                // several ipma boxes are appended, not replaced.
                const auto id = static_cast<std::uint32_t>(inner.number(version < 1 ? 2 : 4));
                const std::uint64_t count = inner.number(1);
                for (std::uint64_t k = 0; k < count && !inner.failed(); ++k) {
                    const std::uint64_t a = inner.number(wide_index ? 2 : 1);
                    meta.associations[id].push_back(static_cast<std::uint32_t>(a & (wide_index ? 0x7FFF : 0x7F)));
                }
            }
        }
    }
}

}  // namespace

// Returns nullopt only for a missing leading ftyp, a missing meta, or a malformed box on the way
// to meta or directly inside it. A failure within a child's content just leaves that part of
// MetaContent unfilled or partly filled, so the result may lack size or exif.
std::optional<HeifPrimary> read_heif_boxes(const PhotoFile& file) {
    ByteReader reader(file);
    Cursor top(reader, 0, file.size());
    const auto ftyp = top.box();
    if (!ftyp || !is(*ftyp, "ftyp")) return std::nullopt;
    std::optional<Box> meta_box;
    while (!top.at_end() && !meta_box) {
        const auto box = top.box();
        if (!box) return std::nullopt;
        if (is(*box, "meta")) meta_box = box;
    }
    if (!meta_box) return std::nullopt;

    MetaContent meta;
    Cursor c(reader, meta_box->content, meta_box->end);
    // meta is a full box, so its version and flags come before the children and go unused.
    full_box_version(c);
    while (!c.at_end()) {
        const auto child = c.box();
        if (!child) return std::nullopt;
        Cursor inner(reader, child->content, child->end);
        // Other child types need nothing here, since box() has already moved past them.
        if (is(*child, "pitm")) read_pitm(inner, meta);
        if (is(*child, "iinf")) read_iinf(reader, inner, meta);
        if (is(*child, "iloc")) read_iloc(inner, meta);
        if (is(*child, "iprp")) read_iprp(reader, inner, meta);
    }

    HeifPrimary primary;
    // operator[] yields an empty list when the primary item has no associations. Index 0 and
    // indexes past properties are ignored, and the loop does not stop, so the last associated ispe
    // with nonzero width wins. With associations [1, 3], where property 3 is not an ispe, the size
    // comes from properties[0].
    for (const std::uint32_t index : meta.associations[meta.primary]) {
        if (index >= 1 && index <= meta.properties.size() && meta.properties[index - 1].width != 0) {
            primary.size = meta.properties[index - 1];
        }
    }
    // The first Exif item, in iinf order, that has a method-0 location with exactly one extent is
    // used; items split over several extents are passed over.
    for (const std::uint32_t id : meta.exif_items) {
        const auto location = meta.locations.find(id);
        if (location != meta.locations.end() && location->second.size() == 1) {
            primary.exif = FileExtent{location->second[0].offset, location->second[0].length};
            break;
        }
    }
    return primary;
}

}  // namespace tolvanex::platform
