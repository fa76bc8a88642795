#pragma once
// A strict reader of ADIF files for the tests, by the format's own rules:
// text before the first '<' is the header, which ends in <EOH>; a file that
// starts with '<' has none. Each field is <NAME:LENGTH> or
// <NAME:LENGTH:TYPE>, then exactly LENGTH bytes of value; <EOR> ends a
// record; names are case-insensitive (kept upper-cased here). Anything else
// is an error, as is a record left open at the end.
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct AdifFile {
  std::map<std::string, std::string> header;
  std::vector<std::map<std::string, std::string>> records;
  std::string error;  // empty: read to its end
};

inline AdifFile read_adif(const std::string& text) {
  AdifFile f;
  size_t i = 0;
  bool in_header = !text.empty() && text[0] != '<';
  std::map<std::string, std::string> record;
  const auto fail = [&](const std::string& what) {
    f.error = what + " at byte " + std::to_string(i);
    return f;
  };
  while (i < text.size()) {
    const size_t open = text.find('<', i);
    if (open == std::string::npos) break;
    // Between fields only white space, but in the header anything.
    for (size_t k = i; k < open && !in_header; ++k)
      if (!std::isspace(static_cast<unsigned char>(text[k]))) return fail("text between fields");
    const size_t close = text.find('>', open);
    if (close == std::string::npos) return fail("'<' without '>'");
    std::string tag = text.substr(open + 1, close - open - 1);
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    i = close + 1;
    if (tag == "EOH") {
      if (!in_header) return fail("<EOH> outside a header");
      in_header = false;
      continue;
    }
    if (tag == "EOR") {
      if (in_header) return fail("<EOR> in the header");
      if (record.empty()) return fail("an empty record");
      f.records.push_back(record);
      record.clear();
      continue;
    }
    const size_t colon = tag.find(':');
    if (colon == std::string::npos || colon == 0) return fail("a tag that is not a field: <" + tag + ">");
    const std::string name = tag.substr(0, colon);
    std::string length = tag.substr(colon + 1);
    if (const size_t type = length.find(':'); type != std::string::npos) length.resize(type);
    if (length.empty() || length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos)
      return fail("a field length that is not a number (of at most 9 digits): <" + tag + ">");
    const size_t n = std::stoul(length);
    if (i + n > text.size()) return fail("a value past the end of the file");
    const std::string value = text.substr(i, n);
    i += n;
    if (value.find('<') != std::string::npos && !in_header) return fail("a value that runs into the next field");
    (in_header ? f.header : record)[name] = value;
  }
  for (size_t k = i; k < text.size(); ++k)
    if (!std::isspace(static_cast<unsigned char>(text[k])) && !in_header) return fail("text after the last field");
  if (in_header) return fail("a header without <EOH>");
  if (!record.empty()) return fail("a record without <EOR>");
  return f;
}

}  // namespace test_support
