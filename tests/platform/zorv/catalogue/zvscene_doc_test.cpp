// docs/zvscene.md lists the catalogue: its "## Type catalogue" section is what
// the rows print. ZVSCENE_CATALOGUE_DOC_WRITE=1 rewrites that section from the
// rows instead (scripts/zvscene-catalogue-doc), leaving the rest of the file.
#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "test_data_dir.h"

namespace {

const char* const kCatalogueHeading = "## Type catalogue";

// Pads to at least eight digits and prints wider ids in full. The longest result, "0x" with 16
// digits and the terminator, takes 19 of the 32 bytes.
std::string hexId(uint64_t id) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(id));
  return text;
}

// The text ends in exactly one newline, and the test compares it byte for byte, so a change of
// wording here also needs the document rewritten.
std::string catalogueSection() {
  std::ostringstream out;
  out << kCatalogueHeading << "\n\n"
      << "Every plug-in type the runtime knows. Each lists the interfaces its plug-ins answer besides "
         "0x7776FFFF\n"
      << "(every plug-in) and its parameters with their type code and default. Codes: 0 int, 1 float,\n"
      << "2 double, 3 bool, 4 vector, 5 colour, 6 acolor, 7 matrix, 8 transform, 9 string, 10 plug-in\n"
      << "reference, 11 colour texture, 13 float texture, 14 int texture, 15 vector texture, 16 matrix "
         "texture,\n"
      << "17 transform texture, 10000 any kind. A list takes the code of its elements. Defaults are numbers\n"
      << "in the order of the value's fields (a matrix by columns, a transform's offset last; a colour "
         "texture\n"
      << "as an acolor), `\"\"` the empty string, none where the code has no default. UI guides name the "
         "file\n"
      << "kinds a file-naming string takes and its file mode (0 read, 1 written).\n\n"
      << "This section is generated from the catalogue's rows: `scripts/zvscene-catalogue-doc` rewrites "
         "it.\n";
  // Sorting pointers orders the output and leaves the rows themselves where they are.
  std::vector<const zorv::TypeRow*> rows;
  for (const zorv::TypeRow& row : zorv::catalogue::types()) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(),
            [](const zorv::TypeRow* a, const zorv::TypeRow* b) { return strcasecmp(a->name, b->name) < 0; });
  for (const zorv::TypeRow* row : rows) {
    out << "\n### " << row->name << "\n\nInterfaces:";
    if (row->interfaces.size() == 0) out << " none besides 0x7776FFFF";
    // The first id is recognised by its value, which works because no row lists an id twice, as
    // catalogue_rows_test.cpp checks.
    for (uint64_t id : row->interfaces) out << (id == *row->interfaces.begin() ? " " : ", ") << hexId(id);
    out << ".\n";
    if (row->params.size() == 0) continue;
    out << "\n| parameter | code | default | UI guides |\n|---|---|---|---|\n";
    for (const zorv::ParamRow& p : row->params) {
      out << "| " << p.name << " | " << p.code << " | ";
      // Null is tested first because streaming a null char pointer is undefined. Strings are
      // quoted so that an empty default stays visible.
      if (!p.defaultText)
        out << "none";
      else if (p.code == 9)
        out << "`\"" << p.defaultText << "\"`";
      else
        out << p.defaultText;
      out << " | " << (p.uiGuides ? std::string("`") + p.uiGuides + "`" : std::string()) << " |\n";
    }
  }
  return out.str();
}

std::string docPath() { return std::string(SOLVANE_TEST_DATA_DIR) + "/../../docs/zvscene.md"; }

// The file split around its catalogue section: text before, the section (from
// its heading to the next "## " heading or the end), text after.
struct DocParts {
  std::string before, section, after;
};

// The three parts joined in order give the text back unchanged.
DocParts splitDoc(const std::string& text) {
  DocParts parts;
  // The newlines on both sides make the heading match only as a full line. The last such line
  // wins, unless the text itself begins with the heading.
  size_t start = text.rfind(std::string("\n") + kCatalogueHeading + "\n");
  if (text.compare(0, std::strlen(kCatalogueHeading) + 1, std::string(kCatalogueHeading) + "\n") == 0)
    start = 0;
  else if (start == std::string::npos) {
    // With no section found, the whole text counts as what comes before it, so writing appends the
    // section at the end.
    parts.before = text;
    return parts;
  } else {
    // Steps over the newline that was matched, leaving it in the text before.
    ++start;
  }
  // A "### " line for a type does not match, as its third hash stands where the space is wanted.
  size_t end = text.find("\n## ", start);
  end = end == std::string::npos ? text.size() : end + 1;
  parts.before = text.substr(0, start);
  parts.section = text.substr(start, end - start);
  parts.after = text.substr(end);
  return parts;
}

TEST(ZvsceneDoc, ListsTheCatalogueAsItsRowsPrintIt) {
  std::string text;
  {
    // Binary mode keeps the line ends as they are. A file that cannot be opened reads as empty
    // text and so has no section.
    std::ifstream in(docPath(), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  DocParts parts = splitDoc(text);
  const std::string expected = catalogueSection();
  const char* write = std::getenv("ZVSCENE_CATALOGUE_DOC_WRITE");
  if (write && std::string(write) == "1") {
    // These two lines put a blank line ahead of a newly added section: "Intro" first becomes
    // "Intro\n" and then "Intro\n\n". A section that already exists keeps the spacing before it.
    if (!parts.before.empty() && parts.before.back() != '\n') parts.before += "\n";
    if (!parts.before.empty() && parts.section.empty()) parts.before += "\n";
    std::string section = expected;
    // Adds the blank line before the next heading that the comparison below takes off again.
    if (!parts.after.empty()) section += "\n";
    std::ofstream out(docPath(), std::ios::binary | std::ios::trunc);
    out << parts.before << section << parts.after;
    ASSERT_TRUE(out.good()) << "cannot write " << docPath();
    return;
  }
  ASSERT_FALSE(parts.section.empty()) << docPath() << " has no \"" << kCatalogueHeading << "\" section";
  // A section followed by another keeps one blank line before that heading.
  std::string section = parts.section;
  // The newline before the next heading belongs to the section, so it ends in "\n\n" where the
  // expected text ends in one. At the end of the file nothing is removed, and an extra blank line
  // there fails the comparison.
  if (!parts.after.empty() && section.size() >= 2 && section.compare(section.size() - 2, 2, "\n\n") == 0)
    section.pop_back();
  EXPECT_EQ(section, expected) << "run scripts/zvscene-catalogue-doc to bring the section in step";
}

}  // namespace
