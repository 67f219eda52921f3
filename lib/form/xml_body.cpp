/*
 * Loads the body into a pugixml document and posts the text of each child of the root that names a
 * field. A parse error or a document type declaration ends the read before anything is posted. An
 * element holding other elements is reported to the collector under its key, and reading goes on.
 */
#include "lib/form/xml_body.hpp"

#include <string>

#include <pugixml.hpp>

namespace form {

error::Result<void> ReadXml(std::string_view body, Collector& collector) {
  pugi::xml_document document;
  // parse_doctype keeps a declaration as a node, so it can be refused below.
  const unsigned options = pugi::parse_default | pugi::parse_doctype;
  // The encoding is given, so pugixml does not guess one from the bytes.
  pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return error::Fail(std::string("reading the XML body: ") + parsed.description() +
                       " at offset " + std::to_string(parsed.offset));
  }
  // Checked over all top-level nodes before the first post, so a refused document leaves the
  // collector untouched.
  for (pugi::xml_node node : document.children()) {
    if (node.type() == pugi::node_doctype) {
      // Refused like an unsupported body type: the client sent what this reader never takes.
      return error::Fail(error::Error::Http(422, "Unprocessable Entity"));
    }
  }
  for (pugi::xml_node element : document.document_element().children()) {
    if (element.type() != pugi::node_element) continue;
    std::string_view key = element.name();
    std::optional<std::size_t> target = collector.Find(key);
    if (!target) continue;
    std::string text;
    bool nested = false;
    for (pugi::xml_node child : element.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        // Text may come in several nodes: a<![CDATA[b]]>c is joined to "abc".
        text += child.value();
      } else if (child.type() == pugi::node_element) {
        nested = true;
      }
    }
    // Text gathered beside a nested element is discarded.
    if (nested) {
      collector.Fail(key, "unexpected nested element");
    } else {
      collector.PostText(*target, key, std::move(text));
    }
  }
  return {};
}

}  // namespace form
