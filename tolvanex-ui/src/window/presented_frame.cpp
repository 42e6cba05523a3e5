#include "window/presented_frame.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "window/toolkit.hpp"

namespace tolvanex {

namespace {

// Appends bytes to a buffer that only grows, so that an idle frame allocates nothing.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    ~Writer() { out_.resize(at_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void bytes(const void* data, std::size_t size) {
        if (size == 0) return;
        if (out_.size() < at_ + size) out_.resize(std::max(out_.size() * 2, at_ + size));
        std::memcpy(out_.data() + at_, data, size);
        at_ += size;
    }
    template <class T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
    void value(const ImVec2& v) {
        value(v.x);
        value(v.y);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t at_ = 0;
};

// A vertex is its five fields, with no padding between them: the buffer goes whole.
static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32));

// Field by field where a record has padding, so that no padding byte takes part in the comparison.
void flatten(const ImDrawData& data, std::vector<std::uint8_t>& out) {
    Writer put(out);
    put.value(data.DisplayPos);
    put.value(data.DisplaySize);
    put.value(data.FramebufferScale);
    put.value(data.CmdListsCount);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        put.value(list.VtxBuffer.Size);
        put.bytes(list.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list.VtxBuffer.Size));
        put.value(list.IdxBuffer.Size);
        put.bytes(list.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list.IdxBuffer.Size));
        put.value(list.CmdBuffer.Size);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            put.value(ImVec2(command.ClipRect.x, command.ClipRect.y));
            put.value(ImVec2(command.ClipRect.z, command.ClipRect.w));
            put.value(texture_of(command));
            put.value(command.VtxOffset);
            put.value(command.IdxOffset);
            put.value(command.ElemCount);
            put.value(command.UserCallback);
            put.value(command.UserCallbackData);
        }
    }
}

}  // namespace

bool PresentedFrame::must_present(const ImDrawData& data, const FrameCauses& causes) {
    flatten(data, next_);
    if (any_shown_ && !causes.any() && next_ == shown_) return false;
    std::swap(shown_, next_);
    any_shown_ = true;
    return true;
}

}  // namespace tolvanex
