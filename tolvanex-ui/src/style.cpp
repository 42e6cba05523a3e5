/*
 * Builds the program's dark theme on a freshly constructed style and then installs it as the live
 * style in one assignment. Because it starts from the toolkit's defaults and StyleColorsDark,
 * changes made earlier to the live style are dropped. Palette colours are converted from 0–255
 * channels to the toolkit's 0–1 floats.
 */
#include "style.hpp"

#include <imgui.h>

#include <initializer_list>

namespace tolvanex {

namespace {

ImVec4 colour(Colour c) {
    // Each 8-bit channel is divided by 255. For example, accent {88, 166, 255} becomes about
    // (0.345, 0.651, 1.0, 1.0).
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

}  // namespace

void install_style() {
    ImGuiStyle style;  // the toolkit's defaults
    ImGui::StyleColorsDark(&style);
    style.ItemSpacing = ImVec2(12.0f, 10.0f);
    style.FramePadding = ImVec2(14.0f, 9.0f);
    style.FrameRounding = 2.0f;
    style.FrameBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.WindowBorderSize = 1.0f;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = colour(palette::text);
    c[ImGuiCol_TextDisabled] = colour(palette::weak_text);
    // Normal, hovered and active states all get the same widget colour, so frames, buttons,
    // headers and tabs show no change of fill when hovered or pressed; the one-point frame border
    // outlines them.
    for (const ImGuiCol fill : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Button,
                                ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_Header,
                                ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive, ImGuiCol_Tab, ImGuiCol_TabHovered,
                                ImGuiCol_TabActive, ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive}) {
        c[fill] = colour(palette::widget);
    }
    c[ImGuiCol_Border] = colour(palette::stroke);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_CheckMark] = colour(palette::text);
    c[ImGuiCol_SliderGrab] = colour(palette::text);
    c[ImGuiCol_SliderGrabActive] = colour(palette::accent);
    c[ImGuiCol_TextSelectedBg] = colour(palette::widget);
    c[ImGuiCol_NavHighlight] = colour(palette::accent);
    c[ImGuiCol_Separator] = colour(palette::stroke);
    c[ImGuiCol_SeparatorHovered] = colour(palette::accent);
    c[ImGuiCol_SeparatorActive] = colour(palette::accent);
    c[ImGuiCol_WindowBg] = colour(palette::window);
    // A transparent child background lets scroll areas show their parent window's colour.
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = colour(palette::window);
    c[ImGuiCol_MenuBarBg] = colour(palette::panel);
    c[ImGuiCol_TitleBg] = colour(palette::panel);
    c[ImGuiCol_TitleBgActive] = colour(palette::window);
    c[ImGuiCol_ScrollbarBg] = colour(palette::panel);
    c[ImGuiCol_ScrollbarGrab] = colour(palette::stroke);
    c[ImGuiCol_ScrollbarGrabHovered] = colour(palette::weak_text);
    c[ImGuiCol_ScrollbarGrabActive] = colour(palette::accent);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 100.0f / 255.0f);  // the shortcut editor's backdrop
    // The whole style is replaced at once, so calling this twice gives the same result.
    ImGui::GetStyle() = style;
}

}  // namespace tolvanex
