// Written by hand from the HTML 4 element list and content models, projected onto the groups below; one row per element code of core/HtmlNames.h that names an element.
#pragma once
// Rows: element code, empty element, group. Codes without a row are not
// elements (attribute and feed names) and count as unknown.
// Groups: 0 inline, 1 headings, 2 document, 4 li, 5 form controls, 6 dt and
// dd, 7 p, 8 embedded, 9 lists, 10 cells, 11 rows, 12 table, 13 table
// sections, 16 other blocks.

#include <cstdint>

namespace convert {

struct HtmlElementRow {
    int16_t code;
    uint8_t emptyElement;
    uint8_t group;
};

inline constexpr HtmlElementRow kHtmlElementRows[] = {
    {1, 0, 2},     // HTML
    {2, 0, 2},     // BODY
    {3, 1, 2},     // META
    {4, 1, 2},     // LINK
    {5, 0, 0},     // TITLE
    {6, 0, 2},     // HEAD
    {7, 0, 1},     // H1
    {8, 0, 1},     // H2
    {9, 0, 1},     // H3
    {10, 0, 1},    // H4
    {11, 0, 1},    // H5
    {12, 0, 1},    // H6
    {13, 0, 0},    // BIG
    {14, 0, 0},    // SMALL
    {15, 0, 0},    // U
    {16, 0, 0},    // I
    {17, 0, 0},    // BOLD
    {18, 0, 0},    // B
    {19, 0, 0},    // STRONG
    {20, 0, 0},    // S
    {21, 0, 0},    // STRIKE
    {22, 0, 0},    // CODE
    {23, 0, 0},    // SAMP
    {24, 0, 0},    // KBD
    {25, 0, 0},    // Q
    {26, 0, 0},    // CITE
    {27, 0, 0},    // VAR
    {28, 0, 0},    // EM
    {29, 0, 0},    // DFN
    {30, 0, 0},    // TT
    {31, 0, 7},    // P
    {32, 1, 0},    // BR
    {33, 1, 16},   // HR
    {34, 0, 16},   // BLOCKQUOTE
    {35, 0, 16},   // CENTER
    {36, 0, 16},   // DIV
    {37, 0, 0},    // SPAN
    {38, 0, 9},    // UL
    {39, 0, 9},    // OL
    {40, 0, 4},    // LI
    {41, 0, 9},    // DL
    {42, 0, 6},    // DT
    {43, 0, 6},    // DD
    {44, 0, 12},   // TABLE
    {45, 0, 11},   // TR
    {46, 0, 10},   // TD
    {47, 0, 10},   // TH
    {48, 0, 0},    // A
    {49, 0, 8},    // SCRIPT
    {50, 1, 0},    // IMG
    {67, 0, 2},    // GUIDE
    {73, 0, 13},   // THEAD
    {74, 0, 13},   // TFOOT
    {75, 0, 13},   // TBODY
    {76, 0, 8},    // MAP
    {77, 1, 8},    // AREA
    {78, 0, 0},    // SUB
    {79, 0, 0},    // SUP
    {81, 0, 16},   // FORM
    {82, 1, 5},    // INPUT
    {83, 0, 5},    // BUTTON
    {84, 0, 5},    // SELECT
    {85, 0, 5},    // OPTGROUP
    {86, 0, 5},    // OPTION
    {87, 0, 5},    // TEXTAREA
    {88, 0, 5},    // LABEL
    {121, 1, 16},  // ZEL:PAGEBREAK
    {122, 0, 16},  // ZEL:SECTION
    {132, 0, 0},   // FONT
    {137, 0, 16},  // ZEL:FRAMESET
    {206, 0, 8},   // VIDEO
    {207, 0, 8},   // AUDIO
};

}  // namespace convert
