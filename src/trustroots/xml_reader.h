#pragma once

// A small, strict pull reader for the certificate deposit's XML. It knows elements, attributes
// (checked and dropped), character data, CDATA sections, the five predefined entities and
// character references, comments and processing instructions. Document type declarations are
// refused, so no entity can be defined or expanded. Only UTF-8 documents are accepted.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dokel::trustroots {

struct XmlToken {
  enum class Kind { StartElement, EndElement, Text, EndOfDocument };
  Kind kind = Kind::EndOfDocument;
  std::string name;  // element name (start and end)
  std::string text;  // decoded character data (text)
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view document);

  // The next token. A self-closing element yields a start and then an end token. Errors name the
  // byte offset where the document stops being well-formed.
  Result<XmlToken> next();

  // Skips the rest of the element whose start token was just returned, nested elements included.
  Status skipElement();

 private:
  Status readProlog();
  Result<std::optional<XmlToken>> readMarkup();
  Result<XmlToken> readText();
  Result<std::string> readName();
  Status readAttributes(bool& selfClosing);
  Status readCommentOrCdata(std::string* cdataOut);
  Status skipProcessingInstruction();
  Status readXmlDeclaration();
  Status appendReference(std::string& out);
  void skipSpace();
  bool atEnd() const { return pos_ >= doc_.size(); }
  std::unexpected<Error> syntaxError(std::string_view what) const;

  std::string_view doc_;
  std::size_t pos_ = 0;
  bool prologDone_ = false;
  bool rootSeen_ = false;
  bool pendingEnd_ = false;  // a self-closing element's end token is due
  std::vector<std::string> open_;
};

}  // namespace dokel::trustroots
