#include "trustroots/xml_reader.h"

#include "core/ascii_case.h"
#include "core/hex.h"
#include "core/utf8.h"

#include <cstdint>

namespace dokel::trustroots {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Offset of the first byte that breaks UTF-8 or the XML character range, or npos.
std::size_t findInvalidChar(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = decodeUtf8(s.substr(i));
    if (!c || !isXmlChar(c->codePoint)) return i;
    i += c->length;
  }
  return std::string_view::npos;
}

}  // namespace

XmlReader::XmlReader(std::string_view document) : doc_(document) {
  if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::unexpected<Error> XmlReader::syntaxError(std::string_view what) const {
  return fail("xml syntax error at byte " + std::to_string(pos_) + ": " + std::string(what));
}

void XmlReader::skipSpace() {
  while (!atEnd() && isSpace(doc_[pos_])) ++pos_;
}

Result<std::string> XmlReader::readName() {
  const std::size_t start = pos_;
  if (atEnd() || !isNameStart(static_cast<unsigned char>(doc_[pos_]))) {
    return syntaxError("expected a name");
  }
  while (!atEnd() && isNameChar(static_cast<unsigned char>(doc_[pos_]))) ++pos_;
  return std::string(doc_.substr(start, pos_ - start));
}

Status XmlReader::appendReference(std::string& out) {
  // doc_[pos_] == '&'
  const std::size_t semi = doc_.find(';', pos_);
  if (semi == std::string_view::npos || semi - pos_ > 12) return syntaxError("bad reference");
  const std::string_view ref = doc_.substr(pos_ + 1, semi - pos_ - 1);
  if (ref == "lt") {
    out += '<';
  } else if (ref == "gt") {
    out += '>';
  } else if (ref == "amp") {
    out += '&';
  } else if (ref == "apos") {
    out += '\'';
  } else if (ref == "quot") {
    out += '"';
  } else if (ref.size() >= 2 && ref[0] == '#') {
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return syntaxError("bad character reference");
    std::uint32_t cp = 0;
    for (char c : digits) {
      const int d = hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0) return syntaxError("bad character reference");
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (cp > 0x10FFFF) return syntaxError("bad character reference");
    }
    if (!isXmlChar(cp) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return syntaxError("bad character reference");
    }
    appendUtf8(out, cp);
  } else {
    return syntaxError("unknown entity &" + std::string(ref) + ";");
  }
  pos_ = semi + 1;
  return {};
}

Status XmlReader::readAttributes(bool& selfClosing) {
  for (;;) {
    const std::size_t before = pos_;
    skipSpace();
    if (atEnd()) return syntaxError("unterminated tag");
    if (doc_[pos_] == '>') {
      ++pos_;
      selfClosing = false;
      return {};
    }
    if (doc_.substr(pos_).starts_with("/>")) {
      pos_ += 2;
      selfClosing = true;
      return {};
    }
    if (pos_ == before) return syntaxError("expected white space before an attribute");
    auto name = readName();
    if (!name) return std::unexpected(name.error());
    skipSpace();
    if (atEnd() || doc_[pos_] != '=') return syntaxError("expected = after attribute name");
    ++pos_;
    skipSpace();
    if (atEnd() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) {
      return syntaxError("attribute value must be quoted");
    }
    const char quote = doc_[pos_++];
    std::string ignored;
    while (!atEnd() && doc_[pos_] != quote) {
      if (doc_[pos_] == '<') return syntaxError("< in attribute value");
      if (doc_[pos_] == '&') {
        if (auto st = appendReference(ignored); !st) return st;
      } else {
        ++pos_;
      }
    }
    if (atEnd()) return syntaxError("unterminated attribute value");
    ++pos_;
  }
}

Status XmlReader::readCommentOrCdata(std::string* cdataOut) {
  if (doc_.substr(pos_).starts_with("<!--")) {
    const std::size_t end = doc_.find("--", pos_ + 4);
    if (end == std::string_view::npos) return syntaxError("unterminated comment");
    if (end + 2 >= doc_.size() || doc_[end + 2] != '>') {
      pos_ = end;
      return syntaxError("-- inside a comment");
    }
    pos_ = end + 3;
    return {};
  }
  if (cdataOut != nullptr && doc_.substr(pos_).starts_with("<![CDATA[")) {
    const std::size_t start = pos_ + 9;
    const std::size_t end = doc_.find("]]>", start);
    if (end == std::string_view::npos) return syntaxError("unterminated CDATA section");
    cdataOut->assign(doc_.substr(start, end - start));
    pos_ = end + 3;
    return {};
  }
  if (doc_.substr(pos_).starts_with("<!DOCTYPE")) {
    return syntaxError("document type declarations are not accepted");
  }
  return syntaxError("unexpected markup declaration");
}

Status XmlReader::skipProcessingInstruction() {
  pos_ += 2;
  auto target = readName();
  if (!target) return std::unexpected(target.error());
  if (equalsIgnoringAsciiCase(*target, "xml")) return syntaxError("misplaced XML declaration");
  const std::size_t end = doc_.find("?>", pos_);
  if (end == std::string_view::npos) return syntaxError("unterminated processing instruction");
  if (end != pos_ && !isSpace(doc_[pos_])) return syntaxError("bad processing instruction");
  pos_ = end + 2;
  return {};
}

Status XmlReader::readXmlDeclaration() {
  pos_ += 5;  // "<?xml"
  for (;;) {
    const std::size_t before = pos_;
    skipSpace();
    if (doc_.substr(pos_).starts_with("?>")) {
      pos_ += 2;
      return {};
    }
    if (atEnd()) return syntaxError("unterminated XML declaration");
    if (pos_ == before) return syntaxError("bad XML declaration");
    auto name = readName();
    if (!name) return std::unexpected(name.error());
    skipSpace();
    if (atEnd() || doc_[pos_] != '=') return syntaxError("bad XML declaration");
    ++pos_;
    skipSpace();
    if (atEnd() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) {
      return syntaxError("bad XML declaration");
    }
    const char quote = doc_[pos_++];
    const std::size_t end = doc_.find(quote, pos_);
    if (end == std::string_view::npos) return syntaxError("unterminated XML declaration");
    const std::string_view value = doc_.substr(pos_, end - pos_);
    if (*name == "encoding" && !equalsIgnoringAsciiCase(value, "utf-8")) {
      return syntaxError("unsupported encoding " + std::string(value));
    }
    if (*name == "version" && !value.starts_with("1.")) {
      return syntaxError("unsupported XML version " + std::string(value));
    }
    pos_ = end + 1;
  }
}

Status XmlReader::readProlog() {
  prologDone_ = true;
  if (const std::size_t bad = findInvalidChar(doc_.substr(pos_)); bad != std::string_view::npos) {
    pos_ += bad;
    return syntaxError("invalid UTF-8 or character");
  }
  const std::string_view rest = doc_.substr(pos_);
  if (rest.starts_with("<?xml") && rest.size() > 5 && (isSpace(rest[5]) || rest[5] == '?')) {
    return readXmlDeclaration();
  }
  return {};
}

Result<XmlToken> XmlReader::readText() {
  XmlToken token{XmlToken::Kind::Text, {}, {}};
  const std::size_t start = pos_;
  while (!atEnd() && doc_[pos_] != '<') {
    const char c = doc_[pos_];
    if (c == '&') {
      if (auto st = appendReference(token.text); !st) return std::unexpected(st.error());
      continue;
    }
    if (c == '>' && pos_ >= start + 2 && doc_.substr(pos_ - 2, 3) == "]]>") {
      return syntaxError("]]> in character data");
    }
    if (c == '\r') {
      // Line ends are normalised to a line feed.
      token.text += '\n';
      pos_ += (pos_ + 1 < doc_.size() && doc_[pos_ + 1] == '\n') ? 2 : 1;
      continue;
    }
    token.text += c;
    ++pos_;
  }
  return token;
}

Result<std::optional<XmlToken>> XmlReader::readMarkup() {
  // doc_[pos_] == '<' inside the root element; nullopt for a comment or processing instruction.
  const std::string_view rest = doc_.substr(pos_);
  if (rest.starts_with("</")) {
    pos_ += 2;
    auto name = readName();
    if (!name) return std::unexpected(name.error());
    skipSpace();
    if (atEnd() || doc_[pos_] != '>') return syntaxError("expected > after end tag name");
    ++pos_;
    if (open_.empty() || open_.back() != *name) {
      return syntaxError("end tag </" + *name + "> does not match the open element");
    }
    open_.pop_back();
    return XmlToken{XmlToken::Kind::EndElement, std::move(*name), {}};
  }
  if (rest.starts_with("<!")) {
    XmlToken token{XmlToken::Kind::Text, {}, {}};
    const bool isCdata = rest.starts_with("<![CDATA[");
    if (auto st = readCommentOrCdata(&token.text); !st) return std::unexpected(st.error());
    if (isCdata) return token;
    return std::nullopt;
  }
  if (rest.starts_with("<?")) {
    if (auto st = skipProcessingInstruction(); !st) return std::unexpected(st.error());
    return std::nullopt;
  }
  ++pos_;
  auto name = readName();
  if (!name) return std::unexpected(name.error());
  bool selfClosing = false;
  if (auto st = readAttributes(selfClosing); !st) return std::unexpected(st.error());
  open_.push_back(*name);
  rootSeen_ = true;
  pendingEnd_ = selfClosing;
  return XmlToken{XmlToken::Kind::StartElement, std::move(*name), {}};
}

Result<XmlToken> XmlReader::next() {
  if (!prologDone_) {
    if (auto st = readProlog(); !st) return std::unexpected(st.error());
  }
  if (pendingEnd_) {
    pendingEnd_ = false;
    XmlToken token{XmlToken::Kind::EndElement, std::move(open_.back()), {}};
    open_.pop_back();
    return token;
  }
  if (open_.empty()) {
    // Outside the root element only white space, comments and processing instructions.
    for (;;) {
      skipSpace();
      if (atEnd()) {
        if (!rootSeen_) return syntaxError("no root element");
        return XmlToken{};
      }
      const std::string_view rest = doc_.substr(pos_);
      if (rest.starts_with("<!")) {
        if (auto st = readCommentOrCdata(nullptr); !st) return std::unexpected(st.error());
      } else if (rest.starts_with("<?")) {
        if (auto st = skipProcessingInstruction(); !st) return std::unexpected(st.error());
      } else if (rest.starts_with("<") && !rest.starts_with("</") && !rootSeen_) {
        auto token = readMarkup();
        if (!token) return std::unexpected(token.error());
        return std::move(**token);
      } else {
        return syntaxError(rootSeen_ ? "content after the root element"
                                     : "content before the root element");
      }
    }
  }
  for (;;) {
    if (atEnd()) return syntaxError("unexpected end of document inside <" + open_.back() + ">");
    if (doc_[pos_] != '<') return readText();
    auto token = readMarkup();
    if (!token) return std::unexpected(token.error());
    if (*token) return std::move(**token);
  }
}

Status XmlReader::skipElement() {
  int depth = 1;
  while (depth > 0) {
    auto token = next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == XmlToken::Kind::StartElement) ++depth;
    if (token->kind == XmlToken::Kind::EndElement) --depth;
    if (token->kind == XmlToken::Kind::EndOfDocument) return syntaxError("unexpected end");
  }
  return {};
}

}  // namespace dokel::trustroots
