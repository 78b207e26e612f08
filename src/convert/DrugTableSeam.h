#pragma once
// The seam between the package build and the readers of the drug tables:
// each reads the rows of a loaded table document into the tables that
// IndexSet::SetUpMedicalTables chose. True when something failed.

namespace bookdb {
class IndexSet;
}
namespace core {
struct ReportStatus;
}
namespace markup {
class XmlParser;
}

namespace convert {

bool AddDrugDefinitionsToIndexSet(bookdb::IndexSet& indexSet, core::ReportStatus& status,
                                  markup::XmlParser& document);
bool AddDrugInteractionsToIndexSet(bookdb::IndexSet& indexSet, core::ReportStatus& status,
                                   markup::XmlParser& document);

}  // namespace convert
