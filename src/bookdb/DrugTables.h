#pragma once
// The readers of a package's drug tables: a definitions table (rows
// "id_Specialite" with "Name" and "ClassName" children) and an interactions
// table (rows "interaction" with "class1", "class2" and "desc"). They fill
// the three drug tables of an IndexSet: drug names linking to their classes
// (tag 40), classes linking to the interacting class (tag 23) and to the
// description (tag 37), the descriptions being the keys of the plain-data
// medical index. Element names are matched ignoring ASCII case.

#include <cstdint>

namespace core {
struct ReportStatus;
}
namespace markup {
class XmlParser;
}

namespace bookdb {

class IndexBuilder;
class PlainIndexBuilder;

constexpr uint32_t kDrugClassTag = 0x128;        // tag 40 on a drug
constexpr uint32_t kDrugInteractionTag = 0x117;  // tag 23 on a class
constexpr uint32_t kDrugDescriptionTag = 0x125;  // tag 37 on a class
constexpr int32_t kErrorMedicalTables = 212;
constexpr int32_t kWarningNewDrugDefinition = 124;
constexpr int32_t kWarningNewDrugClass = 125;

// Adds every drug of the definitions document and links it to its classes.
// Warning 124 (125) for a drug (class) that an existing table lacked. A
// merged definitions table whose entries already use tag 40 for other links
// is refused with error 212. True when something failed.
bool AddDrugDefinitions(core::ReportStatus& status, markup::XmlParser& document, IndexBuilder& definitions,
                        IndexBuilder& interactions, bool definitionsExisting, bool interactionsExisting);

// Adds every interaction row: both classes (warning 125 for a new one), the
// description (all the text inside "desc"; cut to 64502 bytes on a
// character boundary with warning 114) and the two links. An interactions
// table whose entries already use tag 37 for other links is refused with
// error 212. True when something failed.
bool AddDrugInteractions(core::ReportStatus& status, markup::XmlParser& document, IndexBuilder& interactions,
                         PlainIndexBuilder& medical);

}  // namespace bookdb
