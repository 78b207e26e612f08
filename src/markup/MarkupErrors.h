#pragma once
// The numbered errors that the document model records on its status. Their
// texts live in the core message table.

#include <cstdint>

namespace markup {

// "Error(parsing): Requested XML node does not exist in memory."
constexpr int32_t kNodeMissingError = 20;
// "Error(parsing): Invalid or missing XML tag name."
constexpr int32_t kTagNameError = 21;
// "Error(parsing): Unknown error in class XmlParser."
constexpr int32_t kXmlParserError = 25;
// "Error(parsing): Error when creating a new XML node, attribute, text or
// comment or when filling an attribute value."
constexpr int32_t kNodeCreationError = 31;

}  // namespace markup
