// The labels of the metadata types in the "metadata added" message, each
// exactly 16 characters. Written by hand.

#include "convert/Guide.h"

namespace convert {

namespace {

struct MetadataLabelRow {
    uint32_t type;
    const char* label;
};

constexpr MetadataLabelRow kMetadataLabels[] = {
    {99, "dc:Title        "},  {100, "dc:Creator      "}, {101, "dc:Publisher    "}, {102, "Imprint         "},
    {103, "dc:Description  "}, {104, "ISBN            "}, {105, "dc:Subject      "}, {106, "dc:Date         "},
    {107, "Review          "}, {108, "dc:Contributor  "}, {109, "dc:Rights       "}, {110, "BASICCode       "},
    {111, "dc:Type         "}, {112, "dc:Source       "}, {116, "Start reading   "}, {117, "Adult only      "},
    {118, "Retail price    "}, {119, "Retail currency "}, {200, "Short dic label "},
};

}  // namespace

const char* MetadataLabel(uint32_t type) {
    for (const MetadataLabelRow& row : kMetadataLabels)
        if (row.type == type) return row.label;
    return nullptr;
}

}  // namespace convert
