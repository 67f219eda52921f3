// Reading an XML document body into a Collector.
#pragma once

#include <string_view>

#include "lib/error/error.hpp"
#include "lib/form/collector.hpp"

namespace form {

// The child elements of the root element name record fields (ignoring case); others
// are ignored. An element's text is its character data; a list field takes one value
// per element, a flag field one of the flag texts. An element with elements inside is a
// conversion failure of that key. Fails on a document that is not well-formed, and refuses
// any document type declaration with error::Error::Http(422, "Unprocessable Entity"):
// nothing beyond the five predefined entities and character references is expanded, and
// nothing is loaded from elsewhere.
error::Result<void> ReadXml(std::string_view body, Collector& collector);

}  // namespace form
