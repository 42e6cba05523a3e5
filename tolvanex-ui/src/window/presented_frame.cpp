#include "window/presented_frame.hpp"

#include <imgui.h>

#include <utility>

namespace tolvanex {

namespace {

template <class T>
void append(std::vector<std::uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void append(std::vector<std::uint8_t>& out, const ImVec2& value) {
    append(out, value.x);
    append(out, value.y);
}

void append_bytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Field by field, so that no padding byte takes part in the comparison.
void flatten(const ImDrawData& data, std::vector<std::uint8_t>& out) {
    out.clear();
    append(out, data.DisplayPos);
    append(out, data.DisplaySize);
    append(out, data.FramebufferScale);
    append(out, data.CmdListsCount);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        append(out, list.VtxBuffer.Size);
        for (const ImDrawVert& vertex : list.VtxBuffer) {
            append(out, vertex.pos);
            append(out, vertex.uv);
            append(out, vertex.col);
        }
        append(out, list.IdxBuffer.Size);
        append_bytes(out, list.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list.IdxBuffer.Size));
        append(out, list.CmdBuffer.Size);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            append(out, ImVec2(command.ClipRect.x, command.ClipRect.y));
            append(out, ImVec2(command.ClipRect.z, command.ClipRect.w));
            append(out, command.TextureId);
            append(out, command.VtxOffset);
            append(out, command.IdxOffset);
            append(out, command.ElemCount);
            append(out, command.UserCallback);
            append(out, command.UserCallbackData);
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
