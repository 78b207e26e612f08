// The seam between the package build and the drug-table readers: each
// reader gets the tables that IndexSet::SetUpMedicalTables chose, and
// knows whether they were merged into an existing index.

#include "convert/DrugTableSeam.h"

#include "bookdb/DrugTables.h"
#include "bookdb/IndexSet.h"

namespace convert {

bool AddDrugDefinitionsToIndexSet(bookdb::IndexSet& indexSet, core::ReportStatus& status,
                                  markup::XmlParser& document) {
    bookdb::IndexBuilder* definitions = indexSet.DrugDefinitions();
    bookdb::IndexBuilder* interactions = indexSet.DrugInteractions();
    if (!definitions || !interactions) return true;
    return bookdb::AddDrugDefinitions(status, document, *definitions, *interactions, indexSet.DrugDefinitionsMerged(),
                                      indexSet.DrugInteractionsMerged());
}

bool AddDrugInteractionsToIndexSet(bookdb::IndexSet& indexSet, core::ReportStatus& status,
                                   markup::XmlParser& document) {
    bookdb::IndexBuilder* interactions = indexSet.DrugInteractions();
    bookdb::PlainIndexBuilder* medical = indexSet.MedicalIndex();
    if (!interactions || !medical) return true;
    return bookdb::AddDrugInteractions(status, document, *interactions, *medical);
}

}  // namespace convert
