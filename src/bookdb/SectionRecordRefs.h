#pragma once
// Where the section writer put the FCIS, FLIS and FDST records within the
// section store, and how many sections there are; record 0 publishes them.

#include <cstdint>

namespace bookdb {

constexpr uint16_t kNoSectionRecord = 0xFFFF;

struct SectionRecordRefs {
    uint16_t fcisFirst = kNoSectionRecord;
    uint16_t fcisCount = 0;
    uint16_t flisFirst = kNoSectionRecord;
    uint16_t flisCount = 0;
    uint16_t fdstFirst = kNoSectionRecord;
    uint16_t fdstCount = 0;
    uint32_t sectionCount = 1;
};

}  // namespace bookdb
