/*
 * Checks how extra attributes get into an OpenEXR header and back out, both from a text of
 * name=value statements and from typed attribute objects. The text cases run the parser on a fresh
 * in-memory header and look at the type and value that arrive, or at the error's code, message and
 * position. The typed cases copy a list, write it through the header wrapper into a one-pixel
 * file, and rebuild the list from what is read back. A last case parses under a locale with a
 * decimal comma while a second thread formats numbers.
 */
#include "utils/imagefile/exr_attributes.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/error_text.h"
#include "support/run_tool.h"
#include "utils/core/test_comma_locale.h"

namespace {

using ZUtils::ErrorCode;
using ZUtils::ExrHeaderWrapper;

// The wrapper writes straight into the caller's header, so whatever was parsed before an error can
// still be inspected in h.
ErrorCode exrParse(Imf::Header& h, const ZUtils::CharString& text) {
  ExrHeaderWrapper w(h);
  return ZUtils::AttrParser<ExrHeaderWrapper>::WriteEXRExtraAttributes(w, text);
}

// A missing attribute gives a marker string, so a comparison fails with readable text instead of
// an exception from the header.
std::string exrType(const Imf::Header& h, const char* name) {
  const auto it = h.find(name);
  return it != h.end() ? it.attribute().typeName() : "<none>";
}

// Saves a 1 x 1 image with the header; the path of the file.
std::string exrSave(Imf::Header& h, const std::string& stem) {
  // The process id keeps parallel runs apart and the stem keeps the tests apart. The caller
  // removes the file.
  const std::string path =
      (std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(getpid()) + ".exr")).string();
  // Window bounds are inclusive, so 0 to 0 is a single pixel.
  h.dataWindow() = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(0, 0));
  h.displayWindow() = h.dataWindow();
  h.channels().insert("Y", Imf::Channel(Imf::FLOAT));
  float pixel = 0.5f;
  // The output file takes its own copy of the header, so windows and channels must be set before
  // this line. The file is completed when this object is destroyed on return, before the caller
  // opens the path.
  Imf::OutputFile out(path.c_str(), h);
  Imf::FrameBuffer fb;
  // The slice stores a pointer, so the pixel must stay alive until writePixels. The window starts
  // at 0, so the address needs no offset.
  fb.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&pixel), sizeof pixel, sizeof pixel));
  out.setFrameBuffer(fb);
  out.writePixels(1);
  return path;
}

// Covers blanks around names and values, single quotes, and empty statements at the end, which are
// allowed.
const std::string kExtraText = "a=1; b = 2.5 ;c=(1,2);d=(1.0,2,3);e='x y';;";

TEST(ExrAttributes, TextIsWrittenAsTheToolReadsIt) {
  Imf::Header h;
  ASSERT_FALSE(exrParse(h, kExtraText.c_str()));
  // The parser gets its text from this constant and must leave the characters untouched.
  ASSERT_EQ(kExtraText, "a=1; b = 2.5 ;c=(1,2);d=(1.0,2,3);e='x y';;");
  const std::string path = exrSave(h, "solvane_extra_attributes");
  const std::string printed = testsupport::runTool("exrheader '" + path + "'");
  // The file goes before the checks, so a failing check leaves nothing behind.
  std::remove(path.c_str());
  for (const char* line : {"a (type int): 1", "b (type float): 2.5", "c (type v2i): (1 2)",
                           "d (type v3f): (1 2 3)", "e (type string): \"x y\""})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

TEST(ExrAttributes, TextErrorsGiveCodeMessageAndPosition) {
  struct Case {
    const char* text;
    int code;
    const char* message;
  };
  // -1 means a missing name, -2 a missing value, -3 that the text ended too early, and -4 a wrong
  // token. Positions count from 0: in "a=b=c" the second = is at 3. In "  x=1; =2" the reported 5
  // is the index of the semicolon, not the 7 of the = sign, and text of nothing but blanks reports
  // 0.
  const Case cases[] = {
      {"=3", -1, "attribute name expected at position 0"},
      {"a=", -2, "attribute value expected at position 2"},
      {"a", -3, "Unexpected end of stream at position 1"},
      {"a;b=1", -4, "Unexpected token ';' at position 1"},
      {"a=b=c", -4, "Unexpected token '=' at position 3"},
      {"  x=1; =2", -1, "attribute name expected at position 5"},
      {" \t\r\n", -3, "Unexpected end of stream at position 0"},
      {"", -3, "Unexpected end of stream at position 0"},
      {"a=1;b", -3, "Unexpected end of stream at position 5"},
  };
  for (const Case& c : cases) {
    Imf::Header h;
    const ErrorCode e = exrParse(h, c.text);
    EXPECT_EQ(e.code(), c.code) << c.text;
    EXPECT_EQ(testsupport::message(e), c.message) << c.text;
    EXPECT_EQ(testsupport::where(e),
              "`anonymous-namespace'::AttrParser<class `anonymous "
              "namespace'::ExrHeaderWrapper>::WriteEXRExtraAttributes");
  }
  Imf::Header h;
  EXPECT_TRUE(exrParse(h, "a=1;b"));
  EXPECT_EQ(exrType(h, "a"), "int");  // written before the error
  // A default-constructed string passes as having no attributes, whereas blanks alone fail with
  // -3.
  EXPECT_FALSE(exrParse(h, ZUtils::CharString()));
}

TEST(ExrAttributes, ValuesAreClassified) {
  struct Case {
    const char* text;
    const char* name;
    const char* type;
    std::string value;  // int, float or string value as text; "" to check the type only
  };
  // A bracketed list gets its type from its count: 2, 4 or 9 numbers become a vector, a box or a 3
  // x 3 matrix, and a single one a plain number. One fraction makes the whole list float, so
  // (1.5,2,3,4) is a box2f. A count of 5, an empty element or trailing text falls back to a string
  // with the text kept.
  const Case cases[] = {
      {"m=(1,0,0, 0,1,0, 0,0,1)", "m", "m33f", ""},
      {"v=(1,2,3,4,5)", "v", "string", "(1,2,3,4,5)"},
      {"v=(1,2)x", "v", "string", "(1,2)x"},
      {"v=(1,,2)", "v", "string", "(1,,2)"},
      {"v=(1,2,)", "v", "string", "(1,2,)"},
      {"v=(7)", "v", "int", "7"},
      {"v=(1,2,3,4)", "v", "box2i", ""},
      {"v=(1.5,2,3,4)", "v", "box2f", ""},
      {"v=(1, 2) ", "v", "v2i", ""},
      {"n=-", "n", "int", "0"},
      {"f=1e", "f", "float", "1"},
      {"f=1.5.3", "f", "float", "1.5"},
      {"s=.5", "s", "string", ".5"},
      {"s=1E5", "s", "string", "1E5"},
      {"q=\"5\"", "q", "string", "5"},
      {"q=\"", "q", "string", ""},
      {"q=\"abc", "q", "string", "\"abc"},
      {"big=99999999999", "big", "int", "2147483647"},
      {"small=-99999999999", "small", "int", "-2147483648"},
      {"huge=1e99", "huge", "float", "inf"},
      {"x y = a b", "x y", "string", "a b"},
  };
  // Plain values count as numbers when they start with a digit or a minus, so ".5" stays a string
  // while "-" is the int 0. A lower-case e makes a float, but "1E5" is a string. Integers clamp to
  // the 32-bit range, and 1e99 becomes infinity.
  for (const Case& c : cases) {
    Imf::Header h;
    ASSERT_FALSE(exrParse(h, c.text)) << c.text;
    ASSERT_EQ(exrType(h, c.name), c.type) << c.text;
    // For a string an empty expected value is a real value and must be compared; for the other
    // types it means that the type check is enough.
    if (c.value.empty() && std::string(c.type) != "string") continue;
    std::string got;
    // A typed lookup returns null when the type differs, so just one of these three branches fills
    // got.
    if (auto* i = h.findTypedAttribute<Imf::IntAttribute>(c.name)) got = std::to_string(i->value());
    if (auto* f = h.findTypedAttribute<Imf::FloatAttribute>(c.name)) {
      char b[32];
      std::snprintf(b, sizeof b, "%g", double(f->value()));
      got = b;
    }
    if (auto* s = h.findTypedAttribute<Imf::StringAttribute>(c.name)) got = s->value();
    EXPECT_EQ(got, c.value) << c.text;
  }
  Imf::Header h;
  ASSERT_FALSE(exrParse(h, "m=(1,0,0, 0,1,0, 0,0,1)"));
  // A default-constructed M33f is the identity, which is what the nine numbers spell out.
  EXPECT_EQ(h.typedAttribute<Imf::M33fAttribute>("m").value(), Imath::M33f());
}

TEST(ExrAttributes, TypedAttributesRoundTripThroughAFile) {
  ZUtils::RIAttributeList list;
  const int32_t box[4] = {1, 2, 3, 4};
  list.append(std::make_unique<ZUtils::RIVectorAttribute<int32_t, 4>>("box", box));
  double m3[9];
  // The values run from -1 to 3 in steps of 0.5, and m4 holds whole squares up to 225. They are
  // exact in binary, so the comparisons after the round trip need no tolerance.
  for (int i = 0; i < 9; ++i) m3[i] = 0.5 * i - 1;
  list.append(std::make_unique<ZUtils::RIMatrixAttribute<double, 3>>("m3", m3));
  float m4[16];
  for (int i = 0; i < 16; ++i) m4[i] = float(i * i);
  list.append(std::make_unique<ZUtils::RIMatrixAttribute<float, 4>>("m4", m4));
  const float fv[3] = {0.25f, -2.0f, 8.0f};
  list.append(std::make_unique<ZUtils::RIArrayAttribute<float>>("floats", fv, 3));
  auto strings = std::make_unique<ZUtils::RIArrayAttribute<ZUtils::CharString>>("strings");
  strings->values.setCount(3);
  strings->values[0] = "one";
  strings->values[1] = "";
  strings->values[2] = "three";
  list.append(std::move(strings));

  // An assigned list holds clones: the source can go.
  ZUtils::RIAttributeList copy;
  {
    // Goes through both the copy constructor and the assignment. The source is destroyed at the
    // end of the block, so shared attributes would dangle in the loop below.
    ZUtils::RIAttributeList source = list;
    copy = source;
  }

  Imf::Header h;
  ExrHeaderWrapper w(h);
  for (const ZUtils::RIAttribute* a : copy.attributes) {
    // Arrays are picked out before the type switch and inserted by hand, because addTypedAttribute
    // refuses a float array, as TypedAttributeErrors shows.
    if (auto* f = dynamic_cast<const ZUtils::RIArrayAttribute<float>*>(a)) {
      h.insert(a->name.ptr(),
               Imf::FloatVectorAttribute(std::vector<float>(f->values.begin(), f->values.end())));
    } else if (auto* s = dynamic_cast<const ZUtils::RIArrayAttribute<ZUtils::CharString>*>(a)) {
      std::vector<std::string> v;
      // A std::string must not be built from a null pointer, so a string without a buffer is
      // written as empty.
      for (const ZUtils::CharString& t : s->values) v.emplace_back(t.ptr() ? t.ptr() : "");
      h.insert(a->name.ptr(), Imf::StringVectorAttribute(v));
    } else if (a->getDataType() == 1) {
      // Data type 1 stands for int32_t and 2 for float; what remains in this list is the double
      // matrix. The template argument has to match the attribute's element type.
      EXPECT_FALSE(ZUtils::addTypedAttribute<int32_t>(w, *a));
    } else if (a->getDataType() == 2) {
      EXPECT_FALSE(ZUtils::addTypedAttribute<float>(w, *a));
    } else {
      EXPECT_FALSE(ZUtils::addTypedAttribute<double>(w, *a));
    }
  }
  EXPECT_EQ(exrType(h, "box"), "box2i");
  EXPECT_EQ(exrType(h, "m3"), "m33d");
  EXPECT_EQ(exrType(h, "m4"), "m44f");
  const std::string path = exrSave(h, "solvane_typed_attributes");
  Imf::InputFile in(path.c_str());
  // The file is already open, so on POSIX systems its name can be removed while the header stays
  // usable.
  std::remove(path.c_str());

  ZUtils::RIAttributeList back;
  for (auto it = in.header().begin(); it != in.header().end(); ++it) {
    // The header also holds the format's own attributes, such as channels and dataWindow, which
    // must not enter the list.
    if (!ZUtils::isExtraAttributeName(it.name())) continue;
    auto a = ZUtils::createRIAttribute(it.name(), it.attribute());
    ASSERT_TRUE(a) << it.name();
    back.append(std::move(a));
  }
  // Exactly the five that were written: nothing lost, and no standard attribute let through.
  ASSERT_EQ(back.attributes.count, 5);
  for (const ZUtils::RIAttribute* a : back.attributes) {
    // Attributes are matched by name because a header iterates in its own order, not in the order
    // of insertion.
    const std::string name = a->name.ptr();
    if (name == "box") {
      // The cast succeeds just for the exact element type and size, so it also shows that a box2i
      // comes back as four int32_t.
      auto* v = dynamic_cast<const ZUtils::RIVectorAttribute<int32_t, 4>*>(a);
      ASSERT_TRUE(v);
      EXPECT_EQ(std::vector<int32_t>(v->values, v->values + 4), std::vector<int32_t>(box, box + 4));
    } else if (name == "m3") {
      auto* v = dynamic_cast<const ZUtils::RIMatrixAttribute<double, 3>*>(a);
      ASSERT_TRUE(v);
      EXPECT_EQ(std::vector<double>(v->values, v->values + 9), std::vector<double>(m3, m3 + 9));
    } else if (name == "m4") {
      auto* v = dynamic_cast<const ZUtils::RIMatrixAttribute<float, 4>*>(a);
      ASSERT_TRUE(v);
      EXPECT_EQ(std::vector<float>(v->values, v->values + 16), std::vector<float>(m4, m4 + 16));
    } else if (name == "floats") {
      auto* v = dynamic_cast<const ZUtils::RIArrayAttribute<float>*>(a);
      ASSERT_TRUE(v);
      EXPECT_EQ(std::vector<float>(v->values.begin(), v->values.end()), std::vector<float>(fv, fv + 3));
    } else {
      auto* v = dynamic_cast<const ZUtils::RIArrayAttribute<ZUtils::CharString>*>(a);
      ASSERT_TRUE(v) << name;
      ASSERT_EQ(v->getSize(), 3);
      EXPECT_STREQ(v->values[0].ptr(), "one");
      EXPECT_STREQ(v->values[2].ptr(), "three");
    }
  }
  // The format's own attributes are never extra, and carry no typed attribute when they are not
  // of a known type.
  EXPECT_FALSE(ZUtils::createRIAttribute("channels", in.header()["channels"]));
  EXPECT_FALSE(ZUtils::isExtraAttributeName("dataWindow"));
  EXPECT_FALSE(ZUtils::isExtraAttributeName("cameraFov"));
  // Names are case-sensitive: dataWindow is reserved, datawindow is not.
  EXPECT_TRUE(ZUtils::isExtraAttributeName("datawindow"));
  EXPECT_TRUE(ZUtils::isExtraAttributeName("stampText"));
}

TEST(ExrAttributes, TypedAttributeErrors) {
  Imf::Header h;
  ExrHeaderWrapper w(h);
  const float v[5] = {1, 2, 3, 4, 5};
  const ZUtils::RIArrayAttribute<float> array("arr", v, 5);
  ErrorCode e = ZUtils::addTypedAttribute<float>(w, array);
  // The number in brackets is the data type of the rejected attribute, 2 for float.
  EXPECT_EQ(testsupport::message(e), "Invalid attibute type (2)");
  EXPECT_EQ(testsupport::where(e), "addTypedAttribute");
  const ZUtils::RIScalarAttribute<float> s("s", 1.5f);
  EXPECT_FALSE(ZUtils::addTypedAttribute<float>(w, s));
  EXPECT_EQ(exrType(h, "s"), "float");
  // The wrapper's add methods return true when an attribute was added, the opposite sense of an
  // ErrorCode. No type takes 5 values, so this call is refused.
  EXPECT_FALSE(w.addInts("x", 5, nullptr));
  EXPECT_FALSE(w.addTuple("t", "(1,2"));
  // The unclosed bracket must leave the header without the attribute, not with a partial one.
  EXPECT_EQ(exrType(h, "t"), "<none>");
  const int32_t m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(w.addInts("im", 9, m));
  // Nine ints passed directly become a double matrix, whereas nine ints in parsed text become
  // m33f.
  EXPECT_EQ(exrType(h, "im"), "m33d");
  const double d[4] = {1, 2, 3, 4};
  EXPECT_TRUE(w.addDoubles("db", 4, d));
  // Four doubles end up in a float box, so precision beyond float is lost on this path.
  EXPECT_EQ(exrType(h, "db"), "box2f");
}

TEST(ExrAttributes, DecimalPointUnderACommaLocale) {
  const locale_t comma = solvane_test::commaLocale();
  if (!comma) GTEST_SKIP() << "no comma-decimal locale could be built";
  // Both threads touch these values, so they are atomic.
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, formatted{0};
  std::thread other([&] {
    // uselocale changes the calling thread alone. This thread must keep seeing its decimal comma
    // however often the other one parses.
    uselocale(comma);
    while (!done.load()) {
      char b[16];
      std::snprintf(b, sizeof b, "%.1f", 2.5);
      if (std::string(b) != "2,5") ++wrong;
      ++formatted;
    }
    uselocale(LC_GLOBAL_LOCALE);
  });
  // The other thread formats before and while this one parses.
  while (formatted.load() == 0) std::this_thread::yield();
  // The parsing thread gets the comma locale as well. A conversion that followed it would stop at
  // the point and read 2.5 as 2.
  const locale_t before = uselocale(comma);
  // Many rounds make it likely that parsing and formatting overlap.
  for (int i = 0; i < 2000; ++i) {
    Imf::Header h;
    ASSERT_FALSE(exrParse(h, "b = 2.5;c=(0.5,1.25)"));
    ASSERT_EQ(h.typedAttribute<Imf::FloatAttribute>("b").value(), 2.5f);
    ASSERT_EQ(h.typedAttribute<Imf::V2fAttribute>("c").value(), Imath::V2f(0.5f, 1.25f));
  }
  uselocale(before);
  // The flag must be set before the join, or the other thread would loop on and the join would
  // never return.
  done = true;
  other.join();
  EXPECT_GT(formatted.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
